// Whole streaming turns against the scripted fake agent: every road from the first post through
// resubscription and the final poll to the result the send answers with.
#include "a2a/turn.h"

#include <set>

#include "a2a/task_stream.h"
#include "fakes/fake_agent.h"
#include "support.h"

namespace {

using namespace turn_test;
using a2a::DELIVERY_INTERRUPTED;
using fakes::Answer;
using fakes::rpc_error;
using fakes::rpc_result;
using fakes::sse_answer;
using fakes::sse_event;
using fakes::StreamEnd;

const Json RQ = "rq";
// The expected payloads and request bodies below spell this id out as "task-1", so a change here
// must be made there too.
const std::string TASK = "task-1";

std::string task_frame(std::string_view state) {
  return sse_event(rpc_result(RQ, fakes::task_json(TASK, "ctx-1", state)));
}
std::string turn_status_frame(std::string_view state, std::optional<std::string> text = std::nullopt) {
  return sse_event(rpc_result(RQ, fakes::status_update_json(TASK, "ctx-1", state, false, std::move(text))));
}
// A text chunk of its own artifact, so that chunks of several streams add up.
std::string chunk_frame(std::string_view artifact, std::string_view text) {
  return sse_event(
      rpc_result(RQ, fakes::artifact_update_json(TASK, "ctx-1", artifact, "answer", text, true, false)));
}
std::string error_frame(std::int64_t code, std::string_view message) {
  return sse_event(rpc_error(RQ, code, message), "error");
}

// Builds the answer to tasks/get. Without a text the artifact list is empty, which lets a test see
// whether the streamed text survives the poll.
Json snapshot(std::string_view state, std::optional<std::string> text) {
  Json artifacts = Json::array();
  if (text) {
    artifacts.push_back({{"artifactId", "a-final"},
                         {"name", "answer"},
                         {"parts", Json::array({{{"kind", "text"}, {"text", *text}}})}});
  }
  return rpc_result(RQ, fakes::task_json(TASK, "ctx-1", state, std::move(artifacts)));
}

// A stream that names the task, says a little and breaks off.
Answer broken_stream() {
  // The task id arrives before the cut, so the turn has something to resubscribe to. The text
  // "partial" is the start of the streamed text that later tests expect.
  return sse_answer({task_frame("working") + chunk_frame("a-0", "partial")}, StreamEnd::Cut);
}

// Tests with a single scenario use agent_, h_ and run(). Tests that loop over cases create a new
// agent and harness for each round, so request counts and payloads start empty, and point
// connection_ at that agent.
class Turn : public testing::Test {
 protected:
  void SetUp() override { connection_ = connect(agent_.endpoint()); }

  base::Result<a2a::TaskResult> run(std::vector<a2a::OutgoingAttachment> attachments = {}) {
    // Ids count up from uuid-1, which makes request bodies predictable. Tests that call
    // stream_message directly with just a sleeper leave the id source at its default.
    a2a::TurnSettings settings{sleeper_.fn(), [this] { return "uuid-" + std::to_string(++uuids_); }};
    return a2a::stream_message(h_.context, *connection_, options_, "hi", ORIGIN, attachments, h_.turn,
                               settings);
  }

  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& call : agent_.rpc_calls()) out.push_back(call.body.value("method", ""));
    return out;
  }
  void script(std::string method, Answer answer, std::size_t times = 1) {
    for (std::size_t i = 0; i < times; ++i) agent_.script_rpc(method, answer);
  }

  // Members are destroyed in reverse order, so the connection is released before the agent it
  // talks to.
  fakes::FakeAgent agent_;
  std::shared_ptr<a2a::AgentConnection> connection_;
  a2a::MessageRequestOptions options_{.context_id = "ctx-1"};
  Harness h_;
  // on_wait_ is looked up at the time of a wait, so a test can set it after the fixture is built.
  // It is declared later than the sleeper, which does no harm because no wait happens before a
  // turn runs.
  RecordingSleeper sleeper_{[this](std::chrono::milliseconds d) {
    if (on_wait_) on_wait_(d);
  }};
  std::function<void(std::chrono::milliseconds)> on_wait_;
  int uuids_ = 0;
};

