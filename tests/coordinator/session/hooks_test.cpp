// The installed service hooks: what each does, in which order, from any thread, and that a
// second installation changes nothing.
#include "coordinator/hooks.h"

#include <thread>
#include <vector>

#include "account/session/support.h"
#include "account/session_store.h"
#include "coordinator/coord_stream.h"
#include "coordinator/readers.h"
#include "coordinator/service_hooks.h"
#include "coordinator/urls.h"

namespace session_test {
namespace {

const std::string BASE(account::DEFAULT_COORDINATOR_BASE);
const std::string STEP_UP_BODY = R"({"detail":{"code":"step_up_required"}})";

using Hooks = HookedTest;

TEST_F(Hooks, AnExpiredTokenEndsTheSessionBeforeItIsRevoked) {
  const std::string token = fresh_token("expired");
  account_.put_session(BASE, token);

  EXPECT_EQ(coordinator::mark_token_expired(token), "Your sign-in expired. Sign in again.");

  // The hook still found the token stored, so it ended the session.
  EXPECT_EQ(payloads(hook_app(), "coord://session-ended"),
            std::vector{ended("expired", "Your sign-in expired. Sign in again.")});
  EXPECT_EQ(account_.session(BASE), std::nullopt);
  // And the token stays revoked: stored again, it is still not the session.
  account_.put_session(BASE, token);
  EXPECT_EQ(account::load_session(*account_.vault, BASE), std::nullopt);
  EXPECT_EQ(account::current_session(account_.store()).error().message, "not signed in");
}

TEST_F(Hooks, ARejectedTokenThatIsNoLongerStoredEndsNothing) {
  const std::string stored = fresh_token("new");
  account_.put_session(BASE, stored);
  coordinator::mark_token_expired(fresh_token("old"));
  EXPECT_TRUE(hook_app().events().empty());
  EXPECT_EQ(account::load_session(*account_.vault, BASE), stored);
}

TEST_F(Hooks, AppNeedsUpdateTellsEveryWindow) {
  ASSERT_TRUE(coordinator::service_hooks().app_needs_update.call());
  auto events = hook_app().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "coord://app-needs-update");
  EXPECT_EQ(events[0].target, std::nullopt);
  EXPECT_TRUE(events[0].payload.is_null());
}

TEST_F(Hooks, ASecondInstallationIsIgnored) {
  shell::FakeApp other_app;
  state::AppState other_state;
  coordinator::install_service_hooks({&other_app, &other_state, account_.store()});

  coordinator::service_hooks().app_needs_update.call();
  account_.put_session(BASE, fresh_token("twice"));
  coordinator::step_up_error(403, STEP_UP_BODY);

  EXPECT_TRUE(other_app.events().empty());
  EXPECT_EQ(payloads(hook_app(), "coord://app-needs-update").size(), 1u);
  EXPECT_EQ(payloads(hook_app(), "coord://session-ended").size(), 1u);
}

TEST_F(Hooks, StepUpFromManyThreadsAtOnce) {
  constexpr int THREADS = 8;
  account_.put_session(BASE, fresh_token("threads"));
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([] { EXPECT_TRUE(coordinator::step_up_error(403, STEP_UP_BODY)); });
  }
  for (auto& t : threads) t.join();
  // Nothing merges repeated demands: every one ends the session again.
  EXPECT_EQ(payloads(hook_app(), "coord://session-ended").size(), static_cast<std::size_t>(THREADS));
  EXPECT_EQ(account_.session(BASE), std::nullopt);
  EXPECT_TRUE(account::FRESH_SIGN_IN_REQUIRED);
}

// Ending the session from inside the stream task (a reader there meets a step-up) stops that task.
TEST_F(Hooks, AStepUpInsideTheStreamTaskStopsIt) {
  account_.put_session(BASE, fresh_token("inside"));
  std::atomic<bool> stopped{false};
  auto spawn = [&](const account::AppHandle&, std::string, fs::path) {
    return rt::TaskPool::global().spawn([&stopped](std::stop_token stop) {
      coordinator::step_up_error(403, STEP_UP_BODY);
      rt::sleep_for(std::chrono::seconds(30), stop);
      stopped = stop.stop_requested();
    });
  };
  ASSERT_TRUE(coordinator::start_coord_stream(hook_handle(), spawn));
  ASSERT_TRUE(hook_app().wait_for_events("coord://session-ended", 1, std::chrono::seconds(10)));
  // Had the task run before its handle was stored, the start aborts it itself.
  for (int i = 0; i < 1000 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(hook_state().coord_stream_running());
  EXPECT_FALSE(hook_state().has_coord_stream());
}

}  // namespace
}  // namespace session_test
