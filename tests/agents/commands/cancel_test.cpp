// Stopping a running turn: the task-id wait, the agent's cancel, the local stream's end and the
// guard; then a whole Stop against the SDK peer behind the cell's agent prefix.
#include "agents/cancel.h"

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "a2a/turn.h"
#include "agents/commands/fixture.h"
#include "agents/connect.h"
#include "fakes/peer_process.h"

namespace agents2_test {
namespace {

using namespace std::chrono_literals;

// Records the waits asked of it and returns at once; runs no task until told.
struct Seams {
  // Guards waits and tasks. on_wait is not covered: a test sets it before it calls cancel_task.
  std::mutex mu;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<rt::TaskFn> tasks;
  std::function<void(int)> on_wait;  // called with the number of waits so far

  // The callbacks hold this, so the Seams must outlive the options and every task queued through
  // them: a queued guard calls the recorded sleep again when it is run.
  agents::CancelOptions options() {
    return {.sleep =
                [this](std::chrono::milliseconds d, std::stop_token) {
                  int n = 0;
                  {
                    std::lock_guard lock(mu);
                    waits.push_back(d);
                    n = static_cast<int>(waits.size());
                  }
                  // Called after the lock is released, with the count copied while it was held, so
                  // a hook may take mu itself without deadlock.
                  if (on_wait) on_wait(n);
                  return true;
                },
            .spawn =
                [this](rt::TaskFn fn) {
                  std::lock_guard lock(mu);
                  tasks.push_back(std::move(fn));
                }};
  }
  void run_tasks() {
    std::vector<rt::TaskFn> now;
    {
      std::lock_guard lock(mu);
      // The queue is emptied under the lock and run without it, because a task may sleep or spawn
      // through these same seams and std::mutex cannot be locked twice by one thread. A task
      // spawned during the run waits for the next run_tasks call.
      now.swap(tasks);
    }
    for (auto& fn : now) fn(std::stop_token{});
  }
};

class CancelTask : public AgentsTest {
 protected:
  void SetUp() override {
    AgentsTest::SetUp();
    auto connection =
        a2a::new_agent_connection(a2a::AgentCard{.name = "fake", .url = agent_.endpoint()}, a2a::AgentAuth{});
    ASSERT_TRUE(connection);
    connection_ = *connection;
    // The fixture keeps the same shared connection that it registers, so a stream installed
    // through connection_ is the one cancel_task finds under "agent-1".
    state().insert_agent_connection("agent-1", connection_);
  }
  // Makes turn_ the active turn of the connection. Copies of a handle share the task id slot and
  // the stop state, so a test can fill the id after this call and can see a cancel through its own
  // turn_.
  void start_stream() {
    a2a::install_active_stream(
        *connection_, {.endpoint = connection_->base_url, .client = connection_->client, .turn = turn_});
  }
  bool stream_cancelled() const { return turn_.cancel.stop_requested(); }

  std::shared_ptr<a2a::AgentConnection> connection_;
  a2a::TurnHandle turn_;
  Seams seams_;
};

TEST_F(CancelTask, NothingToCancelAnswersNull) {
  EXPECT_TRUE(agents::cancel_task(state(), "unknown", seams_.options()));
  EXPECT_TRUE(agents::cancel_task(state(), "agent-1", seams_.options())) << "connected, nothing streaming";
  EXPECT_TRUE(seams_.tasks.empty()) << "no guard";
  // The same answer through the command itself: an empty agent id is no error and sends the agent
  // nothing.
  EXPECT_EQ(call_agents("cancel_task", {{"agentId", ""}}).body, "null");
  EXPECT_TRUE(agent_.rpc_calls().empty());
}

TEST_F(CancelTask, AnAcceptedCancelLeavesTheStreamToTheAgentAndTheGuard) {
  start_stream();
  turn_.task_id->fill("task-7");
  accept_cancel();
  ASSERT_TRUE(agents::cancel_task(state(), "agent-1", seams_.options()));
  EXPECT_TRUE(seams_.waits.empty()) << "the id was known";
  auto calls = agent_.rpc_calls("tasks/cancel");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body["params"]["id"], "task-7");
  EXPECT_FALSE(stream_cancelled());

