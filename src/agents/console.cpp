/*
 * Obtains a terminal ticket for one agent from the coordinator and returns it as JSON. Control
 * runs in a straight line through console_info: the agent's connection is looked up in the state,
 * the current session supplies base and token, console_ticket_url builds the address, and the
 * answer to an empty POST is parsed and then validated. The first step that fails ends the call
 * with its error, so only a validated ticket is turned into JSON.
 */
#include "agents/console.h"

#include "a2a/connection.h"
#include "agents/agent_urls.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "http/status.h"

namespace agents {

nlohmann::ordered_json console_ticket_info_json(const coordinator::ConsoleTicketInfo& ticket) {
  return nlohmann::ordered_json(ticket);
}

base::Result<base::Url> console_ticket_url(std::string_view base, std::string_view agent_name) {
  // Such a name cannot stand as one segment and would move the request elsewhere.
  if (agent_name == "." || agent_name == "..") return base::fail(std::string(INVALID_AGENT_NAME));
  while (base.ends_with('/')) base.remove_suffix(1);
  auto url = base::Url::parse(std::string(base) + "/");
  if (!url) return base::failf("invalid coordinator base: {}", url.error().message);
  if (url->has_opaque_path()) return base::fail("coordinator base cannot contain opaque paths");
  if (url->path_segments().size() > 1 && url->path_segments().back().empty()) {
    std::string pathname = url->pathname();
    pathname.pop_back();
    url->set_pathname(pathname);
  }
  url->push_path_segment("a");
  url->push_path_segment(agent_name);
  url->push_path_segment("console-ticket");
  return url;
}

base::Result<nlohmann::ordered_json> console_info(const account::AppHandle& app, state::AppState& state,
                                                  const std::string& agent_id) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  if (!connection->workspace_agent_name) return base::fail(std::string(NOT_COORDINATOR_MANAGED));
  const std::string name = *connection->workspace_agent_name;

  const account::Session session = TRY(account::current_session(app.account()));
  // The address, the bearer token and the later ticket validation use one session value, so base
  // and token belong together.
  const base::Url url = TRY(console_ticket_url(session.base, name));

  auto request = coordinator::service_request_url(coordinator::shared_http_client(), http::Method::Post, url);
  request.bearer_auth(session.token);
  request.header("Accept", "application/json");
  request.header("Content-Length", "0");
  // An empty stop token can never request a stop, so the caller cannot cancel this call or the
  // body read below.
  auto response = coordinator::send_service_request(std::move(request), {});
  if (!response) return base::failf("authorize terminal: {}", response.error().message);
  // Refusals here leave the session alone: the coordinator may refuse a terminal for other reasons.
  if (!http::is_2xx(response->status()))
    return base::failf("authorize terminal: HTTP {}", coordinator::status_text(response->status()));

  auto body = response->read_all({});
  if (!body) return base::failf("decode console ticket: {}", body.error().message);
  auto ticket = coordinator::read_console_ticket(*body);
  if (!ticket) return base::failf("decode console ticket: {}", ticket.error().message);
  coordinator::ConsoleTicketInfo accepted =
      TRY(coordinator::validate_console_ticket(session.base, std::move(*ticket)));
  return console_ticket_info_json(accepted);
}

}  // namespace agents
