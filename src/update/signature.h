// Package signatures in the minisign formats, checked against the update key.
//
// The key setting is base64 of a public-key file: an untrusted comment line, then a line of
// base64 of "Ed", an 8-byte key id and the 32-byte Ed25519 key. A signature file holds an
// untrusted comment line; base64 of "ED" (signed: the BLAKE2b-512 of the package) or "Ed"
// (signed: the package itself), the key id and the 64-byte signature; a trusted comment line;
// and base64 of a signature over that signature followed by the trusted comment.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace update {

inline constexpr std::size_t KEY_ID_SIZE = 8;

struct PublicKey {
  std::string key_id;  // 8 raw bytes
  std::string key;     // 32 raw bytes
};

struct SignatureFile {
  bool prehashed = true;  // "ED": the signature covers the package's BLAKE2b-512
  std::string key_id;
  std::string signature;
  std::string trusted_comment;  // without "trusted comment: "
  std::string global_signature;
};

// From the base64 setting text.
base::Result<PublicKey> read_public_key(std::string_view setting);
// From the base64 text a manifest carries.
base::Result<SignatureFile> read_signature(std::string_view encoded);

// Fail-closed checks of a package against the key setting and the signature text: every failure
// (an empty or malformed key, another key's signature, a changed package or trusted comment) is
// an error. The descriptor is read from its start with pread, so its offset does not matter.
base::Result<void> verify_package_fd(int fd, std::string_view key_setting, std::string_view signature);
base::Result<void> verify_package_bytes(std::string_view package, std::string_view key_setting,
                                        std::string_view signature);

}  // namespace update
