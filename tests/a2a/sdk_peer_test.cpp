// Against a real A2A server from npm (tests/peers/a2a): our requests must be accepted as built and
// its answers must read through our records. Skipped with the reason when node or the peer's
// packages are missing, unless VANTOR_REQUIRE_PEERS is set (tests/peers/run sets it).
#include <cstdlib>

#include "a2a/records.h"
#include "a2a/request.h"
#include "a2a/sse_decode.h"
#include "base/json.h"
#include "fakes/peer_process.h"
#include "http/client.h"

namespace {

using namespace std::chrono_literals;
using a2a::MessageRequestOptions;
using base::Json;

// The peer process is shared by the whole suite, while each test gets its own client. State left
// in the peer, such as its list of received requests, therefore carries over from one test to the
// next.
class SdkPeer : public testing::Test {
 protected:
  // Runs once before the first test and only records what happened; SetUp turns that into a skip
  // or a failure for each test. Missing prerequisites go to skip_reason_, a peer that was found
  // but did not start goes to start_error_.
  static void SetUpTestSuite() {
    std::string why_not;
    auto setup = fakes::sdk_peer_setup(&why_not);
    if (!setup) {
      skip_reason_ = new std::string(why_not);
      return;
    }
    std::string error;
    // release() hands ownership to the raw static pointer, and TearDownTestSuite deletes it. A
    // failed start leaves it null.
    peer_ = fakes::start_sdk_peer(*setup, {}, &error).release();
    if (!peer_) start_error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  // A skip or fatal failure here keeps the test body from running, which is why the tests and
  // helpers can use peer_ without checking it.
  void SetUp() override {
    if (skip_reason_) {
      // Only the presence of the variable counts, so even an empty value turns the skip into a
      // failure.
      if (std::getenv("VANTOR_REQUIRE_PEERS")) FAIL() << "the SDK peer cannot run: " << *skip_reason_;
      GTEST_SKIP() << "SDK peer skipped: " << *skip_reason_;
    }
    // Past the skip check a null peer_ can only come from a failed start, and then start_error_ is
    // set. The message is evaluated only on failure, so the null start_error_ of a good start is
    // never read.
    ASSERT_TRUE(peer_) << *start_error_;
    // The user agent is compared with what the peer received in the blocking test; change both
    // together.
    auto client = http::Client::build({.connect_timeout = 5s, .user_agent = "ombrel-client/0.1.0"});
    ASSERT_TRUE(client) << client.error().message;
    client_ = *client;
  }

  std::string rpc_url() const { return peer_->url("/a2a"); }

  // Pass the same options that built the body: the body carries the context and metadata, and this
  // adds the device, locale and time zone headers from them.
  http::Response post(const Json& body, const MessageRequestOptions& options, bool stream) {
    auto request = client_.request(http::Method::Post, rpc_url());
    if (stream) request.header("Accept", "text/event-stream");
    request.json(body).timeout(20s);
    auto response = a2a::apply_agent_headers(std::move(request), options).send();
    // ASSERT needs a function returning void, so the failure is only recorded here. The made-up
    // 599 response then stops the caller at its own check for status 200.
    EXPECT_TRUE(response) << response.error().message;
    return response ? std::move(*response) : http::Response::canned(599, {}, "");
  }

  // The data of every event of a streamed answer, in order.
  std::vector<std::string> events(http::Response& response) {
    // One decoder serves the whole response because an event can be split across chunks; a new one
    // for each chunk would lose the first half.
    a2a::SseDecoder decoder;
    std::vector<std::string> out;
    for (;;) {
      auto chunk = response.read_chunk();
      EXPECT_TRUE(chunk) << chunk.error().message;
      // The outer check is for a read error, the inner one for the normal end of the body. Either
      // ends the loop, and events decoded before an error are still returned.
      if (!chunk || !*chunk) break;
      // A chunk may complete no event or several.
      for (auto& e : a2a::sse_decode(decoder, **chunk)) out.push_back(std::move(e));
    }
    return out;
  }

  static inline fakes::PeerProcess* peer_ = nullptr;
  // Null means that the prerequisites were found.
  static inline std::string* skip_reason_ = nullptr;
  static inline std::string* start_error_ = nullptr;
  http::Client client_;
};

TEST_F(SdkPeer, ServesACardOurClientReads) {
  auto response = client_.get(peer_->url("/.well-known/agent-card.json")).timeout(10s).send();
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 200);
  // Only the start is compared, as a charset parameter may follow.
  EXPECT_TRUE(response->headers().get("content-type").value_or("").starts_with("application/json"));
  auto body = response->read_all();
  ASSERT_TRUE(body) << body.error().message;
  // The strict parser is used, so a card that repeats a key fails here instead of one of the
  // values silently winning.
  auto card = base::parse_json_no_duplicates(*body);
  ASSERT_TRUE(card) << card.error().message;
  EXPECT_EQ(card->at("name"), "vantor-test-peer");
  // The card must advertise the very address the other tests post to.
  EXPECT_EQ(card->at("url"), rpc_url());
  EXPECT_EQ(card->at("protocolVersion"), "0.3");
  EXPECT_EQ(card->at("preferredTransport"), "JSONRPC");
  EXPECT_EQ(card->at("capabilities").at("streaming"), true);
  // An extension marked as required would shut out clients that do not support it.
  for (const Json& ext : card->at("capabilities").at("extensions")) EXPECT_EQ(ext.at("required"), false);
}

// Follows one request all the way: the answer is read through the records first, then the peer is
// asked what it received. The locale goes in with blanks and must arrive as "de-CH".
TEST_F(SdkPeer, BlockingSendReadsAsATaskWithItsChunks) {
  MessageRequestOptions options;
  options.context_id = "ctx-send";
  options.device_id = "device-1";
  options.locale = " de-CH ";
  const Json body = a2a::build_message_request(options, "message/send", "hello", {}, true, "send-hello-1");
  auto response = post(body, options, false);
  ASSERT_EQ(response.status(), 200);
  auto text = response.read_all();
  ASSERT_TRUE(text);
  auto answer = a2a::from_json_text<a2a::JsonRpcResponse>(*text);
  ASSERT_TRUE(answer) << answer.error().message << "\n" << *text;
  ASSERT_FALSE(answer->error);
  ASSERT_TRUE(answer->result);
  EXPECT_EQ(answer->result->status.state, "completed");
  EXPECT_EQ(answer->result->context_id, "ctx-send");
  ASSERT_EQ(answer->result->artifacts.size(), 1u);
  std::string joined;
  // A part that is not text adds "?", so it spoils the comparison instead of going unnoticed. The
  // single artifact has to hold the whole answer across its parts.
  for (const auto& part : answer->result->artifacts[0].parts) joined += part.text() ? part.text()->text : "?";
  EXPECT_EQ(joined, "Hello world");
  // Decoding from text and decoding from an already parsed value must give equal records.
  EXPECT_EQ(a2a::from_json_value<a2a::JsonRpcResponse>(*base::parse_json(*text)), answer);

  // What reached the peer: our X-A2A headers, JSON, and no protocol version header.
  auto seen = client_.get(peer_->url("/debug/requests")).timeout(10s).send();
  ASSERT_TRUE(seen);
  const Json requests = *base::parse_json(*seen->read_all());
  // Searches from the newest entry back, since the list can hold GET requests and posts of earlier
  // tests; the last POST is the one sent above. If there were none, the last entry is returned so
  // that the reference stays valid.
  const Json& last = [&]() -> const Json& {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if ((*it)["method"] == "POST") return *it;
    }
    return requests.back();
  }();
  const Json& headers = last.at("headers");
  // Names are in lower case because Node stores incoming header names that way. value() with an
  // empty default turns a missing header into a failed comparison instead of an exception.
  EXPECT_EQ(headers.value("x-a2a-device-id", ""), "device-1");
  EXPECT_EQ(headers.value("x-a2a-locale", ""), "de-CH");
  EXPECT_EQ(headers.value("content-type", ""), "application/json");
  EXPECT_EQ(headers.value("user-agent", ""), "ombrel-client/0.1.0");
  EXPECT_FALSE(headers.contains("a2a-version"));
  // On a machine without a known zone the header is not sent, so there is nothing to compare.
  if (a2a::process_time_zone()) {
    EXPECT_EQ(headers.value("x-a2a-tz", ""), *a2a::process_time_zone());
  }
}

