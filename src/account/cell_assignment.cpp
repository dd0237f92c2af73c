#include "account/cell_assignment.h"

#include "base/record_reader.h"

namespace account {
namespace {

using base::records::Node;
using base::records::put;
using base::records::Reader;
using Ordered = nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> ROUTE_FIELDS = {"kind", "url", "priority"};
constexpr std::array<std::string_view, 17> ASSIGNMENT_FIELDS = {
    "type",          "schema_version",     "assignment_id",         "customer_id", "cell_id",
    "generation",    "deployment_profile", "public_key_thumbprint", "routes",      "route_revision",
    "protocol_min",  "protocol_max",       "capabilities",          "issued_at",   "expires_at",
    "signer_key_id", "signature"};
constexpr std::array<std::string_view, 2> DISCOVERY_FIELDS = {"assignment", "signing_keys"};

base::Result<CellDeploymentProfile> profile_of(const Reader& r, const Node& n) {
  return r.variant<CellDeploymentProfile>(n, CELL_DEPLOYMENT_PROFILE_TEXTS);
}

base::Result<RouteKind> kind_of(const Reader& r, const Node& n) {
  return r.variant<RouteKind>(n, ROUTE_KIND_TEXTS);
}

base::Result<void> route_field(const Reader& r, CellRoute& route, std::size_t i, const Node& v) {
  switch (i) {
    case 0:
      return put(route.kind, kind_of(r, v));
    case 1:
      return put(route.url, r.text(v));
    default:
      return put(route.priority, r.u16(v));
  }
}

base::Result<CellRoute> route_of(const Reader& r, const Node& n) {
  return r.record<CellRoute>(n, "CellRoute", ROUTE_FIELDS, [&](CellRoute& out, std::size_t i, const Node& v) {
    return route_field(r, out, i, v);
  });
}

base::Result<void> assignment_field(const Reader& r, CellAssignment& a, std::size_t i, const Node& v) {
  auto route = [&](const Node& e) { return route_of(r, e); };
  auto text = [&](const Node& e) { return r.text(e); };
  switch (i) {
    case 0:
      return put(a.type, r.text(v));
    case 1:
      return put(a.schema_version, r.u16(v));
    case 2:
      return put(a.assignment_id, r.text(v));
    case 3:
      return put(a.customer_id, r.u64(v));
    case 4:
      return put(a.cell_id, r.text(v));
    case 5:
      return put(a.generation, r.u64(v));
    case 6:
      return put(a.deployment_profile, profile_of(r, v));
    case 7:
      return put(a.public_key_thumbprint, r.text(v));
    case 8:
      return put(a.routes, r.list<CellRoute>(v, route));
    case 9:
      return put(a.route_revision, r.u64(v));
    case 10:
      return put(a.protocol_min, r.text(v));
    case 11:
      return put(a.protocol_max, r.text(v));
    case 12:
      return put(a.capabilities, r.list<std::string>(v, text));
    case 13:
      return put(a.issued_at, r.u64(v));
    case 14:
      return put(a.expires_at, r.u64(v));
    case 15:
      return put(a.signer_key_id, r.text(v));
    default:
      return put(a.signature, r.text(v));
  }
}

base::Result<CellAssignment> assignment_of(const Reader& r, const Node& n) {
  return r.record<CellAssignment>(
      n, "CellAssignment", ASSIGNMENT_FIELDS,
      [&](CellAssignment& a, std::size_t i, const Node& v) { return assignment_field(r, a, i, v); });
}

base::Result<CellDiscovery> discovery_of(const Reader& r, const Node& n) {
  return r.record<CellDiscovery>(
      n, "CellDiscovery", DISCOVERY_FIELDS, [&](CellDiscovery& d, std::size_t i, const Node& v) {
        return i == 0 ? put(d.assignment, assignment_of(r, v)) : put(d.signing_keys, r.text_map(v));
      });
}

template <class J>
J route_json(const CellRoute& route) {
  J j = J::object();
  j["kind"] = to_text(route.kind);
  j["url"] = route.url;
  j["priority"] = route.priority;
  return j;
}

template <class J>
J assignment_json(const CellAssignment& a) {
  J routes = J::array();
  for (const CellRoute& route : a.routes) routes.push_back(route_json<J>(route));
  J j = J::object();
  j["type"] = a.type;
  j["schema_version"] = a.schema_version;
  j["assignment_id"] = a.assignment_id;
  j["customer_id"] = a.customer_id;
  j["cell_id"] = a.cell_id;
  j["generation"] = a.generation;
  j["deployment_profile"] = to_text(a.deployment_profile);
  j["public_key_thumbprint"] = a.public_key_thumbprint;
  j["routes"] = std::move(routes);
  j["route_revision"] = a.route_revision;
  j["protocol_min"] = a.protocol_min;
  j["protocol_max"] = a.protocol_max;
  j["capabilities"] = a.capabilities;
  j["issued_at"] = a.issued_at;
  j["expires_at"] = a.expires_at;
  j["signer_key_id"] = a.signer_key_id;
  j["signature"] = a.signature;
  return j;
}

}  // namespace

std::string_view to_text(CellDeploymentProfile profile) {
  return CELL_DEPLOYMENT_PROFILE_TEXTS[static_cast<std::size_t>(profile)];
}

std::string_view to_text(RouteKind kind) { return ROUTE_KIND_TEXTS[static_cast<std::size_t>(kind)]; }

base::Result<CellDiscovery> read_cell_discovery(std::string_view body) {
  return base::records::read_text(body, discovery_of);
}

base::Result<CellDiscovery> cell_discovery_from_json(const base::Json& value) {
  return base::records::read_value(value, discovery_of);
}

base::Result<CellAssignment> cell_assignment_from_json(const base::Json& value) {
  return base::records::read_value(value, assignment_of);
}

base::Result<CellRoute> cell_route_from_json(const base::Json& value) {
  return base::records::read_value(value, route_of);
}

base::Result<CellDeploymentProfile> cell_deployment_profile_from_json(const base::Json& value) {
  return base::records::read_value(value, profile_of);
}

base::Result<RouteKind> route_kind_from_json(const base::Json& value) {
  return base::records::read_value(value, kind_of);
}

Ordered serialize_cell_assignment(const CellAssignment& assignment) {
  return assignment_json<Ordered>(assignment);
}

Ordered serialize_cell_discovery(const CellDiscovery& discovery) {
  Ordered keys = Ordered::object();
  for (const auto& [id, key] : discovery.signing_keys) keys[id] = key;
  Ordered j = Ordered::object();
  j["assignment"] = serialize_cell_assignment(discovery.assignment);
  j["signing_keys"] = std::move(keys);
  return j;
}

base::Json cell_assignment_to_value(const CellAssignment& assignment) {
  return assignment_json<base::Json>(assignment);
}

}  // namespace account
