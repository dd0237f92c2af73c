// How a session ends, the start of the coordinator stream, and the console origin.
#include <barrier>
#include <thread>

#include "account/session/support.h"
#include "account/session_store.h"
#include "coordinator/coord_stream.h"
#include "coordinator/readers.h"
#include "coordinator/urls.h"
#include "ipc/harness.h"
#include "signin/commands.h"

namespace session_test {
namespace {

using account::CoordinatorSettings;
using namespace std::chrono_literals;

// Owned strings, so that the entry names below can be built from them with +.
const std::string DEFAULT_BASE(account::DEFAULT_COORDINATOR_BASE);
const std::string STEP_UP_MESSAGE(coordinator::STEP_UP_MESSAGE);
// The whole payload is compared, so an extra member in the disconnect event would fail a test too.
const nlohmann::json DISCONNECTED = {{"type", "coord.disconnected"}};

// Stream tasks that wait for their stop like the stand-in does, counted so a test can see that
// none outlived its session.
struct StreamTasks {
  // Counts spawner calls and never goes down, while running falls again as each task leaves its
  // loop. Both are atomic because pool threads and the eight callers of the concurrency test touch
  // them.
  std::atomic<int> spawned{0};
  std::atomic<int> running{0};

  // The spawner and its tasks keep a pointer to this object, so it has to outlive them.
  // after_spawn runs when the task exists but its handle has not been returned, which lets a test
  // act in the gap before the caller can store that handle.
  coordinator::StreamSpawner spawner(std::function<void()> after_spawn = nullptr) {
    return [this, after_spawn](const account::AppHandle&, std::string, fs::path) {
      ++spawned;
      // Raised before the spawn and not inside the task, so none_running() cannot read zero while
      // a task is still queued.
      ++running;
      // The task sleeps an hour at a time, so only a stop that cuts the sleep short lets it finish
      // within the bound of none_running().
      auto handle = rt::TaskPool::global().spawn([this](std::stop_token stop) {
        while (!stop.stop_requested()) rt::sleep_for(std::chrono::hours(1), stop);
        --running;
      });
      if (after_spawn) after_spawn();
      return handle;
    };
  }
  // Polls every 2 ms, since the task ends on a pool thread some time after its stop was requested.
  // The count is read once more at the end, so a task that finishes right at the deadline still
  // passes.
  bool none_running(std::chrono::milliseconds bound = 10s) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (running > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    return running == 0;
  }
};

// Each test gets its own account, shell and state. The process-wide account and the step-up flag
// outlive a test, so SetUp sets both again.
class SessionEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    account_.install();
    account::FRESH_SIGN_IN_REQUIRED = false;
  }
  // Holds pointers into the fixture, so a handle must not be used after the test that made it.
  account::AppHandle handle() { return {&app_, &state_, account_.store()}; }
  // Names in the order of sending; comparing the full list also proves that no other event was
  // sent.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : app_.events()) names.push_back(e.event);
    return names;
  }

  Account account_;
  shell::FakeApp app_;
  state::AppState state_;
};

TEST_F(SessionEnd, WithoutAStreamSendsOnlyTheNotice) {
  coordinator::end_session(handle(), "expired", "Your sign-in expired. Sign in again.");
  EXPECT_EQ(event_names(), std::vector<std::string>{"coord://session-ended"});
  EXPECT_EQ(payloads(app_, "coord://session-ended"),
            std::vector{ended("expired", "Your sign-in expired. Sign in again.")});
  EXPECT_FALSE(state_.coord_stream_running());
}

