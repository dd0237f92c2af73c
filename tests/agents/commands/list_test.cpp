// The workspace agent list: its answer, the cache and roster.json it leaves, and the sign-in
// probe after a failed list.
#include <fstream>

#include "agents/commands/fixture.h"
#include "agents/roster.h"
#include "coordinator/readers.h"

namespace agents2_test {
namespace {

using namespace std::chrono_literals;

// Looks at what a list leaves on disk as well as at its answer.
class ListMyAgents : public AgentsTest {
 protected:
  std::optional<Json> roster_file() const {
    std::ifstream in(root_.path() / "config" / "roster.json");
    // No file gives nullopt, so a test can tell "not written" from an empty roster. A file that is
    // not JSON makes the parse throw and the test fail.
    if (!in) return std::nullopt;
    return Json::parse(in);
  }
};

TEST_F(ListMyAgents, AnswersTheAgentsAndLeavesTheCacheAndRosterBehind) {
  sign_in();
  // Replaces the single agent the fixture lists, so that order and the separate URLs can be
  // checked.
  agents_.set_agents(Json::array(
      {fakes::FakeCellAgents::agent_record("alice"), fakes::FakeCellAgents::agent_record("bob")}));

  Json answer = agents_json("list_my_agents", Json::object());
  ASSERT_TRUE(answer.is_array()) << answer.dump();
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0]["name"], "alice");
  EXPECT_EQ(answer[0]["url"], workspace_url("alice"));
  EXPECT_EQ(answer[0]["displayName"], "alice") << "camelCase keys";
  EXPECT_EQ(answer[1]["url"], workspace_url("bob"));

  auto requests = cell_.requests("GET", "/me/agents");
  ASSERT_EQ(requests.size(), 1u);
  // The list is asked for with the token the cell issued.
  EXPECT_EQ(fakes::bearer_of(requests[0]), route_token());

  auto roster = roster_file();
  ASSERT_TRUE(roster);
  EXPECT_EQ((*roster)["globalBase"], coordinator_.base_url()) << "the coordinator base, not the route's";
  // The file holds the same records as the answer, in the same order and with the same keys.
  EXPECT_EQ((*roster)["agents"], answer);
  EXPECT_GT((*roster)["savedAt"].get<std::int64_t>(), 0);

  // An entry is found by base, token, workspace URL and name together.
  auto cached = agents::agent_list_cache().find(route_base(), route_token(), workspace_url("bob"), "bob");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->name, "bob");
}

TEST_F(ListMyAgents, ThroughTheRelayTheUrlsLieUnderItsPrefix) {
  use_relay();
  sign_in();
  Json answer = agents_json("list_my_agents", Json::object());
  ASSERT_EQ(answer.size(), 1u) << answer.dump();
  // Through the relay the URL starts at the coordinator, with the agent's /a/alice/ path after the
  // proxy prefix. The roster's globalBase below is the same as on the direct route.
  EXPECT_EQ(answer[0]["url"], coordinator_.url("/v1/cells/proxy/a/alice/"));
  auto roster = roster_file();
  ASSERT_TRUE(roster);
  EXPECT_EQ((*roster)["globalBase"], coordinator_.base_url());
}

TEST_F(ListMyAgents, AnswersWithoutAnAgentsArrayGiveAnEmptyList) {
  sign_in();
  // An empty list, no "agents" key, an object under that key, and an array at the top level. All
  // four are successes, and the roster is saved with an empty list.
  for (const Json& body :
       {Json{{"agents", Json::array()}}, Json::object(), Json{{"agents", Json::object()}}, Json::array()}) {
    SCOPED_TRACE(body.dump());
    agents_.set_list_answer(body);
    EXPECT_EQ(agents_json("list_my_agents", Json::object()), Json::array());
    auto roster = roster_file();
    ASSERT_TRUE(roster);
    EXPECT_EQ((*roster)["agents"], Json::array());
  }
}

TEST_F(ListMyAgents, AnElementThatIsNoObjectStillGivesOneRecord) {
  sign_in();
  // The number 7 stands where a record should be. It becomes a record with an empty name instead
  // of being dropped, so the answer keeps its length and bob stays second.
  agents_.set_agents(Json::array({7, fakes::FakeCellAgents::agent_record("bob")}));
  Json answer = agents_json("list_my_agents", Json::object());
  ASSERT_EQ(answer.size(), 2u) << answer.dump();
  EXPECT_EQ(answer[0]["name"], "");
  EXPECT_EQ(answer[1]["name"], "bob");
}