  // One guard was queued but has not run, so the checks above show the state that cancel_task
  // alone leaves. Running it now records its single delay and then stops the stream.
  ASSERT_EQ(seams_.tasks.size(), 1u);
  seams_.run_tasks();
  EXPECT_EQ(seams_.waits, std::vector<std::chrono::milliseconds>{agents::CANCEL_GUARD_DELAY});
  EXPECT_TRUE(stream_cancelled()) << "the guard ends what the agent did not";
}

// run_tasks is never called here, so the stop that is seen at the end can only come from
// cancel_task's own handling of the HTTP 500.
TEST_F(CancelTask, ARefusedCancelEndsTheLocalStreamAtOnce) {
  start_stream();
  turn_.task_id->fill("task-7");
  agent_.script_rpc("tasks/cancel", Answer::json(500, Json{{"detail", "no"}}));
  auto cancelled = agents::cancel_task(state(), "agent-1", seams_.options());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().message.starts_with("cancel HTTP 500 Internal Server Error"))
      << cancelled.error().message;
  EXPECT_TRUE(stream_cancelled()) << "before the guard ran";
}

TEST_F(CancelTask, TheTaskIdIsAwaitedIn40StepsOf100Ms) {
  start_stream();
  // The id arrives inside the third wait. The loop looks for it again after each wait, so exactly
  // three waits of 100 ms are recorded and no fourth is begun.
  seams_.on_wait = [this](int n) {
    if (n == 3) turn_.task_id->fill("late");
  };
  accept_cancel();
  ASSERT_TRUE(agents::cancel_task(state(), "agent-1", seams_.options()));
  EXPECT_EQ(seams_.waits, std::vector<std::chrono::milliseconds>(3, 100ms));
  ASSERT_EQ(agent_.rpc_calls("tasks/cancel").size(), 1u);
  EXPECT_EQ(agent_.rpc_calls("tasks/cancel")[0].body["params"]["id"], "late");
}

TEST_F(CancelTask, NoTaskIdCancelsLocallyWithoutARequest) {
  start_stream();
  ASSERT_TRUE(agents::cancel_task(state(), "agent-1", seams_.options()));
  // The full budget is 40 waits of 100 ms, 4 s in all, which the seam records without sleeping.
  // Running out still counts as success: the local stream is stopped, and no request goes out
  // because there is no id to name.
  EXPECT_EQ(seams_.waits, std::vector<std::chrono::milliseconds>(40, 100ms));
  EXPECT_TRUE(stream_cancelled());
  EXPECT_TRUE(agent_.rpc_calls().empty());
}

TEST_F(CancelTask, TheGuardSparesALaterStream) {
  start_stream();
  turn_.task_id->fill("task-7");
  accept_cancel();
  ASSERT_TRUE(agents::cancel_task(state(), "agent-1", seams_.options()));
  // A second turn takes over the connection between the cancel and its guard. The guard has to act
  // on the turn it was made for, not on whatever is active when it wakes, or it would stop the
  // user's next message.
  a2a::TurnHandle later;
  a2a::install_active_stream(
      *connection_, {.endpoint = connection_->base_url, .client = connection_->client, .turn = later});
  seams_.run_tasks();
  EXPECT_TRUE(stream_cancelled());
  EXPECT_FALSE(later.cancel.stop_requested());
}

// This command takes the task id from its arguments, so no active stream is installed. It needs
// only a connection under the given agent id.
TEST_F(CancelTask, CancelRemoteTask) {
  EXPECT_EQ(agents_error("cancel_remote_task", {{"agentId", "nobody"}, {"taskId", "t"}}),
            "agent.not_connected: Not connected to nobody.");
  accept_cancel();
  EXPECT_EQ(call_agents("cancel_remote_task", {{"agentId", "agent-1"}, {"taskId", "t-1"}}).body, "null");
  ASSERT_EQ(agent_.rpc_calls("tasks/cancel").size(), 1u);
  EXPECT_EQ(agent_.rpc_calls("tasks/cancel")[0].body["params"]["id"], "t-1");
}

