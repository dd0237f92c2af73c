// The three sends: the streamed turn with its events and active record, the blocking exchange with
// its exact body, token renewal and decoding, and the message into a running task.
#include "chat/send.h"

#include <future>
#include <thread>

#include "a2a/mid_task.h"
#include "a2a/turn.h"
#include "base/encoding.h"
#include "chat/fixture.h"

namespace chat_test {
namespace {

a2a::AgentAuth bearer(std::string token) { return {a2a::AgentAuth::Bearer{std::move(token)}}; }

// ordered_json iterates in insertion order, so the keys come back in the order the text had them.
// Parsing into plain nlohmann::json would sort them and hide a change of order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// Numbered version 4 UUIDs, so request and message ids are known.
a2a::UuidSource counting_uuids() {
  // The counter sits behind a shared_ptr so that copies of the returned source go on counting
  // together. It is raised before use and zero-padded to twelve digits, so the first id ends in
  // 000000000001.
  auto n = std::make_shared<int>(0);
  return [n] { return fmt::format("00000000-0000-4000-8000-{:012}", ++*n); };
}

// Compared as a vector, so the order counts as well as the names: a reordered, added or missing
// key fails.
const std::vector<std::string> TASK_RESULT_KEYS = {
    "recovery_context_id",  "task_id",     "context_id",     "state",  "text", "files", "error",
    "delivery_interrupted", "reason_code", "provider_error", "receipt"};

class Send : public ChatTest {
 protected:
  // Entries in extra replace a default whole, with no merging of nested values. Passing
  // {"attachments", nullptr} therefore sends an explicit null, not the empty array and not a
  // missing key.
  Json stream_args(Json extra = Json::object()) {
    Json args = {
        {"agentId", "a-1"}, {"text", "hi"}, {"attachments", Json::array()}, {"originMessageId", "m-1"}};
    args.update(extra);
    return args;
  }
  std::vector<Json> stream_payloads() const {
    std::vector<Json> out;
    for (auto& e : fake_app().events_named(a2a::STREAM_EVENT)) out.push_back(e.payload);
    return out;
  }
  // Runs the command on another thread, because a streamed send blocks until its turn ends and the
  // test has to feed the stream meanwhile. Command and args are captured by value since they must
  // outlive this call. A future from std::async waits in its destructor, so a turn has to be ended
  // or cancelled before the test can leave.
  std::future<shell::IpcAnswer> start(std::string command, Json args) {
    return std::async(std::launch::async, [this, command, args] { return call_chat(command, args); });
  }
  // A turn the test drives: the agent's stream for the next "message/stream".
  std::shared_ptr<fakes::ChunkStream> scripted_stream() {
    // The test and the scripted answer share the stream, which lets the test push frames after the
    // request has arrived. Scripted answers are used up in order: two calls in a row serve the
    // first and then the second send.
    auto stream = std::make_shared<fakes::ChunkStream>();
    agent_.script_rpc("message/stream",
                      Answer::chunked(stream, 200, {{"Content-Type", "text/event-stream"}}));
    return stream;
  }
  static std::string frame(const Json& result) { return fakes::sse_event(fakes::rpc_result("r", result)); }
  // The completed status has to go out before the chunks end, so that the turn closes on a
  // terminal state and not on a cut stream. The context is ctx-1 whatever context the send
  // carried.
  static void finish(fakes::ChunkStream& stream, std::string_view task) {
    stream.send(frame(fakes::status_update_json(task, "ctx-1", "completed", true)));
    stream.finish();
  }
};

// Nothing is scripted here, so the fake agent's default answer supplies task-1, ctx-fake and the
// text "ok". The body is compared as text, which pins key order and the explicit nulls too.
TEST_F(Send, AStreamedSendEmitsItsEventsAndAnswersTheTaskResult) {
  connect_agent("a-1");
  auto answer = call_chat("send_message_stream", stream_args());
  ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << ipc_test::describe(answer);
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(answer.body)), TASK_RESULT_KEYS);
  EXPECT_EQ(answer.body,
            R"({"recovery_context_id":null,"task_id":"task-1","context_id":"ctx-fake","state":"completed",)"
            R"("text":"ok","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,)"
            R"("provider_error":null,"receipt":null})");

  const auto payloads = stream_payloads();
  // Without this an empty list would skip the loop below and the test would pass having checked no
  // event.
  ASSERT_FALSE(payloads.empty());
  for (const auto& p : payloads) {
    EXPECT_EQ(p["agentId"], "a-1");
    EXPECT_EQ(p["originMessageId"], "m-1");
    EXPECT_EQ(p["taskId"], "task-1") << p.dump();
  }
  const auto calls = agent_.rpc_calls("message/stream");
  ASSERT_EQ(calls.size(), 1u);
  const Json& message = calls[0].body["params"]["message"];
  // The caller's originMessageId travels as the message's own messageId, and the events above
  // carry the same value back.
  EXPECT_EQ(message["messageId"], "m-1");
  EXPECT_EQ(message["parts"], Json::parse(R"([{"kind":"text","text":"hi"}])"));
  // With no contextId in the arguments the key is left out of the message, not sent as null. The
  // ctx-fake in the answer comes from the agent.
  EXPECT_FALSE(message.contains("contextId"));
  // Read straight after the call returns: the record must already be withdrawn when the command
  // answers.
  EXPECT_FALSE(a2a::active_stream_of(*state().lookup_agent_connection("a-1").value()));
}

