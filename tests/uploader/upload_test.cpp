// The uploader against the fake coordinator and cell, on a clock that only its sleeps move.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "account/cell_assignment.h"
#include "account/session_store.h"
#include "coordinator/route/support.h"
#include "signals/init.h"
#include "signals/panic.h"
#include "signals/spool.h"
#include "uploader/uploader.h"

namespace route_test {
namespace {

using namespace std::chrono_literals;
using fakes::Answer;
using uploader::UploadOutcome;
using Kind = UploadOutcome::Kind;
using SteadyClock = std::chrono::steady_clock;

constexpr char SIGNALS[] = "/v1/signals";

// Only the code varies between records. Distinct codes stay distinct signals, which the two-batch
// test relies on to fill more than one batch.
void record(std::string code) {
  signals::record_signal(std::move(code), signals::Severity::error, std::string("Timeout"), {},
                         Json::object());
}

// The object from lock_spool() is a temporary, so it is gone once the count has been returned and
// does not outlast the call.
std::size_t spool_groups() { return signals::lock_spool()->groups.size(); }

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Uploader : public RouteTest {
 protected:
  // The base fixture goes first because spool_file() is built from root_. The signals state is
  // shared by the whole process, so it is reset before this test's version, platform and spool
  // path are set.
  void SetUp() override {
    RouteTest::SetUp();
    signals::detail::reset_for_testing();
    ASSERT_TRUE(signals::set_signals_config({"1.2.3", "linux-x86_64", spool_file()}));
  }
  void TearDown() override { signals::detail::reset_for_testing(); }

  fs::path spool_file() const { return root_.path() / "data" / "signals.json"; }

  // Every sleep moves the clock by its length; the task ends once the clock reaches `until`.
  // At each wake the number of uploads the cell has seen so far is noted with the time.
  struct Run {
    std::vector<std::pair<std::int64_t, std::size_t>> wakes;  // seconds since start, uploads
  };
  // Drives the real upload loop synchronously on a fake clock. env.now and env.sleep share one
  // time point through `now`, so time passes only when the loop sleeps. The run ends when the
  // sleep hook returns false, and the returned wakes let upload_times() work out when each upload
  // happened.
  Run run_until(std::chrono::seconds until, std::function<void(std::int64_t)> at_wake = {}) {
    Run run;
    auto start = SteadyClock::time_point{} + 1000h;
    auto now = std::make_shared<SteadyClock::time_point>(start);
    uploader::UploaderEnvironment env;
    env.route = this->env();
    env.now = [now] { return *now; };
    // Fixed jitter makes the schedule exact: a base of 60 gives 70 s and a base of 120 gives 130
    // s.
    env.jitter = [](std::uint64_t base) -> std::chrono::nanoseconds {
      return std::chrono::seconds(base + 10);
    };
    env.sleep = [&, now, start](std::chrono::nanoseconds d, std::stop_token) {
      const auto secs = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(*now - start).count();
      };
      // Noted before the clock moves, so the count includes uploads made at this very time. An
      // upload sent at 70 s is therefore recorded with 70, not with the following wake.
      run.wakes.emplace_back(secs(), cell_.count("POST", SIGNALS));
      // A sleep that would end exactly at `until` is still taken; only one that would pass it
      // stops the task, leaving the clock where it was.
      if (*now - start + d > until) return false;
      *now += std::chrono::duration_cast<SteadyClock::duration>(d);
      // Runs after the clock has moved but before the loop resumes, so whatever the callback
      // writes is there for the pass that follows.
      if (at_wake) at_wake(secs());
      return true;
    };
    uploader::upload_signals(app(), env, {});
    return run;
  }

  // The times of the uploads: a rise in the count shows at the sleep that follows the sending wake.
  static std::vector<std::int64_t> upload_times(const Run& run) {
    std::vector<std::int64_t> times;
    for (std::size_t i = 1; i < run.wakes.size(); ++i) {
      // Adds one entry per upload, so two uploads between neighbouring sleeps would list the same
      // time twice. With counts 0 at 65 s and 1 at 70 s the result is a single 70.
      for (std::size_t n = run.wakes[i - 1].second; n < run.wakes[i].second; ++n)
        times.push_back(run.wakes[i].first);
    }
    return times;
  }

