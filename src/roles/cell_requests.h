// How every roles command talks to the account's cell: ids by one rule, URLs from path segments,
// a time-out per request and one reader that turns every failure into a labelled text.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"
#include "coordinator/service_context.h"
#include "http/client.h"
#include "shell/shell.h"

namespace roles {

inline constexpr std::size_t CELL_ID_MAX_BYTES = 200;

// 1 to 200 bytes of ASCII letters, digits, "-", ".", ":" and "_", and neither "." nor "..".
bool is_cell_id(std::string_view text);

// The base with each segment appended as exactly one percent-encoded segment; a base ending in
// "/" gives the same URL as one without. "." and ".." add nothing. Query and fragment stay.
base::Result<base::Url> cell_url(std::string_view base, std::span<const std::string_view> segments);
base::Result<base::Url> cell_url(std::string_view base, std::initializer_list<std::string_view> segments);

// The whole body first, then the status: outside 2xx the generic HTTP text (a 401 too, which
// ends no session here); a blank 2xx body is {}; anything else must be one JSON value.
base::Result<base::Json> read_cell_json(http::Response response, std::string_view label,
                                        std::stop_token stop = {});

// Reads wait 20 s for their answer, changes 15 s. Tests shorten them.
struct CellTimeouts {
  std::chrono::milliseconds read{std::chrono::seconds(20)};
  std::chrono::milliseconds write{std::chrono::seconds(15)};
};

struct CellRequest {
  http::Method method = http::Method::Get;
  std::vector<std::string> segments;
  std::optional<std::string> extra_query;  // already form-encoded, after any query of the base
  std::optional<base::Json> body;
  std::string label;
};

// Where one request goes: the service context and the URL of its segments and extra query.
struct CellTarget {
  coordinator::ServiceContext context;
  base::Url url;
};
base::Result<CellTarget> cell_target(shell::App& app, const CellRequest& request);

// One request with the Bearer token and the time-out of its method; "{label}: {error}" when no
// answer comes. The body is still to be read.
base::Result<http::Response> open_cell_request(const CellTarget& target, const CellRequest& request,
                                               const CellTimeouts& timeouts = {});

// The request pattern after the command's own checks: `cell_target`, `open_cell_request` and
// `read_cell_json`.
base::Result<base::Json> send_cell_request(shell::App& app, const CellRequest& request,
                                           const CellTimeouts& timeouts = {});

}  // namespace roles