TEST_F(ListMyAgents, NobodySignedIn) {
  EXPECT_EQ(agents_error("list_my_agents", Json::object()), "not signed in");
}

// What a failed list answers, depending on what the coordinator says of the sign-in.
TEST_F(ListMyAgents, AFailedListIsJudgedByTheSignInProbe) {
  struct Case {
    const char* what;
    Answer list;
    std::optional<Answer> probe;  // none: the coordinator's own /me (200 for this sign-in)
    std::string error;
    bool session_ends;
  };
  const std::string expired(coordinator::SESSION_EXPIRED_TEXT);
  // A 401 from the list alone gives the expired text but leaves the session standing. The session
  // ends when the coordinator's /me answers 401, and that outranks the list's own error, even a
  // 500. A probe that gets no answer proves nothing about the sign-in, so the list's error is
  // reported.
  const std::vector<Case> cases = {
      {"list 401, sign-in fine", Answer::json(401, {{"detail", "no"}}), std::nullopt, expired, false},
      {"list 500, sign-in fine", Answer::json(500, {{"detail", "boom"}}), std::nullopt,
       "/me/agents returned 500 Internal Server Error", false},
      {"list 503 from the cell itself", Answer::json(503, Json::object()), std::nullopt,
       "/me/agents returned 503 Service Unavailable", false},
      {"list not JSON", Answer::reply(200, "<html>"), std::nullopt, "error decoding response body", false},
      {"probe unreachable", Answer::json(500, Json::object()), Answer::reset(),
       "/me/agents returned 500 Internal Server Error", false},
      {"list 401, sign-in refused", Answer::json(401, Json::object()), Answer::json(401, Json::object()),
       "Your sign-in expired. Sign in again.", true},
      {"list 500, sign-in refused", Answer::json(500, Json::object()), Answer::json(401, Json::object()),
       "Your sign-in expired. Sign in again.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    token_ += "_x";  // a refused token stays refused for the process
    sign_in();
    // Sets the cell session up first: doing so reads the coordinator's /me too.
    ASSERT_TRUE(agents_json("list_my_agents", Json::object()).is_array());
    // Forgets events from the sign-in and from the case before, which would blur the checks for
    // session-ended below.
    fake_app().clear();
    // The successful list just above wrote this file; left in place, it would look like the work
    // of the failed one.
    std::filesystem::remove(root_.path() / "config" / "roster.json");
    cell_.script("GET", "/me/agents", c.list);
    if (c.probe) coordinator_.script("GET", "/me", *c.probe, 2);

    EXPECT_EQ(agents_error("list_my_agents", Json::object()), c.error);
    EXPECT_FALSE(roster_file()) << "no roster.json after a failed list";
    if (c.session_ends) {
      // Waits up to five seconds, since the event need not have arrived when the command answers.
      EXPECT_TRUE(fake_app().wait_for_events("coord://session-ended", 1, 5s));
      // The session is gone for later calls too, not just for the one that failed.
      EXPECT_EQ(agents_error("list_my_agents", Json::object()), "not signed in");
    } else {
      EXPECT_TRUE(fake_app().events_named("coord://session-ended").empty());
    }
    // Removes answers that were not used up, so the next case can sign in and list normally before
    // its own scripts are set.
    cell_.clear_scripts();
    coordinator_.clear_scripts();
  }
}

TEST_F(ListMyAgents, AnUnwritableConfigurationDirectoryStillGivesTheList) {
  sign_in();
  // roster.json as a directory: the save fails, the answer does not.
  std::filesystem::create_directories(root_.path() / "config" / "roster.json" / "x");
  Json answer = agents_json("list_my_agents", Json::object());
  ASSERT_EQ(answer.size(), 1u) << answer.dump();
  // The cache is filled although the roster could not be saved.
  EXPECT_TRUE(agents::agent_list_cache().find(route_base(), route_token(), workspace_url("alice"), "alice"));
}

}  // namespace
}  // namespace agents2_test
