// One request to the account's cell route, described rather than coded: the shared road of every
// cell-relay command. The description says how the URL is built, what the request carries and how
// the answer is read; `run_relay_command` adds the service context and the identifier refusal.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "base/form.h"
#include "base/json.h"
#include "base/result.h"
#include "coordinator/route_state.h"
#include "coordinator/service_context.h"
#include "coordinator/urls.h"
#include "http/client.h"

namespace coordinator {

// A piece of the request path. A fixed piece is written as it is in a text URL and is one
// segment in a built one; a segment is always exactly one percent-encoded segment. A segment with
// a key is a caller's identifier: "." and ".." are refused under that key before any request.
struct RelayPiece {
  enum class Kind { Fixed, Segment };
  Kind kind = Kind::Fixed;
  std::string text;
  std::string key;
};
inline RelayPiece fixed_piece(std::string text) { return {RelayPiece::Kind::Fixed, std::move(text), {}}; }
inline RelayPiece id_piece(std::string key, std::string value) {
  return {RelayPiece::Kind::Segment, std::move(value), std::move(key)};
}

struct RelayUrl {
  // Text: base, pieces and query joined as text; a URL that does not parse fails as the send.
  // WithPath and WithSegments: the segment builders, whose failure texts the command answers.
  enum class Builder { Text, WithPath, WithSegments };
  Builder builder = Builder::Text;
  std::vector<RelayPiece> path;
  base::FormPairs query;  // form-encoded, in this order
};

enum class RelayAnswer {
  Json,             // `read_service_json`
  WriteJson,        // the same, except that a non-GET answered 2xx with an empty body gives null
  JsonWithMessage,  // `read_service_json`, a "detail" object's "message" shown as the error too
};

// Reads the answer in place of the answer mode, for commands that treat a status apart.
using RelayReader = std::function<base::Result<base::Json>(http::Response, std::stop_token)>;

struct RelayCommand {
  http::Method method = http::Method::Get;
  RelayUrl url;
  std::optional<base::Json> body;  // compact JSON, members in byte order of their names
  HeaderSet headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::string label;            // inside "HTTP {status} ({label})"
  std::string transport_label;  // "{transport_label}: {client error}"
  RelayAnswer answer = RelayAnswer::Json;
  RelayReader reader;
  // The command's own checks, after the identifier refusal; an error ends the call unsent.
  std::function<base::Result<void>()> check;
};

// `{key} cannot be "." or ".."` for the first identifier piece that is exactly one of them.
base::Result<void> refuse_dot_identifiers(const RelayCommand& command);

// The request on the shared client; a failure is the segment builder's text.
base::Result<http::RequestBuilder> build_relay_request(const ServiceContext& context,
                                                       const RelayCommand& command);

// Builds, sends and reads on an already resolved context; no identifier check.
base::Result<base::Json> send_relay_command(const ServiceContext& context, const RelayCommand& command,
                                            std::stop_token stop = {});

// The whole command: the service context, the identifier refusal and the command's checks, then
// one request and its answer.
base::Result<base::Json> run_relay_command(const account::AppHandle& app, const RelayCommand& command,
                                           const RouteEnvironment& env = {}, std::stop_token stop = {});

// The answer mode of write commands: `read_service_json`, except that a 2xx body that is empty or
// only JSON white space answers null. The service has done the work by then, and a reported
// failure would invite the user to do it twice.
base::Result<base::Json> read_write_json(http::Response response, std::string_view label,
                                         std::stop_token stop = {});

}  // namespace coordinator
