/*
 * Builds minisign public-key and signature files in memory from an Ed25519 seed and a key id, so
 * that tests can sign packages without the tool. Seed and id come from the caller or are cut out
 * of an unencrypted secret-key file among the fixtures, and the constructor derives the public key
 * from the seed. Signing runs twice: over the package or its hash, then over that signature joined
 * with the trusted comment. Both kinds of file leave here in an outer layer of base64, around
 * lines that are base64 themselves.
 */
#include "update/package_signer.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/crypto.h"
#include "base/encoding.h"
#include "checkout/checkout.h"

namespace update_test {

std::string fixture_text(std::string_view name) {
  std::ifstream in(checkout::source("tests/update/fixtures") / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

PackageSigner PackageSigner::fixture() {
  // Second line: "Ed", no key derivation, "B2", salt, two limits, then the key id, the 64-byte
  // secret key (seed and public key) and a checksum.
  std::string file = fixture_text("test_update.key");
  std::size_t start = file.find('\n') + 1;
  std::string line = file.substr(start, file.find('\n', start) - start);
  std::string raw = base::base64_decode(line).value();
  if (raw.size() != 158 || raw.substr(0, 2) != "Ed" || raw.substr(2, 2) != std::string(2, '\0')) {
    throw std::runtime_error("the fixture secret key is not an unencrypted key file");
  }
  // The fields before the key id take 2 + 2 + 2 + 32 + 8 + 8 = 54 bytes. The seed is the first
  // half of the 64-byte secret key, which starts at 62.
  return PackageSigner(raw.substr(54, 8), raw.substr(62, 32));
}

// Members are initialised in the order the class declares them, so `seed_` has to stay declared
// before `public_key_`, which is computed from it.
PackageSigner::PackageSigner(std::string key_id, std::string seed)
    : key_id_(std::move(key_id)),
      seed_(std::move(seed)),
      public_key_(base::ed25519_public_key(seed_).value()) {}

std::string PackageSigner::key_setting() const {
  std::string id;
  // The id is printed as a little-endian number, last byte first: bytes 01 02 … 08 give
  // 0807060504030201.
  for (std::size_t i = key_id_.size(); i-- > 0;)
    id += fmt::format("{:02X}", static_cast<unsigned char>(key_id_[i]));
  return base::base64_encode(fmt::format("untrusted comment: minisign public key {}\n{}\n", id,
                                         base::base64_encode("Ed" + key_id_ + public_key_)));
}

std::string PackageSigner::sign(std::string_view package, const SignOptions& options) const {
  std::string message = options.prehashed ? base::blake2b512(package) : std::string(package);
  std::string signature = base::ed25519_sign(seed_, message).value();
  // Covering the first signature together with the comment ties the two, so a comment cannot be
  // moved to another package's signature.
  std::string global = base::ed25519_sign(seed_, signature + options.trusted_comment).value();
  std::string algorithm = options.prehashed ? "ED" : "Ed";
  return base::base64_encode(
      fmt::format("untrusted comment: signature from the test key\n{}\ntrusted comment: {}\n{}\n",
                  base::base64_encode(algorithm + key_id_ + signature), options.trusted_comment,
                  base::base64_encode(global)));
}

}  // namespace update_test
