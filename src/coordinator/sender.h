// The one road by which a built request reaches the network: one repeat when the coordinator's
// relay says it did not hand the request on, and the app-needs-update hook on a service's 409.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>

#include "http/client.h"

namespace coordinator {

inline constexpr std::uint16_t RELAY_RETRY_STATUS = 503;
inline constexpr std::string_view RELAY_PATH_PREFIX = "/v1/cells/proxy/";
inline constexpr std::string_view RELAY_FORWARDED_HEADER = "x-vantor-relay-forwarded";
inline constexpr std::uint16_t APP_NEEDS_UPDATE_STATUS = 409;
inline constexpr std::string_view ERROR_CODE_HEADER = "x-a2a-error-code";
inline constexpr std::string_view APP_NEEDS_UPDATE_CODE = "app_needs_update";

// What a send waits with and draws its pause from; tests put their own in.
struct SendEnvironment {
  std::function<std::uint16_t()> random_bits;                            // 16 bits from the OS random source
  std::function<bool(std::chrono::nanoseconds, std::stop_token)> sleep;  // false when stopped early
  // A given-up cell session is swapped for its successor (cell_tokens.h); off for the revocation
  // itself, which must carry the session it ends.
  bool hand_over_tokens = true;
};
// The default without the swap.
const SendEnvironment& as_built_send_environment();
const SendEnvironment& default_send_environment();

// Sends the request on the client that built it and returns once the response head has arrived;
// the caller reads the body. Transport failures come back at once and are never repeated. A cell
// session this client has given up is never sent: its successor goes instead, or, with none, the
// answer is the 401 the cell would give; a 401 for one given up while the request was on its way
// is sent once more with the successor when the request can be duplicated.
http::Result<http::Response> send_service_request(http::RequestBuilder request, std::stop_token stop = {});
http::Result<http::Response> send_service_request(http::RequestBuilder request, std::stop_token stop,
                                                  const SendEnvironment& env);

// A relay 503 that says the request never reached the cell, and that did not come through a redirect.
bool relay_not_forwarded(std::string_view request_url, const http::Response& response);

// 300 ms plus up to 500 ms, from 16 random bits.
std::chrono::milliseconds relay_pause(std::uint16_t random_bits);

}  // namespace coordinator