// A real peer behind the fake cell's /a/{name}/ prefix, reached by connecting it like any
// workspace agent.
class StopAgainstThePeer : public AgentsTest {
 protected:
  // Starts one peer process for the whole suite. Failures are only noted in the static strings,
  // and SetUp turns them into a skip or a failure for each test.
  static void SetUpTestSuite() {
    std::string why_not;
    auto setup = fakes::sdk_peer_setup(&why_not);
    if (!setup) {
      skip_reason_ = new std::string(why_not);
      return;
    }
    std::string error;
    // Ownership moves into the static raw pointer, and TearDownTestSuite deletes it. After a skip
    // or a failed start the pointer is null, which delete accepts.
    peer_ = fakes::start_sdk_peer(*setup, {"--rpc-path", "/"}, &error).release();
    if (!peer_) start_error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (skip_reason_) {
      // Setting the variable, even to an empty value, turns the skip into a failure, so a run that
      // must cover the peer cannot pass without it.
      if (std::getenv("VANTOR_REQUIRE_PEERS")) FAIL() << "the SDK peer cannot run: " << *skip_reason_;
      GTEST_SKIP() << "SDK peer skipped: " << *skip_reason_;
    }
    ASSERT_TRUE(peer_) << *start_error_;
    AgentsTest::SetUp();
    // Both steps are needed: the record lets connect_my_agent find the agent in the list, and the
    // proxy leads its prefix to the peer process.
    agents_.set_agents(Json::array({fakes::FakeCellAgents::agent_record("peer")}));
    agents_.proxy("peer", peer_->base_url());
  }

  static inline fakes::PeerProcess* peer_ = nullptr;
  static inline std::string* skip_reason_ = nullptr;
  static inline std::string* start_error_ = nullptr;
};

TEST_F(StopAgainstThePeer, StopDuringAStreamedTurnEndsItCanceled) {
  sign_in();
  const std::string url = workspace_url("peer");
  auto reply = agents_json("connect_my_agent", {{"url", url}, {"agentName", "peer"}});
  ASSERT_EQ(reply["card"]["url"], url) << reply.dump();
  auto connection = state().lookup_agent_connection(url);
  ASSERT_TRUE(connection);

  // What the streaming send does around its turn.
  a2a::TurnHandle turn;
  shell::FakeApp app;
  a2a::StreamEventContext context{turn, &app, url, std::nullopt};
  auto token = a2a::agent_bearer_token(**connection);
  ASSERT_TRUE(token);
  // Installed before the send starts, so that cancel_task finds this turn under the connection's
  // id.
  a2a::install_active_stream(
      **connection,
      {.endpoint = (*connection)->base_url, .token = *token, .client = (*connection)->client, .turn = turn});
  // The send blocks until its turn ends, hence the second thread. The lambda borrows turn, context
  // and connection by reference. They are declared before the future, whose destructor waits for
  // the thread, so they outlive it even when an assertion returns early.
  auto running = std::async(std::launch::async, [&] {
    return a2a::stream_message(context, **connection, {}, "slow 50", std::string("m-1"), {}, turn);
  });
  // Waits up to 2000 times 5 ms, about 10 s, so that the Stop below starts with a known id and
  // goes straight to the request.
  for (int i = 0; i < 2000 && !turn.task_id->get(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(turn.task_id->get()) << "the turn learned its task id";

  EXPECT_EQ(call_agents("cancel_task", {{"agentId", url}}).body, "null");
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  auto result = running.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "canceled");
  EXPECT_FALSE(turn.cancel.stop_requested()) << "the agent ended the stream, not the client";
  EXPECT_TRUE(a2a::remove_active_stream(**connection, turn));
}

}  // namespace
}  // namespace agents2_test
