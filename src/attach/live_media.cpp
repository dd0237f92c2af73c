/*
 * Sends the desktop media requests by two roads: straight to an agent's own base URL with that
 * agent's token, or to the coordinator under a host id with the account session's token.
 * agent_post and host_post yield a request or an error; post and post_plain add the body, send it
 * and judge the answer. Token and direct requests answer JSON or a DesktopError, while fallback
 * and diagnostics look at the status alone. Screen recovery is built apart, because it needs both
 * the agent's connection and the current session.
 */
#include "attach/live_media.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "a2a/connection.h"
#include "account/session.h"
#include "account/vault.h"
#include "base/url_segments.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "desktop/window_grant.h"
#include "http/status.h"

namespace attach {
namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;

// Where one kind of request goes on each road, and how its transport failure reads.
struct Endpoint {
  // Starts with "/" because it is appended to a base whose trailing slashes were removed;
  // host_segment has none because it is passed as a single path segment.
  std::string_view agent_path;
  std::string_view host_segment;
  std::string_view transport_prefix;
};
constexpr Endpoint TOKEN{"/livekit-token", "livekit-viewer-token", "desktop request failed: "};
constexpr Endpoint DIRECT{"/livekit-direct", "livekit-direct", "direct request failed: "};

// Wraps a plain message as a non-retryable request error, so that the functions answering
// DesktopResult can return it directly.
std::unexpected<DesktopError> fail(std::string message) {
  return std::unexpected(desktop_request_error(std::move(message)));
}

// The limit counts bytes. An overlong text is treated as missing, not cut short, so the caller
// keeps its default.
std::optional<std::string> text_member(const base::Json& object, const char* key, std::size_t max) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty() || text.size() > max) return std::nullopt;
  return text;
}

// Keeps "absent or not a boolean" apart from false, which upgrade_available passes on to the
// caller.
std::optional<bool> bool_member(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The connection's base without its trailing "/" and `path`, with the agent's token when it has one.
base::Result<http::RequestBuilder> agent_post(state::AppState& state, const std::string& agent_id,
                                              std::string_view path) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  auto token = TRY(a2a::agent_bearer_token(*connection));
  // A view into the connection's string, so the connection must stay alive until the URL is
  // formatted. With "/livekit-token", a base ending in "/x//" gives "/x/livekit-token".
  std::string_view base = connection->base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  auto request = coordinator::service_request_str(coordinator::shared_http_client(), http::Method::Post,
                                                  fmt::format("{}{}", base, path));
  if (token) request.bearer_auth(*token);
  return request;
}

// An unusable coordinator base is no failure of its own: sending the request reports it.
base::Result<http::RequestBuilder> host_post(const account::AppHandle& app, const std::string& host_id,
                                             std::string_view segment) {
  // The session comes first, so a caller without one gets that error even when the host id is
  // invalid too.
  auto session = TRY(account::current_session(app.account()));
  // As a segment these would climb to another coordinator path, carrying the session token there.
  if (host_id == "." || host_id == "..") return base::fail(std::string(INVALID_HOST_ID));
  const auto client = coordinator::shared_http_client();
  auto url = host_media_url(session.base, host_id, segment);
  // A failed builder still takes the token and body like any other. Its error surfaces on sending,
  // and so reads with the endpoint's transport prefix.
  auto request =
      url ? coordinator::service_request_url(client, http::Method::Post, *url)
          : http::RequestBuilder::failed(client, http::Error(http::ErrorKind::Builder, url.error().message));
  request.bearer_auth(session.token);
  return request;
}

// Takes the builder's result unopened, so both roads share one error path. A request that could
// not be built keeps its own message; only a failure to send gets the transport prefix.
DesktopResult post(base::Result<http::RequestBuilder> request, const base::Json& body,
                   const Endpoint& endpoint) {
  if (!request) return fail(std::move(request).error().message);
  request->json(body);
  auto response = coordinator::send_service_request(std::move(*request));
  if (!response) return fail(fmt::format("{}{}", endpoint.transport_prefix, response.error().message));
  return read_desktop_response(std::move(*response));
}

