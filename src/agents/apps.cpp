/*
 * Lists and deletes an agent's apps by HTTP requests to the base address of its stored connection.
 * Both calls look the connection up first and build their address with agent_base; the list is
 * left to agent_get_json, while the delete gets its own token and handles a refusal itself. No
 * state is changed on this side.
 */
#include "agents/apps.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "a2a/agent_http.h"
#include "a2a/connection.h"
#include "agents/app_token.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "http/status.h"

namespace agents {
namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;
constexpr std::string_view DELETE_LABEL = "delete app";

// Strips every trailing slash, so a base ending in "x//" plus "/apps" gives "x/apps".
std::string agent_base(const a2a::AgentConnection& connection) {
  std::string_view base = connection.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

http::RequestBuilder delete_request(const std::string& url, const std::optional<std::string>& token) {
  auto request =
      coordinator::service_request_str(coordinator::shared_http_client(), http::Method::Delete, url);
  if (token) request.bearer_auth(*token);
  // Stated so that a body-less DELETE says it has no body.
  request.header("Content-Length", "0");
  return request;
}

// Fails only when no response came back. A 401 or 500 is a success here, which lets delete_app
// read the status and decide.
base::Result<http::Response> send_delete(const std::string& url, const std::optional<std::string>& token,
                                         const std::stop_token& stop) {
  auto response = coordinator::send_service_request(delete_request(url, token), stop);
  if (!response) return base::failf("{}: {}", DELETE_LABEL, response.error().message);
  return std::move(*response);
}

}  // namespace

base::Result<std::string> list_apps(state::AppState& state, const std::string& agent_id,
                                    std::stop_token stop) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  return a2a::agent_get_json(*connection, agent_base(*connection) + "/apps", stop);
}

base::Result<void> delete_app(state::AppState& state, const std::string& agent_id, const std::string& slug,
                              std::stop_token stop) {
  // The slug is formatted into the path unescaped, so "a/b" would otherwise address a different
  // resource.
  if (!is_app_slug(slug)) return base::failf("invalid app slug: {}", slug);
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  const std::string url = fmt::format("{}/apps/{}", agent_base(*connection), slug);

  const std::optional<std::string> token = TRY(a2a::get_agent_token(*connection, std::nullopt, stop));
  auto response = TRY(send_delete(url, token, stop));
  // One renewal at most, and only with client credentials; a second 401 reaches the status check
  // below as the final result.
  if (response.status() == UNAUTHORIZED && connection->auth.client_credentials() != nullptr) {
    { auto refused = std::move(response); }  // its body is never read
    // The refused token is handed over with the request for a new one, so the callee knows which
    // token no longer works.
    const auto renewed = TRY(a2a::get_agent_token(*connection, a2a::RejectedToken{token}, stop));
    response = TRY(send_delete(url, renewed, stop));
  }
  const std::uint16_t status = response.status();
  if (!http::is_2xx(status)) return base::fail(coordinator::http_error_text(DELETE_LABEL, status, ""));
  return {};
}

}  // namespace agents
