// Mid-task sends against the scripted agent; the reply limit runs on a timer the test fires.
#include "a2a/mid_task.h"

#include <condition_variable>
#include <future>
#include <thread>

#include "a2a/turn/support.h"
#include "base/json_write.h"
#include "fakes/fake_agent.h"
#include "shell/fake/fake_app.h"

namespace {

using namespace turn_test;
using a2a::MidTaskMessage;
using fakes::rpc_result;
using fakes::sse_event;
using fakes::status_update_json;

// Stands in for the 20 s wait: it lasts until the test says the time has passed.
class ManualTimer : public std::enable_shared_from_this<ManualTimer> {
 public:
  // The wait may outlive the send that started it, so it keeps the timer alive.
  a2a::TurnSleeper fn() {
    // Returns true when the time has "passed" and false when the send asks it to stop. The
    // duration is only recorded, so no test waits for it in real time.
    return [self = shared_from_this()](std::chrono::milliseconds d, std::stop_token stop) {
      std::unique_lock lock(self->mu_);
      // Recorded before the wait begins, and under the lock, so a test woken by wait_started()
      // finds the duration in waits().
      self->waits_.push_back(d);
      self->cv_.notify_all();
      // The stop token overload wakes on a stop request as well and returns the value of the
      // condition, which is how a stop yields false.
      const bool passed = self->cv_.wait(lock, stop, [&] { return self->fired_; });
      ++self->returned_;
      self->cv_.notify_all();
      return passed;
    };
  }
  // The flag is never reset: a wait that starts after fire() returns at once, so it does not
  // matter which comes first.
  void fire() {
    std::lock_guard lock(mu_);
    fired_ = true;
    cv_.notify_all();
  }
  // The limit of ten seconds turns a send that never starts its timer into a failed check instead
  // of a hanging test.
  bool wait_started() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return !waits_.empty(); });
  }
  // Lets a test be sure that the expired limit has been delivered before it goes on to send more.
  bool wait_returned() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return returned_ > 0; });
  }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  // Guards the three fields after the condition variable, which are shared by the test thread and
  // the thread that waits.
  std::mutex mu_;
  // The _any form is needed because the plain std::condition_variable has no wait that takes a
  // stop token.
  std::condition_variable_any cv_;
  std::vector<std::chrono::milliseconds> waits_;
  bool fired_ = false;
  int returned_ = 0;
};

std::string frame(const Json& result) { return sse_event(rpc_result(1, result)); }

// Works on its own copy of the update and creates "metadata" if the update has none, so any status
// update can be given a disposition.
Json with_disposition(Json update, Json disposition) {
  update["metadata"]["fleet_disposition"] = std::move(disposition);
  return update;
}

class MidTask : public testing::Test {
 protected:
  // The connection advertises the disposition extension, as a send is refused without it. The
  // state holds the same shared connection as the fixture, so a test can still change it later,
  // for instance its base_url.
  void SetUp() override {
    connection_ = connect(agent_.endpoint(), bearer("conn-token"));
    connection_->card.capabilities.extensions.push_back(
        {std::string(a2a::MID_TASK_DISPOSITION_URI), "", false});
    state_.insert_agent_connection(AGENT_ID, connection_);
  }

  // Has neither voice context nor context id, so it goes through only while the agent has an
  // active stream to ride on.
  static MidTaskMessage message(std::string client_msg_id = "c-1") {
    MidTaskMessage m;
    m.agent_id = AGENT_ID;
    m.text = "also this";
    m.active_task_id = "t-running";
    m.client_msg_id = std::move(client_msg_id);
    return m;
  }
  // Carries the two members that let a send go out without an active stream; the refusal test
  // takes each away in turn.
  static MidTaskMessage voice_message() {
    MidTaskMessage m = message();
    m.voice_context = Json{{"mode", "live"}};
    m.context_id = "ctx-voice";
    return m;
  }

  // A streamed turn's record, as the chat send installs it.
  a2a::TurnHandle install_turn(std::string endpoint, std::string token = "turn-token",
                               std::string context = "ctx-turn") {
    a2a::TurnHandle turn;
    // The record holds its own endpoint, token and context, which need not match the connection's.
    // Tests set them apart to see which of the two a send used.
    a2a::install_active_stream(*connection_,
                               {std::move(endpoint), token, context, connection_->client, turn});
    // Handed back so that a test can later compare it with the turn in the record, or check
    // whether it was cancelled.
    return turn;
  }

