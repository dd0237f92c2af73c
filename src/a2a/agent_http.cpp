/*
 * Sends the agent client's requests and turns their answers into values or error texts. A request
 * is built up in steps, goes out through coordinator::send_service_request and comes back as a
 * response of whatever status, or as a failure that says which request broke. For a caller-given
 * URL, target_of settles where it goes and may_carry_token whether the token goes along.
 * agent_get_json and agent_post_json sit on top: they obtain a token, send through
 * send_with_renewal and read the body only of the final response.
 */
#include "a2a/agent_http.h"

#include <fmt/format.h>

#include "a2a/agent_errors.h"
#include "base/json_write.h"
#include "coordinator/readers.h"
#include "coordinator/sender.h"
#include "http/status.h"

namespace a2a {

namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;

http::RequestBuilder with_json(http::RequestBuilder request, const Json& body) {
  request.header("Content-Type", "application/json");
  request.body(base::compact_json(body));
  return request;
}

http::RequestBuilder with_token(http::RequestBuilder request, const AgentToken& token) {
  // Without a token the request simply has no Authorization header. An empty string still counts
  // as a token here.
  if (token) request.bearer_auth(*token);
  return request;
}

// An error status's body as text; one that cannot be read counts as empty.
std::string error_body_text(http::Response& response, const std::stop_token& stop) {
  auto body = response.read_all(stop);
  // The caller is already reporting an error status, so a broken body must not replace that error
  // with its own.
  return body ? coordinator::body_text(*body) : std::string();
}

// A success's body as text; one that breaks off is a failure, not an empty answer.
Result<std::string> success_body_text(http::Response& response, const std::stop_token& stop) {
  auto body = response.read_all(stop);
  if (!body) return base::failf("read body: {}", body.error().message);
  return coordinator::body_text(*body);
}

// What a caller-given URL becomes: parsed once, then moved onto the agent's route.
struct Target {
  // A parse failure is kept and handed to the request builder like a good URL, so the senders need
  // no error path of their own for it.
  base::Result<base::Url> url;
  std::string shown;  // for error texts: the serialisation, or the text that did not parse
};

Target target_of(const AgentConnection& connection, std::string_view text) {
  auto parsed = base::Url::parse(text);
  if (!parsed) return {std::move(parsed), std::string(text)};
  base::Url moved = resolve_agent_url(connection, *parsed);
  // Taken before moved is given away in the return below.
  std::string shown = moved.href();
  return {std::move(moved), std::move(shown)};
}

bool may_carry_token(const AgentConnection& connection, const Target& target) {
  // The parse result is tested first because a failed one holds no URL to dereference. The origin
  // judged is that of the rewritten URL, the one the request really goes to.
  return target.url && same_agent_origin(connection, *target.url);
}

Result<http::Response> post_to_base(const AgentConnection& connection, const MessageRequestOptions& options,
                                    const Json& body, const AgentToken& token, bool event_stream,
                                    const std::stop_token& stop) {
  // The target is the connection's own base_url, so headers and token are attached without the
  // origin check that caller-given URLs go through.
  auto request = connection.client.request(http::Method::Post, base::Url::parse(connection.base_url));
  if (event_stream) request.header("Accept", "text/event-stream");
  request = with_token(apply_agent_headers(with_json(std::move(request), body), options), token);
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("POST {}: {}", connection.base_url, response.error().message);
  return std::move(*response);
}

// `send(token)` once, and once more with a renewed client-credentials token after a 401.
template <class Send>
Result<http::Response> send_with_renewal(const AgentConnection& connection, const AgentToken& token,
                                         Send&& send, const std::stop_token& stop) {
  // A transport failure returns from here at once; only an answered 401 leads to a second attempt.
  auto response = TRY(send(token));
  if (response.status() != UNAUTHORIZED || connection.auth.client_credentials() == nullptr) return response;
  { auto rejected = std::move(response); }  // its body is never read
  // Passing the refused token tells get_agent_token which one the agent no longer accepts, so that
  // it is not simply handed out again.
  const AgentToken renewed = TRY(get_agent_token(connection, RejectedToken{token}, stop));
  // The second answer is final: if token A gets a 401 and its replacement B gets one too, the
  // caller receives that second 401.
  return send(renewed);
}

}  // namespace

Result<http::Response> post_json_rpc_sse(const AgentConnection& connection,
                                         const MessageRequestOptions& options, const Json& body,
                                         const AgentToken& token, std::stop_token stop) {
  return post_to_base(connection, options, body, token, true, stop);
}

Result<http::Response> post_message_send(const AgentConnection& connection,
                                         const MessageRequestOptions& options, const Json& body,
                                         const AgentToken& token, std::stop_token stop) {
  return post_to_base(connection, options, body, token, false, stop);
}

Result<http::Response> post_json_rpc(const AgentConnection& connection, const MessageRequestOptions& options,
                                     std::string_view url, const Json& body, const AgentToken& token,
                                     std::stop_token stop) {
  const Target target = target_of(connection, url);
  auto request = with_json(connection.client.request(http::Method::Post, target.url), body);
  // For a foreign origin the JSON body is still posted, but without the agent headers and the
  // token.
  if (may_carry_token(connection, target)) {
    request = with_token(apply_agent_headers(std::move(request), options), token);
  }
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("POST {}: {}", target.shown, response.error().message);
  return std::move(*response);
}

