// The chat sends against the real SDK agents of tests/peers/a2a, reached as workspace agents
// through the fake cell's agent proxy. Skipped with the reason when node or the peer's packages
// are missing, unless VANTOR_REQUIRE_PEERS is set (tests/peers/run sets it).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "a2a/mid_task.h"
#include "chat/fixture.h"
#include "checkout/checkout.h"
#include "coordinator/service_context.h"
#include "fakes/peer_process.h"

namespace chat_test {
namespace {

// Both peer processes are started once for the suite and shared by its tests. The suite set-up
// leaves its outcome in static strings, and `SetUp` turns them into a skip or a failure for each
// test.
class SdkPeer : public ChatTest {
 protected:
  static void SetUpTestSuite() {
    std::string why_not;
    auto setup = fakes::sdk_peer_setup(&why_not);
    if (!setup) {
      // A missing setup is kept apart from a failed start: the first may skip the tests, the
      // second fails them.
      skip_reason_ = new std::string(why_not);
      return;
    }
    std::string error;
    // Released into a raw static pointer, so the suite owns the process until `TearDownTestSuite`
    // deletes it.
    peer_ = fakes::start_sdk_peer(*setup, {}, &error).release();
    if (!peer_) {
      start_error_ = new std::string(error);
      return;
    }
    std::ifstream file(checkout::source("tests/a2a/midtask/disposition_peer.mjs"));
    std::stringstream script;
    // The whole script is read into memory because node gets it as the argument of "-e", not as a
    // file to run.
    script << file.rdbuf();
    // Evaluated from the peer folder, so its imports find that folder's packages.
    disposition_peer_ =
        fakes::PeerProcess::start({setup->node.string(), "--input-type=module", "-e", script.str(), "--",
                                   "--extension-uri", std::string(a2a::MID_TASK_DISPOSITION_URI)},
                                  setup->dir, 30s, &error)
            .release();
    // One error slot serves both peers. That works because a failed first start has already
    // returned above.
    if (!disposition_peer_) start_error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds when a peer was skipped or did not
    // start.
    delete peer_;
    peer_ = nullptr;
    delete disposition_peer_;
    disposition_peer_ = nullptr;
  }

  // The skip and start checks must come before the proxies are set, since the peer pointers are
  // null in those cases and are dereferenced below.
  void SetUp() override {
    ChatTest::SetUp();
    if (skip_reason_) {
      // `FAIL` returns from `SetUp`, so with the variable set the skip below is not reached.
      if (std::getenv("VANTOR_REQUIRE_PEERS")) FAIL() << "the SDK peer cannot run: " << *skip_reason_;
      GTEST_SKIP() << "SDK peer skipped: " << *skip_reason_;
    }
    ASSERT_FALSE(start_error_) << *start_error_;
    sign_in();
    // The fixture's constructor proxied MANAGED to the scripted agent; this points the same name
    // at the SDK peer.
    agents_.proxy(MANAGED, peer_->base_url(), "/a2a");
    agents_.proxy("bob", disposition_peer_->base_url(), "/a2a");
  }

  // The workspace agent `name` on the cell route, as the agents subsystem connects it.
  std::shared_ptr<a2a::AgentConnection> connect_workspace_agent(const std::string& id,
                                                                const std::string& name) {
    // Takes the base URL and the bearer token from the signed-in session, so `sign_in` has to come
    // first, as it does in `SetUp`.
    auto route = coordinator::service_context(handle());
    EXPECT_TRUE(route) << route.error().message;
    if (!route) return nullptr;
    a2a::AgentCard card;
    card.name = name;
    card.url = route->base_url + "/a/" + name + "/";
    card.capabilities.streaming = true;
    auto connection =
        a2a::new_agent_connection(std::move(card), {a2a::AgentAuth::Bearer{route->bearer_token}}, {});
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return nullptr;
    (*connection)->workspace_agent_name = name;
    // The state and the caller share one connection object, so a change made through the returned
    // pointer is seen by later commands.
    state().insert_agent_connection(id, *connection);
    return *connection;
  }

