// The event stream end to end against the fake coordinator and cell: events reach the shell
// unchanged, connection ends and reconnects are told in order, a stop ends every wait.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "account/account_file.h"
#include "account/session_store.h"
#include "coordinator/client.h"
#include "coordinator/coord_sse.h"
#include "coordinator/coord_stream.h"
#include "fakes/fake_cell.h"
#include "fakes/fake_coordinator.h"
#include "platform/memory_credential_store.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"
#include "state/app_state.h"

namespace {

using fakes::ChunkStream;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Upper limit for waits that are expected to succeed; a passing run does not spend it.
constexpr auto LONG = 10s;
// The stream tells its own state on the same channel as the cell's events, so these two payloads
// count in `payloads()` and `wait_payloads()`.
const Json DISCONNECTED = {{"type", "coord.disconnected"}};
const Json RECONNECTED = {{"type", "coord.reconnected"}};

class Environment : public ::testing::Environment {
 public:
  void SetUp() override { coordinator::set_client_version("1.2.3-test"); }
};
// Registered during static initialisation, hence before the first test runs. GoogleTest takes
// ownership of the pointer, so it is not deleted here.
[[maybe_unused]] auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new Environment);

// The counter gives each fixture object its own token, `coord_stream_1`, `coord_stream_2` and so
// on, so state kept under one token cannot carry over to another test.
std::string fresh_token() {
  static std::atomic<int> n{0};
  return fmt::format("coord_stream_{}", ++n);
}

// Runs the real stream function against the fakes, with its retry wait and its reporting replaced
// by hooks. The hooks run on the stream's task while the test thread looks at what they wrote, so
// `mu_` guards `waits_` and `reports_` as long as a stream is running.
class CoordStream : public ::testing::Test {
 protected:
  CoordStream() {
    // Route, accepted token, settings and session must all be in place before `start()`: the
    // stream is handed just the app, the base and the directory, and finds its session through
    // them.
    coordinator_.set_routes({cell_.cell_route()});
    coordinator_.accept_token(token_);
    EXPECT_TRUE(account::save_coordinator_settings(
        config(), {base(), "user@example.test", std::nullopt, std::nullopt}));
    EXPECT_TRUE(account::save_session(*vault_, base(), token_));
    env_.route = {vault_, {}, 2000ms};
    env_.client = coordinator::shared_http_client();
    // Retry waits end at once unless a test holds them; each one is written down.
    env_.wait = [this](std::chrono::nanoseconds delay, std::stop_token stop) {
      std::unique_lock lock(mu_);
      // Noted before `hold_waits_` is looked at, so that `wait_waits()` also sees a wait that is
      // about to be held.
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay));
      cv_.notify_all();
      if (!hold_waits_) return device::PresenceNotifier::Wake::deadline;
      // The predicate stays false, so a notification cannot end this wait; the stop token does.
      cv_.wait(lock, stop, [] { return false; });
      return device::PresenceNotifier::Wake::stopped;
    };
    env_.record = [this](const coordinator::StreamReport& report) {
      std::lock_guard lock(mu_);
      reports_.push_back(report);
    };
  }
  ~CoordStream() override {
    // The task reaches the hooks through `this`, and `mu_`, `cv_` and `waits_` are declared after
    // `task_`, so they are destroyed before it. Without this stop a late wait could lock a mutex
    // that is gone.
    stop();
    cell_.server().release_hangs();
  }

  std::string base() const { return coordinator_.base_url(); }
  std::filesystem::path config() const { return root_.path() / "config"; }
  account::AppHandle app() { return {&shell_, &state_, account::AccountStore{config(), vault_}}; }

  void start() {
    task_ = rt::TaskPool::global().spawn([this](std::stop_token stop) {
      coordinator::run_coordinator_stream(app(), base(), config(), stop, env_);
    });
  }
  // Can be called twice, as when a test stops the stream itself and the destructor follows. The
  // handle is empty in tests that start the stream through `start_coord_stream`, and then there is
  // nothing to wait for.
  void stop() {
    task_.abort();
    if (task_) {
      EXPECT_TRUE(task_.wait_for(LONG));
    }
  }
  // Bodies are served in the order they were queued, one for each connection that gets through.
  std::shared_ptr<ChunkStream> queue() {
    auto body = std::make_shared<ChunkStream>();
    cell_.queue_stream(body);
    return body;
  }
  std::vector<Json> payloads() const {
    std::vector<Json> out;
    for (const auto& e : shell_.events_named("coord://stream")) out.push_back(e.payload);
    return out;
  }
  bool wait_payloads(std::size_t n) { return shell_.wait_for_events("coord://stream", n, LONG); }
  bool wait_waits(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, LONG, [&] { return waits_.size() >= n; });
  }
  std::size_t stream_requests() const { return cell_.count("GET", "/stream"); }

  // `vault_` is built from `root_.path()`, so the directory has to be declared first.
  test_files::TempDir root_;
  std::shared_ptr<const account::CredentialVault> vault_ = std::make_shared<const account::CredentialVault>(
      std::make_shared<platform::MemoryCredentialStore>(), "com.vantor.test", root_.path() / "vault");
  std::string token_ = fresh_token();
  fakes::FakeCell cell_;
  fakes::FakeCoordinator coordinator_;
  shell::FakeApp shell_;
  state::AppState state_;
  coordinator::CoordStreamEnvironment env_;
  rt::TaskHandle task_;

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::chrono::seconds> waits_;
  std::vector<coordinator::StreamReport> reports_;
  // Changed by the tests while no stream is running; the wait hook reads it on the stream's task.
  bool hold_waits_ = false;
};

