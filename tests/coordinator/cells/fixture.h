// The assignment of known_answer.py, built field by field.
#pragma once

#include <cstdint>

#include "account/cell_assignment.h"

namespace cells_test {

// Inside the fixture's validity window.
inline constexpr std::uint64_t NOW = 1760000100;

// The window runs from 1760000000 to 1760003600, so NOW lies 100 seconds after issue and 3500
// before expiry.
inline account::CellAssignment fixture_assignment() {
  using account::RouteKind;
  account::CellAssignment a;
  a.type = "cell_assignment";
  a.schema_version = 1;
  a.assignment_id = "asg_01HZX";
  // This is 2^53 + 1, which a double cannot hold: a trip through floating point would turn it into
  // 9007199254740992.
  a.customer_id = 9007199254740993u;
  a.cell_id = "cell_eu1_7";
  a.generation = 7;
  a.deployment_profile = account::CellDeploymentProfile::Managed;
  a.public_key_thumbprint = "sha256:3f1a9c";
  a.routes = {{RouteKind::Direct, "https://cell-7.example.test", 10},
              {RouteKind::Private, "wss://10.0.0.7:8443/cell", 20},
              {RouteKind::Relay, "https://coordinator.example.test/v1/cells/proxy/cell_eu1_7", 1000}};
  a.route_revision = 3;
  a.protocol_min = "1.0";
  a.protocol_max = "1.2";
  // Quote, backslash, newline, non-ASCII letters and control bytes make any difference in string
  // escaping show up.
  a.capabilities = {"events.v1", "quote\" back\\slash\nline \u00e9t\u00e9", "\x1f\x7f/"};
  a.issued_at = 1760000000;
  a.expires_at = 1760003600;
  a.signer_key_id = "k1";
  return a;
}

}  // namespace cells_test