  // Makes one upload attempt directly, without the loop's schedule, so a test can check the
  // outcome itself and what stays in the spool.
  UploadOutcome upload_once(std::chrono::milliseconds timeout = uploader::UPLOAD_REQUEST_TIMEOUT) {
    uploader::UploaderEnvironment env;
    env.route = this->env();
    env.request_timeout = timeout;
    return uploader::upload_batch(app(), env, {});
  }
};

TEST_F(Uploader, TheFirstBatchWaitsForTheInitialDelayThenGoesOutInTheGenericForm) {
  sign_in();
  record("client.test.first");
  Run run = run_until(100s);
  // Due 70 s after start (60 plus the fixed 10 of jitter): the first wake at or after it sends.
  EXPECT_EQ(upload_times(run), (std::vector<std::int64_t>{70}));

  auto posts = cell_.requests("POST", SIGNALS);
  ASSERT_EQ(posts.size(), 1u);
  // On the direct route the bearer is the token the cell issued, not the account token that the
  // relay route carries.
  EXPECT_EQ(posts[0].header("authorization"), "Bearer " + cell_.issued().at(0));
  Json body = fakes::body_json(posts[0]);
  ASSERT_TRUE(body.is_object());
  ASSERT_EQ(body["signals"].size(), 1u);
  const Json& s = body["signals"][0];
  EXPECT_EQ(s["code"], "client.test.first");
  EXPECT_EQ(s["version"], "1.2.3");
  EXPECT_EQ(s["platform"], "linux-x86_64");
  EXPECT_EQ(spool_groups(), 0u);
  // The flush after the accepted batch rewrote the file without the sent group.
  EXPECT_EQ(read_text(spool_file()).find("client.test.first"), std::string::npos);
}

TEST_F(Uploader, AnEmptySpoolSendsNothingAndAsksForNoRoute) {
  sign_in();
  // Long enough for several due times: 70, 140, 210 and 280 s, as an empty outcome waits 60 plus
  // 10 each time.
  run_until(300s);
  EXPECT_EQ(cell_.count("POST", SIGNALS), 0u);
  // The spool has to be checked before a route is looked up, or each idle turn would cost a
  // discovery request.
  EXPECT_TRUE(coordinator_.requests("GET", "/v1/cells/discovery").empty());
}

TEST_F(Uploader, WithoutAStoredSessionThereIsNoRouteAndNoRequest) {
  record("client.test.signed_out");
  EXPECT_EQ(upload_once(), (UploadOutcome{Kind::NoRoute}));
  EXPECT_TRUE(coordinator_.requests().empty());
  EXPECT_EQ(cell_.count("POST", SIGNALS), 0u);
  EXPECT_EQ(spool_groups(), 1u);
}

TEST_F(Uploader, DeliveredStatusesRemoveTheBatchAndOthersKeepIt) {
  sign_in();
  struct Case {
    int status;
    UploadOutcome outcome;
  };
  // The refusals 400, 413 and 422 count as accepted, so such a batch is dropped rather than sent
  // again. The 401, 404, 409 and 500 answers keep it for a later try.
  const Case cases[] = {
      {200, {Kind::Accepted}}, {204, {Kind::Accepted}}, {400, {Kind::Accepted}},
      {413, {Kind::Accepted}}, {422, {Kind::Accepted}}, {500, {Kind::Failed}},
      {401, {Kind::Failed}},   {404, {Kind::Failed}},   {409, {Kind::Failed}},
  };
  for (const Case& c : cases) {
    signals::detail::reset_spool_for_testing();
    record("client.test.status");
    // A 204 carries no body: bytes after it would be read as the next answer on the connection.
    cell_.script("POST", SIGNALS,
                 c.status == 204 ? Answer::reply(204) : Answer::json(c.status, {{"detail", "scripted"}}));
    EXPECT_EQ(upload_once(), c.outcome) << c.status;
    EXPECT_EQ(spool_groups(), c.outcome.kind == Kind::Accepted ? 0u : 1u) << c.status;
  }
  // A cell's 401 does not end the account's session.
  EXPECT_THAT(expired_tokens(), ::testing::Not(::testing::Contains(token_)));
  EXPECT_TRUE(account::load_session(*vault_, base()));
}

TEST_F(Uploader, TooManyRequestsWaitsWhatTheCellAsks) {
  sign_in();
  record("client.test.busy");
  // The header's blanks are trimmed to give 30 s; the second 429 has no header and gets the
  // default of 60.
  cell_.script("POST", SIGNALS, Answer::reply(429, "", {{"Retry-After", " 30 "}}));
  EXPECT_EQ(upload_once(), (UploadOutcome{Kind::RetryAfter, false, 30}));
  cell_.script("POST", SIGNALS, Answer::reply(429));
  EXPECT_EQ(upload_once(), (UploadOutcome{Kind::RetryAfter, false, 60}));
  EXPECT_EQ(spool_groups(), 1u);
}

TEST_F(Uploader, ASlowCellFailsAtTheRequestTimeOutAndKeepsTheBatch) {
  sign_in();
  record("client.test.slow");
  Answer slow = Answer::reply(202);
  slow.delay = 3s;
  cell_.script("POST", SIGNALS, slow);
  const auto started = SteadyClock::now();
  EXPECT_EQ(upload_once(300ms), (UploadOutcome{Kind::Failed}));
  // This test runs on the real clock. Ending before the scripted 3 s answer shows that the 300 ms
  // limit cut the request off.
  EXPECT_LT(SteadyClock::now() - started, 3s);
  EXPECT_EQ(spool_groups(), 1u);
}

TEST_F(Uploader, MoreThanOneBatchGoesOutOneTickApart) {
  sign_in();
  for (int i = 0; i < 60; ++i) record(fmt::format("client.test.c{}", i));
  Run run = run_until(100s);
  // The first batch takes 50 of the 60 signals. With more left, the next is due 2 s later, at 72
  // s, but the loop wakes every 5 s and so sends it at 75.
  EXPECT_EQ(upload_times(run), (std::vector<std::int64_t>{70, 75}));
  auto batches = cell_.signal_batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 50u);
  EXPECT_EQ(batches[1].size(), 10u);
  EXPECT_EQ(spool_groups(), 0u);
}