  // Replaces the two things that would vary between runs: the clock, by the manual timer, and the
  // request id, by a fixed text. It blocks until the receipt is there.
  base::Result<a2a::MidTaskReceipt> send(const MidTaskMessage& m) {
    return a2a::send_mid_task_message(&app_, state_, m, {timer_->fn(), [] { return std::string("rpc-1"); }});
  }
  std::future<base::Result<a2a::MidTaskReceipt>> start(MidTaskMessage m) {
    // The message is copied into the lambda, because the caller's object may be gone before the
    // thread reads it. A future from std::async waits in its destructor, so the send cannot
    // outlive the fixture it uses.
    return std::async(std::launch::async, [this, m] { return send(m); });
  }
  // Puts success and failure into one text, so a table can hold either in a single column.
  std::string receipt_text(const base::Result<a2a::MidTaskReceipt>& r) {
    return r ? a2a::mid_task_receipt_to_json(*r) : "error: " + r.error().message;
  }
  bool wait_events(std::size_t n) {
    // Polls the recorded events every 5 ms for at most ten seconds. It returns true for more than
    // n events too, so it says only that at least n have come.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (app_.events_named(a2a::STREAM_EVENT).size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Declared first, so the agent exists before the other members and is destroyed after them.
  fakes::FakeAgent agent_;
  std::shared_ptr<a2a::AgentConnection> connection_;
  state::AppState state_;
  shell::FakeApp app_;
  // Must be owned by a shared_ptr, because fn() calls shared_from_this().
  std::shared_ptr<ManualTimer> timer_ = std::make_shared<ManualTimer>();
};

// The receipt's own keys have a fixed order with "outcome" first, not the alphabetical one. The
// free-form "receipt" member is sorted, so z and a come out as a and z.
TEST(MidTaskReceiptJson, EveryFormInKeyOrderWithNulls) {
  a2a::receipts::Accepted accepted{
      "t-2",
      "completed",
      "ok",
      {{"a.txt", "http://127.0.0.1/a", std::nullopt, std::nullopt}},
      a2a::Disposition{std::nullopt, "continue", "why", std::nullopt, std::nullopt},
      Json{{"z", 1}, {"a", 2}},
      "c-1"};
  // Shows the difference between empty and absent: an empty task id stays "", an empty file list
  // stays [], and a missing disposition or receipt becomes null.
  a2a::receipts::Accepted bare{"", "rejected", "", {}, std::nullopt, std::nullopt, "c-2"};
  EXPECT_EQ(
      a2a::mid_task_receipt_to_json(accepted),
      R"({"outcome":"accepted","new_task_id":"t-2","state":"completed","text":"ok",)"
      R"("files":[{"name":"a.txt","uri":"http://127.0.0.1/a","mime_type":null}],)"
      R"("disposition":{"client_msg_id":null,"decision":"continue","reason":"why",)"
      R"("interrupted_task_id":null,"resume_hint":null},"receipt":{"a":2,"z":1},"client_msg_id":"c-1"})");
  EXPECT_EQ(a2a::mid_task_receipt_to_json(bare),
            R"({"outcome":"accepted","new_task_id":"","state":"rejected","text":"","files":[],)"
            R"("disposition":null,"receipt":null,"client_msg_id":"c-2"})");
  // A queued receipt keeps its "reason" key with null when there is none, while the timeout form
  // has no such key.
  EXPECT_EQ(a2a::mid_task_receipt_to_json(a2a::receipts::Queued{std::nullopt, "c-3"}),
            R"({"outcome":"queued","reason":null,"client_msg_id":"c-3"})");
  EXPECT_EQ(a2a::mid_task_receipt_to_json(a2a::receipts::Queued{"busy", "c-4"}),
            R"({"outcome":"queued","reason":"busy","client_msg_id":"c-4"})");
  EXPECT_EQ(a2a::mid_task_receipt_to_json(a2a::receipts::QueuedTimeout{"c-5"}),
            R"({"outcome":"queued_timeout","client_msg_id":"c-5"})");
}

// The comparison is on the exact text, so even spellings that a URL parser would treat as equal,
// such as an upper-case scheme, do not match.
TEST(MidTaskExtension, OnlyTheExactUri) {
  a2a::AgentCard card;
  const std::string uri(a2a::MID_TASK_DISPOSITION_URI);
  EXPECT_TRUE(uri.starts_with("https://") && uri.ends_with(a2a::MID_TASK_DISPOSITION_PATH));
  // substr(5) cuts off "https", so the second entry is the same address with "http" and the third
  // has the scheme in capitals.
  for (const std::string& other :
       {uri + "/", "http" + uri.substr(5), "HTTPS" + uri.substr(5), std::string("urn:x")}) {
    card.capabilities.extensions = {{other, "", true}};
    EXPECT_FALSE(a2a::advertises_mid_task_disposition(card)) << other;
  }
  // Added behind the last near miss, so the match has to be found beyond the first entry, and also
  // when the extension is not marked as required.
  card.capabilities.extensions.push_back({uri, "", false});
  EXPECT_TRUE(a2a::advertises_mid_task_disposition(card));
}

// Besides the error text, the table gives the number of token requests each refusal costs, which
// shows which checks run before the token is fetched.
TEST_F(MidTask, RefusalsBeforeAnythingIsSent) {
  // This connection lacks the extension and gets its token from the agent's endpoint, so a fetch
  // shows up in the count.
  auto no_extension = connect(agent_.endpoint(), client_credentials(agent_.token_url()));
  struct Case {
    std::string name;
    std::function<MidTaskMessage()> message;
    std::string error;
    std::size_t token_requests;
  };
  const std::vector<Case> cases = {
      {"not connected",
       [] {
         auto m = message();
         m.agent_id = "nobody";
         return m;
       },
       "agent.not_connected: Not connected to nobody.", 0},
      {"context id without voice",
       [] {
         auto m = message();
         m.context_id = "ctx";
         return m;
       },
       std::string(a2a::NO_ACTIVE_TASK), 0},
      {"voice without context id",
       [] {
         auto m = voice_message();
         m.context_id.reset();
         return m;
       },
       std::string(a2a::NO_ACTIVE_TASK), 0},
      {"null voice context",
       [] {
         auto m = voice_message();
         m.voice_context = Json(nullptr);
         return m;
       },
       std::string(a2a::NO_ACTIVE_TASK), 0},
      // Without a running stream the token comes first, so it has been fetched already.
      {"no extension",
       [] {
         auto m = voice_message();
         m.agent_id = "plain";
         return m;
       },
       std::string(a2a::NO_DISPOSITION_EXTENSION), 1},
      {"a view frame",
       [] {
         auto m = voice_message();
         m.view_frame = "view-frame-1.jpg";
         return m;
       },
       "no frame", 0},
  };
  state_.insert_agent_connection("plain", no_extension);
  for (const auto& c : cases) {
    // The counter runs on over the whole table, so each case is judged by the difference.
    const std::size_t tokens_before = agent_.token_requests();
    auto r = send(c.message());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    EXPECT_EQ(agent_.token_requests() - tokens_before, c.token_requests) << c.name;
  }
  // With a running stream no token is fetched at all.
  a2a::TurnHandle turn;
  // The record brings its own token, so the refusal costs no fetch and the total stays at the one
  // from the table.
  a2a::install_active_stream(*no_extension, {agent_.endpoint(), "t", "ctx", no_extension->client, turn});
  auto m = message();
  m.agent_id = "plain";
  EXPECT_EQ(receipt_text(send(m)), "error: " + std::string(a2a::NO_DISPOSITION_EXTENSION));
  EXPECT_EQ(agent_.token_requests(), 1u);
  // Covers the table and the last send together: not one of the refused messages reached the
  // agent.
  EXPECT_TRUE(agent_.rpc_calls().empty());
}

// While a stream is active, its endpoint, token and context win over the connection's and over the
// context id in the message.
TEST_F(MidTask, ReusesTheRunningTurnsRoute) {
  // The connection's own endpoint answers nothing useful, so only the record's can succeed.
  connection_->base_url = agent_.server().url("/a/elsewhere/");
  install_turn(agent_.endpoint());
  // Voice context and context id are both given, so this message could also go out by way of the
  // connection; the active stream must still be preferred.
  auto m = message();
  m.context_id = "ctx-from-ui";
  m.voice_context = Json{{"mode", "live"}};
  m.device_id = "dev-1";
  m.locale = " de-CH ";
  auto r = send(m);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(std::holds_alternative<a2a::receipts::Accepted>(*r)) << receipt_text(r);

  auto calls = agent_.rpc_calls("message/stream");
  ASSERT_EQ(calls.size(), 1u);
  const auto& request = calls[0].request;
  EXPECT_EQ(request.path, "/a/fake/");
  EXPECT_EQ(request.header("Authorization"), "Bearer turn-token");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("X-A2A-Device-Id"), "dev-1");
  // The blanks around " de-CH " are trimmed before the value goes into the header.
  EXPECT_EQ(request.header("X-A2A-Locale"), "de-CH");
  const Json& msg = calls[0].body["params"]["message"];
  // The context id in the message, "ctx-from-ui", has been overruled by the one in the record.
  EXPECT_EQ(msg["contextId"], "ctx-turn");
  EXPECT_EQ(msg["messageId"], "c-1");
  EXPECT_EQ(msg["metadata"]["sent_during_task_id"], "t-running");
  EXPECT_EQ(msg["metadata"]["client_msg_id"], "c-1");
  EXPECT_EQ(msg["metadata"]["front_side_reply"], 1);
  // The default object covers a request with no "configuration" at all; either way a streamed send
  // must not carry "blocking".
  EXPECT_FALSE(calls[0].body["params"].value("configuration", Json::object()).contains("blocking"));
  EXPECT_EQ(agent_.token_requests(), 0u);
}

