// The card, token, request and upload operations against the real SDK server of tests/peers/a2a:
// one peer open to all, one that wants a bearer token. Skipped with the reason when node or the
// peer's packages are missing, unless VANTOR_REQUIRE_PEERS is set (tests/peers/run sets it).
#include <cstdlib>

#include "a2a/agent_http.h"
#include "a2a/card.h"
#include "a2a/records.h"
#include "a2a/upload.h"
#include "fakes/peer_process.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using a2a::CardAuth;
using base::Json;

// The guarded peer is started with this token and also hands it out from its token endpoint, so
// one constant serves as both the input and the expected result.
constexpr std::string_view PEER_TOKEN = "peer-secret-token";

// Both processes are started once and shared by all tests of the suite, since starting them per
// test would be slow. Tasks and files that one test leaves behind are therefore still there for
// the next. Set-up only records what went wrong; SetUp then reports it for each test.
class SdkPeer : public testing::Test {
 protected:
  // Ends in one of three states: skip_reason_ set and no peer started, start_error_ set because a
  // peer failed to start, or both peers present and neither text set.
  static void SetUpTestSuite() {
    std::string why_not;
    auto setup = fakes::sdk_peer_setup(&why_not);
    if (!setup) {
      skip_reason_ = new std::string(why_not);
      return;
    }
    std::string error;
    // release() hands the process to the raw static pointer, so from here on TearDownTestSuite
    // owns the deletion.
    open_ = fakes::start_sdk_peer(*setup, {}, &error).release();
    // The second peer is tried only after the first has started; otherwise its attempt could
    // overwrite the error that explains the first failure.
    if (open_)
      guarded_ = fakes::start_sdk_peer(*setup, {"--token", std::string(PEER_TOKEN)}, &error).release();
    if (!open_ || !guarded_) start_error_ = new std::string(error);
  }
  // Also correct after a skip or a failed start, because deleting a null pointer does nothing.
  static void TearDownTestSuite() {
    delete open_;
    delete guarded_;
    open_ = guarded_ = nullptr;
  }

  void SetUp() override {
    // This check must come first: after a skip start_error_ is still null, and the assertion below
    // would dereference it. FAIL and GTEST_SKIP both return from SetUp, and the test body is then
    // not run.
    if (skip_reason_) {
      if (std::getenv("VANTOR_REQUIRE_PEERS")) FAIL() << "the SDK peer cannot run: " << *skip_reason_;
      GTEST_SKIP() << "SDK peer skipped: " << *skip_reason_;
    }
    ASSERT_TRUE(open_ && guarded_) << *start_error_;
  }

  // A blocking "message/send" of `text`; the task the peer answered with.
  static a2a::Task send(const a2a::AgentConnection& connection, std::string_view text,
                        const a2a::AgentToken& token, bool blocking = true) {
    // With blocking false the peer may answer while the task is still running, which the cancel
    // test relies on.
    const Json body = a2a::build_message_request({}, "message/send", text, {}, blocking, std::nullopt);
    auto response = a2a::post_message_send(connection, {}, body, token);
    // ASSERT macros need a void function, so each step records its failure with EXPECT and then
    // returns an empty task. Callers notice it by an empty id or state.
    EXPECT_TRUE(response) << response.error().message;
    if (!response) return {};
    auto value = a2a::read_json_rpc_response(std::move(*response));
    EXPECT_TRUE(value) << value.error().message;
    if (!value) return {};
    // A JSON-RPC error also arrives as a well-formed response, but without a result, so the result
    // is checked apart from the parsing.
    auto answer = a2a::from_json_value<a2a::JsonRpcResponse>(*value);
    EXPECT_TRUE(answer && answer->result) << value->dump();
    return answer && answer->result ? *answer->result : a2a::Task{};
  }

  // Static because SetUpTestSuite runs without a fixture object, and inline so that they can be
  // defined in the class. At most one of the two texts is set.
  static inline fakes::PeerProcess* open_ = nullptr;
  static inline fakes::PeerProcess* guarded_ = nullptr;
  static inline std::string* skip_reason_ = nullptr;
  static inline std::string* start_error_ = nullptr;
};

TEST_F(SdkPeer, ItsCardReadsAndConnectsWithDefaultsFilledIn) {
  auto card = a2a::fetch_agent_card(open_->base_url(), "");
  ASSERT_TRUE(card) << card.error().message;
  EXPECT_EQ(card->name, "vantor-test-peer");
  // The card is fetched from the root, but the address it names for messages is the JSON-RPC path
  // /a2a.
  EXPECT_EQ(card->url, open_->url("/a2a"));
  EXPECT_EQ(card->protocol_version, "0.3");
  EXPECT_TRUE(card->capabilities.streaming);
  ASSERT_EQ(card->capabilities.extensions.size(), 1u);
  EXPECT_FALSE(card->capabilities.extensions[0].required);
  ASSERT_EQ(card->skills.size(), 1u);
  EXPECT_EQ(card->skills[0].id, "scenarios");

  auto reply = a2a::connect_reply_json(*card, a2a::parse_security_schemes(*card));
  // Order is part of the reply: "card" has to be its first member.
  EXPECT_EQ(reply.begin().key(), "card");
  EXPECT_EQ(reply["card"]["capabilities"]["stateTransitionHistory"], false);  // absent in the peer's card
  EXPECT_FALSE(reply["card"].contains("provider"));
  EXPECT_EQ(reply["auth"].dump(), R"({"kind":"none"})");
}

