/*
 * Connects the user to one agent of the workspace and stores the connection for later commands.
 * The session yields a cell route, whose base and token serve the agent list, the card request and
 * the connection itself. The agent must be in that list, cached or freshly fetched, before its
 * card is requested.
 */
#include "agents/connect.h"

#include <utility>

#include "agents/workspace_list.h"
#include "base/text.h"
#include "coordinator/service_context.h"
#include "coordinator/urls.h"

namespace agents {

base::Result<nlohmann::ordered_json> connect_my_agent(const account::AppHandle& app, state::AppState& state,
                                                      const std::string& url, const std::string& agent_name,
                                                      const ConnectOptions& options, std::stop_token stop) {
  // The limit counts bytes after trimming. The name is a view into agent_name, so no copy is made.
  const std::string_view name = base::trim_unicode_white_space(agent_name);
  if (name.empty() || name.size() > AGENT_NAME_MAX_BYTES) return base::fail("invalid fleet Agent name");

  account::Session session = TRY(account::current_session(app.account()));
  coordinator::CellRouteSession route =
      TRY(coordinator::ensure_cell_session(app, session.base, session.token));

  const std::string endpoint = TRY(coordinator::agent_url_with_segments(url));

  AgentListCache& cache = options.cache ? *options.cache : agent_list_cache();
  std::optional<MyAgent> matched = cache.find(route.base_url, route.bearer_token, endpoint, name);
  if (!matched) {
    std::vector<MyAgent> agents = TRY(list_my_agents_request(route.base_url, route.bearer_token, stop));
    // Stored before the match is tried, so even a mismatch leaves the fresh list for the next
    // call.
    cache.store(route.base_url, route.bearer_token, agents);
    matched = find_cached_agent(agents, endpoint, name);
    if (!matched) return base::fail(std::string(SAVED_MISMATCH_TEXT));
  }

  // Only the workspace list decides where the card is fetched from and where the connection
  // posts; the address the card document names is never used.
  auto workspace_url = coordinator::agent_url_with_segments(matched->url);
  if (!workspace_url) return std::unexpected(std::move(workspace_url).error());
  // The conditional makes a temporary, a copy of the given fetcher or a new default one, and the
  // const reference keeps it alive until the function ends.
  const CardFetcher& fetch = options.fetch_card ? options.fetch_card : CardFetcher(a2a::fetch_agent_card);
  a2a::AgentCard card = TRY(fetch(matched->url, route.bearer_token, stop));
  card.url = *workspace_url;
  // Used only for the reply; the connection signs in with the route's token whatever the card
  // declares.
  const a2a::CardAuth card_auth = a2a::parse_security_schemes(card);

  auto connection = a2a::new_agent_connection(
      card, a2a::AgentAuth{a2a::AgentAuth::Bearer{route.bearer_token}}, options.connection);
  if (!connection) return std::unexpected(std::move(connection).error());
  (*connection)->workspace_agent_name = matched->name;
  (*connection)->sign_in = account::session_fingerprint(session.base, session.token);

  // Inserted only after the name and sign-in fingerprint are set, so a lookup never meets a
  // half-filled connection. The key is the caller's url, not the address from the list.
  state.insert_agent_connection(url, *connection);
  connect_warm_intent_task(route.base_url, route.bearer_token, matched->name, options.spawn);

  // An exception while the reply is built becomes an ordinary error result, so callers have one
  // kind of failure to handle.
  try {
    return a2a::connect_reply_json(card, card_auth);
  } catch (const std::exception& e) {
    return base::fail(e.what());
  }
}

void disconnect(state::AppState& state, const std::string& agent_id) {
  state.remove_agent_connection(agent_id);
}

}  // namespace agents