TEST_F(SessionEnd, StopsARunningStreamAndDropsTheCellSession) {
  StreamTasks tasks;
  account_.put_session(DEFAULT_BASE, fresh_token("end"));
  // The cached route names cell-1 at generation 4, so the entry to be dropped ends in
  // ":cell-1:g4". The g3 entry differs only in its generation and has to survive.
  CoordinatorSettings settings{DEFAULT_BASE, "e@x"};
  settings.cellRoute = account::CachedCellRoute{};
  settings.cellRoute->discovery.assignment.cell_id = "cell-1";
  settings.cellRoute->discovery.assignment.generation = 4;
  account_.put_settings(settings);
  const std::string cell_entry = "cell-session:" + DEFAULT_BASE + ":cell-1:g4";
  const std::string other_generation = "cell-session:" + DEFAULT_BASE + ":cell-1:g3";
  account_.credentials->put(SERVICE, cell_entry, R"({"bearer_token":"vcel_1"})");
  account_.credentials->put(SERVICE, other_generation, R"({"bearer_token":"vcel_0"})");

  ASSERT_TRUE(coordinator::start_coord_stream(handle(), tasks.spawner()));
  ASSERT_TRUE(state_.has_coord_stream());
  coordinator::end_session(handle(), "step_up", STEP_UP_MESSAGE);

  // The order matters here: the disconnect is sent before the notice that the session ended.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"coord://stream", "coord://session-ended"}));
  EXPECT_EQ(payloads(app_, "coord://stream"), std::vector{DISCONNECTED});
  // Waits for the task itself to finish; the state's flag and handle say only that the state let
  // go of it.
  EXPECT_TRUE(tasks.none_running());
  EXPECT_FALSE(state_.coord_stream_running());
  EXPECT_FALSE(state_.has_coord_stream());
  EXPECT_EQ(account_.entry(cell_entry), std::nullopt);
  EXPECT_TRUE(account_.entry(other_generation)) << "only the cached route's generation";
  EXPECT_TRUE(account_.session(DEFAULT_BASE)) << "the stored coordinator session is the callers' to delete";
}

// The caller passes the token that was refused, and the session ends only if that token is still
// the stored one.
TEST_F(SessionEnd, AnExpiredSessionOnlyWhileTheTokenIsStored) {
  const std::string stored = fresh_token("stored");
  account_.put_session(DEFAULT_BASE, stored);

  // The counter in fresh_token makes this differ from the stored token, as when a late answer
  // about an old token arrives after a new sign-in. That must not end the newer session.
  coordinator::end_expired_session(handle(), fresh_token("stale"));
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(account_.session(DEFAULT_BASE));

  coordinator::end_expired_session(handle(), stored);
  EXPECT_EQ(payloads(app_, "coord://session-ended"),
            std::vector{ended("expired", "Your sign-in expired. Sign in again.")});
  EXPECT_EQ(account_.session(DEFAULT_BASE), std::nullopt);

  // Without a base nothing happens at all.
  app_.clear();
  // The store holds an error in place of the configuration folder, so no base can be read,
  // although the vault is there.
  account::AppHandle no_dir{&app_, &state_,
                            account::AccountStore{base::fail("config dir: none"), account_.vault}};
  coordinator::end_expired_session(no_dir, stored);
  EXPECT_TRUE(app_.events().empty());
}

// Unlike an expired session, a step-up is announced even when no base is known. The flag goes up
// only as part of forgetting a stored session's base, so it stays down in the second half.
TEST_F(SessionEnd, StepUpForgetsTheSessionAndEndsItEvenWithoutABase) {
  account_.put_session(DEFAULT_BASE, fresh_token("step"));
  coordinator::require_step_up(handle());
  EXPECT_TRUE(account::FRESH_SIGN_IN_REQUIRED);
  EXPECT_EQ(account_.session(DEFAULT_BASE), std::nullopt);
  EXPECT_EQ(payloads(app_, "coord://session-ended"), std::vector{ended("step_up", STEP_UP_MESSAGE)});

  app_.clear();
  // Lowered by hand because the first call raised it; otherwise the last check could not tell what
  // the second call did.
  account::FRESH_SIGN_IN_REQUIRED = false;
  coordinator::require_step_up(
      {&app_, &state_, account::AccountStore{base::fail("config dir: none"), nullptr}});
  EXPECT_EQ(payloads(app_, "coord://session-ended"), std::vector{ended("step_up", STEP_UP_MESSAGE)});
  EXPECT_FALSE(account::FRESH_SIGN_IN_REQUIRED) << "no base, so nothing was forgotten";
}

// Returns the message to show and not a result, and raises the flag even though the vault has no
// entry to delete.
TEST_F(SessionEnd, ForgetForStepUpWithoutAnEntry) {
  EXPECT_EQ(account::forget_session_for_step_up(*account_.vault, DEFAULT_BASE),
            "session.step_up: Vantor needs you to confirm it's you. Sign in again, then try once more.");
  EXPECT_TRUE(account::FRESH_SIGN_IN_REQUIRED);
}