TEST_F(SdkPeer, StreamedFramesReadThroughTheRecords) {
  // The frames expected below belong to the peer's answer to the text "meta"; another text brings
  // other frames.
  const Json body = a2a::build_message_request({}, "message/stream", "meta", {}, false, std::nullopt);
  auto response = post(body, {}, true);
  ASSERT_EQ(response.status(), 200);
  EXPECT_TRUE(response.headers().get("content-type").value_or("").starts_with("text/event-stream"));
  const auto frames = events(response);
  // Fatal, because front() and back() are used further down and need at least one frame.
  ASSERT_GE(frames.size(), 10u);

  // Filled in order of arrival and compared as whole lists after the loop, so a missing, extra or
  // swapped frame shows up.
  std::vector<std::string> kinds, status_texts, artifact_names, card_kinds;
  std::vector<a2a::RecallRef> refs;
  for (const std::string& frame : frames) {
    auto value = base::parse_json(frame);
    ASSERT_TRUE(value) << frame;
    const Json& result = value->at("result");
    kinds.push_back(result.at("kind"));
    // The contains() checks must come first: result is const, and operator[] on a const Json may
    // not be used with a missing key.
    if (result.contains("status") && result["status"].contains("message")) {
      auto message = a2a::from_json_value<a2a::MessageObj>(result["status"]["message"]);
      ASSERT_TRUE(message) << message.error().message;
      status_texts.push_back(message->parts.at(0).text()->text);
    }
    if (result.at("kind") == "artifact-update") {
      auto artifact = a2a::from_json_value<a2a::Artifact>(result.at("artifact"));
      ASSERT_TRUE(artifact) << artifact.error().message;
      artifact_names.push_back(artifact->name.value_or(""));
      for (const auto& part : artifact->parts) {
        // Cards name their sort under "kind" or, failing that, under "type". Parts without data
        // are passed over.
        if (part.data())
          card_kinds.push_back(part.data()->data.value("kind", part.data()->data.value("type", "")));
      }
      if (artifact->name == "recall") {
        // The references travel in the artifact's metadata, not in its parts.
        auto read = a2a::from_json_value<std::vector<a2a::RecallRef>>(artifact->metadata->at("refs"));
        ASSERT_TRUE(read) << read.error().message;
        refs = *read;
      }
      if (artifact->name == "files") {
        // file() gives null for a part of another sort, so it is checked before use.
        const auto* file = artifact->parts.at(0).file();
        ASSERT_TRUE(file);
        EXPECT_EQ(file->file.uri, peer_->url("/a2a/files/demo"));
        EXPECT_EQ(file->file.mime_type, "text/plain");
      }
    }
    if (result.at("kind") == "task") {
      auto task = a2a::from_json_value<a2a::Task>(result);
      ASSERT_TRUE(task) << task.error().message;
      // The task frame shows the state at the start; progress comes in later frames, and the last
      // one must report "completed".
      EXPECT_EQ(task->status.state, "submitted");
    }
  }
  EXPECT_EQ(kinds.front(), "task");  // every task stream starts with the whole task
  EXPECT_EQ(status_texts, (std::vector<std::string>{"routing", "thinking", "I hear you"}));
  EXPECT_EQ(artifact_names, (std::vector<std::string>{"peer-consult", "recall", "files", "cards"}));
  EXPECT_EQ(card_kinds, (std::vector<std::string>{"app_card", "panel_card", "capability_help", "model_action",
                                                  "role_plan"}));
  EXPECT_EQ(refs, (std::vector<a2a::RecallRef>{{"ep-1", "p-1", "First talk", 1700000000.0}}));
  const Json last = *base::parse_json(frames.back());
  EXPECT_EQ(last["result"]["status"]["state"], "completed");
  EXPECT_EQ(last["result"]["metadata"]["a2a_turn_receipt"]["schema"], "vantor.turn-receipt.v1");
}

