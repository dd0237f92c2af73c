/*
 * Turns an app slug into a page address that has already answered, added to the agent's own token
 * answer. app_token runs the path: slug check, connection lookup, a POST for the token that is
 * repeated at most once with a renewed credential, then app_page_url for the address and
 * probe_app_page to try it. A failing step ends the call with its error, so no address is returned
 * before the page has answered. Nothing is kept here between calls.
 */
#include "agents/app_token.h"

#include <fmt/format.h>

#include <algorithm>

#include "a2a/connection.h"
#include "base/url.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/urls.h"
#include "http/status.h"

namespace agents {

namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;

// "/", "." and "%" fail this test, so a slug that passes goes into a path as it stands, without
// escaping.
bool is_slug_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_app_slug(std::string_view slug) {
  // The empty check is needed because all_of is true for an empty range.
  return !slug.empty() && slug.size() <= APP_SLUG_MAX_BYTES &&
         std::all_of(slug.begin(), slug.end(), is_slug_byte);
}

// Called once per attempt: sending moves the request away, and a renewed token needs its own
// header.
http::RequestBuilder build_app_token_request(std::string_view url, const std::optional<std::string>& token) {
  auto request = coordinator::service_request_str(coordinator::shared_http_client(), http::Method::Post, url);
  request.json(base::Json::object());
  if (token) request.bearer_auth(*token);
  return request;
}

base::Result<void> probe_app_page(const base::Url& page, std::chrono::milliseconds timeout,
                                  std::stop_token stop) {
  auto request = coordinator::service_request_url(coordinator::shared_http_client(), http::Method::Get, page);
  request.header("Accept", "text/html");
  request.timeout(timeout);
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("app page: {}", response.error().message);
  const std::uint16_t status = response->status();
  // The range ends at 399, so a redirect status that is still the final answer passes, while 400
  // and above fail.
  if (status < 200 || status > 399) return base::fail(coordinator::http_error_text("app page", status, ""));
  return {};
}

base::Result<std::string> app_page_url(std::string_view agent_base, std::string_view slug,
                                       std::string_view token) {
  auto url = base::Url::parse(fmt::format("{}/apps/{}/t", without_trailing_slashes(agent_base), slug));
  if (!url) return base::failf("app page: {}", url.error().message);
  // As a segment "." or ".." would be dropped or resolved, and the page would lose its token.
  if (!url->push_path_segment(token)) return base::fail(std::string(NO_APP_TOKEN));
  // The empty segment adds the closing slash. With it a relative link "x.js" on the page resolves
  // to t/{token}/x.js; without it the link would become t/x.js and lose the token.
  url->push_path_segment("");
  return coordinator::relay_to_direct_url(url->href());
}

base::Result<base::Json> app_token(state::AppState& state, const std::string& agent_id,
                                   const std::string& slug, const AppTokenOptions& options,
                                   std::stop_token stop) {
  if (!is_app_slug(slug)) return base::failf("invalid app slug: {}", slug);
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  const std::string agent_base(without_trailing_slashes(connection->base_url));
  const std::string token_url = fmt::format("{}/apps/{}/token", agent_base, slug);

  std::optional<std::string> token = TRY(a2a::agent_bearer_token(*connection, stop));
  auto response = coordinator::send_service_request(build_app_token_request(token_url, token), stop);
  if (!response) return base::failf("app token: {}", response.error().message);
  // Only a connection with client credentials gets a second attempt. There is no loop: a second
  // 401 falls through to the status check below and becomes the error.
  if (response->status() == UNAUTHORIZED && connection->auth.client_credentials() != nullptr) {
    token = TRY(a2a::get_agent_token(*connection, a2a::RejectedToken{token}, stop));
    response = coordinator::send_service_request(build_app_token_request(token_url, token), stop);
    if (!response) return base::failf("app token: {}", response.error().message);
  }
  const std::uint16_t status = response->status();
  if (!http::is_2xx(status)) return base::fail(coordinator::http_error_text("app token", status, ""));

  auto bytes = response->read_all(stop);
  if (!bytes) return base::fail(bytes.error().message);
  auto answer = coordinator::parse_body_json(*bytes);
  if (!answer) return base::fail(std::string(coordinator::BODY_NOT_JSON));
  if (!answer->is_object()) return base::fail(std::string(NO_APP_TOKEN));
  auto member = answer->find("token");
  // The type is tested first because get_ref below needs a member that really is a string.
  if (member == answer->end() || !member->is_string()) return base::fail(std::string(NO_APP_TOKEN));

  const std::string page = TRY(app_page_url(agent_base, slug, member->get_ref<const std::string&>()));
  auto page_url = base::Url::parse(page);
  if (!page_url) return base::failf("app page: {}", page_url.error().message);
  // The probe comes before "url" is written, so a page that does not answer costs the caller the
  // whole answer, token included.
  TRY(probe_app_page(*page_url, options.probe_timeout, stop));
  (*answer)["url"] = page;
  return std::move(*answer);
}

}  // namespace agents