// The guarded peer protects its card as well, so the declared bearer scheme can be read only by a
// caller who already holds a token.
TEST_F(SdkPeer, AGuardedPeerDeclaresBearerAndRefusesACardFetchWithoutTheToken) {
  auto card = a2a::fetch_agent_card(guarded_->base_url(), PEER_TOKEN);
  ASSERT_TRUE(card) << card.error().message;
  EXPECT_EQ(a2a::parse_security_schemes(*card), CardAuth{CardAuth::Bearer{}});

  auto refused = a2a::fetch_agent_card(guarded_->base_url(), "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "GET " + guarded_->url("/.well-known/agent-card.json") + ": HTTP 401 Unauthorized");
}

TEST_F(SdkPeer, AClientCredentialsTokenFromThePeerOpensItsDoor) {
  auto card = a2a::fetch_agent_card(guarded_->base_url(), PEER_TOKEN);
  ASSERT_TRUE(card) << card.error().message;
  // The connection gets credentials instead of the token itself, so the token below has to come
  // from the peer's own endpoint. The empty last member means that no scope is asked for.
  auto connection = card_test::connect(
      card->url,
      {a2a::AgentAuth::OAuth2ClientCredentials{guarded_->url("/oauth/token"), "client-1", "secret", {}}});
  auto token = a2a::agent_bearer_token(*connection);
  // Two layers are checked: the outer result tells whether the lookup worked, the optional inside
  // whether there is a token at all.
  ASSERT_TRUE(token && *token) << (token ? "no token" : token.error().message);
  EXPECT_EQ(**token, PEER_TOKEN);
  EXPECT_EQ(send(*connection, "hello", *token).status.state, "completed");

  auto without = a2a::post_message_send(
      *connection, {}, a2a::build_message_request({}, "message/send", "hello", {}, true, std::nullopt),
      std::nullopt);
  // A 401 is still a successful exchange at this level: the response is returned and the caller
  // has to look at its status.
  ASSERT_TRUE(without) << without.error().message;
  EXPECT_EQ(without->status(), 401);
}

// Both halves use the open peer, so only the state of the task decides the outcome. The code
// -32002 is A2A's error for a task that cannot be cancelled; the match stops before the message,
// whose wording belongs to the peer.
TEST_F(SdkPeer, CancellingAFinishedTaskIsAFailureARunningOneASuccess) {
  auto connection = card_test::connect(open_->url("/a2a"), {a2a::AgentAuth::None{}});
  const a2a::Task done = send(*connection, "hello", std::nullopt);
  ASSERT_EQ(done.status.state, "completed");
  auto refused = a2a::cancel_agent_task(connection->client, connection->base_url, done.id, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, testing::StartsWith(R"(cancel error: {"code":-32002,"message":")"));

  // Sent without blocking: a blocking send would come back only after the task had ended, with
  // nothing left to cancel.
  const a2a::Task running = send(*connection, "slow 20", std::nullopt, false);
  ASSERT_FALSE(running.id.empty());
  auto cancelled = a2a::cancel_agent_task(connection->client, connection->base_url, running.id, std::nullopt);
  EXPECT_TRUE(cancelled) << cancelled.error().message;
}

TEST_F(SdkPeer, AnUploadedFileComesBackByItsUri) {
  // The peer takes uploads beside its JSON-RPC path, so the connection's base is its root.
  auto connection = card_test::connect(open_->base_url() + "/", {a2a::AgentAuth::None{}});
  // One byte over the inline limit, so this file has to be uploaded, while "hi" travels inside its
  // part as base64 "aGk=".
  std::string big(a2a::INLINE_ATTACHMENT_MAX + 1, '\0');
  // Yields 0, 31, 62 and so on up to 248, then 28. As 251 is prime, the pattern repeats only after
  // 251 bytes and includes zero and values above 127, so treating the content as text, or shifting
  // it, would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  auto parts = a2a::upload_attachments(*connection, {{"small.txt", "hi"}, {"big data.bin", big}});
  ASSERT_TRUE(parts) << parts.error().message;
  // The parts keep the order of the attachments, which the indexes below depend on.
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0]["file"]["bytes"], "aGk=");
  const std::string uri = (*parts)[1]["file"]["uri"];
  EXPECT_THAT(uri, testing::StartsWith(open_->url("/a2a/files/")));

  auto back = a2a::agent_get(*connection, uri, std::nullopt);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->status(), 200);
  auto bytes = back->read_all();
  ASSERT_TRUE(bytes) << bytes.error().message;
  // Compared inside EXPECT_TRUE so that a mismatch does not print two large binary strings.
  EXPECT_TRUE(*bytes == big);
}

TEST_F(SdkPeer, PrewarmIsAccepted) {
  // The peer listens for the pre-warm at its root.
  auto root = card_test::connect(guarded_->base_url() + "//", card_test::bearer(std::string(PEER_TOKEN)));
  EXPECT_TRUE(a2a::prewarm_agent(*root));
  // The temporary connection lives until the end of this full expression, so the reference passed
  // on stays valid for the whole call.
  auto refused = a2a::prewarm_agent(*card_test::connect(guarded_->base_url(), card_test::bearer("wrong")));
  ASSERT_FALSE(refused);
  // The peer's own answer follows the colon, so only the part before it is compared.
  EXPECT_THAT(refused.error().message, testing::StartsWith("prewarm failed (HTTP 401 Unauthorized): "));
}

}  // namespace
