// load_environment over the generated fixtures: every error text in the order of the checks,
// the accepted variants, the development session and publication.
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>

#include "base/time.h"
#include "checkout/checkout.h"
#include "environment/environment.h"

namespace environment {
namespace {

using std::chrono::system_clock;

const std::string FIXTURES = checkout::source("tests/environment/fixtures");

system_clock::time_point now_of_fixtures() { return *base::parse_rfc3339("2030-01-01T00:00:00Z"); }

// A process with its own variables and a clock that gives the fixtures' "now" once and a
// moment far in the future on every later call, so that a second reading of the clock shows.
struct FakeProcess {
  std::map<std::string, std::string, std::less<>> vars;
  std::vector<std::string> reads;
  std::vector<std::string> unset;
  int clock_calls = 0;

  Process process() {
    Process p = system_process();
    p.get_var = [this](std::string_view name) -> std::optional<std::string> {
      reads.emplace_back(name);
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    p.unset_var = [this](std::string_view name) {
      unset.emplace_back(name);
      vars.erase(std::string(name));
    };
    p.now = [this] {
      return clock_calls++ == 0 ? now_of_fixtures() : now_of_fixtures() + std::chrono::hours(24 * 365 * 20);
    };
    return p;
  }

  bool read(std::string_view name) const {
    return std::find(reads.begin(), reads.end(), name) != reads.end();
  }
};

// "@text" is a path used as written; anything else names a fixture file.
std::string path_of(std::string_view spec) {
  if (spec.starts_with('@')) return std::string(spec.substr(1));
  return FIXTURES + "/" + std::string(spec);
}

struct Run {
  FakeProcess fake;
  EnvironmentCell cell;
  Result<const ActiveEnvironment*> result;
};

std::unique_ptr<Run> run(const char* manifest, const char* trust, const char* session = nullptr) {
  auto r = std::make_unique<Run>();
  if (manifest) r->fake.vars[std::string(MANIFEST_VAR)] = path_of(manifest);
  if (trust) r->fake.vars[std::string(TRUST_VAR)] = path_of(trust);
  if (session) r->fake.vars[std::string(DEVELOPMENT_SESSION_VAR)] = session;
  r->result = load_environment(r->fake.process(), r->cell);
  return r;
}

std::string token(std::string_view rest) { return std::string(SESSION_TOKEN_PREFIX) + std::string(rest); }

struct ErrorCase {
  const char* manifest;
  const char* trust;
  std::optional<std::string> session;
  std::string expected;      // "{F}" stands for the fixture folder
  bool prefix_only = false;  // the rest is the JSON or URL parser's own message
};

std::string with_folder(std::string text) {
  for (auto at = text.find("{F}"); at != std::string::npos; at = text.find("{F}"))
    text.replace(at, 3, FIXTURES);
  return text;
}

TEST(LoadEnvironment, ReportsTheFirstFailingCheckInOrder) {
  const std::string dev = token("abc");
  std::string other_prefix = token("token");
  other_prefix[0] = other_prefix[0] == 'a' ? 'b' : 'a';
  const std::string short_prefix(SESSION_TOKEN_PREFIX.substr(0, 4));
  const std::string upper_prefix = fmt::format("{}_token", "ABCD");
  const ErrorCase cases[] = {
      {"valid.json", nullptr, std::nullopt,
       "VANTOR_ENVIRONMENT_MANIFEST and VANTOR_ENVIRONMENT_TRUST must be set together"},
      {nullptr, "trust.json", std::nullopt,
       "VANTOR_ENVIRONMENT_MANIFEST and VANTOR_ENVIRONMENT_TRUST must be set together"},
      {"valid.json", "@\xff.json", std::nullopt,
       "VANTOR_ENVIRONMENT_MANIFEST and VANTOR_ENVIRONMENT_TRUST must be set together"},
      {"@", "trust.json", std::nullopt, "read environment manifest : No such file or directory"},
      {"@/nonexistent/m.json", "trust.json", std::nullopt,
       "read environment manifest /nonexistent/m.json: No such file or directory"},
      {"@/", "trust.json", std::nullopt, "read environment manifest /: Is a directory"},
      {"not-utf8.json", "trust.json", std::nullopt,
       "read environment manifest {F}/not-utf8.json: the file is not valid UTF-8"},
      {"not-json.json", "missing.json", std::nullopt,
       "read environment trust store {F}/missing.json: No such file or directory"},
      // The manifest is parsed before the trust store.
      {"not-json.json", "trust-not-json.json", std::nullopt, "parse environment manifest: ", true},
      {"bom.json", "trust.json", std::nullopt, "parse environment manifest: ", true},
      {"trailing.json", "trust.json", std::nullopt, "parse environment manifest: ", true},
      {"unknown-member.json", "trust-not-json.json", std::nullopt,
       "invalid environment manifest: unknown field `comment`"},
      {"missing-member.json", "trust.json", std::nullopt,
       "invalid environment manifest: missing field `topology`"},
      {"wrong-type.json", "trust.json", std::nullopt,
       "invalid environment manifest: environment_id: invalid type: integer, expected a string"},
      {"negative-generation.json", "trust.json", std::nullopt,
       "invalid environment manifest: generation: invalid value: integer, expected u64"},
      {"minus-zero-generation.json", "trust.json", std::nullopt,
       "invalid environment manifest: generation: invalid type: floating point, expected u64"},
      {"unknown-endpoint.json", "trust.json", std::nullopt,
       "invalid environment manifest: endpoints: unknown field `extra`"},
      {"array-12.json", "trust.json", std::nullopt,
       "invalid environment manifest: invalid length 12, expected a sequence of 13 items"},
      {"valid.json", "trust-not-json.json", std::nullopt, "invalid environment trust store: ", true},
      {"valid.json", "trust-bom.json", std::nullopt, "invalid environment trust store: ", true},
      {"valid.json", "trust-extra-member.json", std::nullopt,
       "invalid environment trust store: unknown field `comment`"},
      {"valid.json", "trust-duplicate-member.json", std::nullopt,
       "invalid environment trust store: duplicate field `keys`"},
      {"valid.json", "trust-key-not-text.json", std::nullopt,
       "invalid environment trust store: keys: invalid type: integer, expected a string"},
      {"wrong-schema.json", "trust.json", std::nullopt, "unsupported environment contract version"},
      {"valid.json", "trust-wrong-schema.json", std::nullopt, "unsupported environment contract version"},
      {"class-case.json", "trust.json", std::nullopt, "unsupported environment class"},
      {"id-mismatch.json", "trust.json", std::nullopt, "environment ID/class/generation mismatch"},
      {"generation-zero.json", "trust.json", std::nullopt, "environment ID/class/generation mismatch"},
      {"expiry-invalid.json", "trust.json", std::nullopt, "environment expiry is invalid"},
      {"expired-equal.json", "trust.json", std::nullopt, "environment manifest is expired"},
      {"expired-offset.json", "trust.json", std::nullopt, "environment manifest is expired"},
      {"expired-bad-creation.json", "trust.json", std::nullopt, "environment manifest is expired"},
      {"creation-invalid.json", "trust.json", std::nullopt, "environment creation time is invalid"},
      {"expiry-equals-creation.json", "trust.json", std::nullopt, "environment expiry must follow creation"},
      {"topology.json", "trust.json", std::nullopt,
       "environment topology/runtime/fixtures/source are invalid"},
      {"runtime-array.json", "trust.json", std::nullopt,
       "environment topology/runtime/fixtures/source are invalid"},
      {"source-text.json", "trust.json", std::nullopt,
       "environment topology/runtime/fixtures/source are invalid"},
      {"cell-not-url.json", "trust.json", std::nullopt, "invalid Cell environment URL: ", true},
      {"cell-tab.json", "trust.json", std::nullopt, "invalid Cell environment URL: ", true},
      {"cell-user.json", "trust.json", std::nullopt, "invalid Cell environment authority"},
      {"global-https-user.json", "trust.json", std::nullopt, "invalid Global environment authority"},
      {"cell-path.json", "trust.json", std::nullopt, "Cell environment endpoint must be an origin"},
      {"cell-query.json", "trust.json", std::nullopt, "Cell environment endpoint must be an origin"},
      {"cell-fragment.json", "trust.json", std::nullopt, "Cell environment endpoint must be an origin"},
      {"cell-ftp.json", "trust.json", std::nullopt, "invalid Cell scheme for development"},
      {"staging-http.json", "trust.json", std::nullopt, "invalid Cell scheme for staging"},
      {"cell-public.json", "trust.json", std::nullopt, "HTTP Cell endpoint must be local/private"},
      {"cell-link-local.json", "trust.json", std::nullopt, "HTTP Cell endpoint must be local/private"},
      {"edge-mapped.json", "trust.json", std::nullopt, "HTTP Edge endpoint must be local/private"},
      {"gateway-public-name.json", "trust.json", std::nullopt, "HTTP gateway endpoint must be local/private"},
      {"untrusted-signer.json", "trust.json", std::nullopt, "environment signer is not trusted"},
      {"valid.json", "trust-other-id.json", std::nullopt, "environment signer is not trusted"},
      {"valid.json", "trust-key-upper-prefix.json", std::nullopt,
       "environment public key uses an unsupported algorithm"},
      {"signature-algorithm.json", "trust.json", std::nullopt,
       "environment signature uses an unsupported algorithm"},
      {"valid.json", "trust-key-padded.json", std::nullopt,
       "environment public key is not canonical base64url"},
      {"valid.json", "trust-key-not-base64url.json", std::nullopt, "environment public key is not base64url"},
      {"valid.json", "trust-key-short.json", std::nullopt,
       "environment public key has the wrong length or encoding"},
      {"signature-short.json", "trust.json", std::nullopt,
       "environment signature has the wrong length or encoding"},
      {"valid.json", "trust-key-not-a-point.json", std::nullopt, "environment public key is invalid"},
      {"float.json", "trust.json", std::nullopt, "environment manifest contains a floating-point value"},
      {"float-minus-zero.json", "trust.json", std::nullopt,
       "environment manifest contains a floating-point value"},
      {"float-one-point-zero.json", "trust.json", std::nullopt,
       "environment manifest contains a floating-point value"},
      {"float-exponent.json", "trust.json", std::nullopt,
       "environment manifest contains a floating-point value"},
      {"float-above-u64.json", "trust.json", std::nullopt,
       "environment manifest contains a floating-point value"},
      {"float-below-i64.json", "trust.json", std::nullopt,
       "environment manifest contains a floating-point value"},
      {"float-in-signature-member.json", "trust.json", std::nullopt,
       "environment manifest contains a floating-point value"},
      {"generation-2p53.json", "trust.json", std::nullopt,
       "environment integer exceeds the signed JSON range"},
      {"negative-2p53.json", "trust.json", std::nullopt, "environment integer exceeds the signed JSON range"},
      // "fixtures" sorts before "runtime", so its big integer is met before runtime's float.
      {"fixtures-big-runtime-float.json", "trust.json", std::nullopt,
       "environment integer exceeds the signed JSON range"},
      {"array-13.json", "trust.json", std::nullopt, "environment manifest must be an object"},
      {"value-changed.json", "trust.json", std::nullopt, "environment signature verification failed"},
      {"other-signer.json", "trust.json", std::nullopt, "environment signature verification failed"},
      {"valid.json", "trust-key-other-key.json", std::nullopt, "environment signature verification failed"},
      // A failed verification wins over a wrong development session.
      {"value-changed.json", "trust.json", "", "environment signature verification failed"},
      {"valid-staging.json", "trust.json", dev, "a development session cannot target staging/production"},
      {"valid-staging.json", "trust.json", "", "a development session cannot target staging/production"},
      {"valid.json", "trust.json", "", "VANTOR_DEVELOPMENT_SESSION is invalid"},
      {"valid.json", "trust.json", short_prefix, "VANTOR_DEVELOPMENT_SESSION is invalid"},
      {"valid.json", "trust.json", other_prefix, "VANTOR_DEVELOPMENT_SESSION is invalid"},
      {"valid.json", "trust.json", upper_prefix, "VANTOR_DEVELOPMENT_SESSION is invalid"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} + {} + {}", c.manifest ? c.manifest : "-", c.trust ? c.trust : "-",
                             c.session ? "a session" : "no session"));
    auto r = run(c.manifest, c.trust, c.session ? c.session->c_str() : nullptr);
    ASSERT_FALSE(r->result.has_value());
    const std::string& got = r->result.error().message;
    std::string want = with_folder(c.expected);
    if (c.prefix_only) {
      EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << got;
    } else {
      EXPECT_EQ(got, want);
    }
    EXPECT_FALSE(r->cell.is_set());
    EXPECT_LE(r->fake.clock_calls, 1);
    if (c.session && !c.session->empty()) {
      EXPECT_EQ(got.find(*c.session), got.npos) << "token in " << got;
    }
  }
}

struct ValidCase {
  const char* manifest;
  const char* trust;
  ActiveEnvironment expected;
};

TEST(LoadEnvironment, AcceptsEveryValidForm) {
  const ActiveEnvironment dev{"dev:local", "development", "http://localhost:8080", std::nullopt, 7};
  const ValidCase cases[] = {
      {"valid.json", "trust.json", dev},
      // Member order, white space and escapes of the file do not change the signed bytes.
      {"valid-reordered.json", "trust.json", dev},
      {"valid-escaped.json", "trust.json", dev},
      // A repeated member counts with its later value, for the checks and for the signature.
      {"valid-duplicate-class.json", "trust.json", dev},
      {"valid-source-null.json", "trust.json", dev},
      {"valid-no-source.json", "trust.json", dev},
      {"valid-future-creation.json", "trust.json", dev},
      // Expires one nanosecond after now, created a tenth of that earlier.
      {"valid-fraction.json", "trust.json", dev},
      {"valid-private-hosts.json",
       "trust.json",
       {"dev:local", "development", "http://[::1]:8080", std::nullopt, 7}},
      {"valid-certification.json", "trust.json", {"cert:", "certification", "http://localhost:8080", {}, 7}},
      {"valid-staging.json", "trust.json", {"stage:eu", "staging", "https://Global.Example.com:8443", {}, 7}},
      // Only the selected key is decoded; a repeated key id counts with its later value.
      {"valid.json", "trust-two-keys.json", dev},
      {"valid.json", "trust-array.json", dev},
      {"valid.json", "trust-duplicate-key-id.json", dev},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} + {}", c.manifest, c.trust));
    auto r = run(c.manifest, c.trust);
    ASSERT_TRUE(r->result.has_value()) << r->result.error().message;
    ASSERT_NE(*r->result, nullptr);
    EXPECT_EQ(**r->result, c.expected);
    EXPECT_EQ(*r->result, r->cell.get());
    EXPECT_EQ(r->fake.clock_calls, 1);
    EXPECT_TRUE(r->fake.unset.empty());
  }
}

