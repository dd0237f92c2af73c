// Digests, MACs, randomness and Ed25519 over OpenSSL libcrypto. Bytes are held in std::string.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

inline constexpr std::size_t SHA256_SIZE = 32;
inline constexpr std::size_t ED25519_PUBLIC_KEY_SIZE = 32;
inline constexpr std::size_t ED25519_SEED_SIZE = 32;
inline constexpr std::size_t ED25519_SIGNATURE_SIZE = 64;

std::string sha256(std::string_view bytes);      // 32 raw bytes
std::string sha256_hex(std::string_view bytes);  // 64 lower-case hex digits
std::string hmac_sha256(std::string_view key, std::string_view message);

inline constexpr std::size_t BLAKE2B512_SIZE = 64;

// Unkeyed BLAKE2b-512 (RFC 7693), fed piece by piece for inputs too large to hold at once.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;

  void update(std::string_view bytes);
  // The 64 raw bytes of what was fed, empty if the library failed; the hasher then starts over.
  std::string finish();

  struct Ctx;

 private:
  std::unique_ptr<Ctx> ctx_;
};
std::string blake2b512(std::string_view bytes);

// From the operating system's random source, through OpenSSL.
Result<std::string> random_bytes(std::size_t count);
// A random (version 4) UUID, lower case, 8-4-4-4-12.
Result<std::string> uuid_v4();

// Standard Ed25519 verification (RFC 8032): a 32-byte public key, a 64-byte signature whose S
// is below the group order. Wrong lengths and keys that are no curve point verify false.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// Whether 32 bytes decode to a point of the curve (what a verifier can use at all).
bool ed25519_public_key_valid(std::string_view public_key);

// For tests and development tooling: the private key is its 32-byte seed.
struct Ed25519KeyPair {
  std::string public_key;
  std::string seed;
};
Result<Ed25519KeyPair> ed25519_generate();
Result<std::string> ed25519_public_key(std::string_view seed);
Result<std::string> ed25519_sign(std::string_view seed, std::string_view message);

}  // namespace base
