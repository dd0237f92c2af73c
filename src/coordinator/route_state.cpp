/*
 * Rebuilds a usable cell route from the cached discovery and maintains that cache in the
 * coordinator settings. Reading goes from the settings through a series of checks to a session
 * with base URL, token and UI state; a check that does not hold gives no session rather than an
 * error. The two writers load, change and save the settings under `SETTINGS_LOCK`, while the
 * readers here take no lock.
 */
#include "coordinator/route_state.h"

#include <limits>
#include <mutex>
#include <utility>

#include "account/account_store.h"
#include "base/record.h"
#include "coordinator/cell_verify.h"
#include "coordinator/urls.h"

template <>
struct base::record::Fields<coordinator::CellRouteState> {
  using T = coordinator::CellRouteState;
  static constexpr std::string_view NAME = "CellRouteState";
  static constexpr std::array LIST = {
      field<&T::cellId>("cellId"),
      field<&T::generation>("generation"),
      field<&T::routeRevision>("routeRevision"),
      field<&T::deploymentProfile>("deploymentProfile"),
      field<&T::routeKind>("routeKind"),
      field<&T::direct>("direct"),
      field<&T::dataCustody>("dataCustody"),
      field<&T::dataTransit>("dataTransit"),
      field<&T::assignmentExpiresAt>("assignmentExpiresAt"),
      field<&T::usingCachedAssignment>("usingCachedAssignment"),
  };
};

namespace coordinator {

std::uint64_t RouteEnvironment::now() const { return clock ? clock() : unix_now_seconds(); }

// The returned pointer shares ownership, so the vault outlives the local store object.
base::Result<std::shared_ptr<const account::CredentialVault>> RouteEnvironment::account_vault() const {
  if (vault) return vault;
  account::AccountStore store = account::account_store();
  TRY(store.vault_or_error());
  return store.vault;
}

nlohmann::ordered_json cell_route_state_json(const CellRouteState& state) {
  return base::record::write(state);
}

// Custody, transit and kind come from the cached route, the identity and expiry from its
// assignment. The flag is the caller's word; nothing here checks it.
CellRouteState cached_cell_route_record(const account::CachedCellRoute& route, bool using_cached_assignment) {
  const account::CellAssignment& a = route.discovery.assignment;
  return CellRouteState{.cellId = a.cell_id,
                        .generation = a.generation,
                        .routeRevision = a.route_revision,
                        .deploymentProfile = std::string(to_text(a.deployment_profile)),
                        .routeKind = route.selectedKind,
                        .direct = route.direct,
                        .dataCustody = route.dataCustody,
                        .dataTransit = route.dataTransit,
                        .assignmentExpiresAt = a.expires_at,
                        .usingCachedAssignment = using_cached_assignment};
}

// The kind only admits or rejects a route; the `direct` flag decides which token is used.
std::optional<CellRouteSession> route_from_cached_discovery(std::string_view base,
                                                            std::string_view coordinator_token,
                                                            const account::CoordinatorSettings& settings,
                                                            bool allow_expired_relay,
                                                            const RouteEnvironment& env) {
  if (!settings.cellRoute) return std::nullopt;
  const account::CachedCellRoute& route = *settings.cellRoute;
  if (route.selectedKind != "direct" && route.selectedKind != "private" && route.selectedKind != RELAY_KIND) {
    return std::nullopt;
  }
  // The comparison is on exact text, so a relay route cached under another coordinator base gives
  // no session.
  if (!route.direct && route.selectedBaseUrl != join_url(base, RELAY_PROXY_PATH)) return std::nullopt;

  const account::CellAssignment& assignment = route.discovery.assignment;
  std::string token;
  // The expiry second itself no longer counts: with `expires_at` 1000 the assignment is valid at
  // 999 and expired at 1000.
  if (assignment.expires_at > env.now()) {
    if (route.direct) {
      // The vault is opened only for a direct route, so a relay route works without one. An error
      // and a null pointer both end the attempt.
      auto vault = env.account_vault();
      if (!vault || !*vault) return std::nullopt;
      auto stored = load_cell_session(**vault, base, assignment);
      if (!stored) return std::nullopt;
      token = std::move(*stored);
    } else {
      token = std::string(coordinator_token);
    }
  } else {
    // An expired direct route is refused even when `allow_expired_relay` is set, since that
    // permission covers only the relay.
    if (!allow_expired_relay || route.direct) return std::nullopt;
    token = std::string(coordinator_token);
  }
  // Registered only after all the checks have passed, so a rejected route adds no service host.
  account::register_service_host(route.selectedBaseUrl);
  return CellRouteSession{route.selectedBaseUrl, std::move(token), cached_cell_route_record(route, true)};
}

std::optional<CellRouteSession> cached_cell_route(std::string_view base, std::string_view coordinator_token,
                                                  const std::filesystem::path& config_dir,
                                                  const RouteEnvironment& env) {
  auto settings = account::load_coordinator_settings(config_dir);
  if (!settings) return std::nullopt;
  return route_from_cached_discovery(base, coordinator_token, *settings, true, env);
}

// With an expected account, its other settings are kept and only the route changes. Without one,
// the file is created from default settings plus the route, and a file that appeared meanwhile
// gives false.
base::Result<bool> persist_cell_discovery(const std::filesystem::path& config_dir,
                                          const std::optional<account::CoordinatorSettings>& expected_account,
                                          const account::CachedCellRoute& route) {
  // Held from the load to the save: otherwise an account change between the comparison and the
  // write would be overwritten with the old account's settings.
  std::lock_guard lock(account::SETTINGS_LOCK);
  auto current = account::load_coordinator_settings(config_dir);
  account::CoordinatorSettings next;
  if (expected_account) {
    if (!current || current->baseUrl != expected_account->baseUrl ||
        current->email != expected_account->email) {
      return false;
    }
    next = std::move(*current);
  } else if (current) {
    return false;
  }
  next.cellRoute = route;
  TRY(account::save_coordinator_settings(config_dir, next));
  return true;
}

// The route itself stays in place, and `route_from_cached_discovery` does not look at
// `refreshedAt`, so a stale route can still serve.
void mark_cell_route_stale(const std::filesystem::path& config_dir) {
  std::lock_guard lock(account::SETTINGS_LOCK);
  auto settings = account::load_coordinator_settings(config_dir);
  // A route already marked stale is left alone, which spares a repeated write of the same file.
  if (!settings || !settings->cellRoute || settings->cellRoute->refreshedAt == 0) return;
  settings->cellRoute->refreshedAt = 0;
  (void)account::save_coordinator_settings(config_dir, *settings);
}

}  // namespace coordinator
