// Connecting and disconnecting a workspace agent: the workspace check, the card through the cell
// route, the connection kept under the id the UI sent, and the 60-second list cache.
#include "agents/connect.h"

#include <future>

#include "a2a/connection.h"
#include "agents/commands/fixture.h"
#include "agents/roster.h"

namespace agents2_test {
namespace {

using namespace std::chrono_literals;

// Runs a spawned task on the calling thread before returning, with a token that can never be
// stopped. Nothing is then left running that could touch a test's locals after it ends.
void run_inline(rt::TaskFn fn) { fn(std::stop_token{}); }

class Connect : public AgentsTest {
 protected:
  void SetUp() override {
    AgentsTest::SetUp();
    Json card = agent_.card();
    // Declares HTTP bearer in the card, the scheme behind the "bearer" auth kind and the stored
    // route token that the tests look for.
    card["securitySchemes"] = {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}};
    agent_.set_card(card);
  }

  // The raw url without the final "/", as a saved connection may hold it.
  std::string saved_url() const { return cell_.url("/a/alice"); }
  // The path as the cell sees it. The fake agent serves the same card under its own "/a/fake/"
  // prefix, so a test that scripts the agent directly uses that path instead.
  std::string card_path() const { return "/a/alice/.well-known/agent-card.json"; }
};

// Follows one connection through its whole life. The id is the url exactly as sent, while base_url
// and the card hold the workspace url with its final slash. The blanks around the name are sent on
// purpose: the stored agent name has none.
TEST_F(Connect, ConnectsUnderTheRawUrlWithTheWorkspaceUrlInTheCard) {
  sign_in();
  auto answer = call_agents("connect_my_agent", {{"url", saved_url()}, {"agentName", "  alice "}});
  ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
  // ordered_json keeps the members as they were written. The plain Json type sorts its keys and
  // would show "auth" before "card" whatever the reply held.
  auto reply = nlohmann::ordered_json::parse(answer.body);
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply.begin().key(), "card");
  EXPECT_EQ(std::next(reply.begin()).key(), "auth");
  EXPECT_EQ(reply["card"]["url"], workspace_url("alice")) << "not the url the card document names";
  EXPECT_EQ(reply["card"]["name"], "fake-agent");
  EXPECT_EQ(reply["auth"], (nlohmann::ordered_json{{"kind", "bearer"}}));

  // The card went through the cell route with the route's token.
  auto card_requests = cell_.requests("GET", card_path());
  ASSERT_EQ(card_requests.size(), 1u);
  EXPECT_EQ(fakes::bearer_of(card_requests[0]), route_token());

  auto connection = state().lookup_agent_connection(saved_url());
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ((*connection)->base_url, workspace_url("alice"));
  EXPECT_EQ((*connection)->workspace_agent_name, "alice");
  auto* bearer = std::get_if<a2a::AgentAuth::Bearer>(&(*connection)->auth.value);
  ASSERT_TRUE(bearer);
  EXPECT_EQ(bearer->token, route_token());
  // The connection also records which sign-in made it, as a fingerprint of the coordinator's base
  // url and the session token.
  EXPECT_EQ((*connection)->sign_in, account::session_fingerprint(coordinator_.base_url(), token_));
  EXPECT_FALSE(state().is_agent_connected(workspace_url("alice"))) << "the id is the url as sent";

  // The connect intent, byte for byte.
  ASSERT_TRUE(cell_.wait_for("POST", "/me/agents/alice/warm-intents", 1, 5s));
  // Read only after wait_for has seen the POST, since the intent may reach the cell after the
  // connect has answered.
  auto intents = agents_.warm_intents();
  ASSERT_EQ(intents.size(), 1u);
  EXPECT_EQ(intents[0].body, R"({"reason":"connect","surface":"agent"})");
  EXPECT_EQ(intents[0].bearer, route_token());

  EXPECT_EQ(agents_json("agent_connected", {{"agentId", saved_url()}}), true);
  EXPECT_EQ(agents_json("agent_connected", {{"agentId", ""}}), false);
  EXPECT_EQ(agents_json("take_cell_wake", Json::object()), false);

  // Disconnect is keyed on the raw url.
  EXPECT_EQ(call_agents("disconnect", {{"agentId", workspace_url("alice")}}).body, "null");
  // Disconnecting an unknown id answers null just like a real disconnect, so only this lookup
  // shows that the connection was left alone.
  EXPECT_TRUE(state().is_agent_connected(saved_url()));
  EXPECT_EQ(call_agents("disconnect", {{"agentId", saved_url()}}).body, "null");
  EXPECT_FALSE(state().is_agent_connected(saved_url()));
  EXPECT_EQ(call_agents("disconnect", {{"agentId", "never-connected"}}).body, "null");
}

