// Settling a chat context: reserved for a managed agent, warmed when known, passed through and
// prewarmed for any other agent; never an error beyond a missing connection.
#include "chat/context.h"

#include <algorithm>
#include <future>
#include <thread>

#include "chat/fixture.h"

namespace chat_test {
namespace {

// Waits for a condition that a background task makes true; a generous bound.
template <class F>
bool eventually(F&& f) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last check after the deadline, so a thread that overslept on a loaded machine still sees a
  // condition that has come true. The condition runs many times and should have no side effects.
  return f();
}

class Context : public ChatTest {
 protected:
  // The name goes into the route as given, without encoding, so this helper suits plain names
  // only.
  void answer_contexts(Answer answer, const std::string& name = MANAGED) {
    cell_.script("POST", "/me/agents/" + name + "/contexts", std::move(answer));
  }
  // Joins agent segment and body so that one comparison covers both. The order is that of arrival,
  // which background tasks do not fix; sort before comparing several.
  std::vector<std::string> warm_bodies() const {
    std::vector<std::string> out;
    for (const auto& w : agents_.warm_intents()) out.push_back(w.segment + " " + w.body);
    return out;
  }
};

TEST_F(Context, NotConnectedIsTheOnlyError) {
  sign_in();
  EXPECT_EQ(chat_error("set_context", {{"agentId", "ghost"}, {"contextId", "c-1"}}),
            "agent.not_connected: Not connected to ghost.");
  EXPECT_TRUE(context_requests().empty());
}

TEST_F(Context, AnUnmanagedAgentKeepsItsContextAndIsPrewarmed) {
  sign_in();
  connect_agent("a-1");
  EXPECT_EQ(chat_json("set_context", {{"agentId", "a-1"}, {"contextId", "c-1"}}), "c-1");
  // A null context is handed back as null. Even then an unmanaged agent reserves nothing, and this
  // call prewarms as the first did, hence the count of 2 below.
  EXPECT_EQ(chat_json("set_context", {{"agentId", "a-1"}, {"contextId", nullptr}}), nullptr);
  // Waiting for both prewarms first gives the background work time to show itself before the two
  // checks that nothing else was sent.
  EXPECT_TRUE(eventually([&] { return agent_requests("POST", "/a/fake/prewarm") == 2; }));
  EXPECT_TRUE(context_requests().empty());
  EXPECT_TRUE(agents_.warm_intents().empty());
}

TEST_F(Context, AManagedAgentWithAContextIsWarmedWithTheCallersReason) {
  sign_in();
  connect_agent("a-1", MANAGED);
  EXPECT_EQ(chat_json("set_context", {{"agentId", "a-1"}, {"contextId", "c-1"}}), "c-1");
  EXPECT_EQ(chat_json("set_context", {{"agentId", "a-1"}, {"contextId", "c-2"}, {"reason", "restore"}}),
            "c-2");
  // This must be fatal: the checks below compare exactly two bodies.
  ASSERT_TRUE(eventually([&] { return agents_.warm_intents().size() == 2; }));
  auto bodies = warm_bodies();
  std::sort(bodies.begin(), bodies.end());
  // The call without a reason is sent as "select", the other keeps its "restore".
  EXPECT_EQ(bodies,
            (std::vector<std::string>{R"(alice {"context_id":"c-1","reason":"select","surface":"chat"})",
                                      R"(alice {"context_id":"c-2","reason":"restore","surface":"chat"})"}));
  // The warm intent goes to the agent side, yet its bearer must be one of the tokens the cell
  // issued.
  const auto issued = cell_.issued();
  for (const auto& w : agents_.warm_intents())
    EXPECT_NE(std::find(issued.begin(), issued.end(), w.bearer), issued.end()) << "a cell session token";
  EXPECT_TRUE(context_requests().empty());
  EXPECT_EQ(agent_requests("POST", "/a/fake/prewarm"), 0u);
}

TEST_F(Context, AManagedAgentWithoutAContextReservesOne) {
  sign_in();
  connect_agent("a-1", MANAGED);
  struct Case {
    const char* what;
    Answer answer;
    Json expected;
  };
  // Only a non-empty string counts as a context id. Every other answer, a failing status included,
  // becomes null instead of an error.
  const Case cases[] = {
      {"a context id", Answer::json(200, {{"context_id", "ctx-new"}}), "ctx-new"},
      {"an empty one", Answer::json(200, {{"context_id", ""}}), nullptr},
      {"a number", Answer::json(200, {{"context_id", 7}}), nullptr},
      {"none", Answer::json(200, Json::object()), nullptr},
      {"not an object", Answer::json(200, Json::array({"ctx"})), nullptr},
      {"a failure", Answer::json(500, {{"detail", "boom"}}), nullptr},
      {"not JSON", Answer::reply(200, "ctx"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer_contexts(c.answer);
    EXPECT_EQ(chat_json("set_context", {{"agentId", "a-1"}, {"reason", "open"}}), c.expected);
  }
  const auto sent = context_requests();
  // Seven rows and seven requests: neither the 500 nor an unusable body is tried again.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent.front().path, "/me/agents/alice/contexts");
  EXPECT_EQ(sent.front().body, R"({"reason":"open"})");
  EXPECT_EQ(sent.front().header("authorization"), "Bearer " + route_token());
  // With no reason given, the reservation carries "select", as a warm intent does.
  EXPECT_EQ(chat_json("set_context", {{"agentId", "a-1"}}), nullptr);
  EXPECT_EQ(context_requests().back().body, R"({"reason":"select"})");
  EXPECT_TRUE(agents_.warm_intents().empty());
}

TEST_F(Context, ANameStaysOnePathSegment) {
  sign_in();
  connect_agent("a-1", "a/b?c#d");
  EXPECT_EQ(chat_json("set_context", {{"agentId", "a-1"}}), nullptr);
  ASSERT_EQ(context_requests().size(), 1u);
  // The slash, question mark and hash are escaped; left bare, they would split the path or start a
  // query or fragment.
  EXPECT_EQ(context_requests().front().target, "/me/agents/a%2Fb%3Fc%23d/contexts");

  // Escaping cannot help here, as URL parsers treat "%2e%2e" as a dot segment too. The reservation
  // is dropped and the answer is null.
  connect_agent("a-2", "..");
  EXPECT_EQ(chat_json("set_context", {{"agentId", "a-2"}}), nullptr);
  EXPECT_EQ(context_requests().size(), 1u) << "a dot segment is never sent";
}

TEST_F(Context, SignedOutNothingIsSent) {
  connect_agent("a-1", MANAGED);
  // Compared with a starting count, so requests made while connecting do not matter.
  const std::size_t before = cell_.requests().size();
  EXPECT_EQ(chat_json("set_context", {{"agentId", "a-1"}}), nullptr);
  EXPECT_EQ(chat_json("set_context", {{"agentId", "a-1"}, {"contextId", "c-1"}}), "c-1");
  // An absence cannot be waited for, so a stray background request gets 50 ms to arrive.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cell_.requests().size(), before);
}

TEST_F(Context, AHangingReservationGivesUpAfterItsBound) {
  sign_in();
  auto connection = connect_agent("a-1", MANAGED);
  answer_contexts(Answer::hang());
  chat::ContextOptions options;
  // Long enough for the request to reach the fake on a loaded machine under the sanitizers; at
  // 200 ms the client sometimes gave up before it had sent anything.
  options.reservation_limit = 1s;
  const auto started = std::chrono::steady_clock::now();
  // Called directly and not through the command, so that the test can set its own limit.
  EXPECT_EQ(chat::reserve_chat_context(std::nullopt, handle(), connection, "send", options), std::nullopt);
  // A loose bound: it tells giving up from hanging and does not measure the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(context_requests().size(), 1u);
  cell_.server().release_hangs();
}

TEST_F(Context, AWarmIntentIsAbandonedAfterItsBound) {
  sign_in();
  cell_.script("POST", "/me/agents/alice/warm-intents", Answer::hang());
  chat::ContextOptions options;
  options.warm_intent_limit = 100ms;
  std::promise<void> ended;
  auto ended_future = ended.get_future();
  // Runs the task on a thread of the test's own and fulfils the promise once it returns, which
  // makes its end visible. A default stop token can never request a stop, so only the limit can
  // end the hanging request.
  options.spawn = [&ended](rt::TaskFn fn) {
    std::thread([fn = std::move(fn), &ended] {
      fn(std::stop_token{});
      ended.set_value();
    }).detach();
  };
  chat::chat_warm_intent_task(handle(), MANAGED, "c-1", "send", options);
  EXPECT_EQ(ended_future.wait_for(10s), std::future_status::ready);
  cell_.server().release_hangs();
}

}  // namespace
}  // namespace chat_test
