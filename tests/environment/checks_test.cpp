// The single checks: endpoint rules, private ranges, key and signature texts, numbers and the
// canonical bytes against Python's writer.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/encoding.h"
#include "checkout/checkout.h"
#include "environment/environment.h"

namespace environment {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct EndpointCase {
  const char* endpoint;
  const char* environment_class;
  std::string expected;  // the result, or the error text
  bool ok;
};

TEST(CheckEnvironmentEndpoint, AppliesTheOriginAndHostRules) {
  const EndpointCase cases[] = {
      // Kept as written, only trailing "/" removed.
      {"HTTP://LOCALHOST:8080/", "development", "HTTP://LOCALHOST:8080", true},
      {"http://localhost//", "development", "Edge environment endpoint must be an origin", false},
      {"https://Example.COM:443/", "production", "https://Example.COM:443", true},
      {"http://host.docker.internal:1", "certification", "http://host.docker.internal:1", true},
      {"http://printer.local", "development", "http://printer.local", true},
      {"http://127.1", "development", "http://127.1", true},  // the parser's 127.0.0.1
      {"http://172.31.255.255", "development", "http://172.31.255.255", true},
      {"http://[fd12::1]", "development", "http://[fd12::1]", true},
      {"http://172.32.0.1", "development", "HTTP Edge endpoint must be local/private", false},
      {"http://0.0.0.0", "development", "HTTP Edge endpoint must be local/private", false},
      {"http://[fe80::1]", "development", "HTTP Edge endpoint must be local/private", false},
      {"http://localhost.", "development", "HTTP Edge endpoint must be local/private", false},
      {"http://local", "development", "HTTP Edge endpoint must be local/private", false},
      {"http://localhost", "production", "invalid Edge scheme for production", false},
      {"wss://localhost", "development", "invalid Edge scheme for development", false},
      {"https://:pw@example.com", "production", "invalid Edge environment authority", false},
      {"mailto:x@example.com", "production", "invalid Edge environment authority", false},
      {"https://example.com/x/", "production", "Edge environment endpoint must be an origin", false},
      // Characters the URL parser would drop or rewrite would make the kept text another URL.
      {"https://example.com/ ", "production", "invalid Edge environment URL: ", false},
      {"https://example.com\\", "production", "invalid Edge environment URL: ", false},
      {"https://exa\nmple.com", "production", "invalid Edge environment URL: ", false},
      {"//example.com", "production", "invalid Edge environment URL: ", false},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto r = check_environment_endpoint(c.endpoint, c.environment_class, "Edge");
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, c.expected);
    } else if (c.expected.ends_with(": ")) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message.starts_with(c.expected)) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.expected);
    }
  }
}

TEST(IsPrivateAddress, HoldsForExactlyTheListedRanges) {
  const std::pair<const char*, bool> cases[] = {
      {"9.255.255.255", false},
      {"10.0.0.0", true},
      {"10.255.255.255", true},
      {"11.0.0.0", false},
      {"126.255.255.255", false},
      {"127.0.0.0", true},
      {"127.255.255.255", true},
      {"128.0.0.0", false},
      {"172.15.255.255", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"192.167.255.255", false},
      {"192.168.0.0", true},
      {"192.168.255.255", true},
      {"192.169.0.0", false},
      {"0.0.0.0", false},
      {"169.254.1.1", false},
      {"[::1]", true},
      {"[::]", false},
      {"[::2]", false},
      {"[::1:0]", false},
      {"[fbff:ffff::]", false},
      {"[fc00::]", true},
      {"[fdff:ffff::ffff]", true},
      {"[fe00::]", false},
      {"[fe80::1]", false},
      {"[::ffff:10.0.0.1]", false},
      {"[::127.0.0.1]", false},
  };
  for (auto [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto host = base::parse_host(text, false);
    ASSERT_TRUE(host.has_value()) << host.error().message;
    EXPECT_EQ(is_private_address(*host), expected);
  }
  EXPECT_FALSE(is_private_address(*base::parse_host("localhost", false)));
}

struct DecodeCase {
  std::string text;
  std::string expected_error;  // empty: decodes
};

TEST(DecodeEnvironmentKey, FollowsTheTextFormStepByStep) {
  const std::string zeros(32, '\0');
  const std::string good = base::base64url_encode(zeros);  // 43 characters, 2 spare bits
  ASSERT_EQ(good.size(), 43u);
  std::string spare_bits = good;
  spare_bits.back() = 'B';
  std::string outside = good;
  outside[10] = '+';
  const DecodeCase cases[] = {
      {"ed25519:" + good, ""},
      {"ed25519", "environment public key uses an unsupported algorithm"},
      {"", "environment public key uses an unsupported algorithm"},
      {"Ed25519:" + good, "environment public key uses an unsupported algorithm"},
      {"ed25519:" + good + "=", "environment public key is not canonical base64url"},
      {"ed25519:=" + good.substr(1), "environment public key is not canonical base64url"},
      {"ed25519:" + outside, "environment public key is not base64url"},
      {"ed25519:" + spare_bits, "environment public key is not base64url"},
      {"ed25519:AAAAA", "environment public key is not base64url"},
      {"ed25519:", "environment public key has the wrong length or encoding"},
      {"ed25519:" + base::base64url_encode(std::string(31, 'x')),
       "environment public key has the wrong length or encoding"},
      {"ed25519:" + base::base64url_encode(std::string(33, 'x')),
       "environment public key has the wrong length or encoding"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_environment_key(c.text);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, zeros);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.expected_error);
    }
  }
}