TEST_F(Connect, ThroughTheRelayTheCardComesFromUnderItsPrefix) {
  use_relay();
  sign_in();
  const std::string url = coordinator_.url("/v1/cells/proxy/a/alice/");
  auto reply = agents_json("connect_my_agent", {{"url", url}, {"agentName", "alice"}});
  EXPECT_EQ(reply["card"]["url"], url);
  // The relay puts its prefix in front of the cell's own path, so the coordinator receives
  // /v1/cells/proxy/a/alice/.well-known/agent-card.json.
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/proxy" + card_path()), 1u);
}

TEST_F(Connect, ConnectingTwiceKeepsOneEntryWithTheSecondCard) {
  sign_in();
  ASSERT_EQ(call_agents("connect_my_agent", {{"url", saved_url()}, {"agentName", "alice"}}).kind,
            shell::IpcAnswer::Kind::json);
  Json card = agent_.card();
  card["name"] = "second";
  agent_.set_card(card);
  ASSERT_EQ(call_agents("connect_my_agent", {{"url", saved_url()}, {"agentName", "alice"}}).kind,
            shell::IpcAnswer::Kind::json);
  auto connection = state().lookup_agent_connection(saved_url());
  ASSERT_TRUE(connection);
  // The second connect fetches the card again and replaces the entry under the same id, so a
  // changed card takes effect on reconnecting.
  EXPECT_EQ((*connection)->card.name, "second");
}

