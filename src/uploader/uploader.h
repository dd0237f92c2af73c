// The background task that delivers the spool's signals to the account's cell: one batch at a
// time on a jittered schedule, the cell's Retry-After on 429 and a doubling back-off after
// failures. It records nothing about its own failures and never gives up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/session.h"
#include "coordinator/route_state.h"
#include "http/headers.h"

namespace uploader {

inline constexpr std::chrono::seconds UPLOAD_TICK{5};
inline constexpr std::chrono::milliseconds UPLOAD_REQUEST_TIMEOUT{20'000};
inline constexpr std::uint64_t UPLOAD_IDLE_SECS = 60;
inline constexpr std::chrono::seconds UPLOAD_MORE_LEFT_DELAY{2};
inline constexpr std::uint64_t UPLOAD_BACKOFF_CAP_SECS = 1800;
inline constexpr std::uint64_t RETRY_AFTER_DEFAULT_SECS = 60;
inline constexpr std::uint64_t RETRY_AFTER_MAX_SECS = 3600;
inline constexpr std::string_view SIGNALS_PATH = "/v1/signals";

struct UploadOutcome {
  enum class Kind { Empty, NoRoute, Accepted, RetryAfter, Failed };
  Kind kind = Kind::Empty;
  bool more_left = false;         // Accepted: the spool still holds a group or an overflow count
  std::uint64_t retry_after = 0;  // RetryAfter: whole seconds
  bool operator==(const UploadOutcome&) const = default;
};

// What the task waits with and measures by. Every member left empty is the real one.
struct UploaderEnvironment {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now;
  // False when the stop came first; the task then ends.
  std::function<bool(std::chrono::nanoseconds, std::stop_token)> sleep;
  // jittered_delay(base, 0) in the real task.
  std::function<std::chrono::nanoseconds(std::uint64_t base_secs)> jitter;
  std::chrono::nanoseconds tick = UPLOAD_TICK;
  std::chrono::milliseconds request_timeout = UPLOAD_REQUEST_TIMEOUT;
  coordinator::RouteEnvironment route;
};

// The task: runs until `stop` is requested (in the application, never).
void upload_signals(const account::AppHandle& app, const UploaderEnvironment& env, std::stop_token stop);
// Starts upload_signals with the real environment as a task of the process pool.
void start_signals_uploader(account::AppHandle app);

// One batch from the spool to the cell, and the removal of what the cell took.
UploadOutcome upload_batch(const account::AppHandle& app, const UploaderEnvironment& env,
                           std::stop_token stop);

// The wait before the next upload for `outcome`; updates `failures` as the outcome asks.
std::chrono::nanoseconds next_upload_delay(
    const UploadOutcome& outcome, std::uint32_t& failures,
    const std::function<std::chrono::nanoseconds(std::uint64_t)>& jitter);

// The wait a 429 asks for: "retry-after" as delay seconds, 1 to 3600; 60 when missing or unreadable.
std::uint64_t retry_after_seconds(const http::Headers& headers);

// `base_secs` plus 0 to 15 whole seconds drawn from a keyed hash of the wall clock, plus `nanos`.
std::chrono::nanoseconds jittered_delay(std::uint64_t base_secs, std::uint32_t nanos);

// "{base without trailing slashes}/v1/signals".
std::string signals_url(std::string_view base);

}  // namespace uploader
