/*
 * Turns a described request into one HTTP call to the account's cell, and the answer into JSON or
 * a labelled error. The order in send_cell_request is fixed: cell_target finds the service context
 * and builds the URL, open_cell_request sends, and read_cell_json consumes the body. Each step
 * returns a Result, and the first failure ends the chain. The chain itself does not call
 * is_cell_id, so a command has to check its ids before it puts them into the segments.
 */
#include "roles/cell_requests.h"

#include <fmt/format.h>

#include <utility>

#include "account/session.h"
#include "base/url_segments.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "http/status.h"

namespace roles {
namespace {

bool is_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

}  // namespace

bool is_cell_id(std::string_view text) {
  // Both dot names consist of allowed bytes, so the loop below would let them through; as URL
  // segments they add nothing, and the path would then point elsewhere.
  if (text.empty() || text.size() > CELL_ID_MAX_BYTES || text == "." || text == "..") return false;
  for (char c : text) {
    if (!is_id_byte(c)) return false;
  }
  return true;
}

base::Result<base::Url> cell_url(std::string_view base, std::span<const std::string_view> segments) {
  return base::url_with_segments(base, segments, base::TrailingSlash::Drop, "Cell URL",
                                 "Cell URL cannot hold path segments");
}

base::Result<base::Url> cell_url(std::string_view base, std::initializer_list<std::string_view> segments) {
  return cell_url(base, std::span(segments.begin(), segments.size()));
}

base::Result<base::Json> read_cell_json(http::Response response, std::string_view label,
                                        std::stop_token stop) {
  // The body is read even when the status is an error, because http_error_text builds its message
  // from it.
  auto bytes = response.read_all(stop);
  if (!bytes) return base::failf("{}: {}", label, bytes.error().message);
  const std::string text = coordinator::body_text(*bytes);
  if (!http::is_2xx(response.status()))
    return base::fail(coordinator::http_error_text(label, response.status(), text));
  // Blank is tested after the status, so an empty 404 is still an error while an empty 204 gives
  // {}.
  if (coordinator::is_blank(text)) return base::Json::object();
  auto value = base::parse_json(text);
  if (!value) return base::failf("{}: invalid JSON: {}", label, value.error().message);
  return std::move(*value);
}

base::Result<CellTarget> cell_target(shell::App& app, const CellRequest& request) {
  coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  // These views point into request.segments, which outlives the vector.
  std::vector<std::string_view> segments(request.segments.begin(), request.segments.end());
  base::Url url = TRY(cell_url(context.base_url, segments));
  if (request.extra_query) {
    // Keeps what the base already carries: a base query of a=1 and an extra b=2 give a=1&b=2, and
    // without a base query no leading & appears.
    std::string query = url.query().value_or("");
    if (!query.empty()) query += '&';
    query += *request.extra_query;
    url.set_search(query);
  }
  return CellTarget{std::move(context), std::move(url)};
}

base::Result<http::Response> open_cell_request(const CellTarget& target, const CellRequest& request,
                                               const CellTimeouts& timeouts) {
  auto builder =
      coordinator::service_request_url(coordinator::shared_http_client(), request.method, target.url);
  builder.header("Authorization", fmt::format("Bearer {}", target.context.bearer_token));
  if (request.body) builder.json(*request.body);
  // Get takes the read limit; a Put, Post, Patch or Delete takes the write limit.
  builder.timeout(request.method == http::Method::Get ? timeouts.read : timeouts.write);
  auto response = coordinator::send_service_request(std::move(builder));
  if (!response) return base::failf("{}: {}", request.label, response.error().message);
  return std::move(*response);
}

base::Result<base::Json> send_cell_request(shell::App& app, const CellRequest& request,
                                           const CellTimeouts& timeouts) {
  const CellTarget target = TRY(cell_target(app, request));
  http::Response response = TRY(open_cell_request(target, request, timeouts));
  return read_cell_json(std::move(response), request.label);
}

}  // namespace roles
