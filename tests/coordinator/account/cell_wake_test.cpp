/*
 * Checks how a cell is woken, from the smallest piece to the whole run: a retry text becomes a
 * poll delay, one response becomes an outcome or an error, and a full wake runs against a fake
 * coordinator. The full wake posts once, then sleeps and polls while the answer is pending. When a
 * cell that had to wake turns ready, the route is rediscovered, the presence stream is notified
 * and the UI gets an event. A failed or timed out wake is still an ordinary answer but records one
 * signal, while errors record none.
 */
#include "coordinator/cell_wake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <vector>

#include "account/account_file.h"
#include "coordinator/account/fixture.h"
#include "coordinator/service_context.h"
#include "device/presence.h"
#include "signals/spool.h"

namespace coordinator_account_test {
namespace {

using namespace std::chrono_literals;
using coordinator::CellWakeOutcome;
using Kind = CellWakeOutcome::Kind;
using std::chrono::milliseconds;

TEST(WakePollDelay, SecondsKeptBetweenAQuarterSecondAndFiveSeconds) {
  // A missing value, or one that is not a finite decimal number, gives 2 s; a readable number is
  // clamped to the range from 250 ms to 5 s. Fractions of a millisecond are cut, not rounded:
  // 0.2509 s is 250.9 ms and gives 250 ms, where rounding would give 251. The two extreme
  // exponents differ: 1e400 counts as unreadable and gives 2 s, while 1e-400 counts as almost zero
  // and is raised to 250 ms.
  const std::pair<std::optional<std::string_view>, milliseconds> cases[] = {
      {std::nullopt, 2000ms},
      {"0", 250ms},
      {"-3", 250ms},
      {"-0", 250ms},
      {"0.1", 250ms},
      {"0.2509", 250ms},
      {"1", 1000ms},
      {"1.5", 1500ms},
      {"\t 1.5  ", 1500ms},
      {"+4", 4000ms},
      {".5", 500ms},
      {"3.", 3000ms},
      {"25e-1", 2500ms},
      {"1E0", 1000ms},
      {"10", 5000ms},
      {"30", 5000ms},
      {"1e400", 2000ms},
      {"1e-400", 250ms},
      {"soon", 2000ms},
      {"", 2000ms},
      {"inf", 2000ms},
      {"-infinity", 2000ms},
      {"nan", 2000ms},
      {"0x1p1", 2000ms},
      {"0x10", 2000ms},
      {"1,5", 2000ms},
      {"1.5s", 2000ms},
      {"1e", 2000ms},
      {"+-1", 2000ms},
      {".", 2000ms},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 2000ms},
  };
  for (const auto& [value, delay] : cases) {
    EXPECT_EQ(coordinator::wake_poll_delay(value), delay) << value.value_or("(none)");
  }
}

TEST(WakeResponse, StatusAndStateDecideTheOutcome) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string_view> retry_after;
    std::string_view body;
    std::optional<CellWakeOutcome> outcome;  // none: the error below
    std::string_view error;
  };
  // The status is judged before the body: 503 is a failed wake even if the body is not JSON, and
  // 401 is an error even if the body says ready. A 204 is an error like 404 and 500, not a success
  // without a state. The boolean false in "managed" wins over the state and even over a missing
  // one, but the string "false" and the number 0 do not count. States match by exact case, so
  // "Ready" is unknown.
  const Case cases[] = {
      {200, {}, R"({"state":"ready"})", CellWakeOutcome{Kind::ready}, ""},
      {202, "1", R"({"state":"waking"})", CellWakeOutcome{Kind::pending, 1000ms}, ""},
      {200, {}, R"({"state":"queued"})", CellWakeOutcome{Kind::pending, 2000ms}, ""},
      {202, "0.1", R"({"state":"hibernating"})", CellWakeOutcome{Kind::pending, 250ms}, ""},
      {200, {}, R"({"state":"lifecycle_error"})", CellWakeOutcome{Kind::failed}, ""},
      {200, {}, R"({"state":"failed","managed":true})", CellWakeOutcome{Kind::failed}, ""},
      {200, {}, R"({"managed":false,"state":"ready"})", CellWakeOutcome{Kind::unmanaged}, ""},
      {200, {}, R"({"managed":false})", CellWakeOutcome{Kind::unmanaged}, ""},
      {200, {}, R"({"managed":"false","state":"ready"})", CellWakeOutcome{Kind::ready}, ""},
      {200, {}, R"({"managed":0,"state":"ready"})", CellWakeOutcome{Kind::ready}, ""},
      {503, {}, "not even json", CellWakeOutcome{Kind::failed}, ""},
      {200, {}, R"({"state":"Ready"})", {}, "Cell wake returned an unknown state"},
      {200, {}, R"({"state":3})", {}, "Cell wake returned an unknown state"},
      {200, {}, R"({})", {}, "Cell wake returned an unknown state"},
      {200, {}, R"(["ready"])", {}, "Cell wake returned an unknown state"},
      {200, {}, "ready", {}, "Cell wake returned an invalid response"},
      {202, {}, "", {}, "Cell wake returned an invalid response"},
      {401, {}, R"({"state":"ready"})", {}, "not signed in"},
      {404, {}, R"({"detail":"Not Found"})", {}, "HTTP 404 Not Found (Cell wake)"},
      {500, {}, R"({"detail":"boom"})", {}, "HTTP 500 Internal Server Error (Cell wake)"},
      {204, {}, "", {}, "HTTP 204 No Content (Cell wake)"},
  };
  for (const auto& c : cases) {
    auto result = coordinator::parse_cell_wake_response(c.status, c.retry_after, c.body);
    if (c.outcome) {
      ASSERT_TRUE(result) << c.status << " " << c.body << ": " << result.error().message;
      // Equality takes in the delay of a pending outcome, so the row with "0.1" must come back
      // with exactly 250 ms.
      EXPECT_EQ(*result, *c.outcome) << c.status << " " << c.body;
    } else {
      ASSERT_FALSE(result) << c.status << " " << c.body;
      EXPECT_EQ(result.error().message, c.error) << c.status << " " << c.body;
    }
  }
}