// With no record installed, the token comes from the connection and the context id from the
// message.
TEST_F(MidTask, VoiceConversationWithoutAStreamUsesTheConnection) {
  auto r = send(voice_message());
  ASSERT_TRUE(r) << r.error().message;
  auto calls = agent_.rpc_calls("message/stream");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.header("Authorization"), "Bearer conn-token");
  EXPECT_EQ(calls[0].body["params"]["message"]["contextId"], "ctx-voice");
  // Every event carries the message it answers.
  for (const auto& e : app_.events_named(a2a::STREAM_EVENT)) EXPECT_EQ(e.payload["originMessageId"], "c-1");
}

TEST_F(MidTask, RequestMetadataIsSortedAndOnlyWhatWasGiven) {
  // A missing context id and a null voice context must leave no key behind, rather than a null.
  // The two parts are the text "hi" and the extra part passed in.
  const Json request =
      a2a::build_mid_task_request("hi", std::nullopt, "t-1", "c-1", Json(nullptr), std::nullopt,
                                  {Json{{"kind", "data"}}}, [] { return std::string("u"); });
  EXPECT_EQ(base::compact_json(request["params"]["message"]["metadata"]),
            R"({"client_msg_id":"c-1","front_side_reply":1,"sent_during_task_id":"t-1"})");
  EXPECT_FALSE(request["params"]["message"].contains("contextId"));
  EXPECT_EQ(request["params"]["message"]["parts"].size(), 2u);
}

