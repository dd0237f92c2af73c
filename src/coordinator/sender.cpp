#include "coordinator/sender.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/crypto.h"
#include "base/url.h"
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

}  // namespace

const SendEnvironment& default_send_environment() {
  static const SendEnvironment ENV{uuid_random_bits, [](std::chrono::nanoseconds d, std::stop_token stop) {
                                     return rt::sleep_for(d, std::move(stop));
                                   }};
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
  std::string url = request.request()->url.href();
  auto duplicate = request.try_clone();

  auto response = TRY(std::move(request).send(stop));
  if (duplicate && relay_not_forwarded(url, response)) {
    { auto dropped = std::move(response); }  // its body is never read
    if (!env.sleep(relay_pause(env.random_bits()), stop)) {
      return http::fail(http::ErrorKind::Cancelled, "request cancelled");
    }
    response = TRY(std::move(*duplicate).send(stop));
  }
  if (app_needs_update(response)) service_hooks().app_needs_update.call();
  return response;
}

}  // namespace coordinator