// The first request is wrong twice, with an unknown agent and an ungranted file, and the file's
// refusal has to win. The second drops the file, and only then does the missing connection show.
TEST_F(Send, AttachmentsAreCheckedBeforeTheAgent) {
  const std::string ungranted = write_file("x.txt", "x");
  for (const char* command : {"send_message_stream", "send_message"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(chat_error(command, stream_args({{"agentId", "ghost"}, {"attachments", {ungranted}}})),
              "x.txt can't be sent. Attach it again.");
    EXPECT_EQ(chat_error(command, stream_args({{"agentId", "ghost"}})),
              "agent.not_connected: Not connected to ghost.");
    // Comparing find() with 0 demands that the error starts with this text. No agent is connected
    // in this test, so a malformed argument is reported ahead of the connection.
    EXPECT_EQ(chat_error(command, stream_args({{"attachments", nullptr}})).find("invalid args `attachments`"),
              0u);
  }
  EXPECT_TRUE(stream_payloads().empty());
  EXPECT_EQ(agent_.server().request_count(), 0u);
}

TEST_F(Send, AGrantedAttachmentGoesInline) {
  connect_agent("a-1");
  const std::string path = granted_file("notes.txt", "some notes");
  ASSERT_EQ(call_chat("send_message_stream", stream_args({{"attachments", {path}}})).kind,
            shell::IpcAnswer::Kind::json);
  // Part 0 is the text and the file follows it. The whole object is compared, so an extra key in
  // the file part would fail.
  const auto calls = agent_.rpc_calls("message/stream");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body["params"]["message"]["parts"][1],
            Json({{"file", {{"bytes", base::base64_encode("some notes")}, {"name", "notes.txt"}}},
                  {"kind", "file"}}));
}

// Two turns overlap on one connection, which holds a single record. The later send takes it over,
// and a turn that ends clears it only if it still owns it. The earlier turn is finished first
// because that is the order in which careless clearing would wipe the later turn's record.
TEST_F(Send, TheActiveRecordLivesAsLongAsItsOwnTurn) {
  auto connection = connect_agent("a-1", std::nullopt, bearer("tok"));
  auto first_stream = scripted_stream();
  auto second_stream = scripted_stream();

  auto first = start("send_message_stream", stream_args({{"contextId", "c-1"}}));
  // Waiting for the request to reach the agent keeps the read of the record below from racing the
  // worker thread. It also means the record must be set before the agent begins to answer.
  ASSERT_TRUE(first_stream->wait_started(10s));
  first_stream->send(frame(fakes::task_json("task-A", "c-1", "working")));
  auto record = a2a::active_stream_of(*connection);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->endpoint, agent_.endpoint());
  EXPECT_EQ(record->token, "tok");
  EXPECT_EQ(record->context_id, "c-1");

  // This send names no context, so its record has none: c-1 from the earlier send on the same
  // connection is not carried over.
  auto second = start("send_message_stream", stream_args({{"originMessageId", "m-2"}}));
  ASSERT_TRUE(second_stream->wait_started(10s));
  auto later = a2a::active_stream_of(*connection);
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->turn.same_turn(record->turn)) << "the later send owns the record";
  EXPECT_EQ(later->context_id, std::nullopt);

  finish(*first_stream, "task-A");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(Json::parse(first.get().body)["state"], "completed");
  auto still = a2a::active_stream_of(*connection);
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->turn.same_turn(later->turn)) << "the earlier end leaves the later record";

  finish(*second_stream, "task-B");
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  // Once the owner ends the slot is empty; the earlier turn's record does not come back.
  EXPECT_FALSE(a2a::active_stream_of(*connection));
}