// The reply limit starts only after the agent has accepted the request, so a refused status comes
// back as an error at once and no wait is recorded.
TEST_F(MidTask, RefusedStatusStartsNoTimer) {
  agent_.script_rpc("message/stream", fakes::agent_waking());
  auto r = send(voice_message());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("HTTP 503 Service Unavailable")) << r.error().message;
  EXPECT_TRUE(timer_->waits().empty());
}

TEST_F(MidTask, SilentAgentTimesOutAfterTheLimit) {
  // The stream opens with a good status and then sends nothing, which is the one situation the
  // limit is meant for.
  auto stream = std::make_shared<fakes::ChunkStream>();
  agent_.script_rpc("message/stream",
                    fakes::Answer::chunked(stream, 200, {{"Content-Type", "text/event-stream"}}));
  auto pending = start(voice_message());
  // Waiting here makes sure the timer is running, so the single 20 s entry can be read before it
  // fires.
  ASSERT_TRUE(timer_->wait_started());
  EXPECT_EQ(timer_->waits(), std::vector<std::chrono::milliseconds>{20s});
  timer_->fire();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(receipt_text(pending.get()), R"({"outcome":"queued_timeout","client_msg_id":"c-1"})");
  // After the timeout the send must let go of the response, otherwise the connection to the agent
  // would stay open.
  EXPECT_TRUE(stream->wait_closed(10s));
}