// One group can stand for several signals, so the counts are added up instead of counting groups.
// The spool stays locked until the function returns, which keeps the groups steady during the
// loop.
std::uint64_t wake_failed_signals() {
  auto spool = signals::lock_spool();
  std::uint64_t count = 0;
  for (const auto& [key, signal] : spool->groups) {
    if (signal.code == coordinator::WAKE_FAILED_SIGNAL) {
      EXPECT_EQ(signal.severity, signals::Severity::warning);
      count += signal.count;
    }
  }
  return count;
}

// A wait of 0 ms asks for a pending notification without blocking. SetUp calls this once and drops
// the answer, so that a notification left by an earlier test is not taken for one sent by the wake
// under test.
bool stream_was_woken() {
  return device::PRESENCE_NOTIFY.wait_for(0ms, {}) == device::PresenceNotifier::Wake::notified;
}

// Tests call wake() where the wake may have to wait, because it hands in the fake clock. The
// "wake_cell" command gets no environment from the test, so it is used where the first answer
// already settles the result.
class CellWakeTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    (void)stream_was_woken();
    // Taken as a baseline because the spool may already hold wake failures; new_signals() reports
    // only the difference.
    signals_before_ = wake_failed_signals();
    start_ = std::chrono::steady_clock::now();
  }

  // Time passes only by the sleeps and by `request_cost` for every wake request answered.
  coordinator::WakeEnvironment environment() {
    coordinator::WakeEnvironment env;
    // The lambdas hold a pointer to the fixture, so an environment must not outlive the test that
    // made it.
    env.now = [this] {
      // Counted afresh at each reading of the clock, so a recorded request adds its cost at the
      // next reading. Discovery requests are not in the sum and take no time.
      const auto requests =
          coordinator_.count("POST", "/v1/cells/wake") + coordinator_.count("GET", "/v1/cells/wake/status");
      std::lock_guard lock(mu_);
      return start_ + slept_ + request_cost_ * static_cast<long>(requests);
    };
    env.sleep = [this](std::chrono::nanoseconds d, std::stop_token) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(std::chrono::duration_cast<milliseconds>(d));
      slept_ += d;
      // True means the wait ran its full length. StopDuringTheWaitEndsTheWake returns false here
      // to play a stop request.
      return true;
    };
    return env;
  }

  base::Result<std::string> wake() { return coordinator::wake_cell(handle(), environment()); }
  std::uint64_t new_signals() const { return wake_failed_signals() - signals_before_; }
  std::vector<milliseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

  // Guards the slept time and the list of sleeps; mutable so that the const sleeps() can lock it.
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::nanoseconds slept_{0};
  milliseconds request_cost_{0};
  std::vector<milliseconds> sleeps_;
  std::uint64_t signals_before_ = 0;
};