Result<http::Response> agent_get(const AgentConnection& connection, std::string_view url,
                                 const AgentToken& token, std::stop_token stop) {
  const Target target = target_of(connection, url);
  auto request = connection.client.request(http::Method::Get, target.url);
  // Unlike post_json_rpc this takes no message options, so the token is the only thing that
  // depends on the origin.
  if (may_carry_token(connection, target)) request = with_token(std::move(request), token);
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("GET {}: {}", target.shown, response.error().message);
  return std::move(*response);
}

Result<std::string> agent_get_json(const AgentConnection& connection, std::string_view url,
                                   std::stop_token stop) {
  const AgentToken token = TRY(agent_bearer_token(connection, stop));
  // The lambda repeats the whole GET, URL handling included, for each token it is given. Capturing
  // by reference is fine because send_with_renewal is done with it before returning.
  auto response = TRY(send_with_renewal(
      connection, token, [&](const AgentToken& t) { return agent_get(connection, url, t, stop); }, stop));
  if (http::is_2xx(response.status())) return success_body_text(response, stop);
  const std::string body = error_body_text(response, stop);
  // The label shows the URL as the caller gave it, whereas a transport failure from agent_get
  // shows the rewritten one.
  return base::fail(coordinator::http_error_text(fmt::format("GET {}", url), response.status(), body));
}

Result<std::string> agent_post_json(const AgentConnection& connection, std::string_view url, const Json& body,
                                    std::stop_token stop) {
  const AgentToken token = TRY(get_agent_token(connection, std::nullopt, stop));
  auto response = TRY(send_with_renewal(
      connection, token,
      [&](const AgentToken& t) {
        return post_json_rpc(connection, MessageRequestOptions{}, url, body, t, stop);
      },
      stop));
  if (http::is_2xx(response.status())) return success_body_text(response, stop);
  // The agent's answer stays out of the text.
  return base::fail(coordinator::http_error_text(fmt::format("POST {}", url), response.status(), ""));
}

Result<Json> read_json_rpc_response(http::Response response, std::stop_token stop) {
  // Status and headers are set aside before the body is read, since the error text for a failure
  // status needs all three.
  const std::uint16_t status = response.status();
  const http::Headers headers = response.headers();
  auto bytes = response.read_all(stop);
  if (!bytes) return base::failf("read body: {}", bytes.error().message);
  const std::string body = coordinator::body_text(*bytes);
  // Checked before parsing, so an HTML error page is reported as an HTTP failure with its hint and
  // not as bad JSON.
  if (!http::is_2xx(status)) return base::fail(agent_http_error_text(status, headers, body));
  auto value = base::parse_json(body);
  if (!value) return base::failf("parse JSON-RPC: {} (body: {})", value.error().message, body);
  // The whole JSON-RPC envelope is returned. An "error" member in it is not looked at here, so
  // callers have to check for one.
  return std::move(*value);
}

base::Error empty_json_rpc_result() { return base::Error("empty JSON-RPC result"); }

Json cancel_request_body(std::string_view task_id, const UuidSource& uuid) {
  return Json{{"id", uuid()},
              {"jsonrpc", "2.0"},
              {"method", "tasks/cancel"},
              {"params", Json{{"id", std::string(task_id)}}}};
}

Result<void> cancel_agent_task(const AgentHttpClient& client, std::string_view url, std::string_view task_id,
                               const AgentToken& token, std::stop_token stop, const UuidSource& uuid) {
  // There is a client here but no connection, hence no route rewrite and no origin check: the URL
  // must already be the final one, and the token is sent to it as given.
  auto request = with_json(client.request(http::Method::Post, base::Url::parse(url)),
                           cancel_request_body(task_id, uuid));
  auto response = coordinator::send_service_request(with_token(std::move(request), token), stop);
  if (!response) return base::failf("cancel POST: {}", response.error().message);
  const std::uint16_t status = response->status();
  if (!http::is_2xx(status)) {
    return base::failf("cancel HTTP {}: {}", coordinator::status_text(status),
                       error_body_text(*response, stop));
  }
  // JSON-RPC refusals come with a 2xx status; an empty or non-JSON body is a plain success.
  const std::string body = TRY(success_body_text(*response, stop));
  auto value = base::parse_json(body);
  // A body of {"error":null} passes as success, while {"error":{"code":-32001}} fails with "cancel
  // error: {"code":-32001}". Parse failures, arrays and plain values skip this block and succeed.
  if (value && value->is_object()) {
    auto error = value->find("error");
    if (error != value->end() && !error->is_null())
      return base::failf("cancel error: {}", base::compact_json(*error));
  }
  return {};
}

Result<void> prewarm_agent(const AgentConnection& connection, std::stop_token stop) {
  std::string_view base = connection.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  auto request =
      connection.client.request(http::Method::Post, base::Url::parse(fmt::format("{}/prewarm", base)));
  // No body is set on this POST, so its zero length is stated explicitly.
  request.header("Content-Length", "0");
  const AgentToken token = TRY(get_agent_token(connection, std::nullopt, stop));
  auto response = coordinator::send_service_request(with_token(std::move(request), token), stop);
  if (!response) return base::failf("prewarm send: {}", response.error().message);
  const std::uint16_t status = response->status();
  // The body of a successful answer is left unread; only a failure needs it, for the error text.
  if (http::is_2xx(status)) return {};
  return base::failf("prewarm failed (HTTP {}): {}", coordinator::status_text(status),
                     error_body_text(*response, stop));
}

}  // namespace a2a