TEST_F(MidTask, FirstEventJustInTimeKeepsTheStream) {
  auto stream = std::make_shared<fakes::ChunkStream>();
  agent_.script_rpc("message/stream",
                    fakes::Answer::chunked(stream, 200, {{"Content-Type", "text/event-stream"}}));
  auto pending = start(voice_message());
  ASSERT_TRUE(stream->wait_started(10s));
  // The status text makes this frame produce an event, and an event is what counts as the agent's
  // answer.
  stream->send(frame(status_update_json("t-2", "ctx-voice", "working", false, "on it")));
  ASSERT_TRUE(wait_events(1));
  timer_->fire();  // 20 s have now passed since the answer
  // Without this wait the final frame could arrive before the expired limit is seen, and the test
  // would pass without having tried the late timer.
  ASSERT_TRUE(timer_->wait_returned());
  stream->send(frame(status_update_json("t-2", "ctx-voice", "completed", true, "done")));
  stream->finish();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error().message;
  auto* accepted = std::get_if<a2a::receipts::Accepted>(&*r);
  ASSERT_TRUE(accepted) << receipt_text(r);
  EXPECT_EQ(accepted->new_task_id, "t-2");
  EXPECT_EQ(accepted->state, "completed");
}

TEST_F(MidTask, OutcomeOfTheStream) {
  const Json queue = {{"decision", "queue"}};
  const Json queue_with_reason = {{"decision", "queue"}, {"reason", "busy"}};
  struct Case {
    std::string name;
    std::vector<std::string> frames;
    std::string expected;  // receipt JSON, or "error: ..."
  };
  // Only "rejected" together with the decision "queue" gives a queued receipt. Rejected alone is
  // an accepted receipt with that state, and "queue" on a completed task is accepted too and keeps
  // its disposition. A stream that ends without an event reads as a timeout, even though the timer
  // never fired. An error frame fails the send.
  const std::vector<Case> cases = {
      {"ends before any event", {}, R"({"outcome":"queued_timeout","client_msg_id":"c-1"})"},
      // A frame that calls for no event does not count as an answer.
      {"ends after a silent frame",
       {frame(status_update_json("t-2", "ctx-voice", "completed", true))},
       R"({"outcome":"queued_timeout","client_msg_id":"c-1"})"},
      {"rejected and queued",
       {frame(with_disposition(status_update_json("t-2", "ctx-voice", "rejected", true), queue))},
       R"({"outcome":"queued","reason":null,"client_msg_id":"c-1"})"},
      {"rejected and queued with a reason",
       {frame(with_disposition(status_update_json("t-2", "ctx-voice", "rejected", true), queue_with_reason))},
       R"({"outcome":"queued","reason":"busy","client_msg_id":"c-1"})"},
      {"rejected without a disposition",
       {frame(status_update_json("t-2", "ctx-voice", "rejected", true, "no"))},
       R"({"outcome":"accepted","new_task_id":"t-2","state":"rejected","text":"","files":[],)"
       R"("disposition":null,"receipt":null,"client_msg_id":"c-1"})"},
      {"queued but completed",
       {frame(with_disposition(status_update_json("t-2", "ctx-voice", "completed", true), queue))},
       R"({"outcome":"accepted","new_task_id":"t-2","state":"completed","text":"","files":[],)"
       R"("disposition":{"client_msg_id":null,"decision":"queue","reason":null,"interrupted_task_id":null,)"
       R"("resume_hint":null},"receipt":null,"client_msg_id":"c-1"})"},
      {"no task id ever",
       {frame(Json{{"kind", "status-update"},
                   {"status",
                    {{"state", "completed"}, {"message", {{"parts", {{{"kind", "text"}, {"text", "ok"}}}}}}}},
                   {"final", true}})},
       R"({"outcome":"accepted","new_task_id":"","state":"completed","text":"","files":[],)"
       R"("disposition":null,"receipt":null,"client_msg_id":"c-1"})"},
      {"error frame",
       {sse_event(fakes::rpc_error(1, -32000, "nope"))},
       R"(error: agent error: {"code":-32000,"message":"nope"})"},
  };
  for (const auto& c : cases) {
    agent_.script_rpc("message/stream", fakes::sse_answer(c.frames));
    // Each case scripts one answer and makes one send that uses it up, so the cases do not affect
    // each other.
    EXPECT_EQ(receipt_text(send(voice_message())), c.expected) << c.name;
  }
}