TEST_F(SessionEnd, TheStoredSessionRecord) {
  const std::string token = fresh_token("record");
  account_.put_session(DEFAULT_BASE, token);
  // Compares the raw text, so the record must hold the token and nothing else.
  EXPECT_EQ(account_.session(DEFAULT_BASE), R"({"bearer_token":")" + token + R"("})");

  // Only bearer_token counts; a vault that fails reads as no session.
  account_.credentials->put(SERVICE, "coordinator-session:" + DEFAULT_BASE,
                            R"({"client_id":"c","issued_at":5})");
  EXPECT_EQ(account::load_session(*account_.vault, DEFAULT_BASE), std::nullopt);
  // A good record is put back first, so that only the failing read can explain the missing session
  // below.
  account_.put_session(DEFAULT_BASE, token);
  account_.credentials->set_faults("coordinator-session:" + DEFAULT_BASE,
                                   platform::MemoryCredentialStore::FAIL_GET);
  EXPECT_EQ(account::load_session(*account_.vault, DEFAULT_BASE), std::nullopt);
}

// ---- start_coord_stream ----------------------------------------------------------------------

TEST_F(SessionEnd, StartNeedsASessionAndClearsTheFlagOnFailure) {
  StreamTasks tasks;
  EXPECT_EQ(coordinator::start_coord_stream(handle(), tasks.spawner()).error().message, "not signed in");
  // A flag left up after a refused start would make the next start believe that a stream is
  // running and do nothing.
  EXPECT_FALSE(state_.coord_stream_running());

  account::AppHandle no_dir{&app_, &state_,
                            account::AccountStore{base::fail("config dir: none"), account_.vault}};
  EXPECT_EQ(coordinator::start_coord_stream(no_dir, tasks.spawner()).error().message, "config dir: none");
  EXPECT_FALSE(state_.coord_stream_running());
  // Both refusals came before the spawner was called, so no task has to be cleaned up.
  EXPECT_EQ(tasks.spawned, 0);

  account_.put_session(DEFAULT_BASE, fresh_token("start"));
  EXPECT_TRUE(coordinator::start_coord_stream(handle(), tasks.spawner()));
  EXPECT_TRUE(state_.coord_stream_running());
  EXPECT_TRUE(state_.has_coord_stream());
  // A start while one runs leaves it alone.
  EXPECT_TRUE(coordinator::start_coord_stream(handle(), tasks.spawner()));
  EXPECT_EQ(tasks.spawned, 1);

  // After the session ends, the next start has a new task.
  coordinator::end_session(handle(), "expired", "Your sign-in expired. Sign in again.");
  EXPECT_TRUE(tasks.none_running());
  EXPECT_TRUE(coordinator::start_coord_stream(handle(), tasks.spawner()));
  EXPECT_EQ(tasks.spawned, 2);
  coordinator::end_session(handle(), "expired", "Your sign-in expired. Sign in again.");
  // The tasks count down in a local object, so the test waits for them before that object goes
  // away.
  EXPECT_TRUE(tasks.none_running());
}

TEST_F(SessionEnd, ConcurrentStartsMakeOneTask) {
  constexpr int CALLERS = 8;
  StreamTasks tasks;
  account_.put_session(DEFAULT_BASE, fresh_token("race"));
  auto spawner = tasks.spawner();
  // Holds each thread until all eight have arrived, so that their starts overlap.
  std::barrier gate(CALLERS);
  std::atomic<int> answered_null{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < CALLERS; ++i) {
    callers.emplace_back([&] {
      gate.arrive_and_wait();
      if (coordinator::start_coord_stream(handle(), spawner)) ++answered_null;
    });
  }
  for (auto& t : callers) t.join();
  // The callers that lose the race are answered with success as well, just like a start while a
  // stream runs.
  EXPECT_EQ(answered_null, CALLERS);
  EXPECT_EQ(tasks.spawned, 1);
  coordinator::end_session(handle(), "expired", "Your sign-in expired. Sign in again.");
  EXPECT_TRUE(tasks.none_running());
}

