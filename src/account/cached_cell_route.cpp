/*
 * Turns the cached route record into JSON and back. Reading takes an object or an array, and both
 * shapes feed read_field by index, so one numbering serves both. The first member that is absent
 * or does not convert ends the read with an error, and no half-filled record gets out.
 */
#include "account/cached_cell_route.h"

#include <array>
#include <string_view>

namespace account {
namespace {

// The position here is the case number in read_field and the place in the array form; reorder one
// and the others must follow.
constexpr std::array<std::string_view, 7> FIELDS = {
    "discovery", "selectedKind", "selectedBaseUrl", "dataCustody", "dataTransit", "direct", "refreshedAt"};

base::Result<void> read_field(CachedCellRoute& out, std::size_t index, const base::Json& v) {
  switch (index) {
    case 0:
      out.discovery = TRY(cell_discovery_from_json(v));
      return {};
    case 1:
      out.selectedKind = TRY(base::as_text(v));
      return {};
    case 2:
      out.selectedBaseUrl = TRY(base::as_text(v));
      return {};
    case 3:
      out.dataCustody = TRY(base::as_text(v));
      return {};
    case 4:
      out.dataTransit = TRY(base::as_text(v));
      return {};
    case 5:
      out.direct = TRY(base::as_bool(v));
      return {};
    default:
      // Index 6 lands here, but so would 7: a name added to FIELDS needs its own case first.
      out.refreshedAt = TRY(base::as_u64(v));
      return {};
  }
}

}  // namespace

base::Result<CachedCellRoute> cached_cell_route_from_json(const base::Json& value) {
  CachedCellRoute out;
  if (value.is_object()) {
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
      auto member = value.find(FIELDS[i]);
      if (member == value.end()) return base::failf("missing field `{}`", FIELDS[i]);
      TRY(read_field(out, i, *member));
    }
    return out;
  }
  if (value.is_array()) {
    // Checked before indexing, so value[i] stays in range below; six or eight elements fail here.
    if (value.size() != FIELDS.size()) {
      return base::failf("invalid length {}, expected struct CachedCellRoute with {} elements", value.size(),
                         FIELDS.size());
    }
    for (std::size_t i = 0; i < FIELDS.size(); ++i) TRY(read_field(out, i, value[i]));
    return out;
  }
  return std::unexpected(base::json_invalid_type(value, "struct CachedCellRoute"));
}

nlohmann::ordered_json serialize_cached_cell_route(const CachedCellRoute& route) {
  // ordered_json keeps insertion order, so the assignments below fix the order of the written
  // members.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["discovery"] = serialize_cell_discovery(route.discovery);
  j["selectedKind"] = route.selectedKind;
  j["selectedBaseUrl"] = route.selectedBaseUrl;
  j["dataCustody"] = route.dataCustody;
  j["dataTransit"] = route.dataTransit;
  j["direct"] = route.direct;
  j["refreshedAt"] = route.refreshedAt;
  return j;
}

}  // namespace account
