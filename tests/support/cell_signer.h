// Signs cell assignments the way the coordinator does, for tests and the fake coordinator: the
// canonical bytes of the assignment, Ed25519 under a fixed seed, "ed25519:" and unpadded
// base64url.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "account/cell_assignment.h"
#include "base/result.h"

namespace test_support {

class CellSigner {
 public:
  // `seed` is the 32-byte private key.
  CellSigner(std::string seed, std::string key_id);
  // Seed bytes 0x00..0x1F under key id "k1".
  static CellSigner standard();

  const std::string& key_id() const { return key_id_; }
  // The public key as a discovery lists it (43 characters of base64url).
  const std::string& public_key_text() const { return public_key_text_; }

  // "ed25519:" and the signature over `bytes`.
  std::string signature_over(std::string_view bytes) const;
  // Names this key as the signer and signs the assignment's canonical bytes.
  base::Result<void> sign(account::CellAssignment& assignment) const;
  // The signed assignment with this key as the only signing key.
  base::Result<account::CellDiscovery> discovery(account::CellAssignment assignment) const;

 private:
  std::string seed_;
  std::string key_id_;
  std::string public_key_text_;
};

// An assignment that passes every structural rule and is valid at `now` for an hour, with one
// direct route to `route_url`; unsigned.
account::CellAssignment sample_cell_assignment(std::uint64_t now,
                                               std::string route_url = "https://cell.example.test");

}  // namespace test_support