DesktopResult agent_route(state::AppState& state, const std::string& agent_id, const Endpoint& endpoint,
                          const base::Json& body) {
  return post(agent_post(state, agent_id, endpoint.agent_path), body, endpoint);
}

DesktopResult host_route(const account::AppHandle& app, const std::string& host_id, const Endpoint& endpoint,
                         const base::Json& body) {
  return post(host_post(app, host_id, endpoint.host_segment), body, endpoint);
}

// The fallback and diagnostics answers matter only by their status.
struct PlainEndpoint {
  std::string_view agent_path;
  std::string_view name;  // the host segment, and what a failed status names
  std::string_view agent_transport;
  std::string_view host_transport;
};
constexpr PlainEndpoint FALLBACK{"/livekit-fallback", "livekit-fallback",
                                 "livekit fallback: ", "livekit host fallback: "};
constexpr PlainEndpoint DIAGNOSTICS{"/livekit-diagnostics", "livekit-diagnostics",
                                    "livekit diagnostics: ", "livekit host diagnostics: "};

// The counterpart of post for answers without useful content: the response body is never read, and
// the error is a plain text instead of a DesktopError. A 503 from the fallback reads
// "livekit-fallback returned 503".
base::Result<void> post_plain(base::Result<http::RequestBuilder> request, const base::Json& body,
                              std::string_view name, std::string_view transport_prefix) {
  if (!request) return std::unexpected(std::move(request).error());
  request->json(body);
  auto response = coordinator::send_service_request(std::move(*request));
  if (!response) return base::failf("{}{}", transport_prefix, response.error().message);
  const std::uint16_t status = response->status();
  if (!http::is_2xx(status)) return base::failf("{} returned {}", name, status);
  return {};
}

base::Result<void> agent_plain(state::AppState& state, const std::string& agent_id,
                               const PlainEndpoint& endpoint, const base::Json& body) {
  return post_plain(agent_post(state, agent_id, endpoint.agent_path), body, endpoint.name,
                    endpoint.agent_transport);
}

base::Result<void> host_plain(const account::AppHandle& app, const std::string& host_id,
                              const PlainEndpoint& endpoint, const base::Json& body) {
  return post_plain(host_post(app, host_id, endpoint.name), body, endpoint.name, endpoint.host_transport);
}

// Both limits are inclusive and count bytes: a grant of exactly DIRECT_GRANT_MAX passes, and one
// text over its limit is enough to refuse the pair.
bool direct_too_large(const std::string& grant, const std::string& offer) {
  return grant.size() > DIRECT_GRANT_MAX || offer.size() > DIRECT_OFFER_MAX;
}

base::Json direct_body(const std::string& grant, const std::string& offer) {
  return base::Json{{"grant", grant}, {"offer", offer}};
}

}  // namespace

DesktopError desktop_request_error(std::string message) {
  return DesktopError{std::string(DESKTOP_REQUEST_FAILED), std::move(message), false, std::nullopt};
}

DesktopError desktop_error_from_body(std::uint16_t status, std::string_view body) {
  // Decided by status alone, before parsing, so nothing in the body can replace the
  // session-expired code and reason.
  if (status == UNAUTHORIZED) {
    return DesktopError{std::string(SESSION_EXPIRED), std::string(SESSION_EXPIRED_REASON), false,
                        std::nullopt};
  }
  // These defaults stand unless the body supplies better, each field on its own. A 503 with
  // {"detail": {"code": "busy"}} gives code "busy", reason "desktop request returned 503" and
  // retryable false.
  DesktopError error{std::string(DESKTOP_UNAVAILABLE), fmt::format("desktop request returned {}", status),
                     false, std::nullopt};
  auto value = base::parse_json(body);
  // A body that is not JSON, or has no detail object, is no further error: the status-based
  // defaults are returned.
  if (!value || !value->is_object()) return error;
  auto detail = value->find("detail");
  if (detail == value->end() || !detail->is_object()) return error;
  if (auto code = text_member(*detail, "code", DESKTOP_CODE_MAX)) error.code = std::move(*code);
  if (auto reason = text_member(*detail, "reason", DESKTOP_REASON_MAX)) error.reason = std::move(*reason);
  error.retryable = bool_member(*detail, "retryable").value_or(false);
  error.upgrade_available = bool_member(*detail, "upgrade_available");
  return error;
}

