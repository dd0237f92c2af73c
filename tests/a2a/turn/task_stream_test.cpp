// Reading one answer body into the turn: where reading stops, what it reports, and the timer.
#include "a2a/task_stream.h"

#include <atomic>
#include <thread>

#include "fakes/fake_agent.h"
#include "rt/rt.h"
#include "support.h"

namespace {

using namespace turn_test;
using fakes::rpc_error;
using fakes::rpc_result;
using fakes::sse_event;
using fakes::StreamEnd;

const Json ID = "rq";

std::string status_frame(std::string_view state, std::optional<std::string> text = std::nullopt) {
  return sse_event(rpc_result(ID, fakes::status_update_json("t-1", "c-1", state, false, std::move(text))));
}
// Both helpers name task t-1, and the artifact id stays a-1, so an appended text joins the one
// before: "Hel" with append false, then "lo", gives "Hello".
std::string artifact_frame(std::string_view text, bool append = true) {
  return sse_event(
      rpc_result(ID, fakes::artifact_update_json("t-1", "c-1", "a-1", "answer", text, append, false)));
}

// The read functions fill result_ and emit through h_.context, so a test checks the outcome in
// three places: the returned value, result_ and the harness. GoogleTest builds a new fixture for
// each test, but not for the cases a test loops over.
class TaskStream : public testing::Test {
 protected:
  // The server's next answer, as the client sees it.
  http::Response answer(fakes::Answer a) {
    // The answer is queued before the request goes out, so the GET below finds it. With a chunked
    // answer the response comes back while its body is still open.
    server_.push(std::move(a));
    auto client = http::Client::build();
    EXPECT_TRUE(client);
    auto response = client->get(server_.url("/stream")).send();
    // An ASSERT macro cannot be used here, because it returns without a value and this function
    // must return a response.
    EXPECT_TRUE(response) << response.error().message;
    return std::move(*response);
  }

  base::Result<a2a::TaskStreamRead> read(fakes::Answer a) {
    return a2a::read_task_stream(answer(std::move(a)), result_, h_.context);
  }

  fakes::FakeServer server_;
  Harness h_;
  a2a::TaskResult result_ = a2a::new_turn_result("c-1");
};

// The test leaves the body open, so the read can return only because a final state was seen. The
// "lo" behind "completed" in the second chunk must still count, which the text "Hello" shows.
TEST_F(TaskStream, FramesAfterAFinalStateInTheSameChunkAreHandledThenReadingStops) {
  auto stream = std::make_shared<fakes::ChunkStream>();
  stream->send(status_frame("working") + artifact_frame("Hel", false));
  stream->send(status_frame("completed") + artifact_frame("lo"));  // one chunk: both handled
  auto got = a2a::read_task_stream(answer(fakes::Answer::chunked(stream)), result_, h_.context);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(result_.state, "completed");
  EXPECT_EQ(result_.text, "Hello");
  EXPECT_EQ(result_.task_id, "t-1");
  EXPECT_EQ(h_.turn.task_id->get(), "t-1");
  EXPECT_FALSE(got->message_frame);
  EXPECT_TRUE(stream->wait_closed(5s)) << "the open body was given up";
}

// Three frames arrive in one piece. The first is applied, the error ends the read, and " three" is
// dropped, hence the text "one" and a single chunk event.
TEST_F(TaskStream, AnErrorFrameStopsTheChunkAndIsReturnedUnchanged) {
  auto got = read(
      fakes::sse_answer({artifact_frame("one", false) +
                         sse_event(rpc_error(ID, -32004, "terminal"), "error") + artifact_frame(" three")}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, R"(agent error: {"code":-32004,"message":"terminal"})");
  EXPECT_EQ(got.error().kind, base::ErrorKind::Peer) << "the turn decides on the kind";
  EXPECT_EQ(result_.text, "one");
  EXPECT_EQ(h_.of_type("chunk").size(), 1u);
  EXPECT_EQ(h_.turn.task_id->get(), "t-1") << "the frame handler fills the slot before reading";
}

TEST_F(TaskStream, EndsOfTheBody) {
  struct Case {
    const char* name;
    fakes::Answer answer;
    std::optional<std::string> error_prefix;
    std::string state;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"clean end without a final state", fakes::sse_answer({status_frame("working")}), {}, "working"});
  // The body holds a completed task, yet the expected state is "working", the one a new result
  // starts with. This reader takes SSE frames only; JSON answers go through read_task_json.
  cases.push_back({"a plain JSON body yields no frame",
                   fakes::Answer::json(200, rpc_result(ID, fakes::task_json("t-1", "c-1", "completed"))),
                   {},
                   "working"});
  cases.push_back({"a dropped connection is a read error",
                   fakes::sse_answer({status_frame("working")}, StreamEnd::Cut), "stream read: ", "working"});
  // In SSE a blank line completes an event. The cut-off event would have set "completed", so the
  // state "working" proves that it was not applied at the end of the body.
  cases.push_back(
      {"an event whose blank line never came is dropped",
       fakes::sse_answer({status_frame("working") + "data: {\"result\":{\"kind\":\"status-update\","
                                                    "\"status\":{\"state\":\"completed\"}}}\n"}),
       {},
       "working"});
  for (Case& c : cases) {
    // Without a new result the state of one case would carry over into the next. The harness is
    // shared by the cases, so its payloads and task id slot must not be relied on here.
    result_ = a2a::new_turn_result("c-1");
    auto got = read(std::move(c.answer));
    if (c.error_prefix) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().message.starts_with(*c.error_prefix)) << c.name << ": " << got.error().message;
      // A lost connection has the kind Interrupted, while an agent's error frame has the kind
      // Peer. That difference lets the caller tell a broken delivery from a refusal.
      EXPECT_EQ(got.error().kind, base::ErrorKind::Interrupted) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message;
    }
    EXPECT_EQ(result_.state, c.state) << c.name;
  }
}