const std::vector<std::string> OPEN = {"message/stream"};
// The longest road a turn takes in these tests: the first post, four attempts to pick the stream
// up again, then one poll of the task.
const std::vector<std::string> FOUR_RESUBSCRIPTIONS_AND_POLL = {"message/stream",    "tasks/resubscribe",
                                                                "tasks/resubscribe", "tasks/resubscribe",
                                                                "tasks/resubscribe", "tasks/get"};

// Nothing is scripted, so the fake agent gives its default answer: a stream for task-1 that says
// "ok" and completes.
TEST_F(Turn, AStreamThatReachesAFinalStateNeedsNoRecovery) {
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "completed");
  EXPECT_EQ(result->text, "ok");
  EXPECT_EQ(result->task_id, "task-1");
  EXPECT_EQ(result->context_id, "ctx-1");
  EXPECT_FALSE(result->error);
  EXPECT_EQ(methods(), OPEN);

  const auto call = agent_.rpc_calls("message/stream").at(0);
  EXPECT_EQ(call.request.header("accept"), "text/event-stream");
  EXPECT_EQ(call.body["params"]["message"]["messageId"], ORIGIN);
  EXPECT_FALSE(call.body["params"]["configuration"].contains("blocking"));
  ASSERT_EQ(h_.payloads().size(), 1u);
  // Comparing the whole dump also proves that no other member is present. The order is stable
  // because nlohmann::json keeps object keys sorted.
  EXPECT_EQ(
      h_.payloads()[0].dump(),
      R"({"agentId":"agent-1","msg":{"text":"ok","type":"chunk"},"originMessageId":"m-origin","taskId":"task-1"})");
  EXPECT_EQ(h_.turn.task_id->get(), "task-1");
}

TEST_F(Turn, AStreamThatEndsBeforeATaskIdIsInterruptedWithoutRecovery) {
  // This update names no task, so there is no id to resubscribe with or to poll. A clean end and a
  // cut must then give the same outcome: a returned result marked as interrupted, not an error,
  // and one error payload without a taskId.
  const std::string nameless =
      sse_event(rpc_result(RQ, {{"kind", "status-update"}, {"status", {{"state", "working"}}}}));
  for (StreamEnd end : {StreamEnd::Finish, StreamEnd::Cut}) {
    fakes::FakeAgent agent;
    connection_ = connect(agent.endpoint());
    Harness h;
    agent.script_rpc("message/stream", sse_answer({nameless}, end));
    auto result =
        a2a::stream_message(h.context, *connection_, options_, "hi", ORIGIN, {}, h.turn, {sleeper_.fn()});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->state, "failed");
    EXPECT_EQ(result->error, std::string(DELIVERY_INTERRUPTED));
    EXPECT_TRUE(result->delivery_interrupted);
    EXPECT_FALSE(result->task_id);
    EXPECT_EQ(agent.rpc_calls().size(), 1u) << "no resubscription, no poll";
    ASSERT_EQ(h.payloads().size(), 1u);
    EXPECT_EQ(
        h.payloads()[0].dump(),
        R"({"agentId":"agent-1","msg":{"text":"Connection interrupted before the agent reported a final result.","type":"error"},"originMessageId":"m-origin"})");
  }
  EXPECT_TRUE(sleeper_.waits().empty());
}

