/*
 * Turns two environment variables and the files they name into at most one verified environment.
 * load_environment takes its inputs through a Process, hands both paths to verify, and looks at
 * the development session only after the signature has matched. verify reads both files, parses
 * them, checks the fields and then the signature, and stops at the first failure. The result goes
 * into an EnvironmentCell, which accepts one value and serves readers on other threads through an
 * atomic state. load_environment therefore answers with what the cell holds, not with what it has
 * just built.
 */
#include "environment/environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/crypto.h"
#include "base/log.h"
#include "base/time.h"

namespace environment {

// The static_assert below tests the same macro, so a prefix of the wrong shape stops the build
// instead of making load_environment refuse sessions at run time.
extern const std::string_view SESSION_TOKEN_PREFIX = VANTOR_SESSION_TOKEN_PREFIX;

// constinit has the cell initialised at compile time, so it is already a valid unset cell while
// other static objects are being constructed.
constinit EnvironmentCell ACTIVE_ENVIRONMENT;

namespace {

using base::fail;
using base::failf;

constexpr bool valid_prefix(std::string_view p) {
  if (p.size() != 5 || p[4] != '_') return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (p[i] < 'a' || p[i] > 'z') return false;
  }
  return true;
}
static_assert(valid_prefix(VANTOR_SESSION_TOKEN_PREFIX),
              "the session token prefix is four a-z letters and _");

// One environment class. verify requires the manifest's ID to start with id_prefix, so a "staging"
// manifest with an ID beginning "prod:" is refused.
struct ClassRule {
  std::string_view name;
  std::string_view id_prefix;
  bool development;  // http to local hosts and a development session allowed
};
constexpr ClassRule CLASSES[] = {
    {"production", "prod:", false},
    {"staging", "stage:", false},
    {"development", "dev:", true},
    {"certification", "cert:", true},
};

// The pointer goes into the constant table and stays valid; nullptr means an unknown class. Names
// are compared exactly, including case.
const ClassRule* find_class(std::string_view name) {
  for (const ClassRule& c : CLASSES) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool valid_utf8(std::string_view bytes) {
  // The decoder turns each invalid sequence into U+FFFD, so only valid text survives a round trip.
  std::string again;
  again.reserve(bytes.size());
  for (char32_t c : base::decode_utf8(bytes)) base::append_utf8(again, c);
  // A lone byte 0xFF, for instance, comes back as the three bytes of U+FFFD and so differs from
  // the input.
  return again == bytes;
}

// Unset, and set to bytes that are not UTF-8, both count as unset.
std::optional<std::string> text_var(const Process& process, std::string_view name) {
  auto value = process.get_var(name);
  if (!value || !valid_utf8(*value)) return std::nullopt;
  return value;
}

Result<std::string> read_system_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      // Saved first because close may change errno.
      int err = errno;
      ::close(fd);
      return fail(std::strerror(err));
    }
    if (n == 0) break;
    // Tested before the append, so the buffer never grows past the limit. A file of exactly
    // MAX_FILE_BYTES is accepted.
    if (out.size() + static_cast<std::size_t>(n) > MAX_FILE_BYTES) {
      ::close(fd);
      return failf("the file is larger than {} bytes", MAX_FILE_BYTES);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_text(const Process& process, std::string_view what, const std::string& path) {
  auto text = process.read_file(path);
  if (!text) return failf("read environment {} {}: {}", what, path, text.error().message);
  // Repeated here because read_file can be supplied by the caller and need not apply the limit of
  // read_system_file.
  if (text->size() > MAX_FILE_BYTES) {
    return failf("read environment {} {}: the file is larger than {} bytes", what, path, MAX_FILE_BYTES);
  }
  if (!valid_utf8(*text)) return failf("read environment {} {}: the file is not valid UTF-8", what, path);
  return std::move(*text);
}

// An instant to any precision: whole seconds, then the fraction's digits without trailing zeros.
struct Instant {
  std::int64_t seconds;
  std::string fraction;

  bool operator<(const Instant& o) const {
    if (seconds != o.seconds) return seconds < o.seconds;
    // With both fractions padded to one length, string order is numeric order: .5 against .25
    // compares "50" with "25".
    std::size_t n = std::max(fraction.size(), o.fraction.size());
    std::string a = fraction, b = o.fraction;
    a.resize(n, '0');
    b.resize(n, '0');
    return a < b;
  }
};

void trim_zeros(std::string& digits) {
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
}

std::optional<Instant> parse_instant(std::string_view text) {
  auto seconds = base::parse_rfc3339_unix(text);
  if (!seconds) return std::nullopt;
  Instant out{*seconds, {}};
  // The parser has checked the layout: a fraction starts right after "YYYY-MM-DDTHH:MM:SS".
  if (text.size() > 19 && text[19] == '.') {
    // Reads up to the first character that is no digit, which starts the zone. A text ending in
    // ".250Z" gives "250", trimmed to "25" below.
    for (std::size_t i = 20; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      out.fraction += text[i];
  }
  trim_zeros(out.fraction);
  return out;
}

Instant instant_of(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // floor, not truncation, keeps the fraction non-negative before 1970: -0.25 s becomes -1 second
  // and the fraction "75". The nine-digit padding keeps leading zeros, so 5 ms gives "005".
  auto s = std::chrono::floor<std::chrono::seconds>(ns);
  Instant out{s.count(), fmt::format("{:09}", (ns - s).count())};
  trim_zeros(out.fraction);
  return out;
}

// The checks up to a verified signature, in their fixed order; the first failure ends them.
Result<ActiveEnvironment> verify(const Process& process, const std::string& manifest_path,
                                 const std::string& trust_path) {
  std::string manifest_text = TRY(read_text(process, "manifest", manifest_path));
  std::string trust_text = TRY(read_text(process, "trust store", trust_path));
  // Taken once, after both files have been read, so the time spent reading them counts towards
  // expiry.
  const Instant now = instant_of(process.now());

  const Json value = TRY_CTX("parse environment manifest", parse_manifest_json(manifest_text));
  const Manifest m = TRY_CTX("invalid environment manifest", read_manifest(value));
  const TrustStore trust = TRY_CTX("invalid environment trust store", parse_trust_store(trust_text));

  if (m.schema_version != ENVIRONMENT_SCHEMA || trust.schema_version != TRUST_STORE_SCHEMA) {
    return fail("unsupported environment contract version");
  }
  const ClassRule* cls = find_class(m.environment_class);
  if (!cls) return fail("unsupported environment class");
  // Generation 0 is refused together with an ID that does not fit its class.
  if (!m.environment_id.starts_with(cls->id_prefix) || m.generation == 0) {
    return fail("environment ID/class/generation mismatch");
  }

  auto expires = parse_instant(m.expires_at);
  if (!expires) return fail("environment expiry is invalid");
  // The comparison is strict: a manifest is expired from the very instant it names.
  if (!(now < *expires)) return fail("environment manifest is expired");
  auto created = parse_instant(m.created_at);
  if (!created) return fail("environment creation time is invalid");
  if (!(*created < *expires)) return fail("environment expiry must follow creation");

  if (m.topology != "split" || !m.runtime.is_object() || !m.fixtures.is_object() ||
      (m.source && !m.source->is_object())) {
    return fail("environment topology/runtime/fixtures/source are invalid");
  }

  // The first three results are dropped because only success matters; the Global text is kept for
  // the ActiveEnvironment.
  TRY(check_environment_endpoint(m.endpoints.cell, m.environment_class, "Cell"));
  TRY(check_environment_endpoint(m.endpoints.edge, m.environment_class, "Edge"));
  TRY(check_environment_endpoint(m.endpoints.gateway, m.environment_class, "gateway"));
  std::string global = TRY(check_environment_endpoint(m.endpoints.global, m.environment_class, "Global"));

  auto key_text = trust.keys.find(m.signer_key_id);
  if (key_text == trust.keys.end()) return fail("environment signer is not trusted");
  const std::string key = TRY(decode_environment_key(key_text->second));
  if (!base::ed25519_public_key_valid(key)) return fail("environment public key is invalid");
  const std::string signature = TRY(decode_environment_signature(m.signature));
  // The bytes come from the parsed JSON, not from the Manifest record. A manifest in array form
  // gets past read_manifest but ends here, since the canonical form demands an object.
  const std::string signed_bytes = TRY(canonical_manifest_json(value));
  if (!base::ed25519_verify(key, signed_bytes, signature)) {
    return fail("environment signature verification failed");
  }

  return ActiveEnvironment{m.environment_id, m.environment_class, std::move(global), std::nullopt,
                           m.generation};
}

}  // namespace

bool EnvironmentCell::set(std::optional<ActiveEnvironment> value) {
  int expected = UNSET;
  // Moving from UNSET to WRITING lets one caller through; a second one fails here even while the
  // first is still writing.
  if (!state_.compare_exchange_strong(expected, WRITING, std::memory_order_acq_rel)) return false;
  value_ = std::move(value);
  // The release store pairs with the acquire loads in get and is_set: a thread that sees SET also
  // sees the complete value_.
  state_.store(SET, std::memory_order_release);
  return true;
}

const ActiveEnvironment* EnvironmentCell::get() const {
  // While a write is under way the state is WRITING, so value_ is not touched. The pointer stays
  // good for the cell's lifetime because value_ is not written again after SET.
  if (state_.load(std::memory_order_acquire) != SET || !value_) return nullptr;
  return &*value_;
}

bool EnvironmentCell::is_set() const { return state_.load(std::memory_order_acquire) == SET; }

Process system_process() {
  Process p;
  p.get_var = [](std::string_view name) -> std::optional<std::string> {
    // The name is copied to get a terminating NUL, which a string_view does not promise. The value
    // is copied too, so it outlives a later unset_var.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  p.unset_var = [](std::string_view name) { ::unsetenv(std::string(name).c_str()); };
  p.read_file = read_system_file;
  p.now = [] { return std::chrono::system_clock::now(); };
  return p;
}

Result<const ActiveEnvironment*> load_environment(const Process& process, EnvironmentCell& cell) {
  auto manifest_path = text_var(process, MANIFEST_VAR);
  auto trust_path = text_var(process, TRUST_VAR);
  if (!manifest_path && !trust_path) {
    // Publishing an empty result marks the cell as set, which lets is_set tell "none configured"
    // from "not loaded yet".
    cell.set(std::nullopt);
    return cell.get();
  }
  if (!manifest_path || !trust_path) {
    return fail("VANTOR_ENVIRONMENT_MANIFEST and VANTOR_ENVIRONMENT_TRUST must be set together");
  }
  ActiveEnvironment env = TRY(verify(process, *manifest_path, *trust_path));

  // Read only now, and dropped from the environment at once so that no child process (browser,
  // opener, web processes) inherits the token.
  auto raw_session = process.get_var(DEVELOPMENT_SESSION_VAR);
  if (raw_session) {
    // Removed before any check, so a session that is refused or is not UTF-8 also leaves the
    // environment.
    process.unset_var(DEVELOPMENT_SESSION_VAR);
    if (valid_utf8(*raw_session)) {
      // verify has already found this class in the table, so the pointer is not null.
      if (!find_class(env.environment_class)->development) {
        return fail("a development session cannot target staging/production");
      }
      if (!raw_session->starts_with(SESSION_TOKEN_PREFIX))
        return fail("VANTOR_DEVELOPMENT_SESSION is invalid");
      env.development_session = std::move(*raw_session);
    }
  }

  // A cell that was set before keeps its first value, and that one is returned.
  cell.set(std::move(env));
  return cell.get();
}

std::string environment_line(const ActiveEnvironment& env) {
  return fmt::format("Vantor environment: {} class={} generation={} global={}", env.environment_id,
                     env.environment_class, env.generation, env.global);
}

void log_environment(const ActiveEnvironment& env) { base::log_text(environment_line(env)); }

}  // namespace environment
