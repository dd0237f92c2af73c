/*
 * Turns the outcomes of connection attempts into wait times and occasional reports. The caller
 * waits for the delay it is given, says through after_wait how the wait ended, tries again and
 * passes in what happened. Failures that count share one run (its length, first failure and last
 * report), and that run decides when a report is due. A machine sleep, read from the gap between
 * the two clocks, excuses a failure instead of counting it. There is no lock, so calls must not
 * overlap.
 */
#include "coordinator/stream_supervisor.h"

#include <algorithm>
#include <limits>

namespace coordinator {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Whole seconds from `from` to `to`; none passed when `to` is earlier.
std::int64_t whole_secs(StreamClock::Mono from, StreamClock::Mono to) {
  return to <= from ? 0 : duration_cast<seconds>(to - from).count();
}

// Compares with max - b first, since the sum itself could overflow; this is sound only for b of
// zero or more.
nanoseconds saturating_add(nanoseconds a, nanoseconds b) {
  if (a > nanoseconds::max() - b) return nanoseconds::max();
  return a + b;
}

}  // namespace

StreamSupervisor::StreamSupervisor(StreamClock clock)
    : clock_(std::move(clock)), attempt_started_(clock_.mono()), attempt_started_wall_(clock_.wall()) {}

void StreamSupervisor::after_plain_wait() {
  // Waits grow 1, 2, 4, 8, 16, 30: doubling 16 gives 32, which the cap cuts to 30.
  backoff_secs_ = std::min(2 * backoff_secs_, STREAM_MAX_BACKOFF_SECS);
}

std::chrono::seconds StreamSupervisor::route_wait_delay(std::optional<std::uint64_t> cell_starting_secs,
                                                        bool online) const {
  if (!online) return seconds(STREAM_OFFLINE_DELAY_SECS);
  return seconds(cell_starting_secs.value_or(backoff_secs_));
}

void StreamSupervisor::reset_run() {
  consecutive_failures_ = 0;
  first_failure_at_.reset();
  last_report_at_.reset();
}

std::optional<StreamReport> StreamSupervisor::count_failure(std::string_view code, base::Json attrs) {
  const Mono now = clock_.mono();
  if (consecutive_failures_ < std::numeric_limits<std::uint32_t>::max()) ++consecutive_failures_;
  if (!first_failure_at_) first_failure_at_ = now;
  // Failures at 0, 100 and 160 s make the third one due; three within 10 s do not, as the run
  // spans too little time.
  const bool due = consecutive_failures_ >= STREAM_REPORT_MIN_FAILURES &&
                   whole_secs(*first_failure_at_, now) >= STREAM_REPORT_MIN_SPAN.count() &&
                   (!last_report_at_ || whole_secs(*last_report_at_, now) >= STREAM_REPORT_INTERVAL.count());
  if (!due) return std::nullopt;
  last_report_at_ = now;
  attrs["consecutive_failures"] = consecutive_failures_;
  return StreamReport{std::string(code), std::move(attrs)};
}

std::optional<StreamReport> StreamSupervisor::on_transport_failure(bool offline_kind, bool online) {
  const Mono now = clock_.mono();
  // A wall clock that went backwards counts as no time passed.
  const auto wall =
      std::max(nanoseconds(0), duration_cast<nanoseconds>(clock_.wall() - attempt_started_wall_));
  const auto mono = duration_cast<nanoseconds>(now - attempt_started_);
  // 40 s on the wall clock against 5 s on the monotonic one differ by 35 s, so the machine slept:
  // the run is neither extended nor cleared.
  if (wall - mono > STREAM_SLEEP_SKEW) {
    resume_at_ = now;
    return std::nullopt;
  }
  if (resume_at_ && whole_secs(*resume_at_, now) < STREAM_SLEEP_GRACE.count()) return std::nullopt;
  if (offline_kind || !online) {
    reset_run();
    return std::nullopt;
  }
  return count_failure(STREAM_CONNECT_FAILED, {{"reason", "unreachable"}});
}

std::optional<StreamReport> StreamSupervisor::on_status(std::uint16_t status) {
  return count_failure(STREAM_CONNECT_FAILED, {{"http_status", status}});
}

// The failure run is kept here, so connections that open and soon drop still add up; only a
// lasting one clears it, when it ends.
bool StreamSupervisor::on_connected() {
  backoff_secs_ = STREAM_FIRST_BACKOFF_SECS;
  resume_at_.reset();
  connected_at_ = clock_.mono();
  const bool again = ever_connected_;
  ever_connected_ = true;
  return again;
}

std::optional<StreamReport> StreamSupervisor::on_connection_end(const ConnectionEnd& end, bool online) {
  const Mono now = clock_.mono();
  if (now - connected_at_ >= STREAM_LASTING_CONNECTION) reset_run();
  bool slept = false;
  if (end.silent || end.chunk_error) {
    // The second test catches a sleep during which both clocks ran on: with a 45 s limit, a gap
    // above 75 s counts as sleep.
    slept = end.gap_wall - end.gap > STREAM_SLEEP_SKEW ||
            (end.keepalive_limit && end.gap > saturating_add(*end.keepalive_limit, STREAM_SLEEP_SKEW));
    if (slept) resume_at_ = now;
  }
  const char* reason = end.silent        ? "silent"
                       : end.chunk_error ? "chunk_error"
                       : end.mid_event   ? "truncated_frame"
                                         : nullptr;
  if (slept || reason == nullptr) return std::nullopt;
  if (!online) {
    reset_run();
    return std::nullopt;
  }
  return count_failure(STREAM_DROPPED, {{"reason", reason}});
}

std::chrono::seconds StreamSupervisor::begin_retry_wait(bool online) {
  // Taken before the wait, so a sleep during the wait also shows in the next transport failure.
  attempt_started_ = clock_.mono();
  attempt_started_wall_ = clock_.wall();
  return seconds(online ? backoff_secs_ : STREAM_OFFLINE_DELAY_SECS);
}

void StreamSupervisor::after_wait(bool woken) {
  if (woken) {
    backoff_secs_ = STREAM_FIRST_BACKOFF_SECS;
  } else {
    after_plain_wait();
  }
}

}  // namespace coordinator