TEST(DecodeEnvironmentSignature, WantsSixtyFourBytes) {
  const std::string sig(64, '\xfe');
  EXPECT_EQ(decode_environment_signature("ed25519:" + base::base64url_encode(sig)), sig);
  EXPECT_EQ(decode_environment_signature("ed25519:" + base::base64url_encode(sig.substr(1))).error().message,
            "environment signature has the wrong length or encoding");
  EXPECT_EQ(decode_environment_signature("minisign:x").error().message,
            "environment signature uses an unsupported algorithm");
}

TEST(CanonicalManifestJson, EqualsPythonsBytesForATrickyDocument) {
  const fs::path dir = checkout::source("tests/environment/fixtures");
  auto value = parse_manifest_json(slurp(dir / "canonical-tricky.json"));
  ASSERT_TRUE(value.has_value()) << value.error().message;
  auto bytes = canonical_manifest_json(*value);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(*bytes, slurp(dir / "canonical-tricky.expected"));
}

TEST(ParseManifestJson, HoldsMinusZeroAsAFloatOnlyWhereItIsANumber) {
  auto v =
      parse_manifest_json(R"({"s":"-0 \"-0\" \\-0","n":[-0, -0 ,{"k":-0}],"f":-0.0,"z":0,"e":-0e0,"m":-1})");
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_EQ((*v)["s"], "-0 \"-0\" \\-0");
  for (const auto* n : {&(*v)["n"][0], &(*v)["n"][1], &(*v)["n"][2]["k"], &(*v)["f"], &(*v)["e"]}) {
    EXPECT_TRUE(n->is_number_float()) << n->dump();
  }
  EXPECT_TRUE((*v)["z"].is_number_integer());
  EXPECT_EQ((*v)["m"], -1);
  EXPECT_TRUE(parse_manifest_json("-0").value().is_number_float());

  // The reader's own skipping of a byte-order mark is not followed.
  EXPECT_TRUE(parse_manifest_json("{}").has_value());
  EXPECT_FALSE(parse_manifest_json("\xEF\xBB\xBF{}").has_value());
}

TEST(CheckManifestNumbers, AdmitsIntegersBelowTwoToTheFiftyThree) {
  const std::pair<const char*, const char*> cases[] = {
      {"9007199254740991", ""},
      {"-9007199254740991", ""},
      {"0", ""},
      {"9007199254740992", "environment integer exceeds the signed JSON range"},
      {"-9007199254740992", "environment integer exceeds the signed JSON range"},
      {"18446744073709551615", "environment integer exceeds the signed JSON range"},
      {"-9223372036854775808", "environment integer exceeds the signed JSON range"},
      {"18446744073709551616", "environment manifest contains a floating-point value"},
      {"-9223372036854775809", "environment manifest contains a floating-point value"},
      {"1.0", "environment manifest contains a floating-point value"},
      {"1E2", "environment manifest contains a floating-point value"},
      {"-0", "environment manifest contains a floating-point value"},
      // The first offender in canonical order decides: keys in byte order, items in order.
      {R"({"b":0.5,"a":1152921504606846976})", "environment integer exceeds the signed JSON range"},
      {R"({"B":0.5,"a":1152921504606846976})", "environment manifest contains a floating-point value"},
      {"[0.5,1152921504606846976]", "environment manifest contains a floating-point value"},
  };
  for (auto [number, expected] : cases) {
    SCOPED_TRACE(number);
    auto value = parse_manifest_json(fmt::format(R"({{"n":{}}})", number));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    auto r = canonical_manifest_json(*value);
    if (*expected) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, expected);
    } else {
      EXPECT_EQ(r.value(), fmt::format(R"({{"n":{}}})", number));
    }
  }
  // Numbers are checked before the shape.
  EXPECT_EQ(canonical_manifest_json(base::Json::parse("[1]")).error().message,
            "environment manifest must be an object");
  EXPECT_EQ(canonical_manifest_json(base::Json::parse("[0.5]")).error().message,
            "environment manifest contains a floating-point value");
}

// The checked-in fixtures are what the generator writes; a hand edit would show here.
TEST(Fixtures, AreWhatTheGeneratorWrites) {
  if (std::system("command -v python3 >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 or openssl is not installed";
  }
  char tmpl[] = "/tmp/vantor-env-fixtures-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path out = tmpl;
  ASSERT_EQ(
      std::system(fmt::format("python3 '{}' '{}'",
                              checkout::source("tests/environment/make_fixtures.py").string(), out.string())
                      .c_str()),
      0);
  const fs::path checked_in = checkout::source("tests/environment/fixtures");
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(slurp(entry.path()), slurp(checked_in / entry.path().filename()));
    ++count;
  }
  EXPECT_EQ(count, static_cast<std::size_t>(std::distance(fs::directory_iterator(checked_in), {})));
  fs::remove_all(out);
}

}  // namespace
}  // namespace environment