TEST_F(CellWakeTest, SignedOutSendsNothing) {
  EXPECT_EQ(error_of("wake_cell"), "not signed in");
  EXPECT_EQ(coordinator_.count("POST", "/v1/cells/wake"), 0u);
}

TEST_F(CellWakeTest, AwakeCellAnswersReadyAndTouchesNothing) {
  sign_in();
  // Quotes belong to the expected text, since the command's answer is a JSON string.
  EXPECT_EQ(json_text_of("wake_cell"), R"("ready")");
  EXPECT_EQ(json_text_of("wake_cell"), R"("ready")");

  auto posts = coordinator_.requests("POST", "/v1/cells/wake");
  ASSERT_EQ(posts.size(), 2u);
  // The pattern is a version 4 UUID after a fixed prefix: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  const std::regex key(R"(chat-wake:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  std::vector<std::string> keys;
  for (const auto& post : posts) {
    Json body = fakes::body_json(post);
    ASSERT_TRUE(body.is_object()) << post.body;
    EXPECT_EQ(body.size(), 2u);
    EXPECT_EQ(body["reason"], "interactive");
    keys.push_back(body["idempotency_key"]);
    EXPECT_TRUE(std::regex_match(keys.back(), key)) << keys.back();
    EXPECT_EQ(post.header("authorization"), "Bearer " + token_);
  }
  // Each wake needs a key of its own, or a coordinator that honours idempotency keys could treat
  // the second wake as a repeat of the first. This is why the command runs twice.
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/wake/status"), 0u);
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/discovery"), 0u);
  EXPECT_TRUE(fake_app().events_named("coord://cell-woke").empty());
  EXPECT_FALSE(stream_was_woken());
  EXPECT_EQ(new_signals(), 0u);
}

TEST_F(CellWakeTest, WokenCellIsRediscoveredThenTheStreamAndTheUiHear) {
  sign_in();
  // A route found just now would be reused for a minute without asking the coordinator.
  ASSERT_TRUE(coordinator::ensure_cell_session(handle(), coordinator_.base_url(), token_));
  ASSERT_EQ(coordinator_.count("GET", "/v1/cells/discovery"), 1u);
  // The second call leaves the count at 1, which proves that the route is being reused. A
  // discovery seen after the wake must therefore have been forced by it.
  ASSERT_TRUE(coordinator::ensure_cell_session(handle(), coordinator_.base_url(), token_));
  ASSERT_EQ(coordinator_.count("GET", "/v1/cells/discovery"), 1u);

  coordinator_.account().put_cell_to_sleep(0);
  EXPECT_EQ(wake(), "ready");
  EXPECT_EQ(sleeps(), std::vector<milliseconds>{1000ms});

  std::vector<std::string> order;
  for (const auto& r : coordinator_.requests()) order.push_back(r.method + " " + r.path);
  ASSERT_GE(order.size(), 3u);
  auto poll = std::find(order.begin(), order.end(), "GET /v1/cells/wake/status");
  ASSERT_NE(poll, order.end());
  EXPECT_EQ(std::count(order.begin(), order.end(), "GET /v1/cells/wake/status"), 1);
  // The search starts at the poll, not at the beginning, because the discovery made before the
  // wake would otherwise satisfy it.
  EXPECT_NE(std::find(poll, order.end(), "GET /v1/cells/discovery"), order.end())
      << "the route was not rediscovered after the wake";
  auto settings = account::load_coordinator_settings(root_.path() / "config");
  ASSERT_TRUE(settings && settings->cellRoute);
  EXPECT_GT(settings->cellRoute->refreshedAt, 0u);

  EXPECT_TRUE(stream_was_woken());
  auto woke = fake_app().events_named("coord://cell-woke");
  ASSERT_EQ(woke.size(), 1u);
  EXPECT_EQ(woke[0].payload, Json::object());
  EXPECT_EQ(new_signals(), 0u);
}

TEST_F(CellWakeTest, UnmanagedCellIsNeitherWaitedForNorRefreshed) {
  sign_in();
  // The answer says both unmanaged and waking; if the state were followed, there would be a sleep
  // and a poll.
  coordinator_.script("POST", "/v1/cells/wake", Answer::json(202, {{"managed", false}, {"state", "waking"}}));
  EXPECT_EQ(wake(), "unmanaged");
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/discovery"), 0u);
  EXPECT_TRUE(fake_app().events_named("coord://cell-woke").empty());
  EXPECT_EQ(new_signals(), 0u);
}