TEST(LoadEnvironment, TakesTheWholeDevelopmentSessionAndDropsTheVariable) {
  for (const std::string& session : {token("d3v-t0k3n"), token("")}) {
    auto r = run("valid.json", "trust.json", session.c_str());
    ASSERT_TRUE(r->result.has_value()) << r->result.error().message;
    EXPECT_EQ((*r->result)->development_session, session);
    EXPECT_EQ(r->fake.unset, std::vector<std::string>{std::string(DEVELOPMENT_SESSION_VAR)});
    EXPECT_EQ(environment_line(**r->result).find(session), std::string::npos);
  }
  // Bytes that are not UTF-8 count as no token, but they still leave the environment.
  auto r = run("valid-certification.json", "trust.json", "vses_\xff");
  ASSERT_TRUE(r->result.has_value()) << r->result.error().message;
  EXPECT_EQ((*r->result)->development_session, std::nullopt);
  EXPECT_EQ(r->fake.unset.size(), 1u);
}

TEST(LoadEnvironment, WithoutPathVariablesPublishesNoEnvironment) {
  std::string session = token("x");
  for (const char* manifest : {static_cast<const char*>(nullptr), "@\xc3\x28"}) {
    auto r = run(manifest, nullptr, session.c_str());
    ASSERT_TRUE(r->result.has_value());
    EXPECT_EQ(*r->result, nullptr);
    EXPECT_TRUE(r->cell.is_set());
    EXPECT_EQ(r->cell.get(), nullptr);
    // The session variable is not even looked at, and no file or clock is touched.
    EXPECT_FALSE(r->fake.read(DEVELOPMENT_SESSION_VAR));
    EXPECT_TRUE(r->fake.unset.empty());
    EXPECT_EQ(r->fake.clock_calls, 0);
  }
}

