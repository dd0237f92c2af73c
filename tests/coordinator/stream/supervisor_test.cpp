// The stream's decisions between connections on a clock the test moves: back-off, offline delay,
// wakes, sleep detection and the reporting thresholds.
#include <cerrno>
#include <cstring>

#include "coordinator/coord_stream.h"
#include "coordinator/stream_supervisor.h"

namespace {

using coordinator::ConnectionEnd;
using coordinator::StreamReport;
using coordinator::StreamSupervisor;
using Json = nlohmann::json;
using std::chrono::seconds;

// Monotonic and wall time are moved separately, because a machine's sleep shows as the wall clock
// running ahead of the monotonic one. The values sit behind shared pointers so that a clock
// already handed to a supervisor sees later moves.
struct TestClock {
  std::shared_ptr<seconds> mono = std::make_shared<seconds>(1000);
  std::shared_ptr<seconds> wall = std::make_shared<seconds>(1'700'000'000);
  coordinator::StreamClock clock() const {
    return {[m = mono] { return std::chrono::steady_clock::time_point(*m); },
            [w = wall] { return std::chrono::system_clock::time_point(*w); }};
  }
  // Both clocks, as an awake machine sees time pass.
  void pass(seconds s) const {
    *mono += s;
    *wall += s;
  }
};

class Supervisor : public ::testing::Test {
 protected:
  // Declared before `sup_`, whose initialiser takes its clock from it.
  TestClock time_;
  StreamSupervisor sup_{time_.clock()};