TEST_F(CoordStream, EventsArriveUnchangedAndAReconnectIsToldBeforeTheNextEvent) {
  // Both bodies are queued before the start, so the reconnect finds its answer ready however soon
  // it comes.
  auto first = queue();
  auto second = queue();
  start();
  ASSERT_TRUE(first->wait_started(LONG));
  const auto request = cell_.requests("GET", "/stream").at(0);
  EXPECT_EQ(request.target, "/stream?features=desktop_jump_v1");
  EXPECT_EQ(request.header("authorization"), "Bearer " + cell_.issued().at(0));

  first->send("data: {\"type\":\"room.message\",\"n\":1}\n\n: keepalive-every 10\n");
  // The two data lines join to `[1,2]` and the last one is dropped. With the message before them
  // that makes two payloads; the keepalive comment makes none.
  first->send("data: [1,\ndata: 2]\n\ndata: not json\n\n");
  ASSERT_TRUE(wait_payloads(2));
  first->finish();
  ASSERT_TRUE(second->wait_started(LONG));
  second->send("data: 42\n\n");
  // Five are the two events, the disconnect, the reconnect and 42.
  ASSERT_TRUE(wait_payloads(5));

  EXPECT_EQ(payloads(),
            (std::vector<Json>{
                {{"type", "room.message"}, {"n", 1}}, Json{1, 2}, DISCONNECTED, RECONNECTED, Json(42)}));
  {
    std::lock_guard lock(mu_);
    // One wait of the starting length, and no report: a body that ends between events is not
    // counted as a failure.
    EXPECT_EQ(waits_, std::vector<std::chrono::seconds>{1s});
    EXPECT_TRUE(reports_.empty());
  }
  EXPECT_TRUE(device::DEVICE_ONLINE.load());
}

TEST_F(CoordStream, ThroughTheRelay) {
  coordinator_.set_routes({cell_.cell_route(account::RouteKind::Relay)});
  coordinator_.set_relay_cell(&cell_);
  // The fake relay hands on whole answers, so the body is complete before it is asked for.
  auto body = queue();
  body->send("data: {\"via\":\"relay\"}\n\n");
  body->finish();
  // Holding the retry wait keeps the stream from connecting again, so the payloads stay at the two
  // compared below.
  hold_waits_ = true;
  start();
  ASSERT_TRUE(wait_payloads(2));
  EXPECT_EQ(payloads(), (std::vector<Json>{{{"via", "relay"}}, DISCONNECTED}));
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/proxy/stream"), 1u);
  // On the relay path the request that reaches the cell carries no authorization header, unlike
  // the direct one.
  EXPECT_EQ(cell_.requests("GET", "/stream").at(0).header("authorization"), std::nullopt);
}

TEST_F(CoordStream, AnOverLongLineEndsTheConnectionAndItReconnects) {
  auto first = queue();
  auto second = queue();
  start();
  ASSERT_TRUE(first->wait_started(LONG));
  first->send("data: 1\n\n");
  // Neither half passes the bound by itself; together they do, and no line end is sent. The
  // refusal therefore rests on what the decoder holds across chunks.
  first->send(std::string(coordinator::COORD_SSE_MAX_LINE_BYTES / 2, 'x'));
  first->send(std::string(coordinator::COORD_SSE_MAX_LINE_BYTES / 2 + 1, 'x'));
  // The test never finishes the first body, so it is the client that has to close it.
  ASSERT_TRUE(first->wait_closed(LONG));
  ASSERT_TRUE(second->wait_started(LONG));
  second->send("data: 2\n\n");
  ASSERT_TRUE(wait_payloads(4));
  EXPECT_EQ(payloads(), (std::vector<Json>{Json(1), DISCONNECTED, RECONNECTED, Json(2)}));
}

