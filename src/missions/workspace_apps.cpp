/*
 * Fetches app lists and app page tokens with bearer-authorized requests to the account's cell.
 * Each public request function checks its names first, takes the service context, sends one
 * request, refuses a status outside 2xx and only then reads the body. The token function goes
 * further: it checks the token, builds the page URL from it and probes that page before it
 * answers. URLs with caller values are built from segments, so a value cannot add a path level.
 */
#include "missions/workspace_apps.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "agents/agent_urls.h"
#include "base/url.h"
#include "base/url_segments.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/urls.h"
#include "http/status.h"
#include "missions/service_command.h"

namespace missions {
namespace {

using agents::INVALID_AGENT_NAME;

// The alphabet shared by agent names and page tokens. Unlike the Mission id alphabet it has no
// ":".
bool is_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// At least one byte of the name alphabet. "." and ".." are refused too: as a path segment they
// would be dropped or resolved, and the page URL would lose its token.
bool is_app_token(const base::Json& value) {
  // The type is tested first because the next line takes a reference to the stored string, which
  // only a string value has.
  if (!value.is_string()) return false;
  const auto& token = value.get_ref<const std::string&>();
  // "ab-1" passes; "", ".." and "a/b" do not. There is no upper length limit, unlike for agent
  // names.
  return !token.empty() && !is_dot_segment(token) && std::all_of(token.begin(), token.end(), is_name_byte);
}

// Gives the agent routes one trailing-slash rule and the same two error texts for a base that
// cannot be used.
base::Result<base::Url> apps_url(std::string_view base, std::vector<std::string_view> segments) {
  return base::url_with_segments(base, segments, base::TrailingSlash::Drop, "coordinator URL",
                                 "coordinator URL cannot hold path segments");
}

// Takes the builder by value and gives it back, so the token can be added inside the send call.
http::RequestBuilder authorized(http::RequestBuilder request, const coordinator::ServiceContext& context) {
  request.bearer_auth(context.bearer_token);
  return request;
}

}  // namespace

bool is_app_agent_name(std::string_view name) {
  return !name.empty() && name.size() <= APP_AGENT_NAME_MAX_BYTES && !is_dot_segment(name) &&
         std::all_of(name.begin(), name.end(), is_name_byte);
}

bool is_app_slug(std::string_view slug) { return agents::is_app_slug(slug); }

base::Result<std::string> agent_app_url(std::string_view base, std::string_view agent, std::string_view app,
                                        std::span<const std::string_view> extra) {
  // The views point at the caller's strings, which only have to live until the URL is built below.
  std::vector<std::string_view> segments = {"a", agent, "apps", app};
  segments.insert(segments.end(), extra.begin(), extra.end());
  // An extra segment "token" for agent "bot" and app "notes" gives {base}/a/bot/apps/notes/token.
  auto url = TRY(apps_url(base, std::move(segments)));
  return url.href();
}

base::Result<base::Json> list_shared_apps(shell::App& app) {
  const auto context = TRY(service_context_of(app));
  std::string_view base = context.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Get,
                                              fmt::format("{}/me/apps/shared", base));
  auto response = coordinator::send_service_request(authorized(std::move(request), context));
  if (!response) return base::failf("shared apps: {}", response.error().message);
  const std::uint16_t status = response->status();
  // The body of a refused request is not read, and an empty text goes into the error in its place.
  if (!http::is_2xx(status)) return base::fail(coordinator::http_error_text("shared apps", status, ""));
  auto bytes = response->read_all();
  if (!bytes) return base::failf("shared apps: {}", bytes.error().message);
  auto value = coordinator::parse_body_json(*bytes);
  if (!value) return base::failf("shared apps: {}", coordinator::BODY_NOT_JSON);
  return std::move(*value);
}

base::Result<base::Json> workspace_agent_apps(shell::App& app, const std::string& agent) {
  // Checked before the context is looked up, so a bad name gets the same answer whether or not the
  // user is signed in.
  if (!is_app_agent_name(agent)) return base::fail(std::string(INVALID_AGENT_NAME));
  const auto context = TRY(service_context_of(app));
  const auto url = TRY(apps_url(context.base_url, {"a", agent, "apps"}));
  auto request = coordinator::service_request_url(coordinator::shared_http_client(), http::Method::Get, url);
  auto response = coordinator::send_service_request(authorized(std::move(request), context));
  if (!response) return base::failf("apps: {}", response.error().message);
  const std::uint16_t status = response->status();
  if (!http::is_2xx(status)) return base::fail(coordinator::http_error_text("apps", status, ""));
  auto bytes = response->read_all();
  if (!bytes) return base::failf("apps: {}", bytes.error().message);
  // The text is wrapped as one JSON string: a body of [1] comes back as the string "[1]", not as
  // an array, so the receiver has to parse it.
  return base::Json(coordinator::body_text(*bytes));
}

base::Result<base::Json> workspace_app_token(shell::App& app, const std::string& agent,
                                             const std::string& slug,
                                             const agents::AppTokenOptions& options) {
  // The slug is judged before the agent name, so when both are bad the caller hears about the
  // slug.
  if (!is_app_slug(slug)) return base::failf("invalid app slug: {}", slug);
  if (!is_app_agent_name(agent)) return base::fail(std::string(INVALID_AGENT_NAME));
  const auto context = TRY(service_context_of(app));

  const std::string_view token_segment[] = {"token"};
  const std::string token_url = TRY(agent_app_url(context.base_url, agent, slug, token_segment));
  auto request =
      coordinator::service_request_str(coordinator::shared_http_client(), http::Method::Post, token_url);
  // The POST carries an empty JSON object, as the request has no parameters.
  request.json(base::Json::object());
  auto response = coordinator::send_service_request(authorized(std::move(request), context));
  if (!response) return base::failf("app token: {}", response.error().message);
  const std::uint16_t status = response->status();
  if (!http::is_2xx(status)) return base::fail(coordinator::http_error_text("app token", status, ""));
  auto bytes = response->read_all();
  if (!bytes) return base::fail(bytes.error().message);
  auto reply = coordinator::parse_body_json(*bytes);
  if (!reply) return base::fail(std::string(coordinator::BODY_NOT_JSON));
  // Must come before the lookup by key, which needs an object; a reply such as [] or null ends
  // here.
  if (!reply->is_object()) return base::fail(std::string(NO_WORKSPACE_APP_TOKEN));
  const auto token = reply->find("token");
  // The end test has to stand first, since the iterator may be read only when the key exists. A
  // token outside the alphabet is treated like a missing one.
  if (token == reply->end() || !is_app_token(*token)) return base::fail(std::string(NO_WORKSPACE_APP_TOKEN));

  // The last, empty segment makes the URL end in a slash: {base}/a/bot/apps/notes/t/ab-1/.
  const std::string_view page_segments[] = {"t", token->get_ref<const std::string&>(), ""};
  const std::string page =
      coordinator::relay_to_direct_url(TRY(agent_app_url(context.base_url, agent, slug, page_segments)));
  auto page_url = base::Url::parse(page);
  // The text leaves out the URL because the URL contains the token.
  if (!page_url) return base::fail("app page: the page URL does not parse");
  // A failed probe ends the command, so the caller gets no token reply for a page that did not
  // answer. The URL probed is the very one returned.
  TRY(agents::probe_app_page(*page_url, options.probe_timeout));
  (*reply)["url"] = page;
  return std::move(*reply);
}

}  // namespace missions
