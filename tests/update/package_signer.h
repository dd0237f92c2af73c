// Signs update packages the way the release tooling does, with the test key of
// tests/update/fixtures (whose public half the test build verifies with), or any seed.
#pragma once

#include <string>
#include <string_view>

namespace update_test {

struct SignOptions {
  bool prehashed = true;
  std::string trusted_comment = "timestamp:1767225600\tfile:vantor-client";
};

class PackageSigner {
 public:
  // The unencrypted secret-key file of the fixtures, as the key tool wrote it.
  static PackageSigner fixture();
  PackageSigner(std::string key_id, std::string seed);

  const std::string& key_id() const { return key_id_; }
  // The public-key file in base64, as the key setting holds it.
  std::string key_setting() const;
  // The signature file in base64, as a manifest carries it.
  std::string sign(std::string_view package, const SignOptions& options = {}) const;

 private:
  std::string key_id_;
  std::string seed_;
  std::string public_key_;
};

// The text of a fixture file.
std::string fixture_text(std::string_view name);

}  // namespace update_test