  static inline fakes::PeerProcess* peer_ = nullptr;
  static inline fakes::PeerProcess* disposition_peer_ = nullptr;
  static inline std::string* skip_reason_ = nullptr;
  static inline std::string* start_error_ = nullptr;
};

// A context id used in two ways: as the cell's scripted answer in the streamed send, and as an
// argument in the other sends.
constexpr char RESERVED[] = "5f0c8f52-6a4b-4f8e-9d3c-2b1a0e9f7c61";

TEST_F(SdkPeer, AStreamedSendCompletesWithThePeersText) {
  connect_workspace_agent("a-1", MANAGED);
  // Scripted before the send, which passes no context id of its own. The result must then carry
  // the id that the cell handed out.
  cell_.script("POST", "/me/agents/alice/contexts", Answer::json(200, {{"context_id", RESERVED}}));
  const Json result = chat_json(
      "send_message_stream",
      {{"agentId", "a-1"}, {"text", "hello"}, {"attachments", Json::array()}, {"originMessageId", "m-1"}});
  EXPECT_EQ(result["state"], "completed") << result.dump();
  EXPECT_EQ(result["text"], "Hello world");
  EXPECT_EQ(result["context_id"], RESERVED);
  EXPECT_FALSE(result["task_id"].get<std::string>().empty());
  // The chunk texts are joined in the order they were emitted, so a lost, repeated or swapped
  // chunk changes the string compared below.
  std::string chunks;
  for (const auto& e : fake_app().events_named(a2a::STREAM_EVENT)) {
    EXPECT_EQ(e.payload["agentId"], "a-1");
    EXPECT_EQ(e.payload["originMessageId"], "m-1");
    if (e.payload["msg"]["type"] == "chunk") chunks += e.payload["msg"]["text"].get<std::string>();
  }
  EXPECT_EQ(chunks, "Hello world");
  // The finished send must have cleared the connection's active stream.
  EXPECT_FALSE(a2a::active_stream_of(*state().lookup_agent_connection("a-1").value()));
}

TEST_F(SdkPeer, ABlockingSendCompletesWithThePeersText) {
  connect_workspace_agent("a-1", MANAGED);
  const std::string path = granted_file("notes.txt", "some notes");
  const Json result =
      chat_json("send_message",
                {{"agentId", "a-1"}, {"text", "hello"}, {"attachments", {path}}, {"contextId", RESERVED}});
  EXPECT_EQ(result["state"], "completed") << result.dump();
  EXPECT_EQ(result["text"], "Hello world");
  EXPECT_EQ(result["context_id"], RESERVED);
  EXPECT_EQ(result["error"], nullptr);
  // Waits for the request instead of reading the log at once, so the check holds even if it
  // reaches the cell after the send has answered.
  ASSERT_TRUE(cell_.wait_for("POST", "/me/agents/alice/warm-intents", 1, 10s));
}

TEST_F(SdkPeer, AMidTaskSendReturnsItsReceipt) {
  auto connection = connect_workspace_agent("b-1", "bob");
  // The card was built by hand and does not list the extension, so it is added here. The command
  // finds it because the state holds this same object.
  connection->card.capabilities.extensions.push_back({std::string(a2a::MID_TASK_DISPOSITION_URI), "", false});
  const Json receipt = chat_json("send_message_during_task", {{"agentId", "b-1"},
                                                              {"text", "also this"},
                                                              {"activeTaskId", "t-running"},
                                                              {"clientMsgId", "c-1"},
                                                              {"voiceContext", {{"mode", "live"}}},
                                                              {"contextId", RESERVED}});
  EXPECT_EQ(receipt["outcome"], "accepted") << receipt.dump();
  EXPECT_EQ(receipt["text"], "got: also this");
  EXPECT_EQ(receipt["client_msg_id"], "c-1");

  const Json queued = chat_json("send_message_during_task", {{"agentId", "b-1"},
                                                             {"text", "queue busy now"},
                                                             {"activeTaskId", "t-running"},
                                                             {"clientMsgId", "c-2"},
                                                             {"voiceContext", {{"mode", "live"}}},
                                                             {"contextId", RESERVED}});
  // Comparing the whole dump also pins that a queued receipt has no "text" member. The peer's
  // reason is what follows the word "queue" in the message: "queue busy now" gives "busy now".
  EXPECT_EQ(queued.dump(), R"({"client_msg_id":"c-2","outcome":"queued","reason":"busy now"})");
}

}  // namespace
}  // namespace chat_test