TEST_F(SdkPeer, AcceptsOurFilePartsAndMetadata) {
  MessageRequestOptions options;
  options.resume_of_message_id = "earlier-1";
  options.view_context = Json{{"v", 1}, {"anchor", "agent-desktop"}, {"target", {{"kind", "screen"}}}};
  const Json file = {
      {"kind", "file"},
      {"file", {{"name", "b.pdf"}, {"mimeType", "application/pdf"}, {"uri", "http://127.0.0.1:1/b.pdf"}}}};
  // Carries its content as base64 in place of a uri. Eight characters with one padding sign make 8
  // / 4 * 3 - 1 = 5 bytes, the number the peer reports back under "bytes".
  const Json inline_file = {{"kind", "file"},
                            {"file", {{"name", "a.txt"}, {"mimeType", "text/plain"}, {"bytes", "aGVsbG8="}}}};
  const Json body = a2a::build_message_request(options, "message/stream", "what is this", {file, inline_file},
                                               false, "m-0");
  auto response = post(body, options, true);
  ASSERT_EQ(response.status(), 200);
  const auto frames = events(response);
  Json received;
  for (const std::string& frame : frames) {
    const Json value = *base::parse_json(frame);
    const Json& result = value.at("result");
    // Task and status frames are passed over; only an artifact carries the echo and the peer's
    // view of the message.
    if (result.value("kind", "") != "artifact-update") continue;
    auto artifact = a2a::from_json_value<a2a::Artifact>(result.at("artifact"));
    ASSERT_TRUE(artifact) << artifact.error().message;
    ASSERT_EQ(artifact->parts.size(), 2u);
    EXPECT_EQ(artifact->parts[0].text()->text, "echo: what is this");
    // Stays null if no artifact arrives, and then the at() calls below throw and the test fails
    // rather than passing with nothing checked.
    received = artifact->parts[1].data()->data;
  }
  // The peer lists file fields directly in the part instead of under "file", so this compares its
  // report, not our wire format. It does show the order: text first, then the files as given.
  EXPECT_EQ(received.at("parts"), Json::parse(R"([{"kind":"text","text":"what is this"},
                            {"kind":"file","name":"b.pdf","mimeType":"application/pdf","uri":"http://127.0.0.1:1/b.pdf"},
                            {"kind":"file","name":"a.txt","mimeType":"text/plain","bytes":5}])"));
  EXPECT_EQ(received.at("metadata").at("resume_of_message_id"), "earlier-1");
  EXPECT_EQ(received.at("metadata").at("view_context").at("anchor"), "agent-desktop");
}

}  // namespace
