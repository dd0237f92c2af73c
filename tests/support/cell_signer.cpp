/*
 * Signs assignments with a fixed key so that tests can produce discoveries whose key and signature
 * belong together. The canonical bytes come from the coordinator module's own function, not from a
 * second copy of the format. Fields have to be final before signing, because a later change to a
 * covered one no longer fits the signature.
 */
#include "support/cell_signer.h"

#include <cstdlib>

#include "base/crypto.h"
#include "base/encoding.h"
#include "coordinator/cell_verify.h"

namespace test_support {

CellSigner::CellSigner(std::string seed, std::string key_id)
    : seed_(std::move(seed)), key_id_(std::move(key_id)) {
  // Reads the member, since the parameter has already been moved from.
  auto key = base::ed25519_public_key(seed_);
  // A test helper with a bad seed is a broken test, not a case to handle.
  if (!key) std::abort();
  public_key_text_ = base::base64url_encode(*key);
}

CellSigner CellSigner::standard() {
  std::string seed(32, '\0');
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<char>(i);
  return CellSigner(std::move(seed), "k1");
}

std::string CellSigner::signature_over(std::string_view bytes) const {
  auto signature = base::ed25519_sign(seed_, bytes);
  if (!signature) std::abort();
  return std::string(coordinator::CELL_SIGNATURE_PREFIX) + base::base64url_encode(*signature);
}

base::Result<void> CellSigner::sign(account::CellAssignment& assignment) const {
  // Set before the canonical bytes are taken, so they are computed from the assignment with its
  // final key id.
  assignment.signer_key_id = key_id_;
  auto bytes = coordinator::canonical_assignment_bytes(assignment);
  if (!bytes) return base::failf("sign assignment: {}", bytes.error().message);
  assignment.signature = signature_over(*bytes);
  return {};
}

// Takes the assignment by value, so a caller that passes a copy keeps its own unsigned.
base::Result<account::CellDiscovery> CellSigner::discovery(account::CellAssignment assignment) const {
  TRY(sign(assignment));
  return account::CellDiscovery{std::move(assignment), {{key_id_, public_key_text_}}};
}

account::CellAssignment sample_cell_assignment(std::uint64_t now, std::string route_url) {
  account::CellAssignment a;
  a.type = "cell_assignment";
  a.schema_version = 1;
  a.assignment_id = "asg_sample";
  a.customer_id = 42;
  a.cell_id = "cell_sample";
  a.generation = 1;
  a.deployment_profile = account::CellDeploymentProfile::Managed;
  a.public_key_thumbprint = "sha256:sample";
  a.routes = {{account::RouteKind::Direct, std::move(route_url), 0}};
  a.route_revision = 1;
  a.protocol_min = "1.0";
  a.protocol_max = "1.0";
  a.capabilities = {};
  a.issued_at = now;
  a.expires_at = now + 3600;
  return a;
}

}  // namespace test_support