TEST_F(SessionEnd, ASessionEndBetweenSpawnAndStoreLeavesNoTask) {
  StreamTasks tasks;
  account_.put_session(DEFAULT_BASE, fresh_token("between"));
  // Ends the session from inside the spawner, when the task is running but start_coord_stream has
  // no handle yet.
  auto spawner = tasks.spawner([this] { coordinator::end_session(handle(), "step_up", STEP_UP_MESSAGE); });
  EXPECT_TRUE(coordinator::start_coord_stream(handle(), spawner));
  EXPECT_EQ(tasks.spawned, 1);
  // The end could not stop a task whose handle was not stored, so the start has to do it on
  // getting the handle. Otherwise the task would sleep on and this wait would run out after ten
  // seconds.
  EXPECT_TRUE(tasks.none_running());
  EXPECT_FALSE(state_.has_coord_stream());
  EXPECT_FALSE(state_.coord_stream_running());
  // The end found no handle yet, so it told the UI of no disconnect.
  EXPECT_EQ(event_names(), std::vector<std::string>{"coord://session-ended"});
}

// ---- through the dispatcher ------------------------------------------------------------------

class Commands : public SessionEnd {
 protected:
  void SetUp() override {
    // Installs the account first, since the commands invoked later work on the process-wide one.
    SessionEnd::SetUp();
    signin::register_commands(registry_);
    ASSERT_TRUE(registry_.freeze());
    ASSERT_TRUE(shell_.states.manage<state::AppState>());
  }
  // Invokes with an empty argument object and renders the outcome as text, such as "json null" or
  // an error with its quoted message; "none" means that no answer came.
  std::string answer(const std::string& command) {
    auto a = shell_.invoke(registry_, command, nlohmann::json::object());
    return a ? ipc_test::describe(*a) : "none";
  }
  ipc::Registry registry_;
  ipc_test::Shell shell_;
};

TEST_F(Commands, StartCoordStream) {
  EXPECT_EQ(answer("start_coord_stream"), R"(error "not signed in")");
  account_.put_session(DEFAULT_BASE, fresh_token("command"));
  EXPECT_EQ(answer("start_coord_stream"), "json null");
  EXPECT_EQ(answer("start_coord_stream"), "json null");
  auto& state = shell_.states.get<state::AppState>();
  EXPECT_TRUE(state.has_coord_stream());
  // The command put its stream in the shell's own AppState and not in the fixture's state_, so the
  // end is given that state and that app.
  coordinator::end_session({&shell_.app, &state, std::nullopt}, "expired",
                           "Your sign-in expired. Sign in again.");
  EXPECT_EQ(payloads(shell_.app, "coord://stream"), std::vector{DISCONNECTED});
}

// A trailing slash is dropped, while a port and a path are kept. User info, a query or a fragment
// is refused, even the empty query in "/?", and so are schemes other than the http and https
// shown.
TEST_F(Commands, ConsoleBaseUrl) {
  struct Case {
    const char* stored;
    std::string expected;
  };
  const std::string unsafe = R"(error "coordinator base is not a safe console origin")";
  const std::vector<Case> cases = {
      {"https://c.example/", R"(json "https://c.example")"},
      {"http://127.0.0.1:8787", R"(json "http://127.0.0.1:8787")"},
      {"https://c.example:8443/console/base", R"(json "https://c.example:8443/console/base")"},
      {"https://user@c.example", unsafe},
      {"https://:secret@c.example", unsafe},
      {"https://c.example/?q=1", unsafe},
      {"https://c.example/?", unsafe},
      {"https://c.example/#top", unsafe},
      {"ftp://c.example", unsafe},
      {"file:///etc", unsafe},
      {"javascript:alert(1)", unsafe},
  };
  for (const auto& c : cases) {
    // Saved anew for each case without a restart, so the command has to read the settings at every
    // call.
    account_.put_settings({c.stored});
    EXPECT_EQ(answer("console_base_url"), c.expected) << c.stored;
  }
  account_.put_settings({"not a url"});
  auto parse = base::Url::parse("not a url");
  ASSERT_FALSE(parse);
  // The reason comes from the parser itself, so its wording may change without breaking this test;
  // dump() adds the quotes and escapes that answer() shows.
  EXPECT_EQ(answer("console_base_url"),
            "error " + nlohmann::json("invalid coordinator base: " + parse.error().message).dump());

  // Replaces the process-wide account with one that has no folder. It comes last because the
  // settings cannot be read after it; the next SetUp installs a working account.
  account::init_account_store(base::fail("config dir: no home folder"), nullptr);
  EXPECT_EQ(answer("console_base_url"), R"(error "config dir: no home folder")");
}

}  // namespace
}  // namespace session_test