// Reads the whole body within the limit before looking at the status, because a failed answer
// carries its code and reason there. A read that breaks off or runs over the limit is therefore
// reported as such, whatever the status was.
DesktopResult read_desktop_response(http::Response response, std::size_t limit) {
  const std::uint16_t status = response.status();
  std::string body, chunk;
  for (;;) {
    // Two outcomes are packed in here: no value means the read failed, a false value means the
    // body has ended.
    auto more = response.read_chunk_into(chunk);
    if (!more) return fail(fmt::format("could not read desktop response: {}", more.error().message));
    if (!*more) break;
    // body never grows past limit, so the subtraction cannot wrap. With a limit of 10 and 8 bytes
    // held, a chunk of 2 fits and one of 3 is refused before it is appended.
    if (chunk.size() > limit - body.size()) {
      return fail(fmt::format("could not read desktop response: {}", DESKTOP_ANSWER_TOO_LARGE));
    }
    body += chunk;
  }
  if (!http::is_2xx(status)) return std::unexpected(desktop_error_from_body(status, body));
  auto value = base::parse_json(body);
  if (!value) return fail(fmt::format("invalid desktop response: {}", value.error().message));
  return std::move(*value);
}

// Optional members are left out when empty. The two direct ones are also left out when over their
// limits, so an oversized value costs the caller only that member and not the whole token request.
base::Json livekit_token_body(const std::vector<std::string>& video_codecs,
                              const std::optional<std::string>& e2ee_epk,
                              const std::optional<std::string>& direct_dtls,
                              const std::optional<std::string>& direct_renew) {
  auto within = [](const std::optional<std::string>& text, std::size_t max) {
    return text && !text->empty() && text->size() <= max;
  };
  base::Json body = base::Json::object();
  // Set up as an array first, so that an empty codec list is sent as [] and not left out.
  body["video_codecs"] = base::Json::array();
  for (const auto& codec : video_codecs) body["video_codecs"].push_back(codec);
  if (e2ee_epk && !e2ee_epk->empty()) body["e2ee_epk"] = *e2ee_epk;
  if (within(direct_dtls, DIRECT_DTLS_MAX)) body["direct_dtls"] = *direct_dtls;
  if (within(direct_renew, DIRECT_RENEW_MAX)) body["direct_renew"] = *direct_renew;
  return body;
}

base::Result<base::Url> host_media_url(std::string_view base, std::string_view host_id,
                                       std::string_view endpoint) {
  // The host id is passed as a segment of its own, not formatted into a string. For DIRECT the
  // segments read fleet, hosts, the id, livekit-direct.
  const std::array<std::string_view, 4> segments{"fleet", "hosts", host_id, endpoint};
  return base::url_with_segments(base, segments, base::TrailingSlash::Drop, "invalid coordinator URL",
                                 "coordinator URL cannot hold path segments");
}

// Differs from livekit_host_token only in the road: the body and the reading of the answer are
// shared, so a change to either affects both.
DesktopResult livekit_token(state::AppState& state, const std::string& agent_id,
                            const std::vector<std::string>& video_codecs,
                            const std::optional<std::string>& e2ee_epk,
                            const std::optional<std::string>& direct_dtls,
                            const std::optional<std::string>& direct_renew) {
  return agent_route(state, agent_id, TOKEN,
                     livekit_token_body(video_codecs, e2ee_epk, direct_dtls, direct_renew));
}

DesktopResult livekit_host_token(const account::AppHandle& app, const std::string& host_id,
                                 const std::vector<std::string>& video_codecs,
                                 const std::optional<std::string>& e2ee_epk,
                                 const std::optional<std::string>& direct_dtls,
                                 const std::optional<std::string>& direct_renew) {
  return host_route(app, host_id, TOKEN,
                    livekit_token_body(video_codecs, e2ee_epk, direct_dtls, direct_renew));
}

