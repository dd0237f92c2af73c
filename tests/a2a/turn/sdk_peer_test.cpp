// Whole streaming turns against the real SDK server of tests/peers/a2a, with a relay in front of it
// where a turn needs its stream broken. Skipped with the reason when node or the peer's packages
// are missing, unless VANTOR_REQUIRE_PEERS is set (tests/peers/run sets it).
#include <cstdlib>
#include <future>
#include <thread>

#include "a2a/agent_http.h"
#include "a2a/turn.h"
#include "drop_proxy.h"
#include "fakes/peer_process.h"
#include "support.h"

namespace {

using namespace turn_test;

// Shares one peer process across the suite, while h_ is fresh for each test. The pointers are
// static because the suite-level setup runs without a fixture object.
class SdkPeer : public testing::Test {
 protected:
  // Runs once and records its outcome instead of reporting it: a skip reason, a start error or a
  // running peer. SetUp() then turns that into a skip, a failure or a normal run for each test.
  static void SetUpTestSuite() {
    std::string why_not;
    auto setup = fakes::sdk_peer_setup(&why_not);
    if (!setup) {
      skip_reason_ = new std::string(why_not);
      return;
    }
    std::string error;
    // release() hands the process to a raw static pointer, so TearDownTestSuite() has to delete
    // it.
    peer_ = fakes::start_sdk_peer(*setup, {}, &error).release();
    if (!peer_) start_error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override {
    if (skip_reason_) {
      // FAIL() returns from SetUp(), so with the variable set the skip below is not reached.
      if (std::getenv("VANTOR_REQUIRE_PEERS")) FAIL() << "the SDK peer cannot run: " << *skip_reason_;
      GTEST_SKIP() << "SDK peer skipped: " << *skip_reason_;
    }
    ASSERT_TRUE(peer_) << *start_error_;
  }

  static int peer_port() {
    const std::string& base = peer_->base_url();
    return std::stoi(base.substr(base.rfind(':') + 1));
  }

  base::Result<a2a::TaskResult> turn(const a2a::AgentConnection& connection, std::string_view text,
                                     std::optional<std::string> message_id = ORIGIN) {
    return a2a::stream_message(h_.context, connection, {}, text, std::move(message_id), {}, h_.turn);
  }

  // Runs the turn on a thread of its own; the answer comes within a generous bound or not at all.
  std::future<base::Result<a2a::TaskResult>> start(const a2a::AgentConnection& connection, std::string text) {
    // The connection is captured by reference and must outlive the turn, while the text is copied.
    // The future from std::async blocks in its destructor until the turn returns, so declare it
    // after the connection.
    return std::async(std::launch::async, [this, &connection, text] { return turn(connection, text); });
  }

  // The task id the turn learned, once it has one.
  std::optional<std::string> wait_task_id() {
    // Polls every 5 ms, because the id is set by the turn running on another thread; after 20 s
    // the caller gets nullopt.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (auto id = h_.turn.task_id->get()) return id;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  std::vector<std::string> texts(std::string_view type) const {
    std::vector<std::string> out;
    for (const auto& p : h_.of_type(type)) out.push_back(p["msg"]["text"]);
    return out;
  }

  Harness h_;
  static inline fakes::PeerProcess* peer_ = nullptr;
  static inline std::string* skip_reason_ = nullptr;
  static inline std::string* start_error_ = nullptr;
};

TEST_F(SdkPeer, AStreamedTurnAnswersTextAndCompletes) {
  auto connection = connect(peer_->url("/a2a"));
  auto result = turn(*connection, "hello");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "completed");
  EXPECT_EQ(result->text, "Hello world");
  ASSERT_TRUE(result->task_id);
  EXPECT_FALSE(result->context_id->empty());
  // The chunks keep the peer's split, and joined in order they give the result text checked above.
  EXPECT_EQ(texts("chunk"), (std::vector<std::string>{"Hel", "lo", " world"}));
  for (const auto& p : h_.payloads()) EXPECT_EQ(p["taskId"], *result->task_id) << p.dump();
}

TEST_F(SdkPeer, ATurnResubscribesLiveAfterItsStreamIsCut) {
  DropProxy proxy(peer_port());
  auto connection = connect(proxy.url("/a2a"));
  auto result = turn(*connection, "slow 5");
  ASSERT_TRUE(result) << result.error().message;
  // A zero timeout just reads the flag: the turn has returned, so the cut must already have
  // happened.
  EXPECT_TRUE(proxy.wait_cut(0ms)) << "the first stream was cut";
  // One connection was cut and at least one more carried the resubscription; further ones are
  // allowed.
  EXPECT_GE(proxy.connections(), 2u);
  EXPECT_EQ(result->state, "completed");
  EXPECT_FALSE(result->delivery_interrupted);
  const auto statuses = texts("status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "slow work done") << "the end came over the resubscribed stream";
  EXPECT_EQ(result->text, "slow work done") << "read back from the task after the resubscription";
}

TEST_F(SdkPeer, AResubscriptionToAFinishedTaskIsAnsweredByThePoll) {
  DropProxy proxy(peer_port());
  // Set before the turn starts, so the resubscription cannot slip through ahead of the hold.
  proxy.hold_later_connections();
  auto connection = connect(proxy.url("/a2a"));
  auto running = start(*connection, "hello");

  // The resubscription reaches the peer only after the task has finished.
  const auto id = wait_task_id();
  ASSERT_TRUE(id);
  ASSERT_TRUE(proxy.wait_cut(20s));
  // This connection goes straight to the peer, so the state polls are neither held nor counted by
  // the proxy.
  auto direct = connect(peer_->url("/a2a"));
  std::string state;
  // Up to 400 tries with 10 ms between them allow about 4 s plus the time of the requests.
  for (int i = 0; i < 400 && state != "completed"; ++i) {
    auto answer = a2a::agent_post_json(*direct, peer_->url("/a2a"), a2a::task_request_body("tasks/get", *id));
    ASSERT_TRUE(answer) << answer.error().message;
    state = Json::parse(*answer)["result"]["status"]["state"];
    if (state != "completed") std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(state, "completed");
  // Released after the peer has reported "completed", which is what makes the resubscription
  // arrive too late for a live stream.
  proxy.release();

  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  auto result = running.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "completed");
  EXPECT_EQ(result->text, "Hello world");
  EXPECT_FALSE(result->error);
}

TEST_F(SdkPeer, ACancelDuringASlowTaskEndsTheTurnCanceled) {
  auto connection = connect(peer_->url("/a2a"));
  // The record is installed before the turn starts and refers to the same h_.turn, so the lookup
  // below finds the turn whose task id is being filled in.
  a2a::install_active_stream(
      *connection, {.endpoint = connection->base_url, .client = connection->client, .turn = h_.turn});
  auto running = start(*connection, "slow 50");

  // What a cancel does: the task id from the running turn's record, then "tasks/cancel".
  const auto record = a2a::active_stream_of(*connection);
  ASSERT_TRUE(record);
  // Waiting here guarantees an id for the cancel call, which dereferences it without a check.
  ASSERT_TRUE(wait_task_id());
  auto cancelled =
      a2a::cancel_agent_task(record->client, record->endpoint, *record->turn.task_id->get(), record->token);
  ASSERT_TRUE(cancelled) << cancelled.error().message;

  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  auto result = running.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "canceled");
  EXPECT_FALSE(result->delivery_interrupted);
  EXPECT_TRUE(a2a::remove_active_stream(*connection, h_.turn));
}

TEST_F(SdkPeer, AMessageOnlyAgentCompletes) {
  auto connection = connect(peer_->url("/a2a"));
  auto result = turn(*connection, "message-only");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "completed");
  EXPECT_EQ(result->text, "a plain message, no task");
  // The peer answers with a bare message and creates no task, so the turn completes without an id.
  EXPECT_FALSE(result->task_id);
  EXPECT_TRUE(h_.of_type("error").empty());
}

TEST_F(SdkPeer, ARefusalBeforeTheStreamIsTheTurnsError) {
  // An empty message id is refused before any stream starts, as one JSON answer.
  auto connection = connect(peer_->url("/a2a"));
  // The empty string is a present but empty id, unlike the ORIGIN default the other turns send.
  auto result = turn(*connection, "hello", "");
  ASSERT_FALSE(result);
  // Code -32602 is JSON-RPC's "invalid params". Matching a prefix leaves the peer free to word its
  // message.
  EXPECT_TRUE(result.error().message.starts_with(R"(agent error: {"code":-32602,"message":)"))
      << result.error().message;
  EXPECT_TRUE(h_.payloads().empty());
}

}  // namespace
