// The cell route that the client last established, as coordinator.json keeps it in `cellRoute`:
// the verified discovery, the chosen route and when it was written. The record and its JSON form
// only; how discovery fills it and a session is rebuilt from it belongs to the route code.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "account/cell_assignment.h"
#include "base/json.h"
#include "base/result.h"

namespace account {

// Members in the order they are written.
struct CachedCellRoute {
  CellDiscovery discovery;
  std::string selectedKind;  // "direct", "private" or "vantor_relay"
  std::string selectedBaseUrl;
  std::string dataCustody;
  std::string dataTransit;
  bool direct = false;
  std::uint64_t refreshedAt = 0;  // Unix seconds; 0 marks the route stale

  bool operator==(const CachedCellRoute&) const = default;
};

// From the parsed `cellRoute` value: an object (unknown keys skipped, all seven required) or an
// array of exactly seven values in member order; the discovery by the discovery reader's rules.
// A key given twice was already reduced to its last value by the parse.
base::Result<CachedCellRoute> cached_cell_route_from_json(const base::Json& value);

nlohmann::ordered_json serialize_cached_cell_route(const CachedCellRoute& route);

}  // namespace account
