// The route to the account's cell as a caller uses it (`CellRouteSession`: base URL, bearer token
// and the route state the UI sees), rebuilt from the route cached in coordinator.json without any
// network, and the two writers of that cached route: discovery's persist and the wake's stale mark.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_file.h"
#include "account/cached_cell_route.h"
#include "account/vault.h"
#include "base/result.h"
#include "coordinator/cell_session.h"

namespace coordinator {

inline constexpr std::string_view RELAY_KIND = "vantor_relay";
inline constexpr std::string_view RELAY_PROXY_PATH = "/v1/cells/proxy";

// What the route code reads the world through. The default is the running application's; tests
// put in their own clock, vault and coordinator bound.
struct RouteEnvironment {
  // None: the process-wide account store's vault, looked up at each use.
  std::shared_ptr<const account::CredentialVault> vault;
  // Wall-clock Unix seconds, 0 before 1970. None: the system clock.
  std::function<std::uint64_t()> clock;
  std::chrono::milliseconds coordinator_timeout = COORDINATOR_REQUEST_TIMEOUT;

  std::uint64_t now() const;
  // The vault, or why there is none.
  base::Result<std::shared_ptr<const account::CredentialVault>> account_vault() const;
};

// Members in the order of the JSON form.
struct CellRouteState {
  std::string cellId;
  std::uint64_t generation = 0;
  std::uint64_t routeRevision = 0;
  std::string deploymentProfile;
  std::string routeKind;
  bool direct = false;
  std::string dataCustody;
  std::string dataTransit;
  std::uint64_t assignmentExpiresAt = 0;
  bool usingCachedAssignment = false;

  bool operator==(const CellRouteState&) const = default;
};

nlohmann::ordered_json cell_route_state_json(const CellRouteState& state);

struct CellRouteSession {
  std::string base_url;
  std::string bearer_token;
  CellRouteState route;
};

CellRouteState cached_cell_route_record(const account::CachedCellRoute& route, bool using_cached_assignment);

// The session the cached route still gives: a direct or private route while its assignment is
// valid and its cell session is stored; the relay with the coordinator token while the
// assignment is valid, or after it expired when `allow_expired_relay`. A relay route serves only
// at this coordinator's own relay prefix, so no other host ever receives the coordinator token.
std::optional<CellRouteSession> route_from_cached_discovery(std::string_view base,
                                                            std::string_view coordinator_token,
                                                            const account::CoordinatorSettings& settings,
                                                            bool allow_expired_relay,
                                                            const RouteEnvironment& env = {});

// The same from coordinator.json as it is now, expired relay allowed.
std::optional<CellRouteSession> cached_cell_route(std::string_view base, std::string_view coordinator_token,
                                                  const std::filesystem::path& config_dir,
                                                  const RouteEnvironment& env = {});

// Under SETTINGS_LOCK: replaces `cellRoute` only while coordinator.json still belongs to the
// account read before (same baseUrl and email; with none expected, only when no file reads).
// True when written, false when the account changed; the save's error text otherwise.
base::Result<bool> persist_cell_discovery(const std::filesystem::path& config_dir,
                                          const std::optional<account::CoordinatorSettings>& expected_account,
                                          const account::CachedCellRoute& route);

// Sets `refreshedAt` to 0 so that the next discovery asks the coordinator; every failure dropped.
void mark_cell_route_stale(const std::filesystem::path& config_dir);

}  // namespace coordinator