// A refused resubscription costs one attempt and does not end the turn. The final poll decides,
// and its text replaces the streamed "partial".
TEST_F(Turn, FourRefusedResubscriptionsThenAPollThatCompletes) {
  script("message/stream", broken_stream());
  script("tasks/resubscribe", Answer::reply(404, "gone"), 4);
  script("tasks/get", Answer::json(200, snapshot("completed", "the whole answer")));

  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "completed");
  EXPECT_EQ(result->text, "the whole answer");
  EXPECT_FALSE(result->error);
  EXPECT_FALSE(result->delivery_interrupted);
  EXPECT_TRUE(h_.of_type("error").empty());
  EXPECT_EQ(methods(), FOUR_RESUBSCRIPTIONS_AND_POLL);
  // Three waits lie between four attempts, and the poll follows the last attempt without a wait of
  // its own.
  EXPECT_EQ(sleeper_.waits(), (std::vector<std::chrono::milliseconds>{250ms, 750ms, 1500ms}))
      << "the first attempt goes at once";

  std::set<std::string> ids;
  for (const auto& call : agent_.rpc_calls()) {
    if (call.body["method"] == "message/stream") continue;
    ids.insert(call.body["id"]);
    // The four members are id, jsonrpc, method and params. Resubscriptions ask for an event
    // stream; the poll must not.
    EXPECT_EQ(call.body.size(), 4u) << call.body.dump();
    EXPECT_EQ(call.body["jsonrpc"], "2.0");
    EXPECT_EQ(call.body["params"].dump(), R"({"id":"task-1"})");
    const bool stream = call.body["method"] == "tasks/resubscribe";
    EXPECT_EQ(call.request.header("accept") == "text/event-stream", stream) << call.request.body;
  }
  EXPECT_EQ(ids.size(), 5u) << "a fresh id for every request";
  // The poll gets the sixth id because uuid-1 to uuid-5 are used up before it, four of them by the
  // resubscriptions.
  EXPECT_EQ(agent_.rpc_calls("tasks/get").at(0).request.body,
            R"({"id":"uuid-6","jsonrpc":"2.0","method":"tasks/get","params":{"id":"task-1"}})");
}

// Here the resubscriptions succeed, but their streams end without a final state. Text received
// does not win back attempts: the poll still follows the fourth. The streamed pieces join to
// "partial 1 2 3 4".
TEST_F(Turn, ResubscribedStreamsAddUpAndAfterTheFourthComesThePollNeverAFifth) {
  script("message/stream", broken_stream());
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    script("tasks/resubscribe", sse_answer({task_frame("working") + chunk_frame("a-" + n, " " + n)}));
  }
  // A fifth attempt would pick this up and complete the turn, so the "failed" state below would
  // expose it.
  script("tasks/resubscribe", sse_answer({task_frame("completed")}));  // must stay unused
  // A task that is still working is no final answer, so the turn ends as interrupted. The snapshot
  // has no text, and what was streamed stays.
  script("tasks/get", Answer::json(200, snapshot("working", std::nullopt)));

  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(methods(), FOUR_RESUBSCRIPTIONS_AND_POLL);
  EXPECT_EQ(result->state, "failed");
  EXPECT_EQ(result->error, std::string(DELIVERY_INTERRUPTED));
  EXPECT_TRUE(result->delivery_interrupted);
  EXPECT_EQ(result->text, "partial 1 2 3 4");
  const auto errors = h_.of_type("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["taskId"], "task-1");
}

// "input-required" ends a turn just as "failed" does. A failure the agent reports itself is not a
// delivery problem, so delivery_interrupted stays false and no recovery request is sent.
TEST_F(Turn, FinalStatesThatEndTheFirstStreamEndTheTurn) {
  struct Case {
    const char* name;
    std::string frames;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"input-required", task_frame("working") + turn_status_frame("input-required", "which one?"),
       "input-required"},
      {"failed", task_frame("working") + turn_status_frame("failed", "it broke"), "failed"},
  };
  for (const Case& c : cases) {
    fakes::FakeAgent agent;
    connection_ = connect(agent.endpoint());
    Harness h;
    agent.script_rpc("message/stream", sse_answer({c.frames}));
    auto result =
        a2a::stream_message(h.context, *connection_, options_, "hi", ORIGIN, {}, h.turn, {sleeper_.fn()});
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(result->state, c.state) << c.name;
    EXPECT_FALSE(result->delivery_interrupted) << c.name;
    EXPECT_EQ(agent.rpc_calls().size(), 1u) << c.name << ": no recovery request";
  }
}

