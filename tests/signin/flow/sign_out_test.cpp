// Sign-out and forget against the fake coordinator and cell: the order in which the service is told
// and the machine forgets, what a silent coordinator or a refusing vault leaves, and what stops.
#include "signin/sign_out.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "account/account_file.h"
#include "account/session_store.h"
#include "fakes/fake_cell.h"
#include "ipc/harness.h"
#include "signin/commands.h"
#include "signin/deep_link.h"
#include "signin/establish.h"
#include "signin/flow/flow.h"
#include "signin/pkce.h"
#include "signin/status.h"
#include "voice/recording_state.h"

namespace signin_flow {
namespace {

using namespace std::chrono_literals;
using fakes::Answer;
using fakes::Recorded;

// The one event a stopped stream sends to the UI.
const nlohmann::json DISCONNECTED = {{"type", "coord.disconnected"}};

// Puts a complete account on the machine through the real sign-in code, so that each test can
// check what a sign-out removes and what it tells the two fakes.
class SignOut : public Flow {
 protected:
  // Signed in through the code exchange, with the cell route of `kind` discovered and cached.
  void sign_in(account::RouteKind kind = account::RouteKind::Direct) {
    // The route must be in place before establish_session runs, because the sign-in itself looks
    // it up and caches it.
    coord_.set_routes({cell_.cell_route(kind)});
    if (kind == account::RouteKind::Relay) coord_.set_relay_cell(&cell_);
    const std::string redirect = "http://127.0.0.1:5000/cb";
    auto pair = signin::pkce_pair().value();
    signin::SignInAttempt attempt{
        coord_.base_url(), issue_code(pair.verifier, redirect), pair.verifier, redirect, false, nullptr};
    auto status = signin::establish_session(handle(), attempt);
    // A failed ASSERT leaves this helper but not the test that called it, so the failures that
    // follow in the test may be mere consequences.
    ASSERT_TRUE(status) << status.error().message;
    ASSERT_TRUE(status->cell) << "the cell route was set up";
    // Kept for later, because the stored copy is gone by the time a test compares it with the
    // header of the logout.
    token_ = stored_session(coord_.base_url()).value();
    // A fresh cell session claims its name in the background; counts of requests taken after
    // this must not catch it landing late.
    if (kind == account::RouteKind::Direct) {
      ASSERT_TRUE(cell_.wait_for("PUT", "/v1/cell/sessions/current/name", 1, 10s)) << "the name claim";
    }
    test_files::write_file(config() / "roster.json", "{}");
    // Begins a second sign-in that is never finished, which leaves a pending PKCE entry for the
    // sign-out to remove.
    auto pkce = signin::begin_app_sign_in(store(), coord_.base_url(), "google", 1);
    ASSERT_TRUE(pkce) << pkce.error().message;
    signin::PROFILE_REFRESH_STARTED = true;
  }

  bool has_entry(const std::string& name) const {
    return credentials_->peek("com.vantor.test", name).has_value();
  }
  // The entry name is built from the cached cell route in the settings file. Call this before
  // signing out, since the file is gone afterwards.
  std::string cell_entry() const {
    auto settings = account::load_coordinator_settings(config());
    const auto& assignment = settings.value().cellRoute.value().discovery.assignment;
    return account::cell_session_entry(coord_.base_url(), assignment.cell_id, assignment.generation);
  }

  // Each item here was put in place by sign_in or could have been left running, apart from the
  // cell entry, whose name the tests must fetch beforehand.
  void expect_signed_out() {
    const std::string base = coord_.base_url();
    EXPECT_FALSE(has_entry("coordinator-session:" + base));
    EXPECT_FALSE(has_entry("coordinator-pkce:" + base));
    EXPECT_FALSE(fs::exists(config() / account::COORDINATOR_FILE));
    EXPECT_FALSE(fs::exists(config() / "roster.json"));
    EXPECT_FALSE(signin::PROFILE_REFRESH_STARTED);
    EXPECT_FALSE(state_.coord_stream_running());
  }