// When the agent decides to interrupt, the mid-task send becomes the active stream itself: it
// replaces the record, can be cancelled through it and removes it at the end.
TEST_F(MidTask, InterruptTakesOverTheActiveStream) {
  const a2a::TurnHandle interrupted = install_turn(agent_.endpoint());
  auto stream = std::make_shared<fakes::ChunkStream>();
  agent_.script_rpc("message/stream",
                    fakes::Answer::chunked(stream, 200, {{"Content-Type", "text/event-stream"}}));
  auto pending = start(message("c-1"));
  ASSERT_TRUE(stream->wait_started(10s));
  stream->send(frame(with_disposition(status_update_json("t-2", "ctx-turn", "working", false),
                                      {{"decision", "interrupt"}, {"interrupted_task_id", "t-running"}})));
  // The record is read right after this, so the takeover must be complete by the time the event
  // can be seen.
  ASSERT_TRUE(wait_events(1));

  auto record = a2a::active_stream_of(*connection_);
  ASSERT_TRUE(record);
  // Only the turn is new. Endpoint, token and context are carried over from the interrupted
  // record, so later sends keep the same route.
  EXPECT_FALSE(record->turn.same_turn(interrupted));
  EXPECT_EQ(record->endpoint, agent_.endpoint());
  EXPECT_EQ(record->token, "turn-token");
  EXPECT_EQ(record->context_id, "ctx-turn");
  // The interrupted turn, ending now, leaves the new record alone.
  EXPECT_FALSE(a2a::remove_active_stream(*connection_, interrupted));

  // A second send rides on the interrupting send's record.
  auto second = message("c-2");
  second.context_id = "ctx-from-ui";
  // The first send is still open here, so two requests to the agent run side by side.
  auto r2 = send(second);
  ASSERT_TRUE(r2) << r2.error().message;
  auto calls = agent_.rpc_calls("message/stream");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].body["params"]["message"]["contextId"], "ctx-turn");
  EXPECT_EQ(calls[1].request.header("Authorization"), "Bearer turn-token");

  // Cancelling the agent's active stream now cancels the interrupting send.
  record->turn.cancel.request_stop();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto r1 = pending.get();
  ASSERT_TRUE(r1) << r1.error().message;
  auto* accepted = std::get_if<a2a::receipts::Accepted>(&*r1);
  ASSERT_TRUE(accepted) << receipt_text(r1);
  // Cancelling is not an error: the send still returns an accepted receipt, with the state
  // "canceled" and the disposition it received earlier.
  EXPECT_EQ(accepted->state, "canceled");
  ASSERT_TRUE(accepted->disposition);
  EXPECT_EQ(accepted->disposition->decision, "interrupt");
  // The interrupted turn has a cancel signal of its own, which the stop request on the new record
  // must not set.
  EXPECT_FALSE(interrupted.cancel.stop_requested());

  // The finished send has removed its own record. A message without voice context therefore has
  // nothing to ride on, and the next send is refused.
  EXPECT_FALSE(a2a::active_stream_of(*connection_));
  EXPECT_EQ(receipt_text(send(message("c-3"))), "error: " + std::string(a2a::NO_ACTIVE_TASK));
}

// The interrupt installs a record although no turn was active before, and the error frame then
// ends the send on its failure path. A record left behind would make later sends ride on a turn
// that is over.
TEST_F(MidTask, FailedStreamStillRemovesItsRecord) {
  agent_.script_rpc(
      "message/stream",
      fakes::sse_answer({frame(with_disposition(status_update_json("t-2", "ctx-voice", "working", false),
                                                {{"decision", "interrupt"}})),
                         sse_event(fakes::rpc_error(1, -1, "broken"))}));
  auto r = send(voice_message());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("agent error:")) << r.error().message;
  EXPECT_FALSE(a2a::active_stream_of(*connection_));
}

}  // namespace