TEST_F(Turn, AStopDuringThe750msWaitEndsCanceledAtOnce) {
  script("message/stream", broken_stream());
  script("tasks/resubscribe", Answer::reply(404, "gone"), 4);
  // The first attempt goes at once and the second after 250 ms. The stop falls into the next wait,
  // where the sleeper returns false, so the third and fourth scripted refusals stay unused and the
  // poll is not sent.
  on_wait_ = [this](std::chrono::milliseconds d) {
    if (d == 750ms) h_.turn.cancel.request_stop();
  };

  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "canceled");
  EXPECT_FALSE(result->error);
  EXPECT_FALSE(result->delivery_interrupted);
  EXPECT_TRUE(h_.of_type("error").empty());
  EXPECT_EQ(methods(),
            (std::vector<std::string>{"message/stream", "tasks/resubscribe", "tasks/resubscribe"}));
  EXPECT_EQ(sleeper_.waits(), (std::vector<std::chrono::milliseconds>{250ms, 750ms}));
}

TEST_F(Turn, AStopWhileThePollIsUnderWayLetsItFinish) {
  script("message/stream", broken_stream());
  script("tasks/resubscribe", Answer::reply(503, "busy"), 4);
  // The stop is requested while the turn is waiting for this answer, before the answer exists. The
  // poll is still read to its end: its text "so far" replaces "partial", and the unfinished state
  // is returned without an error payload.
  agent_.script_rpc("tasks/get", [this](const fakes::Recorded&, const Json&) {
    h_.turn.cancel.request_stop();
    return Answer::json(200, snapshot("working", "so far"));
  });
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "working") << "returned as it stands, without the interruption marks";
  EXPECT_EQ(result->text, "so far");
  EXPECT_FALSE(result->error);
  EXPECT_TRUE(h_.of_type("error").empty());
}

// An error frame is the agent's own verdict, unlike a cut connection. Although the task id is
// known, the turn neither resubscribes nor polls, and it returns the error instead of a result.
TEST_F(Turn, AnErrorFrameInTheFirstStreamEndsTheTurnAtOnce) {
  script("message/stream",
         sse_answer({task_frame("working") + chunk_frame("a-0", "so far") + error_frame(-32603, "boom")}));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, R"(agent error: {"code":-32603,"message":"boom"})");
  EXPECT_EQ(methods(), OPEN);
  EXPECT_EQ(h_.of_type("chunk").size(), 1u) << "what was shown stays shown";
}

// An error frame on a resubscription ends the attempts after the first, but the task may have
// finished meanwhile, so one poll follows. Only a final snapshot overrides the error; a working
// task or a failed poll leaves the agent's error as the turn's.
TEST_F(Turn, AnErrorFrameOnAResubscriptionGoesToThePoll) {
  struct Case {
    const char* name;
    Answer poll;
    std::optional<std::string> state;  // none: the turn fails with the agent's error
  };
  const std::string refusal = error_frame(-32004, "Task task-1 is in a terminal state (3)");
  std::vector<Case> cases;
  cases.push_back(
      {"a final task is the result", Answer::json(200, snapshot("completed", "done")), "completed"});
  cases.push_back({"a task still working is not", Answer::json(200, snapshot("working", "so far")), {}});
  cases.push_back({"a failed poll leaves the agent's error", Answer::reply(500, "down"), {}});
  for (Case& c : cases) {
    fakes::FakeAgent agent;
    connection_ = connect(agent.endpoint());
    Harness h;
    agent.script_rpc("message/stream", broken_stream());
    agent.script_rpc("tasks/resubscribe", sse_answer({refusal}));
    agent.script_rpc("tasks/get", std::move(c.poll));
    auto result =
        a2a::stream_message(h.context, *connection_, options_, "hi", ORIGIN, {}, h.turn, {sleeper_.fn()});
    std::vector<std::string> got;
    for (const auto& call : agent.rpc_calls()) got.push_back(call.body["method"]);
    EXPECT_EQ(got, (std::vector<std::string>{"message/stream", "tasks/resubscribe", "tasks/get"})) << c.name;
    if (c.state) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(result->state, *c.state) << c.name;
      EXPECT_EQ(result->text, "done") << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      // The delimiter x is needed because the message contains a closing parenthesis followed by a
      // quote, which would end a plain raw string early.
      EXPECT_EQ(result.error().message,
                R"x(agent error: {"code":-32004,"message":"Task task-1 is in a terminal state (3)"})x")
          << c.name;
    }
  }
}