TEST_F(Uploader, FailuresBackOffInTheRunningTask) {
  sign_in();
  record("client.test.down");
  cell_.script("POST", SIGNALS, Answer::reply(500), 2);
  // After the upload at 270 s the next turn is due at 340 and finds the spool empty, so the longer
  // run must add no fourth time.
  Run run = run_until(400s);
  // Due at 70; failed, next due 70 + 70 = 140; failed, next due 140 + 130 = 270; then accepted.
  EXPECT_EQ(upload_times(run), (std::vector<std::int64_t>{70, 140, 270}));
  EXPECT_EQ(spool_groups(), 0u);
}

TEST_F(Uploader, TheRelayRouteCarriesTheBatchToTheCell) {
  fakes::FakeCell direct;
  coordinator_.set_routes({direct.cell_route(account::RouteKind::Direct)});
  // The failing session exchange makes the direct route unusable, which forces the batch onto the
  // relay.
  direct.script("POST", "/v1/cell/sessions/exchange", Answer::json(500, {{"detail", "down"}}));
  coordinator_.set_relay_cell(&cell_);
  sign_in();
  record("client.test.relayed");

  EXPECT_EQ(upload_once(), (UploadOutcome{Kind::Accepted}));
  auto relayed = coordinator_.requests("POST", "/v1/cells/proxy/v1/signals");
  ASSERT_EQ(relayed.size(), 1u);
  // The relay is authorised with the account's own token, since no cell session could be opened.
  EXPECT_EQ(relayed[0].header("authorization"), "Bearer " + token_);
  ASSERT_EQ(cell_.signal_batches().size(), 1u);
  EXPECT_EQ(cell_.signal_batches()[0][0]["code"], "client.test.relayed");
  EXPECT_EQ(direct.count("POST", SIGNALS), 0u);
  // Drops the coordinator's pointer to cell_ before the fixture's members are destroyed.
  coordinator_.set_relay_cell(nullptr);
}

TEST_F(Uploader, APanicRecordWrittenWhileRunningReachesTheSpoolWithinOneTick) {
  const fs::path panic_file = root_.path() / "data" / "signals_panic.json";
  ASSERT_TRUE(signals::set_panic_record_path(panic_file));
  // Written between the first and the second wake; the task stops before a third.
  run_until(12s, [&](std::int64_t secs) {
    // With 5 s sleeps and a limit of 12 s, the clock stops at 10. The record written at 5 must be
    // picked up by then, and no upload is due before 70, so the group is still in the spool.
    if (secs == 5) {
      signals::panic_hook([](const rt::PanicInfo&) {}, {"boom", "worker", "src/signals/uploader.cpp:1"});
      // Proves the record was written, so its absence at the end means the task took it in and
      // removed it.
      ASSERT_TRUE(fs::exists(panic_file));
    }
  });
  EXPECT_EQ(spool_groups(), 1u);
  EXPECT_NE(read_text(spool_file()).find("client.process.panic"), std::string::npos);
  EXPECT_FALSE(fs::exists(panic_file));
}

TEST_F(Uploader, TheTaskEndsAtOnceOnItsStopToken) {
  uploader::UploaderEnvironment env;
  env.route = this->env();
  auto task = rt::TaskPool::global().spawn(
      [&env](std::stop_token stop) { uploader::upload_signals(app(), env, stop); });
  // The environment keeps its own sleep here, so the token is what has to end the task, not a hook
  // returning false.
  task.abort();
  EXPECT_TRUE(task.wait_for(5s));
}

}  // namespace
}  // namespace route_test
