/*
 * Sends account requests to the cell, mostly by filling in a RelayCommand and giving it to
 * run_relay_command. The command carries method, path, body and labels, and for Live Activity
 * tokens also a check of the token and a reader for the answer. Push token removal takes another
 * path: it gets a service context and sends its own request with a short timeout. No state is kept
 * between calls.
 */
#include "signin/account_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/text.h"
#include "base/url.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/relay_command.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "http/status.h"

namespace signin {
namespace {

using coordinator::fixed_piece;
using coordinator::RelayCommand;
using coordinator::RelayPiece;
using coordinator::RelayUrl;
using http::Method;

using namespace std::chrono_literals;

constexpr auto PUSH_TOKEN_DELETE_TIMEOUT = 5s;
constexpr std::string_view PUSH_UNREGISTER_FAILED = "push token unregister failed";
constexpr std::string_view INVALID_LIVE_ACTIVITY_TOKEN = "invalid Live Activity token";
constexpr std::string_view LIVE_ACTIVITY_LABEL = "live activity token";
constexpr std::uint16_t NOT_FOUND = 404;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Gives the yes-or-no test the Result form that the check of a RelayCommand returns.
base::Result<void> check_live_activity_token(const std::string& token) {
  if (!is_live_activity_token(token)) return base::fail(std::string(INVALID_LIVE_ACTIVITY_TOKEN));
  return {};
}

base::Result<base::Json> read_json_or_null(http::Response response, std::stop_token stop) {
  return coordinator::read_json_or_null(std::move(response), LIVE_ACTIVITY_LABEL, stop);
}

}  // namespace

bool is_live_activity_token(std::string_view token) {
  if (token.size() < LIVE_ACTIVITY_TOKEN_MIN || token.size() > LIVE_ACTIVITY_TOKEN_MAX) return false;
  // Hex text spells each byte with two digits, so an odd length cannot be whole bytes. The loop
  // below also relies on this when it reads token[i + 1].
  if (token.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < token.size(); i += 2) {
    if (!is_hex_digit(token[i]) || !is_hex_digit(token[i + 1])) return false;
  }
  return true;
}

// Every failure, from an unusable base address to a status outside 2xx, gives the same false; the
// caller cannot tell them apart.
bool delete_push_token_request(std::string_view base, std::string_view bearer_token,
                               std::string_view push_token) {
  auto url = base::Url::parse(fmt::format("{}/me/push-tokens", base));
  if (!url) return false;
  // One percent-encoded segment whatever the token holds; "." and ".." cannot be one and would
  // address the collection or its parent, so they are refused rather than sent.
  if (!url->push_path_segment(push_token)) return false;
  auto request = coordinator::service_request_url(coordinator::shared_http_client(), Method::Delete, *url);
  request.header("Authorization", fmt::format("Bearer {}", bearer_token));
  request.timeout(PUSH_TOKEN_DELETE_TIMEOUT);
  auto response = coordinator::send_service_request(std::move(request));
  // The response is tested first, as there is no status to read when sending failed.
  return response && http::is_2xx(response->status());
}

base::Result<base::Json> register_push_token(shell::App& app, std::string token, std::string env,
                                             std::string device_id) {
  RelayCommand c;
  c.method = Method::Post;
  c.url.path = {fixed_piece("/me/push-tokens")};
  // The platform is fixed to "ios"; the other three values come from the caller and are not
  // checked here.
  c.body = base::Json{{"device_id", std::move(device_id)},
                      {"env", std::move(env)},
                      {"platform", "ios"},
                      {"token", std::move(token)}};
  c.label = "push token register";
  c.transport_label = "push token register";
  return coordinator::run_relay_command(app, c);
}

base::Result<void> unregister_push_token(shell::App& app, std::string token) {
  // TRY returns the error at once when there is no service context, so no request is made without
  // an address and a bearer token.
  coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  if (!delete_push_token_request(context.base_url, context.bearer_token, token)) {
    return base::fail(std::string(PUSH_UNREGISTER_FAILED));
  }
  return {};
}

base::Result<base::Json> register_live_activity_token(shell::App& app, std::string token, std::string agent) {
  // A view into `agent`, which lives until the function returns; the body below takes its own
  // copy. The limit counts bytes after trimming, so outer white space does not use it up, and an
  // agent of white space alone is refused.
  const std::string_view trimmed = base::trim_unicode_white_space(agent);
  if (trimmed.empty() || trimmed.size() > LIVE_ACTIVITY_AGENT_MAX) return base::fail("Missing Agent");
  RelayCommand c;
  c.method = Method::Post;
  c.url.path = {fixed_piece("/me/live-activity-tokens")};
  // `token` is copied here, not moved, because the check below still reads it.
  c.body = base::Json{{"agent", std::string(trimmed)}, {"env", "prod"}, {"token", token}};
  c.label = std::string(LIVE_ACTIVITY_LABEL);
  c.transport_label = std::string(LIVE_ACTIVITY_LABEL);
  c.reader = read_json_or_null;
  // Captures by reference, so the command must not outlive this call. It is run before the
  // function returns, while `token` still exists.
  c.check = [&token] { return check_live_activity_token(token); };
  return coordinator::run_relay_command(app, c);
}

base::Result<base::Json> unregister_live_activity_token(shell::App& app, std::string token) {
  RelayCommand c;
  c.method = Method::Delete;
  c.url.builder = RelayUrl::Builder::WithPath;
  // The token is passed as a Segment piece, apart from the fixed names, because it is data from
  // the caller and not part of the route.
  c.url.path = {fixed_piece("me"), fixed_piece("live-activity-tokens"),
                RelayPiece{RelayPiece::Kind::Segment, token, {}}};
  c.label = std::string(LIVE_ACTIVITY_LABEL);
  c.transport_label = std::string(LIVE_ACTIVITY_LABEL);
  // A token the cell no longer knows is already gone.
  c.reader = [](http::Response response, std::stop_token stop) -> base::Result<base::Json> {
    // Removing the same token twice therefore succeeds with null both times the cell answers 404;
    // other statuses go to the shared reader.
    if (response.status() == NOT_FOUND) return base::Json(nullptr);
    return read_json_or_null(std::move(response), stop);
  };
  // The same rule as at registration, so a token that could not have been registered here is
  // refused with the same error.
  c.check = [&token] { return check_live_activity_token(token); };
  return coordinator::run_relay_command(app, c);
}

// The payload goes out as the caller built it. Neither check nor reader is set, so the
// RelayCommand defaults apply.
base::Result<base::Json> submit_report(shell::App& app, base::Json payload) {
  RelayCommand c;
  c.method = Method::Post;
  c.url.path = {fixed_piece("/me/issues")};
  c.body = std::move(payload);
  c.label = "submit report";
  c.transport_label = "submit report";
  return coordinator::run_relay_command(app, c);
}

}  // namespace signin
