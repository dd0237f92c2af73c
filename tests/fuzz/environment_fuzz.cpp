// load_environment on in-memory files, and the canonical bytes of whatever parses.
//
// Input: one flag byte, then the manifest text. Flag bit 0 sets a development session; with bit 1
// the text after the first NUL is the trust store, else a fixed store that trusts the key the
// fixtures are signed with, so that signed seeds reach the signature check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "environment/environment.h"

namespace {

constexpr std::string_view FIXED_TRUST =
    R"({"schema_version":"vantor.environment-trust/v1",)"
    R"("keys":{"signer-1":"ed25519:ebVWLo_mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ"}})";

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The canonical text is itself a manifest value whose canonical text it is.
void check_canonical(std::string_view text) {
  auto value = environment::parse_manifest_json(text);
  if (!value) return;
  auto bytes = environment::canonical_manifest_json(*value);
  if (!bytes) return;
  auto again = environment::parse_manifest_json(*bytes);
  if (!again) die("canonical bytes do not parse");
  base::Json expected = *value;
  expected.erase("signature");
  if (*again != expected) die("canonical bytes read back as another value");
  auto twice = environment::canonical_manifest_json(*again);
  if (!twice || *twice != *bytes) die("canonical bytes are not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string manifest(rest), trust(FIXED_TRUST);
  if (flags & 2) {
    auto nul = rest.find('\0');
    manifest = std::string(rest.substr(0, nul));
    trust = nul == std::string_view::npos ? std::string() : std::string(rest.substr(nul + 1));
  }
  check_canonical(manifest);

  environment::Process process;
  process.get_var = [&](std::string_view name) -> std::optional<std::string> {
    if (name == environment::MANIFEST_VAR) return "m";
    if (name == environment::TRUST_VAR) return "t";
    if (name == environment::DEVELOPMENT_SESSION_VAR && (flags & 1)) {
      return std::string(environment::SESSION_TOKEN_PREFIX) + "fuzz";
    }
    return std::nullopt;
  };
  process.unset_var = [](std::string_view) {};
  process.read_file = [&](const std::string& path) -> base::Result<std::string> {
    return path == "m" ? manifest : trust;
  };
  // The fixtures' "now".
  process.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1893456000)); };

  environment::EnvironmentCell cell;
  auto result = environment::load_environment(process, cell);
  if (result) {
    if (*result != cell.get() || !*result) die("a verified environment is not the published one");
    if ((*result)->global.ends_with('/')) die("the global endpoint keeps a trailing slash");
  } else if (cell.is_set()) {
    die("a failure published an environment");
  }
  return 0;
}