  // One failed attempt and its retry wait running out; the delay it waited.
  seconds fail_and_wait(bool online = true) {
    (void)sup_.on_transport_failure(false, online);
    // The order follows a real retry: the failure is told, the delay is asked for, the time
    // passes, and `after_wait(false)` says that the wait ran out without a wake.
    seconds delay = sup_.begin_retry_wait(online);
    time_.pass(delay);
    sup_.after_wait(false);
    return delay;
  }
  void connect() { (void)sup_.on_connected(); }
  std::optional<StreamReport> drop(ConnectionEnd end = {.chunk_error = true}, bool online = true) {
    return sup_.on_connection_end(end, online);
  }
};

// The seventh delay shows the cap: 16 doubles to 32, which is cut to 30, and 30 stays 30.
TEST_F(Supervisor, BackOffDoublesToThirtyAndAConnectionResetsIt) {
  std::vector<long> delays;
  for (int i = 0; i < 7; ++i) delays.push_back(fail_and_wait().count());
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
  connect();
  (void)drop();
  EXPECT_EQ(sup_.begin_retry_wait(true), seconds(1));
}

// The delay of 60 s hides the back-off but does not stop it. Three waits take it from 1 through 2
// and 4 to 8, and 8 s is what the first wait back online gets.
TEST_F(Supervisor, OfflineWaitsSixtySecondsStillDoublesAndCountsNothing) {
  std::vector<long> delays;
  for (int i = 0; i < 3; ++i) delays.push_back(fail_and_wait(false).count());
  EXPECT_EQ(delays, (std::vector<long>{60, 60, 60}));
  EXPECT_EQ(sup_.backoff_secs(), 8u);
  EXPECT_EQ(sup_.consecutive_failures(), 0u);
  EXPECT_EQ(sup_.begin_retry_wait(true), seconds(8));
}

TEST_F(Supervisor, AWakeResetsTheBackOff) {
  for (int i = 0; i < 6; ++i) fail_and_wait();
  EXPECT_EQ(sup_.begin_retry_wait(true), seconds(30));
  // True means that a wake ended the wait; the next delay falls from 30 s to 1 s although no
  // connection was made.
  sup_.after_wait(true);
  EXPECT_EQ(sup_.begin_retry_wait(true), seconds(1));
}

// Without a delay from the cell the back-off applies; with one, the cell's 20 s is taken; offline,
// 60 s wins over both. Asking does not advance the back-off: after three questions and one
// `after_plain_wait()` it stands at 2 s.
TEST_F(Supervisor, RouteWaitTakesTheCellsDelayUnlessOffline) {
  EXPECT_EQ(sup_.route_wait_delay(std::nullopt, true), seconds(1));
  EXPECT_EQ(sup_.route_wait_delay(20, true), seconds(20));
  EXPECT_EQ(sup_.route_wait_delay(20, false), seconds(60));
  sup_.after_plain_wait();
  EXPECT_EQ(sup_.no_session_delay(), seconds(2));
}

// The return value says whether to tell the shell of a reconnect, so it is false for the first
// connection.
TEST_F(Supervisor, OnlyTheSecondAndLaterConnectionsAreReconnects) {
  EXPECT_FALSE(sup_.on_connected());
  EXPECT_TRUE(sup_.on_connected());
  EXPECT_TRUE(sup_.on_connected());
}

TEST_F(Supervisor, FirstReportNeedsThreeFailuresOverAHundredFiftySecondsThenAnHour) {
  std::vector<std::optional<StreamReport>> reports;
  // Failures fall at 0, 30, 60, 90, 120 and 150 s. The third comes at 60 s, yet nothing is
  // reported until 150 s have passed as well, when the count is 6.
  for (int i = 0; i < 6; ++i) {
    if (i > 0) time_.pass(seconds(30));
    reports.push_back(sup_.on_transport_failure(false, true));
  }
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(reports[i]) << i;
  ASSERT_TRUE(reports[5]);
  EXPECT_EQ(reports[5]->code, "client.stream.connect_failed");
  EXPECT_EQ(reports[5]->attrs, (Json{{"reason", "unreachable"}, {"consecutive_failures", 6}}));

  time_.pass(seconds(3599));
  // Silent but still counted: this is failure 7, one second short of an hour after the report. The
  // next one therefore reports 8.
  EXPECT_FALSE(sup_.on_status(401));
  time_.pass(seconds(1));
  auto again = sup_.on_status(401);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attrs, (Json{{"http_status", 401}, {"consecutive_failures", 8}}));
}

TEST_F(Supervisor, AStatusCountsEvenOfflineAndTransportFailuresOfflineResetTheRun) {
  (void)sup_.on_status(503);
  (void)sup_.on_status(503);
  EXPECT_EQ(sup_.consecutive_failures(), 2u);
  (void)sup_.on_status(401);
  EXPECT_EQ(sup_.consecutive_failures(), 3u);
  (void)sup_.on_transport_failure(false, false);
  // Going offline does more than skip the failure: it clears the three already counted.
  EXPECT_EQ(sup_.consecutive_failures(), 0u);
  (void)sup_.on_status(503);
  (void)sup_.on_transport_failure(true, true);  // network unreachable or down
  // The first argument alone has the same effect, although the device is held to be online.
  EXPECT_EQ(sup_.consecutive_failures(), 0u);
}

// The drop itself is counted. After 59 s it joins the two failures before it and makes 3; after 60
// s those are forgotten and it is the first of a new run.
TEST_F(Supervisor, AConnectionOfSixtySecondsStartsANewRunAndFiftyNineDoesNot) {
  for (long lasted : {59L, 60L}) {
    StreamSupervisor sup(time_.clock());
    (void)sup.on_status(500);
    (void)sup.on_status(500);
    (void)sup.on_connected();
    time_.pass(seconds(lasted));
    (void)sup.on_connection_end({.chunk_error = true}, true);
    EXPECT_EQ(sup.consecutive_failures(), lasted == 59 ? 3u : 1u) << lasted;
  }
}

// When several flags are set, silence is named before a read error, and a read error before a
// truncated event. An end is put down to sleep if the wall clock ran more than 30 s ahead (32 - 1
// = 31) or the gap exceeds the limit by more than 30 s (76 > 45 + 30). The last case has a limit
// to which 30 s cannot be added without overflowing nanoseconds.
TEST_F(Supervisor, WhatAnEndedConnectionCounts) {
  struct Case {
    const char* name;
    ConnectionEnd end;
    bool online;
    std::optional<const char*> reason;  // none: not counted
  };
  const std::vector<Case> cases = {
      {"clean end between events", {}, true, std::nullopt},
      {"truncated", {.mid_event = true}, true, "truncated_frame"},
      {"read error", {.chunk_error = true, .mid_event = true}, true, "chunk_error"},
      {"silence", {.silent = true, .chunk_error = true}, true, "silent"},
      {"offline", {.chunk_error = true}, false, std::nullopt},
      {"wall clock ran ahead",
       {.chunk_error = true, .gap = seconds(1), .gap_wall = seconds(32)},
       true,
       std::nullopt},
      {"wall clock only 30 s ahead",
       {.chunk_error = true, .gap = seconds(1), .gap_wall = seconds(31)},
       true,
       "chunk_error"},
      {"gap past the limit and 30 s",
       {.silent = true, .gap = seconds(76), .gap_wall = seconds(76), .keepalive_limit = seconds(45)},
       true,
       std::nullopt},
      {"gap at the limit and 30 s",
       {.silent = true, .gap = seconds(75), .gap_wall = seconds(75), .keepalive_limit = seconds(45)},
       true,
       "silent"},
      {"a clean end is never a sleep", {.gap = seconds(0), .gap_wall = seconds(100)}, true, std::nullopt},
      {"a huge limit",
       {.silent = true, .gap = seconds(100), .keepalive_limit = std::chrono::nanoseconds::max()},
       true,
       "silent"},
  };
  // First pass: the connection outlasts the 60 s, so the two earlier failures fall away and the
  // count shows whether the end itself was counted, 1 or 0. One failure is too few for a report.
  for (const auto& c : cases) {
    StreamSupervisor sup(time_.clock());
    (void)sup.on_status(500);
    (void)sup.on_status(500);
    (void)sup.on_connected();
    time_.pass(seconds(150));  // a lasting connection: a counted drop starts a new run
    auto report = sup.on_connection_end(c.end, c.online);
    EXPECT_FALSE(report) << c.name;
    EXPECT_EQ(sup.consecutive_failures(), c.reason ? 1u : 0u) << c.name;
  }
  // Second pass: the connection lasts no time, so the earlier failures stand. The drop is the
  // third, 150 s after the first, which just meets both thresholds and brings out the reason.
  for (const auto& c : cases) {
    if (!c.reason) continue;
    StreamSupervisor sup(time_.clock());
    (void)sup.on_status(500);
    time_.pass(seconds(150));
    (void)sup.on_status(500);
    (void)sup.on_connected();
    auto report = sup.on_connection_end(c.end, c.online);
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(report->code, "client.stream.dropped") << c.name;
    EXPECT_EQ(report->attrs, (Json{{"reason", *c.reason}, {"consecutive_failures", 3}})) << c.name;
  }
}

TEST_F(Supervisor, ASleepDuringTheWaitExcusesFailuresForTwoMinutes) {
  (void)sup_.begin_retry_wait(true);
  *time_.mono += seconds(1);
  *time_.wall += seconds(3600);  // the machine slept through the wait
  // The wall clock gained 3599 s on the monotonic one during the wait; the failure that follows is
  // excused and starts the two minutes.
  EXPECT_FALSE(sup_.on_transport_failure(false, true));
  EXPECT_EQ(sup_.consecutive_failures(), 0u);

  (void)sup_.begin_retry_wait(true);
  // Both clocks move together here, so this wait is no second sleep and does not renew the grace:
  // at 119 s a failure is still excused, at 120 s it counts.
  time_.pass(seconds(119));
  (void)sup_.on_transport_failure(false, true);
  EXPECT_EQ(sup_.consecutive_failures(), 0u);
  time_.pass(seconds(1));
  (void)sup_.on_transport_failure(false, true);
  EXPECT_EQ(sup_.consecutive_failures(), 1u);
}

TEST_F(Supervisor, AWallClockThatWentBackIsNoSleepAndAConnectionClearsTheGrace) {
  (void)sup_.begin_retry_wait(true);
  *time_.mono += seconds(40);
  *time_.wall -= seconds(40);
  (void)sup_.on_transport_failure(false, true);
  // The clocks are 80 s apart, but with the wall clock behind. That is a changed clock and not a
  // sleep, so the failure counts.
  EXPECT_EQ(sup_.consecutive_failures(), 1u);

  (void)sup_.on_connected();
  (void)sup_.on_connection_end({.chunk_error = true, .gap = seconds(0), .gap_wall = seconds(100)}, true);
  EXPECT_EQ(sup_.consecutive_failures(), 1u);  // the sleep started a grace
  (void)sup_.on_transport_failure(false, true);
  // Excused by the grace that the drop before it started.
  EXPECT_EQ(sup_.consecutive_failures(), 1u);
  (void)sup_.on_connected();
  (void)sup_.on_transport_failure(false, true);
  // The new connection ended the grace, so the same failure counts again.
  EXPECT_EQ(sup_.consecutive_failures(), 2u);
}

// Offline needs both a connect or transport error and an errno of `ENETUNREACH` or `ENETDOWN`. The
// same errno on a builder or body error does not qualify, nor does a refused connection.
TEST(OfflineError, TheSocketsErrnoDecidesNotTheText) {
  using http::ErrorKind;
  // Uses the system's own wording, so the case would catch a check that compares the message with
  // `strerror`.
  const std::string unreachable =
      std::string("error sending request: connect failed: ") + std::strerror(ENETUNREACH);
  const struct {
    http::Error error;
    bool offline;
  } cases[] = {
      {{ErrorKind::Connect, "error sending request: connect failed", 7, ENETUNREACH}, true},
      {{ErrorKind::Transport, "error sending request: x", 56, ENETDOWN}, true},
      {{ErrorKind::Connect, "error sending request: Connection refused", 7, ECONNREFUSED}, false},
      // The system's words alone, with no errno beside them, are a text like any other.
      {{ErrorKind::Connect, unreachable}, false},
      {{ErrorKind::Transport, "x: Network is down"}, false},
      {{ErrorKind::Builder, "builder error", 0, ENETUNREACH}, false},
      {{ErrorKind::Body, "error reading response body: x", 56, ENETDOWN}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(coordinator::is_offline_error(c.error), c.offline) << c.error.message;
}

}  // namespace