// A status is counted and retried; the fourth attempt gets through.
TEST_F(CoordStream, StatusesAreRetriedWithTheBackOff) {
  // The three scripted answers are used up before the queued body is served, which gives waits of
  // 1, 2 and 4 s.
  cell_.script("GET", "/stream", fakes::Answer::json(401, {{"detail", "no"}}), 3);
  auto body = queue();
  start();
  ASSERT_TRUE(body->wait_started(LONG));
  body->send("data: 1\n\n");
  ASSERT_TRUE(wait_payloads(1));
  EXPECT_EQ(payloads(), std::vector<Json>{Json(1)});  // the first connection is no reconnect
  std::lock_guard lock(mu_);
  EXPECT_EQ(waits_, (std::vector<std::chrono::seconds>{1s, 2s, 4s}));
}

TEST_F(CoordStream, EndSessionStopsTheTaskInAWaitOrARead) {
  for (bool in_read : {false, true}) {
    SCOPED_TRACE(in_read ? "read" : "wait");
    shell_.clear();
    std::shared_ptr<ChunkStream> body;
    if (in_read) {
      body = queue();
    } else {
      // A single 503 sends the stream into its retry wait, where the hook holds it until the
      // session ends.
      cell_.script("GET", "/stream", fakes::Answer::json(503, {{"detail", "later"}}));
      hold_waits_ = true;
    }
    // Shared with the task, so the promise stays valid even if an assertion leaves the test before
    // the task has finished.
    auto ended = std::make_shared<std::promise<void>>();
    auto spawn = [&](const account::AppHandle& a, std::string b, std::filesystem::path dir) {
      return rt::TaskPool::global().spawn([this, a, b, dir, ended](std::stop_token stop) {
        coordinator::run_coordinator_stream(a, b, dir, stop, env_);
        ended->set_value();
      });
    };
    const std::size_t before = stream_requests();
    // Read without the lock, which is fine here because no stream is running between the rounds.
    const std::size_t waits_before = waits_.size();
    ASSERT_TRUE(coordinator::start_coord_stream(app(), spawn));
    if (in_read) {
      ASSERT_TRUE(body->wait_started(LONG));
      body->send("data: 1\n\n");
      ASSERT_TRUE(wait_payloads(1));
    } else {
      ASSERT_TRUE(wait_waits(waits_before + 1));
    }
    coordinator::end_session(app(), "expired", "Signed out.");
    ASSERT_EQ(ended->get_future().wait_for(LONG), std::future_status::ready);
    const std::size_t after = stream_requests();
    EXPECT_EQ(after, before + 1);
    if (body) {
      EXPECT_TRUE(body->wait_closed(LONG));
    }
    // Leaves a stream that had survived the end time to send another request, which the next count
    // would show.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stream_requests(), after);
    // Holds for the wait round too, where no connection was ever made. Failed attempts send no
    // such payload, so it comes from ending the session.
    EXPECT_EQ(shell_.events_named("coord://stream").back().payload, DISCONNECTED);
    EXPECT_FALSE(state_.coord_stream_running());
    hold_waits_ = false;
  }
}

TEST_F(CoordStream, WithoutASessionItWaitsThePlainBackOffAndAsksNothing) {
  ASSERT_TRUE(account::delete_session(*vault_, base()));
  std::vector<std::chrono::nanoseconds> sleeps;
  std::promise<void> third;
  // The third wait holds until the stop.
  env_.sleep = [&](std::chrono::nanoseconds d, std::stop_token stop) {
    sleeps.push_back(d);
    if (sleeps.size() < 3) return true;
    third.set_value();
    return rt::sleep_for(1h, stop);
  };
  start();
  ASSERT_EQ(third.get_future().wait_for(LONG), std::future_status::ready);
  // The hook refers to locals of this test, which are gone by the time the fixture's destructor
  // runs. Stopping here also makes `sleeps` readable without a lock.
  stop();
  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s}));
  EXPECT_TRUE(coordinator_.requests().empty());
  EXPECT_TRUE(cell_.requests().empty());
}

}  // namespace
