/*
 * Turns a described relay command into one service request and a JSON answer. `run_relay_command`
 * resolves the service context, refuses dot identifiers and runs the command's check, then hands
 * over to `send_relay_command`. That one builds the request, sends it and picks the reader for the
 * response. Each step returns early on failure, so nothing is sent unless the steps before it
 * succeeded. A caller that starts at `send_relay_command` skips both the identifier refusal and
 * the check.
 */
#include "coordinator/relay_command.h"

#include <fmt/format.h>

#include <utility>

#include "base/url.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "http/status.h"

namespace coordinator {
namespace {

// An empty body counts too: with nothing to find, the search also gives npos.
bool is_json_white_space(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The slash before a segment is added here, while a fixed piece must bring its own. Fixed
// "/v1/hosts" followed by the segment "a b" gives "/v1/hosts/a%20b" after the base.
std::string text_url(std::string_view base, const RelayUrl& url) {
  std::string out(base);
  for (const auto& piece : url.path) {
    if (piece.kind == RelayPiece::Kind::Fixed) {
      out += piece.text;
    } else {
      out += '/';
      out += base::percent_encode(piece.text, base::EncodeSet::SpecialPathSegment);
    }
  }
  if (!url.query.empty()) {
    out += '?';
    out += base::form_query(url.query);
  }
  return out;
}

base::Result<base::Url> built_url(std::string_view base, const RelayUrl& url) {
  // These views borrow the text of `url.path`, so the command must stay unchanged until the
  // builder returns.
  std::vector<std::string_view> segments;
  segments.reserve(url.path.size());
  for (const auto& piece : url.path) segments.emplace_back(piece.text);
  base::Url out = TRY(url.builder == RelayUrl::Builder::WithPath
                          ? coordinator_url_with_path(base, std::span<const std::string_view>(segments))
                          : coordinator_url_with_segments(base, std::span<const std::string_view>(segments)));
  // `set_search` receives the whole query, so one already present in the built URL is put first:
  // "x=1" and the pair y=2 become "x=1&y=2".
  if (!url.query.empty()) {
    std::string query = out.query().value_or("");
    if (!query.empty()) query += '&';
    query += base::form_query(url.query);
    out.set_search(query);
  }
  return out;
}

bool sends_no_body_by_default(http::Method method) {
  return method == http::Method::Get || method == http::Method::Head;
}

}  // namespace

// Percent-encoding leaves dots as they are, and URL parsing resolves "." and ".." as path steps,
// so such an identifier would change which path is asked. Only exact matches are refused; "..."
// passes. Pieces without a key are skipped because no name could be reported for them.
base::Result<void> refuse_dot_identifiers(const RelayCommand& command) {
  for (const auto& piece : command.url.path) {
    if (piece.kind != RelayPiece::Kind::Segment || piece.key.empty()) continue;
    if (piece.text == "." || piece.text == "..") {
      return base::failf("{} cannot be \".\" or \"..\"", piece.key);
    }
  }
  return {};
}

base::Result<http::RequestBuilder> build_relay_request(const ServiceContext& context,
                                                       const RelayCommand& command) {
  const http::Client client = shared_http_client();
  std::optional<http::RequestBuilder> request;
  if (command.url.builder == RelayUrl::Builder::Text) {
    // Text that does not parse still yields a builder here, one that holds the error; it comes out
    // of the send, under `transport_label`. The branch below fails at once instead.
    request.emplace(service_request(client, command.method, text_url(context.base_url, command.url)));
  } else {
    base::Url url = TRY(built_url(context.base_url, command.url));
    request.emplace(service_request_url(client, command.method, url));
  }
  request->header("Authorization", fmt::format("Bearer {}", context.bearer_token));
  for (const auto& [name, value] : command.headers) request->header(name, value);
  if (command.body) {
    request->json(*command.body);
  } else if (!sends_no_body_by_default(command.method)) {
    // Stated so that a body-less DELETE says it has no body, as a POST does.
    request->header("Content-Length", "0");
  }
  if (command.timeout) request->timeout(*command.timeout);
  return std::move(*request);
}

base::Result<base::Json> send_relay_command(const ServiceContext& context, const RelayCommand& command,
                                            std::stop_token stop) {
  http::RequestBuilder request = TRY(build_relay_request(context, command));
  auto response = send_service_request(std::move(request), stop);
  if (!response) return base::failf("{}: {}", command.transport_label, response.error().message);
  // A custom reader takes precedence over `answer` and gets the response whatever its status, so
  // it must handle error statuses itself.
  if (command.reader) return command.reader(std::move(*response), stop);
  if (command.answer == RelayAnswer::WriteJson && command.method != http::Method::Get) {
    return read_write_json(std::move(*response), command.label, stop);
  }
  const DetailRule rule =
      command.answer == RelayAnswer::JsonWithMessage ? DetailRule::StringOrMessage : DetailRule::String;
  return read_service_json(std::move(*response), command.label, stop, rule);
}

base::Result<base::Json> run_relay_command(const account::AppHandle& app, const RelayCommand& command,
                                           const RouteEnvironment& env, std::stop_token stop) {
  // The context comes first, so when it cannot be resolved that error is reported even if an
  // identifier is bad as well.
  ServiceContext context = TRY(service_context(app, env));
  TRY(refuse_dot_identifiers(command));
  if (command.check) TRY(command.check());
  return send_relay_command(context, command, stop);
}

base::Result<base::Json> read_write_json(http::Response response, std::string_view label,
                                         std::stop_token stop) {
  // Only a 2xx may answer null; an error status with an empty body still goes through the normal
  // error reading.
  if (!http::is_2xx(response.status())) return read_service_json(std::move(response), label, stop);
  auto bytes = response.read_all(stop);
  if (!bytes) return base::fail(bytes.error().message);
  if (is_json_white_space(*bytes)) return base::Json(nullptr);
  auto value = parse_body_json(*bytes);
  if (!value) return base::fail(std::string(BODY_NOT_JSON));
  return std::move(*value);
}

}  // namespace coordinator