TEST_F(Connect, Failures) {
  sign_in();
  // All three names are listed so that "ghost" and "broken" get past the workspace check and fail
  // at the card. "ghost" gets no proxy here and ends in a 404, while "broken" leads to an agent
  // whose card is not JSON.
  agents_.set_agents(
      Json::array({fakes::FakeCellAgents::agent_record("alice"), fakes::FakeCellAgents::agent_record("ghost"),
                   fakes::FakeCellAgents::agent_record("broken")}));
  fakes::FakeAgent broken("/a/fake/");
  broken.script_route("GET", "/a/fake/.well-known/agent-card.json", Answer::reply(200, "not json"));
  agents_.proxy("broken", broken.base_url(), "/a/fake");

  const std::string mismatch(agents::SAVED_MISMATCH_TEXT);
  struct Case {
    const char* what;
    std::string url;
    std::string name;
    std::string error;  // a prefix when it ends in "*"
  };
  // The rows follow the order of the checks. A name of 129 bytes fails the length limit, while one
  // of 128 bytes passes it and fails only at the list. Name and url must belong to the same listed
  // agent, so ghost's url with alice's name is a mismatch although both are listed.
  const std::vector<Case> cases = {
      {"a blank name", saved_url(), " \t ", "invalid fleet Agent name"},
      {"a name of 129 bytes", saved_url(), std::string(129, 'a'), "invalid fleet Agent name"},
      {"a name of 128 bytes that is not listed", saved_url(), std::string(128, 'a'), mismatch},
      {"letter case counts", saved_url(), "Alice", mismatch},
      {"another agent's url", workspace_url("ghost"), "alice", mismatch},
      {"not an absolute url", "alice", "alice", "invalid agent endpoint URL: *"},
      {"no path", "mailto:x@example.test", "alice", "agent endpoint URL cannot hold path segments"},
      {"no card", workspace_url("ghost"), "ghost",
       "GET " + cell_.url("/a/ghost/.well-known/agent-card.json") + ": HTTP 404 Not Found"},
      {"not a card", workspace_url("broken"), "broken", "parse agent card: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = agents_error("connect_my_agent", {{"url", c.url}, {"agentName", c.name}});
    // Drops the final star and compares the rest as a prefix, for messages that end in a parser's
    // own wording.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // No failed connect may leave an entry behind, whichever step refused it.
    EXPECT_FALSE(state().is_agent_connected(c.url));
  }
}

TEST_F(Connect, AFailedConnectLeavesAnEarlierConnectionInPlace) {
  sign_in();
  ASSERT_EQ(call_agents("connect_my_agent", {{"url", saved_url()}, {"agentName", "alice"}}).kind,
            shell::IpcAnswer::Kind::json);
  // Scripted on the agent, under its own prefix, so the workspace check still passes and the
  // second connect fails at the card fetch. The stored entry must not be removed before the new
  // card is in hand.
  agent_.script_route("GET", "/a/fake/.well-known/agent-card.json", Answer::json(500, Json::object()));
  EXPECT_NE(agents_error("connect_my_agent", {{"url", saved_url()}, {"agentName", "alice"}}), "");
  EXPECT_TRUE(state().is_agent_connected(saved_url()));
}

TEST_F(Connect, NobodySignedIn) {
  EXPECT_EQ(agents_error("connect_my_agent", {{"url", saved_url()}, {"agentName", "alice"}}),
            "not signed in");
}

TEST_F(Connect, TheListFailureIsAnsweredWithoutAProbe) {
  sign_in();
  // Sets the cell session up first: doing so reads the coordinator's /me too.
  ASSERT_TRUE(agents_json("warm_agents", {{"agents", Json::array()}, {"reason", "r"}}).is_null());
  // Counted after the set-up, so any later increase could only come from the failed connect. The
  // 401 on the list is reported as an expired session without asking the coordinator's /me first.
  const auto probes = coordinator_.count("GET", "/me");
  cell_.script("GET", "/me/agents", Answer::json(401, Json::object()));
  EXPECT_EQ(agents_error("connect_my_agent", {{"url", saved_url()}, {"agentName", "alice"}}),
            "session.expired: session expired \xE2\x80\x94 sign in again");
  EXPECT_EQ(coordinator_.count("GET", "/me"), probes);
}

// The list is trusted for 59 whole seconds, for its own route base and token only.
TEST_F(Connect, TheCachedListRules) {
  sign_in();
  // The cache reads this variable by reference through its clock, so adding to it ages the stored
  // list without any sleeping.
  auto now = std::chrono::steady_clock::now();
  agents::AgentListCache cache([&now] { return now; });
  agents::ConnectOptions options{.cache = &cache, .spawn = run_inline};
  auto connect = [&] { return agents::connect_my_agent(handle(), state(), saved_url(), "alice", options); };

  ASSERT_TRUE(connect());
  EXPECT_EQ(list_requests(), 1u);
  now += 59s;
  ASSERT_TRUE(connect());
  EXPECT_EQ(list_requests(), 1u) << "59 s old: still used";
  // The list is now 60 s old counted from its fetch: the use at 59 s did not renew it.
  now += 1s;
  ASSERT_TRUE(connect());
  EXPECT_EQ(list_requests(), 2u) << "60 s old: fetched again";

  std::vector<agents::MyAgent> listed = {agents::MyAgent{.name = "alice", .url = workspace_url("alice")}};
  // The clock stands still from here on, so each new request below is due to the key and not to
  // age. Storing under another token makes the entry useless for this one.
  cache.store(route_base(), "another token", listed);
  ASSERT_TRUE(connect());
  EXPECT_EQ(list_requests(), 3u) << "another token";
  // One extra slash is enough to make another base: the route base is compared as it stands,
  // without tidying.
  cache.store(route_base() + "/", route_token(), listed);
  ASSERT_TRUE(connect());
  EXPECT_EQ(list_requests(), 4u) << "another base";

  // A miss in a fresh list is looked for once more in a new one, which stays cached.
  agents_.set_agents(Json::array({fakes::FakeCellAgents::agent_record("bob")}));
  // The stored list is fresh and has the right key but lacks carol, so it may simply predate her.
  // One new request brings the count from 4 to 5. That list holds only bob, so the connect gives
  // up without asking a third time.
  cache.store(route_base(), route_token(), listed);
  auto missing = agents::connect_my_agent(handle(), state(), workspace_url("carol"), "carol", options);
  EXPECT_EQ(missing.error().message, agents::SAVED_MISMATCH_TEXT);
  EXPECT_EQ(list_requests(), 5u);
  EXPECT_TRUE(cache.find(route_base(), route_token(), workspace_url("bob"), "bob"));
}

}  // namespace
}  // namespace agents2_test

namespace agents2_test {
namespace {

// The card fetch has a limit of its own; a card that never comes ends the connect after 12 s.
TEST_F(Connect, ACardThatNeverComesEndsTheConnect) {
  sign_in();
  fakes::FakeAgent stalled("/a/fake/");
  stalled.script_route("GET", "/a/fake/.well-known/agent-card.json", Answer::hang());
  // Points alice at the stalled agent in place of the usual one, so the list check passes and only
  // the card fetch hangs.
  agents_.proxy("alice", stalled.base_url(), "/a/fake");
  auto box = std::async(std::launch::async, [&] {
    return agents::connect_my_agent(handle(), state(), saved_url(), "alice", {.spawn = run_inline});
  });
  // The bound of 30 s leaves ample room above the 12 s limit, so a slow machine does not fail the
  // test.
  ASSERT_EQ(box.wait_for(30s), std::future_status::ready) << "the connect hangs";
  auto connected = box.get();
  ASSERT_FALSE(connected);
  EXPECT_TRUE(connected.error().message.starts_with("GET " + cell_.url(card_path()) + ": "))
      << connected.error().message;
  EXPECT_FALSE(state().is_agent_connected(saved_url()));
}

}  // namespace
}  // namespace agents2_test
