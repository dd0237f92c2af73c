// The decisions of the coordinator stream between its connections: how long to wait before the
// next attempt, which failures count, when a sleeping machine explains a failure, and when the
// trouble is worth a diagnostic signal. No I/O and no clock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace coordinator {

inline constexpr std::string_view STREAM_CONNECT_FAILED = "client.stream.connect_failed";
inline constexpr std::string_view STREAM_DROPPED = "client.stream.dropped";

inline constexpr std::uint64_t STREAM_FIRST_BACKOFF_SECS = 1;
inline constexpr std::uint64_t STREAM_MAX_BACKOFF_SECS = 30;
inline constexpr std::uint64_t STREAM_OFFLINE_DELAY_SECS = 60;
inline constexpr std::chrono::seconds STREAM_SLEEP_SKEW{30};
inline constexpr std::chrono::seconds STREAM_SLEEP_GRACE{120};
inline constexpr std::chrono::seconds STREAM_LASTING_CONNECTION{60};
inline constexpr std::uint32_t STREAM_REPORT_MIN_FAILURES = 3;
inline constexpr std::chrono::seconds STREAM_REPORT_MIN_SPAN{150};
inline constexpr std::chrono::seconds STREAM_REPORT_INTERVAL{3600};

// Both clocks, read together.
struct StreamClock {
  using Mono = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;
  std::function<Mono()> mono = [] { return std::chrono::steady_clock::now(); };
  std::function<Wall()> wall = [] { return std::chrono::system_clock::now(); };
};

// One connection signal to record.
struct StreamReport {
  std::string code;
  base::Json attrs;
};

// How an answered connection ended.
struct ConnectionEnd {
  bool silent = false;                   // the silence limit passed
  bool chunk_error = false;              // reading the body failed
  bool mid_event = false;                // a line or an event's data was left over
  std::chrono::nanoseconds gap{0};       // monotonic time between the two last body events
  std::chrono::nanoseconds gap_wall{0};  // wall-clock time between them
  std::optional<std::chrono::nanoseconds> keepalive_limit;
};

class StreamSupervisor {
 public:
  explicit StreamSupervisor(StreamClock clock = {});

  std::uint64_t backoff_secs() const { return backoff_secs_; }
  std::uint32_t consecutive_failures() const { return consecutive_failures_; }

  // No stored session: the plain wait, then after_plain_wait().
  std::chrono::seconds no_session_delay() const { return std::chrono::seconds(backoff_secs_); }
  void after_plain_wait();

  // Discovery failed: the cell's own retry delay when it is starting, else the back-off; 60 s while
  // offline. The attempt clocks are left as they are.
  std::chrono::seconds route_wait_delay(std::optional<std::uint64_t> cell_starting_secs, bool online) const;

  // The request ended without an answer. `offline_kind`: the network was unreachable or down.
  std::optional<StreamReport> on_transport_failure(bool offline_kind, bool online);
  // An answer outside 2xx.
  std::optional<StreamReport> on_status(std::uint16_t status);
  // A 2xx answer; true when the UI is to hear "coord.reconnected".
  bool on_connected();
  // An answered connection ended (the UI has been told).
  std::optional<StreamReport> on_connection_end(const ConnectionEnd& end, bool online);

  // Entering the retry wait: takes the attempt clocks and gives the delay.
  std::chrono::seconds begin_retry_wait(bool online);
  // After a retry or route wait: `woken` when a presence wake ended it early.
  void after_wait(bool woken);

 private:
  using Mono = StreamClock::Mono;
  void reset_run();
  std::optional<StreamReport> count_failure(std::string_view code, base::Json attrs);

  StreamClock clock_;
  std::uint64_t backoff_secs_ = STREAM_FIRST_BACKOFF_SECS;
  Mono attempt_started_;
  StreamClock::Wall attempt_started_wall_;
  std::optional<Mono> resume_at_;
  std::optional<Mono> first_failure_at_;
  std::optional<Mono> last_report_at_;
  std::uint32_t consecutive_failures_ = 0;
  bool ever_connected_ = false;
  Mono connected_at_;
};

}  // namespace coordinator
