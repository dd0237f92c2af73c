// The HTTP requests the client sends to a connected agent: JSON-RPC posts, the reading of a
// JSON-RPC answer, JSON GET and POST to the agent's own interface, task cancel and pre-warm.
// Every request goes out through the shared sender (relay repeat, app-needs-update hook) on the
// connection's client and sets no limit of its own.
//
// A caller-given URL is parsed once; the route rewrite and the origin check judge that parsed
// URL, and exactly its serialisation is sent.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "a2a/connection.h"
#include "a2a/request.h"
#include "base/json.h"
#include "base/result.h"
#include "http/client.h"

namespace a2a {

using AgentToken = std::optional<std::string>;

// These four hand back any status. On a 401 their caller renews a client-credentials token with
// get_agent_token (rejected = the token it sent) and repeats the request once.
//
// POST of `body` to base_url with "Accept: text/event-stream"; "POST {base_url}: {}".
Result<http::Response> post_json_rpc_sse(const AgentConnection& connection,
                                         const MessageRequestOptions& options, const Json& body,
                                         const AgentToken& token, std::stop_token stop = {});
// POST of `body` to base_url; "POST {base_url}: {}".
Result<http::Response> post_message_send(const AgentConnection& connection,
                                         const MessageRequestOptions& options, const Json& body,
                                         const AgentToken& token, std::stop_token stop = {});
// POST of `body` to the url moved onto the route; X-A2A headers and the token only when the
// agent's origin holds for it. "POST {rewritten url}: {}".
Result<http::Response> post_json_rpc(const AgentConnection& connection, const MessageRequestOptions& options,
                                     std::string_view url, const Json& body, const AgentToken& token,
                                     std::stop_token stop = {});
// GET of the url moved onto the route; the token only when the agent's origin holds for it.
// "GET {rewritten url}: {}".
Result<http::Response> agent_get(const AgentConnection& connection, std::string_view url,
                                 const AgentToken& token, std::stop_token stop = {});

// The body text of a 2xx answer, renewing a client-credentials token once after a 401. A 2xx
// body that breaks off fails with "read body: {}"; a failure status gives the text of
// coordinator::http_error_text labelled "GET {url}" (with the body) or "POST {url}" (never with
// the agent's answer).
Result<std::string> agent_get_json(const AgentConnection& connection, std::string_view url,
                                   std::stop_token stop = {});
Result<std::string> agent_post_json(const AgentConnection& connection, std::string_view url, const Json& body,
                                    std::stop_token stop = {});

// The JSON value of a JSON-RPC answer: "read body: {}", "HTTP {status}{hint}: {body}",
// "parse JSON-RPC: {} (body: {})".
Result<Json> read_json_rpc_response(http::Response response, std::stop_token stop = {});
// "empty JSON-RPC result".
base::Error empty_json_rpc_result();

// {"id": a fresh UUID, "jsonrpc": "2.0", "method": "tasks/cancel", "params": {"id": task id}}.
Json cancel_request_body(std::string_view task_id, const UuidSource& uuid = random_uuid);

// POST of a "tasks/cancel" request to `url` as it is. Success for a 2xx answer unless its body
// is a JSON object with a non-null "error", which is the agent's refusal: "cancel error: {error
// as compact JSON}". Other errors: "cancel POST: {}", "cancel HTTP {status}: {body}",
// "read body: {}".
Result<void> cancel_agent_task(const AgentHttpClient& client, std::string_view url, std::string_view task_id,
                               const AgentToken& token, std::stop_token stop = {},
                               const UuidSource& uuid = random_uuid);

// POST without body to base_url (trailing "/" removed) plus "/prewarm", with the agent token.
// A token failure sends nothing. "prewarm send: {}", "prewarm failed (HTTP {status}): {body}".
Result<void> prewarm_agent(const AgentConnection& connection, std::stop_token stop = {});

}  // namespace a2a