TEST_F(Send, ACancelledTurnAnswersCanceledAndWithdrawsItsRecord) {
  auto connection = connect_agent("a-1");
  auto stream = scripted_stream();
  auto running = start("send_message_stream", stream_args());
  ASSERT_TRUE(stream->wait_started(10s));
  stream->send(frame(fakes::task_json("task-A", "c-1", "working")));
  auto record = a2a::active_stream_of(*connection);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->token, std::nullopt) << "an agent without authentication";
  // The record fetched by the test shares its stop state with the running turn, so a stop
  // requested here reaches the worker thread.
  record->turn.cancel.request_stop();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  // The agent's last word was "working" and its stream is still open, so "canceled" comes from the
  // stop and not from the agent.
  EXPECT_EQ(Json::parse(running.get().body)["state"], "canceled");
  EXPECT_FALSE(a2a::active_stream_of(*connection));
  stream->finish();
}

// A managed agent is handled in two ways: a send that names a context announces it with a warm
// intent, and one without a context reserves one first and sends under the reserved id.
TEST_F(Send, AManagedAgentsContextIsWarmedOrReserved) {
  sign_in();
  connect_agent("a-1", MANAGED);
  // A warm intent that never answers does not hold the send up.
  cell_.script("POST", "/me/agents/alice/warm-intents", Answer::hang());
  EXPECT_EQ(chat_json("send_message_stream", stream_args({{"contextId", "c-9"}}))["state"], "completed");
  EXPECT_EQ(agent_.rpc_calls("message/stream").back().body["params"]["message"]["contextId"], "c-9");
  // The send does not wait for the warm intent, so the request may arrive after the answer; hence
  // a wait and not an immediate look at the log.
  EXPECT_TRUE(cell_.wait_for("POST", "/me/agents/alice/warm-intents", 1, 10s));
  EXPECT_EQ(cell_.requests("POST", "/me/agents/alice/warm-intents").front().body,
            R"({"context_id":"c-9","reason":"send","surface":"chat"})");
  cell_.server().release_hangs();

  // stream_args() carries no contextId, which is what triggers the reservation. The id it returns,
  // ctx-r, must turn up in the outgoing message.
  cell_.script("POST", "/me/agents/alice/contexts", Answer::json(200, {{"context_id", "ctx-r"}}));
  EXPECT_EQ(chat_json("send_message", stream_args())["state"], "completed");
  EXPECT_EQ(agent_.rpc_calls("message/send").back().body["params"]["message"]["contextId"], "ctx-r");
  EXPECT_EQ(context_requests().back().body, R"({"reason":"send"})");
}

TEST_F(Send, AHangingReservationStillLetsTheSendGoOut) {
  sign_in();
  connect_agent("a-1", MANAGED);
  cell_.script("POST", "/me/agents/alice/contexts", Answer::hang());
  // Calls the function directly instead of through the command, because the reservation limit can
  // be set only through the options. 200ms keeps the hanging request from slowing the test.
  chat::SendOptions options;
  options.context.reservation_limit = 200ms;
  chat::SendArgs args;
  args.agent_id = "a-1";
  args.text = "hi";
  auto result = chat::send_message_stream(handle(), state(), grants(), args, options);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["state"], "completed");
  // When the reservation runs out of time the message goes without a contextId, leaving the agent
  // to choose one.
  EXPECT_FALSE(agent_.rpc_calls("message/stream").back().body["params"]["message"].contains("contextId"));
  cell_.server().release_hangs();
}

