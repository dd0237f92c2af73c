/*
 * Fetches the agent list with the route's base and token, then hands it to the roster code before
 * answering the UI. Two sign-ins are in play: the session's base and token, and the cell route
 * obtained from them. When the list fails, the session's own token is tried against the
 * coordinator to decide between ending the session and passing on the list error.
 */
#include "agents/workspace_list.h"

#include <utility>

#include "account/account_store.h"
#include "account/session_store.h"
#include "agents/status_reader.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "coordinator/urls.h"
#include "http/status.h"

namespace agents {

namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;

// Whether the coordinator refuses the sign-in itself; false whenever the probe cannot tell.
bool sign_in_refused(std::string_view base, std::string_view coordinator_token, std::stop_token stop) {
  auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Get,
                                              coordinator::join_url(base, "/me"));
  request.bearer_auth(coordinator_token);
  auto response = coordinator::send_service_request(std::move(request), stop);
  // A request that got no answer counts as not refused, so a network fault never ends the session.
  return response && response->status() == UNAUTHORIZED;
}

}  // namespace

base::Result<std::vector<MyAgent>> list_my_agents_request(std::string_view route_base,
                                                          std::string_view route_token,
                                                          std::stop_token stop) {
  auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Get,
                                              std::string(route_base) + "/me/agents");
  request.bearer_auth(route_token);
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("list agents: {}", response.error().message);
  const std::uint16_t status = response->status();
  // Tested before the general status check, which would otherwise turn a 401 into a plain
  // "/me/agents returned" error.
  if (status == UNAUTHORIZED) return base::fail(std::string(coordinator::SESSION_EXPIRED_TEXT));
  if (!http::is_2xx(status)) return base::failf("/me/agents returned {}", coordinator::status_text(status));

  auto bytes = response->read_all(stop);
  if (!bytes) return base::fail(bytes.error().message);
  auto value = coordinator::parse_body_json(*bytes);
  if (!value) return base::fail(std::string(coordinator::BODY_NOT_JSON));

  std::vector<MyAgent> agents;
  // Valid JSON without an "agents" array gives an empty list, not an error; only a body that does
  // not parse fails.
  if (!value->is_object()) return agents;
  auto list = value->find("agents");
  if (list == value->end() || !list->is_array()) return agents;
  agents.reserve(list->size());
  for (const auto& element : *list) agents.push_back(read_agent_status(route_base, element));
  return agents;
}

base::Result<std::string> AccountSessionSource::coordinator_base() const {
  return account::coordinator_base(store_);
}

std::optional<std::string> AccountSessionSource::load_session(std::string_view base) const {
  // Two checks are needed: the lookup itself can fail, and a successful one can still hold no
  // vault. Both read as no session.
  auto vault = store_.vault_or_error();
  if (!vault || !*vault) return std::nullopt;
  return account::load_session(**vault, base);
}

base::Result<nlohmann::ordered_json> list_my_agents(const account::AppHandle& app) {
  const account::AccountStore store = app.account();
  account::Session session = TRY(account::current_session(store));
  coordinator::CellRouteSession route =
      TRY(coordinator::ensure_cell_session(app, session.base, session.token));

  auto agents = list_my_agents_request(route.base_url, route.bearer_token, {});
  if (!agents) {
    // The probe runs after any list failure, not just a 401. It uses the session's token rather
    // than the route's, because only that shows whether the sign-in itself is refused.
    if (sign_in_refused(session.base, session.token, {}))
      return base::fail(coordinator::mark_token_expired(session.token));
    // The sign-in was not shown to be refused, so the session stays and the caller gets the list's
    // own error.
    return std::unexpected(std::move(agents).error());
  }

  const AccountSessionSource source(store);
  // Captures the local store by reference, so this callable must not be kept beyond this call.
  const ConfigDirSource config_dir = [&store]() { return store.config_dir; };
  // A failure here fails the whole command, even though the list was fetched.
  TRY(store_fetched_agent_list(agent_list_cache(), source, config_dir,
                               FetchSession{session.base, session.token}, route.base_url, route.bearer_token,
                               *agents));
  return nlohmann::ordered_json(*agents);
}

}  // namespace agents
