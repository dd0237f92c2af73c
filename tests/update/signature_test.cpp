// Reading the key and signature files, beyond what the minisign tool's own files show.
#include "update/signature.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "context/description.h"
#include "update/package_signer.h"

namespace {

using update_test::PackageSigner;

std::string decoded(std::string_view b64) { return base::base64_decode(b64).value(); }
std::string encoded(std::string_view text) { return base::base64_encode(text); }

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: in "a\nb" the break at 1 becomes "\r\n" and the search resumes at 3. `from` must
// not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

TEST(Signature, TheBuildVerifiesWithTheFixtureKey) {
  const auto signer = PackageSigner::fixture();
  // What the start-up line says of the key is what the key is.
  EXPECT_EQ(context::UPDATER_KEY_IS_TEST_KEY,
            context::UPDATER_PUBKEY == encoded(update_test::fixture_text("test_update.pub")));
  if (!context::UPDATER_KEY_IS_TEST_KEY) {
    GTEST_SKIP() << "this build was given another update key (the debug and asan presets give the test key)";
  }
  // The signer rebuilds the key file from the seed alone, so equality shows that its comment line
  // and layout match the configured key byte for byte.
  EXPECT_EQ(signer.key_setting(), context::UPDATER_PUBKEY);
  // Both forms have to verify: the signature's own algorithm bytes, not a setting, say whether the
  // package was hashed first.
  for (bool prehashed : {true, false}) {
    auto sig = signer.sign("package bytes", {.prehashed = prehashed});
    EXPECT_TRUE(update::verify_package_bytes("package bytes", context::UPDATER_PUBKEY, sig)) << prehashed;
  }
}

TEST(Signature, FileShapes) {
  const auto signer = PackageSigner::fixture();
  const std::string key = signer.key_setting();
  const std::string sig = signer.sign("pkg");
  const std::string sig_file = decoded(sig);
  const std::string key_file = decoded(key);
  // Only the base64 line is kept, without its line break. Decoded it is 42 bytes: 2 for the
  // algorithm, 8 for the key id and 32 for the key.
  std::string key_line = key_file.substr(key_file.find('\n') + 1);
  key_line.pop_back();
  std::string raw_key = decoded(key_line);

  // A key whose 32 bytes are no curve point: y = 2 has no x on the curve.
  std::string off_curve(32, '\0');
  // The encoding is little-endian, so a 2 in the first byte and zeros after it is y = 2.
  off_curve[0] = 2;
  ASSERT_FALSE(base::ed25519_public_key_valid(off_curve));
  // The first 10 bytes keep the algorithm and the key id, so this key still belongs to the
  // signature and the case gets as far as the curve arithmetic.
  std::string off_curve_key =
      encoded("untrusted comment: k\n" + encoded(raw_key.substr(0, 10) + off_curve) + "\n");

  std::string unknown_algorithm = sig_file;
  {
    // `a` and `b` enclose the second line, the package signature.
    std::size_t a = unknown_algorithm.find('\n') + 1, b = unknown_algorithm.find('\n', a);
    std::string raw = decoded(unknown_algorithm.substr(a, b - a));
    // `sign` prehashes by default, so "ED" becomes "EX" while the length and the key id stay
    // right.
    raw[1] = 'X';
    unknown_algorithm.replace(a, b - a, encoded(raw));
  }
  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string error;  // empty: verifies
  };
  // Each refused case spoils one thing and keeps the rest valid, so its message belongs to that
  // one fault. The "\n" in front of "trusted comment: " matters: without it the search would also
  // hit the end of "untrusted comment: " in the first line.
  Case cases[] = {
      {"line breaks \\r\\n", encoded(replace_all(key_file, "\n", "\r\n")),
       encoded(replace_all(sig_file, "\n", "\r\n")), ""},
      {"no final line break", encoded(key_file.substr(0, key_file.size() - 1)),
       encoded(sig_file.substr(0, sig_file.size() - 1)), ""},
      {"key not base64", "not base64!", sig, "the update key is not a minisign public key"},
      {"key without its comment", encoded(key_line + "\n"), sig,
       "the update key is not a minisign public key"},
      {"key line of another length", encoded("untrusted comment: k\n" + encoded(raw_key + "x") + "\n"), sig,
       "the update key is not a minisign public key"},
      {"key of no curve point", off_curve_key, sig, "the package does not match its signature"},
      {"signature not base64", key, "%%%", "the signature is not a minisign signature"},
      {"unknown algorithm", key, encoded(unknown_algorithm), "the signature uses an unknown algorithm"},
      {"no trusted comment line", key, encoded(replace_all(sig_file, "\ntrusted comment: ", "\ncomment: ")),
       "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto r = update::verify_package_bytes("pkg", c.key, c.signature);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      // This must stop the test, since a successful result has no error to read.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
}