// A final state seen on a resubscribed stream is still followed by one poll, because the snapshot
// may hold text that neither stream carried. The streams give "partial" and " more", so "partial
// more" is the text when the snapshot has none or is not final.
TEST_F(Turn, AfterAResubscribedFinalStateOnlyAFinalSnapshotIsApplied) {
  struct Case {
    const char* name;
    Json poll;
    std::string state;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a final snapshot's text replaces the streamed text", snapshot("completed", "partial, and the rest"),
       "completed", "partial, and the rest"},
      {"a final snapshot without text keeps it", snapshot("completed", std::nullopt), "completed",
       "partial more"},
      {"a snapshot that is not final changes nothing", snapshot("working", "stale"), "completed",
       "partial more"},
  };
  for (const Case& c : cases) {
    fakes::FakeAgent agent;
    connection_ = connect(agent.endpoint());
    Harness h;
    agent.script_rpc("message/stream", broken_stream());
    agent.script_rpc("tasks/resubscribe", sse_answer({task_frame("working") + chunk_frame("a-1", " more") +
                                                      turn_status_frame("completed")}));
    agent.script_rpc("tasks/get", Answer::json(200, c.poll));
    auto result =
        a2a::stream_message(h.context, *connection_, options_, "hi", ORIGIN, {}, h.turn, {sleeper_.fn()});
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(agent.rpc_calls("tasks/get").size(), 1u) << c.name;
    EXPECT_EQ(result->state, c.state) << c.name;
    EXPECT_EQ(result->text, c.text) << c.name;
  }
}

TEST_F(Turn, APollAnswerWithBothResultAndErrorIsIgnored) {
  script("message/stream", broken_stream());
  script("tasks/resubscribe", Answer::reply(404, "gone"), 4);
  // JSON-RPC allows a result or an error in one response, not both. The answer is dropped whole:
  // neither "completed" nor "done" reaches the result, and the turn ends as interrupted with its
  // streamed text.
  Json both = snapshot("completed", "done");
  both["error"] = {{"code", -1}, {"message", "and yet"}};
  script("tasks/get", Answer::json(200, both));
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "failed");
  EXPECT_TRUE(result->delivery_interrupted);
  EXPECT_EQ(result->text, "partial");
}

TEST_F(Turn, ARefusedMessageStreamIsTheTurnsError) {
  struct Case {
    const char* name;
    bool oauth;
    std::vector<Answer> answers;
    std::size_t posts;
    std::size_t token_requests;
    std::string error;
  };
  std::vector<Case> cases;
  // The first post uses the first token, and its 401 leads to one new token and one more post. The
  // second 401 is final, which makes two posts and two token requests.
  cases.push_back({"OAuth2 answered 401 twice",
                   true,
                   {fakes::unauthorized(), fakes::unauthorized()},
                   2,
                   2,
                   R"(HTTP 401 Unauthorized: {"error":"unauthorized"})"});
  cases.push_back({"a fixed bearer token is not renewed",
                   false,
                   {fakes::unauthorized()},
                   1,
                   0,
                   R"(HTTP 401 Unauthorized: {"error":"unauthorized"})"});
  cases.push_back({"a waking agent's hint",
                   false,
                   {fakes::agent_waking()},
                   1,
                   0,
                   R"(HTTP 503 Service Unavailable [agent-waking]: {"error":"agent_waking"})"});
  // The body is empty, so the message ends right after the colon and the space.
  cases.push_back({"an empty 502", false, {Answer::reply(502)}, 1, 0, "HTTP 502 Bad Gateway: "});
  for (Case& c : cases) {
    fakes::FakeAgent agent;
    connection_ =
        connect(agent.endpoint(), c.oauth ? client_credentials(agent.token_url()) : bearer("fixed"));
    Harness h;
    for (Answer& a : c.answers) agent.script_rpc("message/stream", std::move(a));
    auto result =
        a2a::stream_message(h.context, *connection_, options_, "hi", ORIGIN, {}, h.turn, {sleeper_.fn()});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    const auto posts = agent.rpc_calls("message/stream");
    EXPECT_EQ(posts.size(), c.posts) << c.name;
    EXPECT_EQ(agent.token_requests(), c.token_requests) << c.name;
    if (c.oauth) {
      // The second post must carry the new token; sending the rejected one again would also make
      // two posts.
      EXPECT_EQ(posts.at(0).request.header("authorization"), "Bearer fake-token-1");
      EXPECT_EQ(posts.at(1).request.header("authorization"), "Bearer fake-token-2") << "renewed once";
    }
  }
}

