// Waking the account's cell: one wake request to the coordinator, then status polls until the
// coordinator calls the cell ready, failed or unmanaged, or a minute has passed. A cell that had
// to be waited for gets its route rediscovered, the event stream is nudged and the UI is told.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/json.h"
#include "base/result.h"
#include "coordinator/route_state.h"
#include "shell/shell.h"

namespace coordinator {

inline constexpr std::chrono::seconds WAKE_LIMIT{60};
inline constexpr std::chrono::seconds WAKE_REQUEST_TIMEOUT{15};
inline constexpr std::chrono::milliseconds WAKE_POLL_DEFAULT{2000};
inline constexpr std::chrono::milliseconds WAKE_POLL_MIN{250};
inline constexpr std::chrono::milliseconds WAKE_POLL_MAX{5000};
inline constexpr std::string_view WAKE_KEY_PREFIX = "chat-wake:";
inline constexpr std::string_view CELL_WOKE_EVENT = "coord://cell-woke";
inline constexpr std::string_view WAKE_FAILED_SIGNAL = "client.cell.wake_failed";

struct CellWakeOutcome {
  enum class Kind { ready, unmanaged, pending, failed };
  Kind kind = Kind::pending;
  std::chrono::milliseconds delay{0};  // pending only: the wait before the next status poll

  bool operator==(const CellWakeOutcome&) const = default;
};

// {"idempotency_key": key, "reason": "interactive"}.
base::Json wake_request_body(std::string_view key);

// The answer to the wake request or a status poll; a 503 is a failed wake, a 401 "not signed in".
base::Result<CellWakeOutcome> parse_cell_wake_response(std::uint16_t status,
                                                       std::optional<std::string_view> retry_after,
                                                       std::string_view body);

// A decimal number of seconds, kept to 250 ms .. 5 s; 2 s for none, no number or one not finite.
std::chrono::milliseconds wake_poll_delay(std::optional<std::string_view> value);

// What the wake waits with; tests put in their own clock and sleeper.
struct WakeEnvironment {
  // None: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // False when stopped early. None: rt::sleep_for.
  std::function<bool(std::chrono::nanoseconds, std::stop_token)> sleep;
  std::chrono::milliseconds request_timeout = WAKE_REQUEST_TIMEOUT;
  RouteEnvironment route;
};

// "ready", "unmanaged", "timeout" or "failed"; an error text for everything else.
base::Result<std::string> wake_cell(const account::AppHandle& app, const WakeEnvironment& env = {},
                                    std::stop_token stop = {});

base::Result<nlohmann::ordered_json> wake_cell_command(shell::App& app);

}  // namespace coordinator