// --- the blocking send ------------------------------------------------------------------------------

class Blocking : public Send {
 protected:
  // An empty agent_id becomes a-1, so default arguments suffice. Each call gets its own counting
  // source, so ids start again at 1 with every send.
  base::Result<nlohmann::ordered_json> send(chat::SendArgs args = {}) {
    if (args.agent_id.empty()) args.agent_id = "a-1";
    chat::SendOptions options;
    options.uuid = counting_uuids();
    return chat::send_message(handle(), state(), grants(), args, options);
  }
  // Folds both outcomes into one string, the result's JSON or the error message, so a single
  // comparison tells success from failure.
  std::string outcome(chat::SendArgs args = {}) {
    auto r = send(std::move(args));
    return r ? r->dump() : r.error().message;
  }
  void answer_send(Answer answer) { agent_.script_rpc("message/send", std::move(answer)); }
  void answer_result(Json result) {
    agent_.script_rpc("message/send", [result](const fakes::Recorded&, const Json& body) {
      return Answer::json(200, fakes::rpc_result(body["id"], result));
    });
  }
};

// The request body is compared byte for byte, with keys in alphabetical order at each level. YWJj
// is the base64 of "abc". As resume_of_message_id is set but absent from the expected text, the
// test also proves that it stays off the wire.
TEST_F(Blocking, SendsTheExactBodyAndAnswersTheTask) {
  connect_agent("a-1");
  const std::string path = granted_file("a.txt", "abc");
  chat::SendArgs args;
  args.text = "hi";
  args.attachments = {path};
  args.context_id = "c-1";
  args.origin_message_id = "m-1";
  args.resume_of_message_id = "never sent";
  EXPECT_EQ(outcome(args),
            R"({"recovery_context_id":null,"task_id":"task-1","context_id":"c-1","state":"completed",)"
            R"("text":"ok","files":[],"error":null,"delivery_interrupted":false,"reason_code":null,)"
            R"("provider_error":null,"receipt":null})");
  auto calls = agent_.rpc_calls("message/send");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.body,
            R"({"id":"00000000-0000-4000-8000-000000000001","jsonrpc":"2.0","method":"message/send",)"
            R"("params":{"configuration":{"acceptedOutputModes":["text/plain"],"blocking":true},)"
            R"("message":{"contextId":"c-1","kind":"message","messageId":"m-1","parts":[)"
            R"({"kind":"text","text":"hi"},{"file":{"bytes":"YWJj","name":"a.txt"},"kind":"file"}],)"
            R"("role":"user"}}})");

  // No context, no origin id, an empty text: no "contextId", a fresh message id drawn first.
  args = {};
  args.origin_message_id = std::nullopt;
  ASSERT_TRUE(send(args));
  // Here the message id takes 1 and the request id 2. In the first send the origin id served as
  // message id, so the request id took 1.
  EXPECT_EQ(agent_.rpc_calls("message/send").back().request.body,
            R"({"id":"00000000-0000-4000-8000-000000000002","jsonrpc":"2.0","method":"message/send",)"
            R"("params":{"configuration":{"acceptedOutputModes":["text/plain"],"blocking":true},)"
            R"("message":{"kind":"message","messageId":"00000000-0000-4000-8000-000000000001",)"
            R"("parts":[{"kind":"text","text":""}],"role":"user"}}})");
}

// The only scripted answer is the 401, so the retry meets the fake's default and completes. Two
// token requests are expected: one for the first try, one for the renewal.
TEST_F(Blocking, RenewsAClientCredentialsTokenOnceAfterA401) {
  connect_agent(
      "a-1", std::nullopt,
      {a2a::AgentAuth::OAuth2ClientCredentials{agent_.token_url(), "client-1", "secret", std::nullopt}});
  answer_send(fakes::unauthorized());
  EXPECT_EQ(nlohmann::json::parse(outcome())["state"], "completed");
  auto calls = agent_.rpc_calls("message/send");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request.body, calls[1].request.body) << "the same body, ids and all";
  EXPECT_NE(calls[0].request.header("authorization"), calls[1].request.header("authorization"));
  EXPECT_EQ(agent_.token_requests(), 2u);

  // Two refusals in a row show that there is one retry per send: the second 401 becomes the error,
  // and the total goes from two requests to four.
  answer_send(Answer::json(401, {{"detail", "first"}}));
  answer_send(Answer::json(401, {{"detail", "second"}}));
  EXPECT_EQ(outcome(), R"(HTTP 401 Unauthorized: {"detail":"second"})");
  EXPECT_EQ(agent_.rpc_calls("message/send").size(), 4u);
}

