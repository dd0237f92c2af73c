#include "coordinator/sender.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/crypto.h"
#include "base/url.h"
#include "coordinator/cell_session.h"
#include "coordinator/cell_tokens.h"
#include "coordinator/hooks.h"
#include "coordinator/urls.h"

namespace coordinator {

namespace {

// The last 16 bits of a new random UUID, read big-endian.
std::uint16_t uuid_random_bits() {
  auto uuid = base::uuid_v4();
  if (!uuid || uuid->size() < 4) return 0;
  std::uint16_t bits = 0;
  std::string_view tail = std::string_view(*uuid).substr(uuid->size() - 4);
  std::from_chars(tail.data(), tail.data() + tail.size(), bits, 16);
  return bits;
}

bool app_needs_update(const http::Response& response) {
  if (response.status() != APP_NEEDS_UPDATE_STATUS) return false;
  if (response.headers().get(ERROR_CODE_HEADER) != APP_NEEDS_UPDATE_CODE) return false;
  auto url = base::Url::parse(response.url());
  return url && account::is_service_host(*url);
}

constexpr std::uint16_t UNAUTHORIZED = 401;

// For a request that carries a cell session this client gave up: the session that took over
// from it, empty when none did. None for any other request.
std::optional<std::string> successor_token(const http::RequestBuilder& request, std::stop_token stop) {
  const http::Request* built = request.request();
  if (!built) return std::nullopt;
  auto authorization = built->headers.get("authorization");
  constexpr std::string_view BEARER = "Bearer ";
  if (!authorization || !authorization->starts_with(BEARER)) return std::nullopt;
  std::string_view token = authorization->substr(BEARER.size());
  if (!is_cell_session_token(token)) return std::nullopt;
  return cell_token_successor(token, built->url.href(), std::move(stop));
}

}  // namespace

const SendEnvironment& default_send_environment() {
  static const SendEnvironment ENV{uuid_random_bits, [](std::chrono::nanoseconds d, std::stop_token stop) {
                                     return rt::sleep_for(d, std::move(stop));
                                   }};
  return ENV;
}

const SendEnvironment& as_built_send_environment() {
  static const SendEnvironment ENV = [] {
    SendEnvironment env = default_send_environment();
    env.hand_over_tokens = false;
    return env;
  }();
  return ENV;
}

std::chrono::milliseconds relay_pause(std::uint16_t random_bits) {
  double r = std::min(random_bits / 65536.0, 0.999);
  return std::chrono::milliseconds(300 + static_cast<int>(std::floor(r * 501)));
}

bool relay_not_forwarded(std::string_view request_url, const http::Response& response) {
  if (response.status() != RELAY_RETRY_STATUS) return false;
  auto url = base::Url::parse(request_url);
  if (!url || !url->pathname().starts_with(RELAY_PATH_PREFIX)) return false;
  if (response.url() != request_url) return false;
  return response.headers().get(RELAY_FORWARDED_HEADER) == "0";
}

http::Result<http::Response> send_service_request(http::RequestBuilder request, std::stop_token stop) {
  return send_service_request(std::move(request), std::move(stop), default_send_environment());
}

http::Result<http::Response> send_service_request(http::RequestBuilder request, std::stop_token stop,
                                                  const SendEnvironment& env) {
  if (const auto* error = request.error()) return std::unexpected(*error);
  if (env.hand_over_tokens) {
    // A request built just before its cell session was given up goes with the one that replaced
    // it; with none, the cell's refusal is known without asking.
    if (auto token = successor_token(request, stop)) {
      if (token->empty()) return http::Response::canned(UNAUTHORIZED, {}, request.request()->url.href());
      request.bearer_auth(*token);
    }
  }
  std::string url = request.request()->url.href();
  auto duplicate = request.try_clone();

  auto response = TRY(std::move(request).send(stop));
  if (duplicate && relay_not_forwarded(url, response)) {
    { auto dropped = std::move(response); }  // its body is never read
    if (!env.sleep(relay_pause(env.random_bits()), stop)) {
      return http::fail(http::ErrorKind::Cancelled, "request cancelled");
    }
    response = TRY(std::move(*duplicate).send(stop));
  } else if (env.hand_over_tokens && duplicate && response.status() == UNAUTHORIZED) {
    // Refused for a session given up while the request was on its way: the cell did nothing with
    // it, so it goes once more with the session that took over, as a relay repeat would.
    if (auto token = successor_token(*duplicate, stop); token && !token->empty()) {
      { auto dropped = std::move(response); }
      response = TRY(std::move(duplicate->bearer_auth(*token)).send(stop));
    }
  }
  if (app_needs_update(response)) service_hooks().app_needs_update.call();
  return response;
}

}  // namespace coordinator
