// The cell discovery the coordinator answers with: a signed cell assignment and the cell signing
// keys that may have signed it. Reading checks form only (types, widths, presence, enum texts);
// every rule on content is cell_verify's.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace account {

enum class CellDeploymentProfile : std::uint8_t { Managed, Host, Enterprise };
// Also the order in which routes are tried.
enum class RouteKind : std::uint8_t { Direct, Private, Relay };

inline constexpr std::array<std::string_view, 3> CELL_DEPLOYMENT_PROFILE_TEXTS = {"managed", "host",
                                                                                  "enterprise"};
inline constexpr std::array<std::string_view, 3> ROUTE_KIND_TEXTS = {"direct", "private", "relay"};

std::string_view to_text(CellDeploymentProfile profile);
std::string_view to_text(RouteKind kind);

struct CellRoute {
  RouteKind kind = RouteKind::Direct;
  std::string url;
  std::uint16_t priority = 0;

  bool operator==(const CellRoute&) const = default;
};

// Fields in declaration order, which is also the order of writing and of the array form.
struct CellAssignment {
  std::string type;
  std::uint16_t schema_version = 0;
  std::string assignment_id;
  std::uint64_t customer_id = 0;
  std::string cell_id;
  std::uint64_t generation = 0;
  CellDeploymentProfile deployment_profile = CellDeploymentProfile::Managed;
  std::string public_key_thumbprint;
  std::vector<CellRoute> routes;
  std::uint64_t route_revision = 0;
  std::string protocol_min;
  std::string protocol_max;
  std::vector<std::string> capabilities;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string signer_key_id;
  std::string signature;

  bool operator==(const CellAssignment&) const = default;
};

struct CellDiscovery {
  CellAssignment assignment;
  // Key id to the public key in unpadded base64url; std::map keeps byte order.
  std::map<std::string, std::string> signing_keys;

  bool operator==(const CellDiscovery&) const = default;
};

// The body of a discovery answer: one JSON value, white space around it allowed.
base::Result<CellDiscovery> read_cell_discovery(std::string_view body);

// From an already parsed value (the cached copy in coordinator.json), under the same rules.
base::Result<CellDiscovery> cell_discovery_from_json(const base::Json& value);
base::Result<CellAssignment> cell_assignment_from_json(const base::Json& value);
base::Result<CellRoute> cell_route_from_json(const base::Json& value);
base::Result<CellDeploymentProfile> cell_deployment_profile_from_json(const base::Json& value);
base::Result<RouteKind> route_kind_from_json(const base::Json& value);

// The records as coordinator.json holds them: members in declaration order, every field, enums
// as their texts, signing keys in byte order. Dumped with an indent of 2 this is that file's
// layout. Members a read skipped are gone.
nlohmann::ordered_json serialize_cell_discovery(const CellDiscovery& discovery);
nlohmann::ordered_json serialize_cell_assignment(const CellAssignment& assignment);

// All 17 members, "signature" included, each object's members (the routes' too) in byte order of
// their keys: what the signed bytes are made from.
base::Json cell_assignment_to_value(const CellAssignment& assignment);

}  // namespace account