TEST(LoadEnvironment, ReadsTheRealProcessEnvironment) {
  // The only test that touches the real variables.
  ::setenv("VANTOR_ENVIRONMENT_MANIFEST", path_of("valid-staging.json").c_str(), 1);
  ::setenv("VANTOR_ENVIRONMENT_TRUST", path_of("trust.json").c_str(), 1);
  ::setenv("VANTOR_DEVELOPMENT_SESSION", token("t").c_str(), 1);
  Process p = system_process();
  p.now = now_of_fixtures;
  EnvironmentCell cell;
  auto r = load_environment(p, cell);
  EXPECT_EQ(r.error().message, "a development session cannot target staging/production");
  EXPECT_EQ(std::getenv("VANTOR_DEVELOPMENT_SESSION"), nullptr);
  ::unsetenv("VANTOR_ENVIRONMENT_MANIFEST");
  ::unsetenv("VANTOR_ENVIRONMENT_TRUST");
}

TEST(EnvironmentCell, IsSetOnceAndKeepsTheFirstValue) {
  EnvironmentCell cell;
  EXPECT_FALSE(cell.is_set());
  EXPECT_EQ(cell.get(), nullptr);
  ActiveEnvironment first{"dev:a", "development", "http://localhost", std::nullopt, 1};
  EXPECT_TRUE(cell.set(first));
  EXPECT_FALSE(cell.set(ActiveEnvironment{"dev:b", "development", "http://localhost", std::nullopt, 2}));
  EXPECT_FALSE(cell.set(std::nullopt));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), first);
}

TEST(EnvironmentLine, NamesTheEnvironmentButNotTheToken) {
  ActiveEnvironment env{"dev:local", "development", "http://localhost:8080", token("secret"),
                        18446744073709551615u};
  EXPECT_EQ(environment_line(env),
            "Vantor environment: dev:local class=development generation=18446744073709551615 "
            "global=http://localhost:8080");
}

}  // namespace
}  // namespace environment
