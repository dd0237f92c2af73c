/*
 * Builds agent connections, supplies the token for their requests and applies the URL rules of
 * their route. Bearer tokens come straight from the connection, while client-credentials tokens
 * pass through a cache whose lock is held from lookup to store. The URL functions parse base_url
 * afresh on each call that needs it and share route_prefix, so moving a URL and judging its origin
 * agree on where the route begins.
 */
#include "a2a/connection.h"

#include <fmt/format.h>

#include "coordinator/client.h"

namespace a2a {

namespace {

constexpr std::string_view AGENT_SEGMENT = "/a/";

std::uint16_t effective_port(const base::Url& url) {
  // An explicit default port equals an omitted one: for https, both give 443. A scheme without a
  // known default gives 0.
  return url.port().value_or(base::default_port(url.scheme()).value_or(0));
}

// None when the URL stays where it is.
std::optional<base::Url> rewrite_onto_route(const AgentConnection& connection, const base::Url& url) {
  const std::string path = url.pathname();
  if (!path.starts_with(AGENT_SEGMENT)) return std::nullopt;
  auto base = base::Url::parse(connection.base_url);
  if (!base) return std::nullopt;
  auto prefix = route_prefix(*base);
  if (!prefix) return std::nullopt;
  base::Url out = std::move(*base);
  out.set_pathname(*prefix + path);
  out.set_search(url.query() ? "?" + *url.query() : std::string());
  out.set_hash("");
  return out;
}

}  // namespace

http::RequestBuilder AgentHttpClient::request(http::Method method, const base::Url& url) const {
  return http_.request(method, url).timeout(request_timeout_);
}

http::RequestBuilder AgentHttpClient::request(http::Method method, const base::Result<base::Url>& url) const {
  if (!url) {
    return http::RequestBuilder::failed(
        http_, http::Error(http::ErrorKind::Builder, fmt::format("builder error: {}", url.error().message)));
  }
  return request(method, *url);
}

Result<std::shared_ptr<AgentConnection>> new_agent_connection(AgentCard card, AgentAuth auth,
                                                              ConnectionSettings settings) {
  auto client = http::Client::build({.connect_timeout = settings.connect_timeout,
                                     .default_headers = coordinator::client_identity_headers(),
                                     .user_agent = std::string(AGENT_USER_AGENT)});
  if (!client) return base::failf("http client: {}", client.error().message);
  auto connection = std::make_shared<AgentConnection>();
  // The URL must be copied before the card is moved from on the next line.
  connection->base_url = card.url;
  connection->card = std::move(card);
  connection->auth = std::move(auth);
  connection->client = AgentHttpClient(std::move(*client), settings.request_timeout);
  connection->settings = std::move(settings);
  return connection;
}

Result<std::optional<std::string>> get_agent_token(const AgentConnection& connection,
                                                   std::optional<RejectedToken> rejected,
                                                   std::stop_token stop) {
  // A static bearer token has no renewal: `rejected` is ignored and the same token comes back.
  if (const auto* bearer = std::get_if<AgentAuth::Bearer>(&connection.auth.value)) return bearer->token;
  const auto* oauth = connection.auth.client_credentials();
  if (oauth == nullptr) return std::nullopt;

  // The deadline starts once the lock is ours: a caller that waited behind a slow request gets
  // its own full attempt.
  auto guard = connection.token_cache.lock(stop);
  if (!guard) return base::failf("token request to {}: request cancelled", oauth->token_url);
  auto& cached = guard->token();
  // Compared under the lock. If two requests both got a 401 with token A, the first drops A and
  // fetches B; the second then finds B, which differs from A, and takes it without another fetch.
  if (rejected && rejected->token && cached && cached->token == *rejected->token) cached.reset();
  // A token without an expiry is used until it is rejected. One with an expiry counts as expired
  // from that very instant.
  if (cached && (!cached->expires_at || connection.now() < *cached->expires_at)) return cached->token;

  // The guard is still held, so callers that arrive meanwhile wait and then find the new token. On
  // failure nothing is stored, and the next caller tries again.
  auto fresh = fetch_client_credentials_token(
      connection.client, oauth->token_url, oauth->client_id, oauth->client_secret, oauth->scopes,
      rt::Deadline::after(connection.settings.token_timeout), [&] { return connection.now(); }, stop);
  if (!fresh) return std::unexpected(std::move(fresh).error());
  cached = std::move(*fresh);
  return cached->token;
}

Result<std::optional<std::string>> agent_bearer_token(const AgentConnection& connection,
                                                      std::stop_token stop) {
  return get_agent_token(connection, std::nullopt, std::move(stop));
}

std::optional<std::string> route_prefix(const base::Url& url) {
  std::string path = url.pathname();
  // "/r/a/bot" gives "/r", and "/a/bot" gives an empty prefix, which is a route and not the same
  // as none.
  const std::size_t at = path.find(AGENT_SEGMENT);
  if (at == std::string::npos) return std::nullopt;
  path.resize(at);
  return path;
}

base::Url resolve_agent_url(const AgentConnection& connection, const base::Url& url) {
  return rewrite_onto_route(connection, url).value_or(url);
}

std::string resolve_agent_url(const AgentConnection& connection, std::string_view url) {
  auto parsed = base::Url::parse(url);
  if (!parsed) return std::string(url);
  auto moved = rewrite_onto_route(connection, *parsed);
  // Only a moved URL is written from its parsed form; returning href() for the rest could change
  // their spelling.
  return moved ? moved->href() : std::string(url);
}

bool same_agent_origin(const AgentConnection& connection, const base::Url& url) {
  auto base = base::Url::parse(connection.base_url);
  if (!base) return false;
  if (url.scheme() != "http" && url.scheme() != "https") return false;
  if (url.includes_credentials()) return false;
  if (url.scheme() != base->scheme()) return false;
  if (url.hostname() != base->hostname()) return false;
  if (effective_port(url) != effective_port(*base)) return false;
  // The closing "/" of the segment matters: under the prefix "/r", "/r/a/x" passes and "/r/ab"
  // does not. A base without "/a/" accepts any path on its origin.
  if (auto prefix = route_prefix(*base))
    return url.pathname().starts_with(*prefix + std::string(AGENT_SEGMENT));
  return true;
}

bool same_agent_origin(const AgentConnection& connection, std::string_view url) {
  auto parsed = base::Url::parse(url);
  return parsed && same_agent_origin(connection, *parsed);
}

}  // namespace a2a
