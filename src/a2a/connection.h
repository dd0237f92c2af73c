// One connected agent: its card, endpoint, credential, HTTP client and token cache; the choice
// of the token a request carries; and the URL rules that decide where a request for the agent
// goes and whether it may carry the agent's token.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "a2a/auth.h"
#include "a2a/card.h"
#include "account/vault.h"
#include "base/url.h"
#include "http/client.h"

namespace a2a {

inline constexpr std::chrono::seconds AGENT_CONNECT_TIMEOUT{15};
inline constexpr std::chrono::seconds AGENT_REQUEST_TIMEOUT{1800};

// The limits and the clock of a connection; tests shorten the limits and put in their own clock.
struct ConnectionSettings {
  std::chrono::milliseconds connect_timeout = AGENT_CONNECT_TIMEOUT;
  std::chrono::milliseconds request_timeout = AGENT_REQUEST_TIMEOUT;
  std::chrono::milliseconds token_timeout = TOKEN_REQUEST_TIMEOUT;
  ClockFn now;  // MonotonicClock::now when empty
};

// A connection's HTTP client. The HTTP client has no overall limit of its own, so every request
// built here starts with the connection's; a caller may set another on its builder.
class AgentHttpClient {
 public:
  AgentHttpClient() = default;
  AgentHttpClient(http::Client client, std::chrono::milliseconds request_timeout)
      : http_(std::move(client)), request_timeout_(request_timeout) {}

  http::RequestBuilder request(http::Method method, const base::Url& url) const;
  // A URL that does not parse gives a builder that fails with "builder error: {}".
  http::RequestBuilder request(http::Method method, const base::Result<base::Url>& url) const;

  const http::Client& http() const { return http_; }
  std::chrono::milliseconds request_timeout() const { return request_timeout_; }

 private:
  http::Client http_;
  std::chrono::milliseconds request_timeout_ = AGENT_REQUEST_TIMEOUT;
};

// The record of the stream running on an agent; the streaming turn defines it.
struct ActiveStream;

// Created once by the agents subsystem and shared; only the token cache and the active-stream
// slot change afterwards.
struct AgentConnection {
  AgentCard card;
  std::string base_url;  // the card's url: the agent's JSON-RPC endpoint
  AgentAuth auth;
  AgentHttpClient client;
  mutable TokenCache token_cache;
  ConnectionSettings settings;

  // Set by the agents subsystem before it shares the connection.
  std::optional<std::string> workspace_agent_name;  // agents the service manages
  std::optional<account::SessionFingerprint> sign_in;

  // Held only for one read or one store, never across a wait.
  mutable std::mutex active_stream_mu;
  std::shared_ptr<ActiveStream> active_stream;

  MonotonicClock::time_point now() const { return settings.now ? settings.now() : MonotonicClock::now(); }
};

// The connection for `card` (its url becomes base_url) with its own HTTP client: user agent
// "ombrel-client/0.1.0", the client identity headers, 15 s to connect, 1800 s per request.
// Fails with "http client: {}".
Result<std::shared_ptr<AgentConnection>> new_agent_connection(AgentCard card, AgentAuth auth,
                                                              ConnectionSettings settings = {});

// The token for the next request: none for no credential, the bearer token as it is, or the
// cached client-credentials token, fetched when there is none or it expired. A `rejected` token
// that the cache still holds is dropped first, so a 401 renews it once however many requests
// saw it.
Result<std::optional<std::string>> get_agent_token(const AgentConnection& connection,
                                                   std::optional<RejectedToken> rejected,
                                                   std::stop_token stop = {});
Result<std::optional<std::string>> agent_bearer_token(const AgentConnection& connection,
                                                      std::stop_token stop = {});

// The path before its first "/a/"; none when the path holds no "/a/".
std::optional<std::string> route_prefix(const base::Url& url);

// An absolute URL whose path starts with "/a/" moved onto the connection's route: the base's
// scheme, host and port, its route prefix before the URL's path, the URL's query and no
// fragment. Anything else comes back as it is.
base::Url resolve_agent_url(const AgentConnection& connection, const base::Url& url);
// The text form: unchanged text for what is not moved.
std::string resolve_agent_url(const AgentConnection& connection, std::string_view url);

// Whether a request to `url` may carry the agent's token: http or https, no user name or
// password, the base's scheme, host and effective port, and under the base's route prefix
// followed by "/a/" when the base has one.
bool same_agent_origin(const AgentConnection& connection, const base::Url& url);
bool same_agent_origin(const AgentConnection& connection, std::string_view url);

}  // namespace a2a
