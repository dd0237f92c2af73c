/*
 * Describes the cell records in compile-time tables and hands the reading and writing to the
 * generic record code. The tables name each member's JSON key, and the enum tables reuse the text
 * arrays from the header. The functions after them are thin: each picks a record type and passes a
 * body or a parsed value on. All reads share DOCUMENT_STYLE, so a record follows the same rules
 * whether it comes alone or inside a discovery.
 */
#include "account/cell_assignment.h"

#include "base/record.h"

namespace base::record {

using namespace account;  // NOLINT(google-build-using-namespace): the tables name every record

// A specialisation has to be declared before the first use that would instantiate it, so these
// tables stand above the functions that read and write.
template <>
struct EnumNames<CellDeploymentProfile> {
  // A reference to the header's array, the one to_text indexes, so reading and printing cannot
  // drift apart.
  static constexpr const auto& NAMES = CELL_DEPLOYMENT_PROFILE_TEXTS;
};

template <>
struct EnumNames<RouteKind> {
  static constexpr const auto& NAMES = ROUTE_KIND_TEXTS;
};

template <>
struct Fields<CellRoute> {
  static constexpr std::string_view NAME = "CellRoute";
  // std::array deduces its length from the entries, so a new field needs no count changed here.
  static constexpr std::array LIST = {
      field<&CellRoute::kind>("kind", FAILS, FAILS),
      field<&CellRoute::url>("url", FAILS, FAILS),
      field<&CellRoute::priority>("priority", FAILS, FAILS),
  };
};

template <>
struct Fields<CellAssignment> {
  static constexpr std::string_view NAME = "CellAssignment";
  // The entries follow the struct's declaration order, which the header promises for writing and
  // for the array form. Moving one changes the layout of stored files.
  static constexpr std::array LIST = {
      field<&CellAssignment::type>("type", FAILS, FAILS),
      field<&CellAssignment::schema_version>("schema_version", FAILS, FAILS),
      field<&CellAssignment::assignment_id>("assignment_id", FAILS, FAILS),
      field<&CellAssignment::customer_id>("customer_id", FAILS, FAILS),
      field<&CellAssignment::cell_id>("cell_id", FAILS, FAILS),
      field<&CellAssignment::generation>("generation", FAILS, FAILS),
      field<&CellAssignment::deployment_profile>("deployment_profile", FAILS, FAILS),
      field<&CellAssignment::public_key_thumbprint>("public_key_thumbprint", FAILS, FAILS),
      field<&CellAssignment::routes>("routes", FAILS, FAILS),
      field<&CellAssignment::route_revision>("route_revision", FAILS, FAILS),
      field<&CellAssignment::protocol_min>("protocol_min", FAILS, FAILS),
      field<&CellAssignment::protocol_max>("protocol_max", FAILS, FAILS),
      field<&CellAssignment::capabilities>("capabilities", FAILS, FAILS),
      field<&CellAssignment::issued_at>("issued_at", FAILS, FAILS),
      field<&CellAssignment::expires_at>("expires_at", FAILS, FAILS),
      field<&CellAssignment::signer_key_id>("signer_key_id", FAILS, FAILS),
      field<&CellAssignment::signature>("signature", FAILS, FAILS),
  };
};

template <>
struct Fields<CellDiscovery> {
  static constexpr std::string_view NAME = "CellDiscovery";
  static constexpr std::array LIST = {
      field<&CellDiscovery::assignment>("assignment", FAILS, FAILS),
      field<&CellDiscovery::signing_keys>("signing_keys", FAILS, FAILS),
  };
};

}  // namespace base::record

namespace account {

using base::record::DOCUMENT_STYLE;

std::string_view to_text(CellDeploymentProfile profile) {
  // The enumerator's value is the index: Managed is 0, Host is 1 and gives "host". A new
  // enumerator needs its text at the same position.
  return CELL_DEPLOYMENT_PROFILE_TEXTS[static_cast<std::size_t>(profile)];
}

std::string_view to_text(RouteKind kind) { return ROUTE_KIND_TEXTS[static_cast<std::size_t>(kind)]; }

base::Result<CellDiscovery> read_cell_discovery(std::string_view body) {
  return base::record::read_text_or_error<CellDiscovery>(body, DOCUMENT_STYLE);
}

base::Result<CellDiscovery> cell_discovery_from_json(const base::Json& value) {
  return base::record::read_value_or_error<CellDiscovery>(value, DOCUMENT_STYLE);
}

base::Result<CellAssignment> cell_assignment_from_json(const base::Json& value) {
  return base::record::read_value_or_error<CellAssignment>(value, DOCUMENT_STYLE);
}

base::Result<CellRoute> cell_route_from_json(const base::Json& value) {
  return base::record::read_value_or_error<CellRoute>(value, DOCUMENT_STYLE);
}

base::Result<CellDeploymentProfile> cell_deployment_profile_from_json(const base::Json& value) {
  return base::record::read_value_or_error<CellDeploymentProfile>(value, DOCUMENT_STYLE);
}

base::Result<RouteKind> route_kind_from_json(const base::Json& value) {
  return base::record::read_value_or_error<RouteKind>(value, DOCUMENT_STYLE);
}

nlohmann::ordered_json serialize_cell_assignment(const CellAssignment& assignment) {
  return base::record::write(assignment);
}

nlohmann::ordered_json serialize_cell_discovery(const CellDiscovery& discovery) {
  return base::record::write(discovery);
}

base::Json cell_assignment_to_value(const CellAssignment& assignment) {
  // The record is written in declaration order, then converted to base::Json, which sorts members
  // by key. "type" comes first before the conversion and "assignment_id" after it; a route goes
  // from kind, url, priority to kind, priority, url. Signed bytes depend on this order, so the
  // ordered form cannot take its place.
  return base::Json(base::record::write(assignment));
}

}  // namespace account