TEST_F(CellWakeTest, FailedPollAnswersFailedWithTheSignal) {
  sign_in();
  coordinator_.account().put_cell_to_sleep(5);
  coordinator_.script("GET", "/v1/cells/wake/status", Answer::reply(503, "<html>busy</html>"));
  EXPECT_EQ(wake(), "failed");
  // One poll only: a 503 ends the wake at once and is not tried again, although the cell was set
  // to need more polls.
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/wake/status"), 1u);
  EXPECT_EQ(new_signals(), 1u);
  EXPECT_TRUE(fake_app().events_named("coord://cell-woke").empty());
  EXPECT_FALSE(stream_was_woken());
}

TEST_F(CellWakeTest, QueuedToTheLimitTimesOutWithTheLastSleepCut) {
  sign_in();
  request_cost_ = 1200ms;
  const Answer queued = Answer::json(202, {{"state", "queued"}});
  coordinator_.script("POST", "/v1/cells/wake", queued);
  // A hundred scripted answers are more than the 19 polls need, so the limit ends the wait and not
  // the script.
  coordinator_.script("GET", "/v1/cells/wake/status", queued, 100);
  EXPECT_EQ(wake(), "timeout");

  // 1.2 s per answer and 2 s per sleep: after 18 polls 58.8 s have passed, so the last sleep
  // is what is left of the minute and the poll after it ends the wait at 61.2 s.
  std::vector<milliseconds> expected(18, 2000ms);
  expected.push_back(1200ms);
  EXPECT_EQ(sleeps(), expected);
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/wake/status"), 19u);
  EXPECT_EQ(new_signals(), 1u);
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/discovery"), 0u);
}

TEST_F(CellWakeTest, ErrorsAreAnswersWithoutSignalOrSessionEnd) {
  sign_in();
  struct Case {
    Answer answer;
    const char* error;
  };
  // The 401 row stands before others on purpose of the check: if it ended the session, the 404 row
  // would answer "not signed in" instead of its own message.
  const Case cases[] = {
      {Answer::json(200, {{"state", "Ready"}}), "Cell wake returned an unknown state"},
      {Answer::json(401, {{"detail", "Not authenticated"}}), "not signed in"},
      {Answer::json(404, {{"detail", "Not Found"}}), "HTTP 404 Not Found (Cell wake)"},
      {Answer::reply(200, "ready"), "Cell wake returned an invalid response"},
  };
  for (const auto& c : cases) {
    coordinator_.script("POST", "/v1/cells/wake", c.answer);
    EXPECT_EQ(error_of("wake_cell"), c.error) << c.answer.status << " " << c.answer.body;
  }
  // A poll's unknown state fails the same way.
  coordinator_.account().put_cell_to_sleep(3);
  coordinator_.script("GET", "/v1/cells/wake/status", Answer::json(200, {{"state", "asleep"}}));
  // Uses the fake clock, as the pending first answer makes the wake sleep before it polls.
  auto result = wake();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Cell wake returned an unknown state");

  EXPECT_EQ(new_signals(), 0u);
  EXPECT_EQ(stored_session(), token_);
  EXPECT_TRUE(fake_app().events_named("coord://session-ended").empty());
}

TEST_F(CellWakeTest, TransportFailureNamesTheWake) {
  sign_in();
  // Two resets are scripted so that a second attempt would fail as well. Clearing the scripts
  // afterwards removes one that was not used.
  coordinator_.script("POST", "/v1/cells/wake", Answer::reset(), 2);
  std::string error = error_of("wake_cell");
  coordinator_.clear_scripts();
  EXPECT_TRUE(error.starts_with("reach Cell wake: ")) << error;
}

TEST_F(CellWakeTest, StopDuringTheWaitEndsTheWake) {
  sign_in();
  coordinator_.account().put_cell_to_sleep(10);
  auto env = environment();
  env.sleep = [](std::chrono::nanoseconds, std::stop_token) { return false; };
  auto result = coordinator::wake_cell(handle(), env);
  ASSERT_FALSE(result);
  // The stop is noticed between the sleep and the poll, so no status request goes out, and the
  // result is an error and not a failed wake with its signal.
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/wake/status"), 0u);
  EXPECT_EQ(new_signals(), 0u);
}

}  // namespace
}  // namespace coordinator_account_test