DesktopResult livekit_direct(state::AppState& state, const std::string& agent_id, const std::string& grant,
                             const std::string& offer) {
  // Checked before the connection is looked up, so an oversized pair is refused without any
  // request. Unlike the optional token members, neither text can be dropped.
  if (direct_too_large(grant, offer)) return fail(std::string(DIRECT_OFFER_TOO_LARGE));
  return agent_route(state, agent_id, DIRECT, direct_body(grant, offer));
}

DesktopResult livekit_host_direct(const account::AppHandle& app, const std::string& host_id,
                                  const std::string& grant, const std::string& offer) {
  // The same check as on the agent road, made here before the session is read.
  if (direct_too_large(grant, offer)) return fail(std::string(DIRECT_OFFER_TOO_LARGE));
  return host_route(app, host_id, DIRECT, direct_body(grant, offer));
}

// Has nothing to tell beyond the request itself, so it posts an empty JSON object.
base::Result<void> livekit_fallback(state::AppState& state, const std::string& agent_id) {
  return agent_plain(state, agent_id, FALLBACK, base::Json::object());
}

// The payload is passed on as given, with no size or shape check here; the answer is success or an
// error text.
base::Result<void> livekit_diagnostics(state::AppState& state, const std::string& agent_id,
                                       const base::Json& payload) {
  return agent_plain(state, agent_id, DIAGNOSTICS, payload);
}

base::Result<void> livekit_host_fallback(const account::AppHandle& app, const std::string& host_id) {
  return host_plain(app, host_id, FALLBACK, base::Json::object());
}

base::Result<void> livekit_host_diagnostics(const account::AppHandle& app, const std::string& host_id,
                                            const base::Json& payload) {
  return host_plain(app, host_id, DIAGNOSTICS, payload);
}

// Asks about a recovery with GET or confirms one with POST, depending on the body. The connection,
// the session and the URL must all be had before anything is sent, and each failure among them is
// returned unchanged.
base::Result<base::Json> desktop_recovery(const account::AppHandle& app, state::AppState& state,
                                          const std::string& agent_id, const std::optional<base::Json>& body,
                                          std::chrono::milliseconds limit) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  const auto session = TRY(account::current_session(app.account()));
  // The fingerprint of the present session goes to the URL builder beside the sign-in stored with
  // the connection; if the builder refuses them, no request is made.
  const auto current = account::session_fingerprint(session.base, session.token);
  const std::string url =
      TRY(desktop::desktop_recovery_url(connection->workspace_agent_name, connection->sign_in, current));

  // A JSON null counts as no body and leads to GET, while an empty object {} is a body and leads
  // to POST.
  const bool confirm = body.has_value() && !body->is_null();
  auto request = coordinator::service_request_str(coordinator::shared_http_client(),
                                                  confirm ? http::Method::Post : http::Method::Get, url);
  if (confirm) request.json(*body);
  // The limit covers the body too: a stalled answer fails its read.
  request.bearer_auth(session.token).timeout(limit);
  auto response = coordinator::send_service_request(std::move(request));
  // The transport error's own text is dropped here for a fixed message, unlike in post and
  // post_plain.
  if (!response) return base::fail(std::string(RECOVERY_UNAVAILABLE));
  const std::uint16_t status = response->status();
  // The empty text stands in the place of the answer's body, which is not read for a failed
  // status.
  if (!http::is_2xx(status)) return base::fail(coordinator::http_error_text("screen recovery", status, ""));
  auto text = response->read_all({}, DESKTOP_ANSWER_MAX);
  if (!text) return base::fail(std::string(INVALID_RECOVERY_RESPONSE));
  auto value = base::parse_json(*text);
  // An answer that cannot be read and one that is not JSON give the same message.
  if (!value) return base::fail(std::string(INVALID_RECOVERY_RESPONSE));
  return std::move(*value);
}

// Fails whatever the arguments, which is why they are unnamed and the result type has no value to
// offer.
base::Result<ipc::Never> local_desktop_route(const std::optional<std::string>&,
                                             const std::optional<std::string>&) {
  return base::fail(std::string(LOCAL_ROUTE_UNAVAILABLE));
}

}  // namespace attach