TEST_F(Turn, OneRenewalAfterA401LetsTheStreamThrough) {
  connection_ = connect(agent_.endpoint(), client_credentials(agent_.token_url()));
  // One 401 is scripted, so the post after the renewal gets the agent's default stream, which
  // completes. The two token requests are the first one and the renewal.
  script("message/stream", fakes::unauthorized());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->state, "completed");
  EXPECT_EQ(agent_.token_requests(), 2u);
}

TEST_F(Turn, ATokenFailureEndsTheTurnDuringResubscriptionButOnlySkipsThePoll) {
  // Tokens last 61 s: one minute of margin leaves one second, and the test's clock jumps an hour.
  struct Clock {
    // Atomic because the agent's handler for the fourth resubscription moves the clock while the
    // turn runs on the test's thread.
    std::atomic<std::int64_t> ns{std::chrono::nanoseconds(1h).count()};
  };
  for (const bool in_poll : {false, true}) {
    fakes::FakeAgent agent;
    // The clock is shared with the settings' function because connection_ is a fixture member and
    // outlives this round of the loop.
    auto clock = std::make_shared<Clock>();
    a2a::ConnectionSettings settings;
    settings.now = [clock] {
      return a2a::MonotonicClock::time_point(std::chrono::nanoseconds(clock->ns.load()));
    };
    connection_ = connect(agent.endpoint(), client_credentials(agent.token_url()), settings);
    agent.set_token_expires_in(61);
    agent.script_token(Answer::json(200, {{"access_token", "first"}, {"expires_in", 61}}));
    // The second token request fails. It is made once the clock has jumped, so the place of the
    // jump decides which request finds itself without a token.
    agent.script_token(Answer::json(500, {{"error", "token service down"}}));
    auto expire = [clock] { clock->ns += std::chrono::nanoseconds(1h).count(); };

    agent.script_rpc("message/stream", broken_stream());
    for (int i = 1; i <= 4; ++i) {
      // The loop counter is captured by value because the handler runs after the loop has ended.
      // When the fourth refusal moves the clock, the poll is the next request to need a token.
      agent.script_rpc("tasks/resubscribe", [&, i](const fakes::Recorded&, const Json&) {
        if (in_poll && i == 4) expire();
        return Answer::reply(404, "gone");
      });
    }
    // If the poll were sent, the turn would end "completed", so the "failed" state below shows
    // that it was skipped.
    agent.script_rpc("tasks/get", Answer::json(200, snapshot("completed", "unseen")));
    RecordingSleeper sleeper([&](std::chrono::milliseconds d) {
      // The jump falls between the first and the second attempt, so one resubscription reaches the
      // agent and the second fails at the token endpoint, which ends the turn with that error.
      if (!in_poll && d == 250ms) expire();
    });
    Harness h;
    auto result =
        a2a::stream_message(h.context, *connection_, options_, "hi", ORIGIN, {}, h.turn, {sleeper.fn()});
    if (!in_poll) {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().message.starts_with("token endpoint ")) << result.error().message;
      EXPECT_EQ(agent.rpc_calls("tasks/resubscribe").size(), 1u);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->state, "failed") << "the poll was skipped";
      EXPECT_TRUE(result->delivery_interrupted);
      EXPECT_TRUE(agent.rpc_calls("tasks/get").empty());
    }
  }
}