  // Keeps a logout that gets no answer short.
  signin::SignOutEnvironment quick_logout() {
    signin::SignOutEnvironment env;
    env.logout_timeout = 300ms;
    return env;
  }

  fakes::FakeCell cell_;
  std::string token_;
};

TEST_F(SignOut, TellsTheCellThenTheCoordinatorThenForgets) {
  sign_in();
  const std::string cell_name = cell_entry();
  ASSERT_TRUE(has_entry(cell_name));
  const std::string cell_token = cell_.issued().at(0);

  // What the logout finds on this machine while it is being answered.
  bool token_stored_at_logout = false;
  bool file_present_at_logout = false;
  // The handler runs while sign_out is still waiting for the answer, so it sees the state of the
  // machine at that moment. It writes to locals of the test, which are read after sign_out has
  // returned.
  coord_.route("POST", "/auth/logout", [&](const Recorded&) {
    token_stored_at_logout = has_entry("coordinator-session:" + coord_.base_url());
    file_present_at_logout = fs::exists(config() / account::COORDINATOR_FILE);
    return Answer::reply(204);
  });

  auto done = signin::sign_out(handle(), true, quick_logout());
  ASSERT_TRUE(done) << done.error().message;

  auto revoke = cell_.requests("DELETE", "/v1/cell/sessions/current");
  ASSERT_EQ(revoke.size(), 1u);
  // Each service gets its own token: the cell the one it issued, the coordinator the session from
  // the exchange.
  EXPECT_EQ(revoke[0].header("authorization"), "Bearer " + cell_token);
  auto logout = coord_.requests("POST", "/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].header("authorization"), "Bearer " + token_);
  // The length is sent although there is no body.
  EXPECT_EQ(logout[0].header("content-length"), "0");
  EXPECT_EQ(logout[0].body, "");
  // Equal times are allowed, because two quick requests may fall on the same clock tick.
  EXPECT_LE(revoke[0].at, logout[0].at);
  // Token and account file were both still there during the logout, so the machine forgets only
  // after the service has been told.
  EXPECT_TRUE(token_stored_at_logout);
  EXPECT_TRUE(file_present_at_logout);

  expect_signed_out();
  EXPECT_FALSE(has_entry(cell_name));
  // Sign-out tells the UI through its answer, not through a session-ended event.
  EXPECT_TRUE(app_.events_named("coord://session-ended").empty());
  EXPECT_EQ(signin::coordinator_status(handle()).value().signedIn, false);

  // Nothing is left to tell: a second sign-out sends nothing and succeeds.
  const std::size_t before = coord_.requests().size() + cell_.requests().size();
  EXPECT_TRUE(signin::sign_out(handle(), true, quick_logout()));
  EXPECT_EQ(coord_.requests().size() + cell_.requests().size(), before);
}

TEST_F(SignOut, ARelayRouteGetsNoDelete) {
  sign_in(account::RouteKind::Relay);
  auto done = signin::sign_out(handle(), true, quick_logout());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(cell_.count("DELETE", "/v1/cell/sessions/current"), 0u);
  // A relayed request would pass through the coordinator, so looking at the cell alone would not
  // be enough.
  for (const auto& r : coord_.requests())
    EXPECT_EQ(r.path.find("/sessions/current"), std::string::npos) << r.path;
  EXPECT_EQ(coord_.count("POST", "/auth/logout"), 1u);
  expect_signed_out();
}

TEST_F(SignOut, ForgetSendsNothing) {
  sign_in();
  const std::string cell_name = cell_entry();
  // These counts hold still because sign_in has waited for the name claim, which is sent in the
  // background.
  const std::size_t coord_before = coord_.requests().size();
  const std::size_t cell_before = cell_.requests().size();
  // The second argument decides whether the services are told. With false the machine forgets in
  // the same way but sends nothing.
  auto done = signin::sign_out(handle(), false);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(coord_.requests().size(), coord_before);
  EXPECT_EQ(cell_.requests().size(), cell_before);
  expect_signed_out();
  EXPECT_FALSE(has_entry(cell_name));
}

TEST_F(SignOut, AHangingLogoutStillForgetsWithinTheBound) {
  sign_in();
  // The request is accepted and never answered, so the logout can end only through its time-out.
  coord_.script("POST", "/auth/logout", Answer::hang());
  auto started = std::chrono::steady_clock::now();
  auto done = signin::sign_out(handle(), true, quick_logout());
  auto took = std::chrono::steady_clock::now() - started;
  // Comes before the assertions, so that the fake's held request is let go even if one of them
  // ends the test.
  coord_.server().release_hangs();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(coord_.count("POST", "/auth/logout"), 1u);
  // Far above the 300 ms time-out, to leave room for a slow machine, yet enough to catch a wait
  // without a bound.
  EXPECT_LT(took, 20s);
  expect_signed_out();
}

TEST_F(SignOut, ARefusedSessionDeleteKeepsTheAccountFiles) {
  sign_in();
  const std::string entry = "coordinator-session:" + coord_.base_url();
  // The two flags are combined: the entry refuses its deletion, and reading it fails as well.
  credentials_->set_faults(
      entry, platform::MemoryCredentialStore::REFUSE_DELETE | platform::MemoryCredentialStore::FAIL_GET);
  auto done = signin::sign_out(handle(), false);
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().message.empty());
  // The account files come after the session entry. If that entry cannot be deleted they stay, so
  // the machine still knows which account the remaining session belongs to and the sign-out can be
  // tried again.
  EXPECT_TRUE(fs::exists(config() / account::COORDINATOR_FILE));
  EXPECT_TRUE(fs::exists(config() / "roster.json"));
  // The steps before the session entry ran.
  EXPECT_FALSE(has_entry("coordinator-pkce:" + coord_.base_url()));
  EXPECT_FALSE(signin::PROFILE_REFRESH_STARTED);
}

TEST_F(SignOut, StopsWhatRunsForTheAccount) {
  // Stands in for the work of a live stream and ends on a stop request alone.
  auto never_ending = [] {
    return rt::TaskPool::global().spawn([](std::stop_token stop) {
      while (!stop.stop_requested()) rt::sleep_for(1h, stop);
    });
  };
  auto started =
      state_.start_coord_stream([]() -> base::Result<int> { return 0; }, [&](int) { return never_ending(); });
  ASSERT_TRUE(started);
  auto first = state_.voice_requests().register_request("speak-1").value();
  auto second = state_.voice_requests().register_request("speak-2").value();
  // The test asks just whether the agent is listed, so an empty connection will do.
  state_.insert_agent_connection("agent-1", nullptr);
  // Shared with the task, which may still be running when the test body is left.
  auto recording_stopped = std::make_shared<std::atomic<bool>>(false);
  voice::recording_task_registry().insert(
      "rs_1", rt::TaskPool::global().spawn([recording_stopped](std::stop_token stop) {
        while (!stop.stop_requested()) rt::sleep_for(1h, stop);
        *recording_stopped = true;
      }));
  voice::recording_account_cache().insert("key", "scope");

  ASSERT_TRUE(signin::sign_out(handle(), false));
  EXPECT_EQ(app_.events_named("coord://stream").size(), 1u);
  EXPECT_EQ(app_.events_named("coord://stream").at(0).payload, DISCONNECTED);
  EXPECT_FALSE(state_.has_coord_stream());
  EXPECT_FALSE(state_.coord_stream_running());
  // Leaving the registry is not enough: the token of each request must also be stopped, or its
  // work would carry on.
  EXPECT_TRUE(first.token().stop_requested());
  EXPECT_TRUE(second.token().stop_requested());
  EXPECT_EQ(state_.voice_requests().size(), 0u);
  EXPECT_FALSE(state_.is_agent_connected("agent-1"));
  EXPECT_EQ(voice::recording_task_registry().size(), 0u);
  EXPECT_EQ(voice::recording_account_cache().size(), 0u);
  // An emptied registry does not show that the task has ended, so the flag is polled, 1000 times
  // 10 ms or about 10 seconds at most.
  for (int i = 0; i < 1000 && !*recording_stopped; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*recording_stopped);

  // Without a running stream no disconnect is told.
  ASSERT_TRUE(signin::sign_out(handle(), true, quick_logout()));
  // The count covers both sign-outs, so it is still the one event from the first.
  EXPECT_EQ(app_.events_named("coord://stream").size(), 1u);
  EXPECT_TRUE(app_.events_named("coord://session-ended").empty());
}

TEST_F(SignOut, BothAskTheRecorderToClearFirst) {
  for (bool remote : {false, true}) {
    // Each round needs a new account, because the sign-out of the round before has removed the
    // last one.
    sign_in();
    const std::string entry = "coordinator-session:" + coord_.base_url();
    std::vector<std::pair<nlohmann::json, bool>> handed;  // the object, and the session still stored
    // The watcher notes at the moment of the call whether the session is still stored; afterwards
    // that order could no longer be seen.
    voice::watch_native_recorder(
        [&](const nlohmann::json& object) { handed.emplace_back(object, has_entry(entry)); });
    auto done = signin::sign_out(handle(), remote, quick_logout());
    // Removed before the first assertion, because the watcher refers to locals that are gone once
    // the test returns early.
    voice::watch_native_recorder(nullptr);
    ASSERT_TRUE(done) << done.error().message;
    // A single clear is expected, with or without telling the services.
    ASSERT_EQ(handed.size(), 1u) << remote;
    EXPECT_EQ(handed[0].first, (nlohmann::json{{"operation", "clear"}})) << remote;
    EXPECT_TRUE(handed[0].second) << "the reset comes before the session goes, remote " << remote;
    expect_signed_out();
  }
}

TEST_F(SignOut, CommandsThroughTheDispatcher) {
  ipc::Registry registry;
  signin::register_commands(registry);
  ASSERT_TRUE(registry.freeze());
  ipc_test::Shell shell;
  ASSERT_TRUE(shell.states.manage<state::AppState>());
  // Flattens the reply to text that starts with json or error, so one comparison covers both the
  // kind of answer and its content.
  auto answer = [&](const std::string& command, nlohmann::json args) {
    auto a = shell.invoke(registry, command, std::move(args));
    return a ? ipc_test::describe(*a) : "none";
  };
  // Saves the account but no session. The login URL can take its base from here, while the
  // sign-out at the end has no token to revoke.
  ASSERT_TRUE(account::save_coordinator_settings(config(), {coord_.base_url(), "user@example.test"}));

  std::string url = answer("mobile_login_url", {{"provider", "google"}});
  EXPECT_TRUE(url.starts_with("json \"" + coord_.base_url() +
                              "/auth/google/login?redirect=ombrelclient%3A%2F%2Fauth"))
      << url;
  // A null code and a missing one are refused alike, with the message of the callback and not one
  // about bad arguments.
  EXPECT_EQ(answer("coordinator_complete_sign_in", {{"code", nullptr}}),
            R"(error "invalid sign-in callback")");
  EXPECT_EQ(answer("coordinator_complete_sign_in", nlohmann::json::object()),
            R"(error "invalid sign-in callback")");
  EXPECT_EQ(answer("coordinator_forget_session", nlohmann::json::object()), "json null");
  // Forgetting also clears the verifier of a sign-in that was started and not completed.
  EXPECT_FALSE(has_entry("coordinator-pkce:" + coord_.base_url()));
  EXPECT_EQ(answer("coordinator_sign_out", nlohmann::json::object()), "json null");
  EXPECT_EQ(coord_.count("POST", "/auth/logout"), 0u) << "no session was stored";
}

}  // namespace
}  // namespace signin_flow