// A fixed token has nothing to renew it from, so the 401 is answered after a single request.
TEST_F(Blocking, AFixedBearerTokenIsNotRenewed) {
  connect_agent("a-1", std::nullopt, bearer("tok"));
  answer_send(Answer::json(401, {{"detail", "no"}}));
  EXPECT_EQ(outcome(), R"(HTTP 401 Unauthorized: {"detail":"no"})");
  ASSERT_EQ(agent_.rpc_calls("message/send").size(), 1u);
  EXPECT_EQ(agent_.rpc_calls("message/send")[0].request.header("authorization"), "Bearer tok");
}

TEST_F(Blocking, DecodesTheAnswerStrictly) {
  connect_agent("a-1");
  const Json done = fakes::task_json("t-1", "c-1", "completed");
  // The recovery id is read from this entry in the task's metadata and surfaces as
  // recovery_context_id, which is null in the plain results above.
  const Json recovery_meta = {
      {"a2a_context_recovery",
       {{"reason", "retained_source_unavailable"}, {"context_id", "7c9e6679-7425-40de-944b-e07fc1f66afe"}}}};
  Json recovering = fakes::task_json("t-2", "c-1", "failed");
  recovering["metadata"] = recovery_meta;
  struct Case {
    const char* what;
    Answer answer;
    std::string expected;  // the error text, or the TaskResult's state, text and error
  };
  auto rpc = [](Json body) { return Answer::json(200, std::move(body)); };
  // Successes are written as state|text|error. "failed||" means an empty text and an error that is
  // an empty string, while "||null" means no error at all. State names match by exact case:
  // "Failed" passes through as a state but is not treated as a failure. An error next to a result
  // wins over it.
  const Case cases[] = {
      {"a message, not a task",
       rpc({{"id", 1}, {"result", {{"kind", "message"}, {"messageId", "x"}, {"parts", Json::array()}}}}),
       "parse response Task: missing field `id`"},
      {"a task and an error", rpc({{"result", done}, {"error", {{"code", -32000}, {"message", "nope"}}}}),
       "agent error -32000: nope"},
      {"an error alone", rpc({{"error", {{"code", -32601}, {"message", "no such method"}}}}),
       "agent error -32601: no such method"},
      {"a null result", rpc({{"id", 1}, {"result", nullptr}}), "empty JSON-RPC result"},
      {"nothing", rpc({{"id", 1}}), "empty JSON-RPC result"},
      {"not JSON", Answer::reply(200, "oops"), "parse JSON-RPC: "},
      {"a failure status", Answer::reply(502, "bad gateway"), "HTTP 502 Bad Gateway: bad gateway"},
      {"failed without text", rpc({{"result", fakes::task_json("t-1", "c-1", "failed")}}), "failed||"},
      {"rejected", rpc({{"result", fakes::task_json("t-1", "c-1", "rejected")}}), "rejected||"},
      {"Failed in another case", rpc({{"result", fakes::task_json("t-1", "c-1", "Failed")}}), "Failed||null"},
      {"input-required", rpc({{"result", fakes::task_json("t-1", "c-1", "input-required")}}),
       "input-required||null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer_send(c.answer);
    auto r = send();
    std::string got;
    if (!r) {
      got = r.error().message;
      // The parser's own wording follows this prefix, so only the prefix is compared. Every other
      // case must match in full.
      if (c.expected == "parse JSON-RPC: ") got = got.substr(0, c.expected.size());
    } else {
      const auto& j = *r;
      got = j["state"].get<std::string>() + "|" + j["text"].get<std::string>() + "|" +
            (j["error"].is_null() ? "null" : j["error"].get<std::string>());
    }
    EXPECT_EQ(got, c.expected);
  }

  answer_send(rpc({{"result", recovering}}));
  auto r = send();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["recovery_context_id"], "7c9e6679-7425-40de-944b-e07fc1f66afe");
  EXPECT_EQ((*r)["task_id"], "t-2");
}