TEST_F(Turn, AFrameOverThe64MiBCapEndsTheTurnWithoutAnotherDownload) {
  // One line a byte longer than the cap, as an endless inline attachment would be.
  std::string big = "data: " + std::string(a2a::MAX_STREAM_FRAME_BYTES - 5, 'x');
  script("message/stream", sse_answer({task_frame("working"), std::move(big), "\n\n"}));
  auto result = run();
  // The task id is known here, as after a cut, but a resubscription could bring the same oversized
  // frame again. The turn therefore ends with the error after one request.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "stream frame too large");
  EXPECT_EQ(methods(), OPEN);
}

// A message without a task is a complete answer, whether streamed or sent as JSON. The turn ends
// "completed" without a task id, where a stream with neither message nor task id would count as
// interrupted.
TEST_F(Turn, AnAgentThatAnswersWithJsonOrAMessageAlone) {
  const Json message = {{"kind", "message"},
                        {"messageId", "am-1"},
                        {"role", "agent"},
                        {"contextId", "ctx-1"},
                        {"parts", Json::array({{{"kind", "text"}, {"text", "a plain message"}}})}};
  struct Case {
    const char* name;
    Answer answer;
    std::optional<std::string> error;
  };
  std::vector<Case> cases;
  cases.push_back({"a JSON-RPC error before any stream",
                   Answer::json(200, rpc_error(RQ, -32602, "bad params")),
                   R"(agent error: {"code":-32602,"message":"bad params"})"});
  cases.push_back({"a streamed Message", sse_answer({sse_event(rpc_result(RQ, message))}), {}});
  cases.push_back({"a Message as JSON", Answer::json(200, rpc_result(RQ, message)), {}});
  for (Case& c : cases) {
    fakes::FakeAgent agent;
    connection_ = connect(agent.endpoint());
    Harness h;
    agent.script_rpc("message/stream", std::move(c.answer));
    auto result =
        a2a::stream_message(h.context, *connection_, options_, "hi", ORIGIN, {}, h.turn, {sleeper_.fn()});
    EXPECT_EQ(agent.rpc_calls().size(), 1u) << c.name;
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, *c.error) << c.name;
      // An error leaves no result to look into, so the checks below are skipped for this case.
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(result->state, "completed") << c.name;
    EXPECT_EQ(result->text, "a plain message") << c.name;
    EXPECT_FALSE(result->task_id) << c.name;
    EXPECT_TRUE(h.of_type("error").empty()) << c.name;
  }
}

TEST_F(Turn, AFailedUploadSendsTheAgentNothing) {
  agent_.script_upload(Answer::reply(500, "disk full"));
  // One byte over the inline limit forces the attachment through the upload. The upload comes
  // before the first post, so its failure ends the turn while the agent has received no RPC call.
  auto result = run({{"big.bin", std::string(a2a::INLINE_ATTACHMENT_MAX + 1, 'b')}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("upload failed (HTTP 500")) << result.error().message;
  EXPECT_TRUE(agent_.rpc_calls().empty());
}

// Both records have the same endpoint, so ownership goes by the turn handle. A turn that ends late
// must not remove the record of the turn that replaced it: removal by the first returns false and
// leaves the second's record in place.
TEST(ActiveStream, OnlyItsOwnerRemovesTheRecord) {
  a2a::AgentConnection connection;
  a2a::TurnHandle first, second;
  a2a::install_active_stream(connection, {.endpoint = "http://127.0.0.1:9/a/x/", .turn = first});
  a2a::install_active_stream(connection, {.endpoint = "http://127.0.0.1:9/a/x/", .turn = second});
  EXPECT_FALSE(a2a::remove_active_stream(connection, first)) << "taken over by the second";
  ASSERT_TRUE(a2a::active_stream_of(connection));
  EXPECT_TRUE(a2a::active_stream_of(connection)->turn.same_turn(second));
  EXPECT_TRUE(a2a::remove_active_stream(connection, second));
  EXPECT_FALSE(a2a::active_stream_of(connection));
}

}  // namespace
