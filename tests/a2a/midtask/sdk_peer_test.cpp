// Mid-task sends against a real SDK agent that answers with dispositions. Skipped with the reason
// when node or the peer's packages are missing, unless VANTOR_REQUIRE_PEERS is set.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "a2a/card.h"
#include "a2a/mid_task.h"
#include "a2a/turn/support.h"
#include "checkout/checkout.h"
#include "fakes/peer_process.h"
#include "shell/fake/fake_app.h"

namespace {

using namespace turn_test;

// One peer process serves the whole suite through static pointers, while the connection, app state
// and fake app are members of the fixture and so start anew for each test.
class DispositionPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why_not;
    auto setup = fakes::sdk_peer_setup(&why_not);
    if (!setup) {
      skip_reason_ = new std::string(why_not);
      return;
    }
    std::ifstream file(checkout::source("tests/a2a/midtask/disposition_peer.mjs"));
    std::stringstream script;
    script << file.rdbuf();
    // Evaluated from the peer folder, so its imports find that folder's packages.
    std::string error;
    // The "--" ends node's own options, so --extension-uri and its value reach the script as
    // arguments. The pointer is released into a static, and TearDownTestSuite deletes it.
    peer_ = fakes::PeerProcess::start({setup->node.string(), "--input-type=module", "-e", script.str(), "--",
                                       "--extension-uri", std::string(a2a::MID_TASK_DISPOSITION_URI)},
                                      setup->dir, 30s, &error)
                .release();
    // A failed start is kept as text for SetUp to assert on, so each test reports the cause.
    if (!peer_) start_error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override {
    // The skip check has to come first: when the suite is skipped, peer_ and start_error_ are both
    // still null, and the assertion on peer_ below would dereference the null start_error_.
    if (skip_reason_) {
      if (std::getenv("VANTOR_REQUIRE_PEERS")) FAIL() << "the SDK peer cannot run: " << *skip_reason_;
      GTEST_SKIP() << "SDK peer skipped: " << *skip_reason_;
    }
    ASSERT_TRUE(peer_) << *start_error_;
    auto card = a2a::fetch_agent_card(peer_->base_url(), "");
    ASSERT_TRUE(card) << card.error().message;
    ASSERT_TRUE(a2a::advertises_mid_task_disposition(*card));
    auto connection = a2a::new_agent_connection(*card, {});
    ASSERT_TRUE(connection) << connection.error().message;
    connection_ = *connection;
    // Registered under the same AGENT_ID that send() puts in its message.
    state_.insert_agent_connection(AGENT_ID, connection_);
  }

  // The ids are fixed because the tests compare them: "c-1" must come back in the receipts they
  // expect. Only the text varies, and it steers the peer's answer.
  base::Result<a2a::MidTaskReceipt> send(std::string text) {
    a2a::MidTaskMessage m;
    m.agent_id = AGENT_ID;
    m.text = std::move(text);
    m.active_task_id = "t-running";
    m.client_msg_id = "c-1";
    m.voice_context = Json{{"mode", "live"}};
    m.context_id = "ctx-voice";
    return a2a::send_mid_task_message(&app_, state_, m);
  }

  std::shared_ptr<a2a::AgentConnection> connection_;
  state::AppState state_;
  shell::FakeApp app_;
  static inline fakes::PeerProcess* peer_ = nullptr;
  static inline std::string* skip_reason_ = nullptr;
  static inline std::string* start_error_ = nullptr;
};

TEST_F(DispositionPeer, AcceptedWithTheAgentsAnswer) {
  auto r = send("also this");
  ASSERT_TRUE(r) << r.error().message;
  auto* accepted = std::get_if<a2a::receipts::Accepted>(&*r);
  ASSERT_TRUE(accepted) << a2a::mid_task_receipt_to_json(*r);
  EXPECT_FALSE(accepted->new_task_id.empty());
  EXPECT_EQ(accepted->state, "completed");
  EXPECT_EQ(accepted->text, "got: also this");
  ASSERT_TRUE(accepted->disposition);
  EXPECT_EQ(accepted->disposition->decision, "continue");
  EXPECT_EQ(accepted->disposition->client_msg_id, "c-1");
  EXPECT_EQ(accepted->client_msg_id, "c-1");
  EXPECT_FALSE(a2a::active_stream_of(*connection_));
}

TEST_F(DispositionPeer, QueuedWhenTheAgentHoldsTheMessage) {
  auto r = send("queue busy now");
  ASSERT_TRUE(r) << r.error().message;
  // Compared as a whole string, so key order counts too. The words after "queue" come back as the
  // reason.
  EXPECT_EQ(a2a::mid_task_receipt_to_json(*r),
            R"({"outcome":"queued","reason":"busy now","client_msg_id":"c-1"})");
  auto bare = send("queue");
  ASSERT_TRUE(bare) << bare.error().message;
  // With no words after "queue", the reason is written as null and not left out.
  EXPECT_EQ(a2a::mid_task_receipt_to_json(*bare),
            R"({"outcome":"queued","reason":null,"client_msg_id":"c-1"})");
}

}  // namespace