// --- a message during a running task ---------------------------------------------------------------

class DuringTask : public Send {
 protected:
  // Adds the extension to the card after connecting. This works because the returned pointer is
  // the connection the command will look up, not a copy. connect_agent alone gives a card without
  // it, which the refusal test relies on.
  std::shared_ptr<a2a::AgentConnection> connect_with_extension() {
    auto connection = connect_agent("a-1");
    connection->card.capabilities.extensions.push_back(
        {std::string(a2a::MID_TASK_DISPOSITION_URI), "", false});
    return connection;
  }
  Json args(Json extra = Json::object()) {
    Json a = {{"agentId", "a-1"}, {"text", "also"}, {"activeTaskId", "t-run"}, {"clientMsgId", "c-1"}};
    a.update(extra);
    return a;
  }
};

// Each request clears the fault that was refused before it and keeps the later ones, so the
// messages spell out the order: the frame's grant, whether it is a picture, the connection, then
// the state of the task.
TEST_F(DuringTask, TheRefusalsComeInTheirOrder) {
  const std::string ungranted = write_file("view-frame-a.jpg", "jpeg");
  EXPECT_EQ(chat_error("send_message_during_task", args({{"agentId", "ghost"}, {"viewFrame", ungranted}})),
            "view-frame-a.jpg can't be sent. Attach it again.");
  const std::string text_file = granted_file("notes.txt", "text");
  EXPECT_EQ(chat_error("send_message_during_task", args({{"agentId", "ghost"}, {"viewFrame", text_file}})),
            "That picture can't be sent.");
  EXPECT_EQ(chat_error("send_message_during_task", args({{"agentId", "ghost"}})),
            "agent.not_connected: Not connected to ghost.");
  connect_agent("a-1");
  // The agent is connected but no turn is running, so naming an activeTaskId is not enough. The
  // same request with a voiceContext is refused for the missing extension instead.
  EXPECT_EQ(chat_error("send_message_during_task", args({{"contextId", "c"}})), a2a::NO_ACTIVE_TASK);
  EXPECT_EQ(
      chat_error("send_message_during_task", args({{"contextId", "c"}, {"voiceContext", {{"mode", "x"}}}})),
      a2a::NO_DISPOSITION_EXTENSION);
  // Even the refusals on the connected agent come before anything is sent.
  EXPECT_EQ(agent_.server().request_count(), 0u);
}

TEST_F(DuringTask, AGrantedFrameRidesAlongAndTheReceiptComesBack) {
  connect_with_extension();
  // The content is just the word "jpeg", not a real image, so the picture check passes without
  // decoding the file.
  const std::string frame = granted_file("view-frame-k1.jpg", "jpeg");
  EXPECT_EQ(chat_text("send_message_during_task",
                      args({{"contextId", "c-7"}, {"voiceContext", "spoken"}, {"viewFrame", frame}})),
            R"({"outcome":"accepted","new_task_id":"task-1","state":"completed","text":"ok","files":[],)"
            R"("disposition":null,"receipt":null,"client_msg_id":"c-1"})");
  // The message goes out as a streamed send of its own, and the task it opens is reported as
  // new_task_id. The clientMsgId comes back in the receipt unchanged.
  const auto calls = agent_.rpc_calls("message/stream");
  ASSERT_EQ(calls.size(), 1u);
  const Json& message = calls[0].body["params"]["message"];
  EXPECT_EQ(message["parts"][1],
            Json({{"file", {{"bytes", base::base64_encode("jpeg")}, {"name", "view-frame-k1.jpg"}}},
                  {"kind", "file"}}));
  // The running task is named only in the metadata, as sent_during_task_id, taken from the
  // activeTaskId argument.
  EXPECT_EQ(message["metadata"]["sent_during_task_id"], "t-run");
  EXPECT_EQ(message["contextId"], "c-7");
}

}  // namespace
}  // namespace chat_test