// The stream sends one chunk and then stays silent, so the stop has to wake a read that is waiting
// for data.
TEST_F(TaskStream, ACancelWhileWaitingForAChunkEndsCanceledWithTheBodyStillOpen) {
  auto stream = std::make_shared<fakes::ChunkStream>();
  stream->send(status_frame("working"));
  http::Response response = answer(fakes::Answer::chunked(stream));
  std::thread cancel([&] {
    // The first chunk has been read once the slot knows the task.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Stopping before the first frame was handled would test a different case, so the thread waits
    // for the task id. After 10 s it stops the turn anyway, so a read that never fills the slot
    // fails the check below instead of waiting on.
    while (!h_.turn.task_id->get() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    h_.turn.cancel.request_stop();
  });
  auto got = a2a::read_task_stream(std::move(response), result_, h_.context);
  // Join before the first ASSERT: an early return with a joinable thread would terminate the
  // program.
  cancel.join();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(h_.turn.task_id->get(), "t-1");
  EXPECT_EQ(result_.state, "canceled");
  EXPECT_TRUE(stream->wait_closed(5s)) << "the body is dropped with its connection";
}

// The stop is requested before the read begins, although a completed frame is ready. The result is
// "canceled" and no payload is emitted, so the frame was not handled.
TEST_F(TaskStream, ACancelTakesPrecedenceOverAReadyChunk) {
  h_.turn.cancel.request_stop();
  auto got = read(fakes::sse_answer({status_frame("completed")}));
  ASSERT_TRUE(got);
  EXPECT_EQ(result_.state, "canceled");
  EXPECT_TRUE(h_.payloads().empty());
}

TEST_F(TaskStream, AFrameOverTheCapEndsTheReadWithItsOwnError) {
  // The x's alone fill the cap, and the prefix and line ends push the frame over it. It is sent in
  // two halves, both well under the cap, so the limit has to count what is buffered across chunks.
  const std::string big = "data: " + std::string(a2a::MAX_STREAM_FRAME_BYTES, 'x') + "\n\n";
  auto got = read(fakes::sse_answer(
      {artifact_frame("kept", false), big.substr(0, big.size() / 2), big.substr(big.size() / 2)}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "stream frame too large");
  EXPECT_EQ(result_.text, "kept");
}

TEST_F(TaskStream, MessageFramesBeforeAnyTaskIdAreReported) {
  // The message carries no task id. The message_frame flag is then what distinguishes a complete
  // answer from a stream that ended before naming its task.
  const std::string message =
      sse_event(rpc_result(ID, {{"kind", "message"},
                                {"messageId", "m"},
                                {"role", "agent"},
                                {"parts", Json::array({{{"kind", "text"}, {"text", "just a message"}}})}}));
  auto got = read(fakes::sse_answer({message}));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->message_frame);
  EXPECT_EQ(result_.text, "just a message");
  EXPECT_FALSE(result_.task_id);
}

TEST_F(TaskStream, AJsonAnswerIsOneFrame) {
  struct Case {
    const char* name;
    Json body;
    std::optional<std::string> error;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"a JSON-RPC error", rpc_error(ID, -32602, "message.messageId is required"),
       R"(agent error: {"code":-32602,"message":"message.messageId is required"})", "working"},
      {"a whole task", rpc_result(ID, fakes::task_json("t-9", "c-1", "completed")), {}, "completed"},
  };
  for (const Case& c : cases) {
    result_ = a2a::new_turn_result("c-1");
    auto response = answer(fakes::Answer::json(200, c.body));
    // The media type is checked first because the response is moved into read_task_json. An error
    // body leaves the new result at "working"; a task body is applied like one stream frame.
    EXPECT_TRUE(a2a::is_json_answer(response)) << c.name;
    auto got = a2a::read_task_json(std::move(response), result_, h_.context);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, *c.error) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name;
    }
    EXPECT_EQ(result_.state, c.state) << c.name;
  }
}

TEST(JsonAnswer, TheMediaTypeDecidesParametersAndCaseAside) {
  // The last two types rule out shortcuts: a prefix match would accept application/json-seq, and a
  // substring search would accept the parameter x=application/json.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"text/event-stream", false},
      {"application/json-seq", false},
      {"text/event-stream; x=application/json", false},
  };
  for (const auto& [type, json] : cases) {
    auto response = http::Response::canned(200, {{"Content-Type", type}}, "http://127.0.0.1/");
    EXPECT_EQ(a2a::is_json_answer(response), json) << type;
  }
  EXPECT_FALSE(a2a::is_json_answer(http::Response::canned(200, {}, "http://127.0.0.1/")));
}

// The abort case uses a 10 s delay so that the abort comes well before the timer runs out; the
// other two let 20 ms pass. The token is checked after the task has ended, when a late stop can no
// longer arrive.
TEST(CancelAfter, CancelsOnlyWhenTheDelayPassesWithDoneUnset) {
  struct Case {
    const char* name;
    bool set_done;
    bool abort;
    bool cancelled;
  };
  for (const Case& c :
       {Case{"the limit applies", false, false, true}, Case{"done in time", true, false, false},
        Case{"stopped early", false, true, false}}) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::stop_source token;
    if (c.set_done) done->store(true);
    rt::TaskHandle task = a2a::cancel_after(c.abort ? 10s : 20ms, done, token);
    if (c.abort) task.abort();
    ASSERT_TRUE(task.wait_for(10s)) << c.name;
    EXPECT_EQ(token.stop_requested(), c.cancelled) << c.name;
  }
}

}  // namespace
