// Timeline pages, timeline search and episodes: the query and body rules, the id checks, and the
// episode read through the cell for an agent that is not connected.
#include "agents/timeline.h"

#include "account/session_store.h"
#include "agents/commands/direct_agent.h"
#include "agents/commands/fixture.h"
#include "coordinator/readers.h"

namespace agents2_test {
namespace {

// Connecting is a step of its own here, not part of the set-up, because some tests need alice
// signed in but not connected, or nobody signed in.
class Timeline : public AgentsTest {
 protected:
  void connect_alice() {
    sign_in();
    ASSERT_EQ(call_agents("connect_my_agent", {{"url", id_}, {"agentName", AGENT}}).kind,
              shell::IpcAnswer::Kind::json);
  }
  std::string run(std::string_view command, Json args) {
    // Without an id of its own a case acts on alice by her workspace URL, the id connect_alice
    // uses.
    if (!args.contains("agentId")) args["agentId"] = id_;
    auto answer = call_agents(command, std::move(args));
    const Json value = Json::parse(answer.body);
    if (answer.kind == shell::IpcAnswer::Kind::error) return "error " + value.get<std::string>();
    return value.is_string() ? value.get<std::string>() : "(not a text) " + answer.body;
  }
  // What reached the agent's route on the cell, as the client sent it.
  std::vector<fakes::Recorded> agent_requests() {
    std::vector<fakes::Recorded> out;
    for (const auto& r : cell_.requests())
      if (r.target.starts_with("/a/alice/") && r.target.find("well-known") == std::string::npos)
        out.push_back(r);
    return out;
  }
  std::string last_agent_target() {
    auto all = agent_requests();
    return all.empty() ? "(none)" : all.back().target;
  }

  std::string id_ = workspace_url(AGENT);
};

TEST(PlainDecimal, Table) {
  // Plain digits without an exponent, however large or small the number: 1e21 is a 1 with 21 zeros
  // and 1e-7 is 0.0000001. A whole number loses its fraction, and 0.1 stays 0.1 instead of showing
  // its binary rounding.
  const std::vector<std::pair<double, std::string>> cases = {
      {250.0, "250"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {-3.25, "-3.25"},
      {1e21, "1" + std::string(21, '0')},
      {0.0, "0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-7, "0.0000001"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(agents::plain_decimal(value), want) << value;
}

TEST_F(Timeline, PagesCarryTheirQueryInOrder) {
  connect_alice();
  struct Case {
    Json args;
    std::string query;
  };
  // The query has a fixed order, limit and version first, whatever order the arguments have. A
  // missing limit becomes 40 and a missing version 1. Unlike the files page, a limit of 0 is sent
  // as 0, the cursor keeps its blanks, and an empty direction is still sent.
  const std::vector<Case> cases = {
      {Json::object(), "limit=40&version=1"},
      {{{"before", 250.0},
        {"limit", 10},
        {"version", 2},
        {"anchorId", "a b"},
        {"cursor", "c"},
        {"direction", "newer"}},
       "limit=10&version=2&before=250&anchor_id=a+b&cursor=c&direction=newer"},
      {{{"limit", 0}}, "limit=0&version=1"},
      {{{"before", 12.5}}, "limit=40&version=1&before=12.5"},
      {{{"before", 0.1}}, "limit=40&version=1&before=0.1"},
      {{{"before", -3.25}}, "limit=40&version=1&before=-3.25"},
      {{{"before", 1e21}}, "limit=40&version=1&before=1" + std::string(21, '0')},
      {{{"cursor", " x "}, {"direction", ""}}, "limit=40&version=1&cursor=+x+&direction="},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(run("agent_timeline", c.args).starts_with("error")) << c.args.dump();
    EXPECT_EQ(last_agent_target(), "/a/alice/timeline?" + c.query) << c.args.dump();
  }
  const std::size_t before = agent_requests().size();
  // Too large for 32 bits, negative, and not whole: these fail while the arguments are decoded, so
  // nothing reaches the agent.
  for (const Json& bad : {Json(4294967296), Json(-1), Json(2.5)})
    EXPECT_TRUE(run("agent_timeline", {{"limit", bad}}).starts_with("error invalid args `limit`")) << bad;
  EXPECT_EQ(agent_requests().size(), before);
  EXPECT_EQ(run("agent_timeline", {{"agentId", "ghost"}}),
            "error agent.not_connected: Not connected to ghost.");

  // The doubled slash at the end of this base must not show up in the target.
  connect_direct(state(), "slashes", cell_.url("/a/alice//"), bearer(route_token()));
  EXPECT_FALSE(run("agent_timeline", {{"agentId", "slashes"}}).starts_with("error"));
  EXPECT_EQ(last_agent_target(), "/a/alice/timeline?limit=40&version=1");
}

TEST_F(Timeline, SearchChecksAndBody) {
  std::string q400, q401;
  // 400 characters but 1600 bytes. That this passes and one more character does not shows that the
  // length of q is counted in characters, not bytes.
  for (int i = 0; i < 400; ++i) q400 += "\xF0\x9F\x98\x80";
  q401 = q400 + "x";
  struct Case {
    Json args;
    bool valid;
  };
  // A q of blanks counts as empty. The cursor may have 1024 characters, and an empty one is
  // refused here although the page query accepts odd cursors as they are.
  const std::vector<Case> cases = {
      {{{"q", "   "}}, false},
      {{{"q", q400}}, true},
      {{{"q", q401}}, false},
      {{{"q", "x"}, {"cursor", std::string(1024, 'c')}}, true},
      {{{"q", "x"}, {"cursor", std::string(1025, 'c')}}, false},
      {{{"q", "x"}, {"cursor", ""}}, false},
  };
  // Refusals come before the look-up.
  for (const auto& c : cases) {
    Json args = c.args;
    // With an agent that is not connected, the error tells how far a call got: valid arguments
    // reach the look-up, invalid ones do not.
    args["agentId"] = "ghost";
    EXPECT_EQ(run("agent_timeline_search", args),
              c.valid ? "error agent.not_connected: Not connected to ghost." : "error invalid search")
        << c.args.dump().substr(0, 60);
  }

  connect_alice();
  EXPECT_EQ(run("agent_timeline_search", {{"q", " hello "}}),
            R"({"more":false,"next_cursor":null,"results":[]})");
  auto sent = agent_requests().back();
  EXPECT_EQ(sent.target, "/a/alice/timeline/search");
  // Compared as parsed JSON, so the order of keys does not matter. The extra parentheses keep the
  // commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(Json::parse(sent.body), (Json{{"limit", 20}, {"q", "hello"}}));
  EXPECT_FALSE(run("agent_timeline_search", {{"q", "x"}, {"cursor", " c "}}).starts_with("error"));
  EXPECT_EQ(Json::parse(agent_requests().back().body), (Json{{"cursor", " c "}, {"limit", 20}, {"q", "x"}}));
  EXPECT_FALSE(run("agent_timeline_search", {{"q", "x"}, {"cursor", nullptr}}).starts_with("error"));
  // A null cursor is treated as a missing one and left out of the body, not sent as null.
  EXPECT_FALSE(Json::parse(agent_requests().back().body).contains("cursor"));

  // The leading "HTTP {status}" the UI reads.
  for (int status : {404, 409, 429, 503}) {
    agent_.script_route("POST", "/a/fake/timeline/search", Answer::reply(status));
    EXPECT_TRUE(run("agent_timeline_search", {{"q", "x"}}).starts_with(fmt::format("error HTTP {} ", status)))
        << status;
  }
}

TEST(EpisodePath, Table) {
  // Turns both outcomes into one text, so paths and refusals can be compared in the same way.
  auto path = [](std::string episode, std::optional<std::string> passage) {
    auto p = agents::episode_path(episode, passage);
    return p ? *p : "error " + p.error().message;
  };
  // A passage id decides the path alone: the episode id is not even checked, as the empty one here
  // shows. The prefix "km:" with nothing after it is accepted.
  EXPECT_EQ(path("", "km:"), "memory/passage/km:");
  EXPECT_EQ(path("e1", "km:Ab-9_:x"), "memory/passage/km:Ab-9_:x");
  // Up to 161 characters may follow the prefix; 162 are refused below.
  EXPECT_EQ(path("e1", "km:" + std::string(161, 'a')), "memory/passage/km:" + std::string(161, 'a'));
  // The prefix must be lower case and come first, and blanks and slashes are refused. An empty
  // passage id is an error, not a sign to use the episode id.
  for (const char* bad : {"KM:x", "km: x", "km:a/b", "x:km", ""})
    EXPECT_EQ(path("e1", std::string(bad)), "error Invalid source identifier") << bad;
  EXPECT_EQ(path("e1", "km:" + std::string(162, 'a')), "error Invalid source identifier");
  // Without a passage id the episode id becomes one escaped segment. Escaping would not change "."
  // and "..", so those are refused below along with the empty id.
  EXPECT_EQ(path("x/y", std::nullopt), "episode/x%2Fy");
  EXPECT_EQ(path("a b#", std::nullopt), "episode/a%20b%23");
  for (const char* bad : {"", ".", ".."})
    EXPECT_EQ(path(bad, std::nullopt), "error Invalid source identifier");
}

TEST_F(Timeline, EpisodesOfAConnectedAgent) {
  connect_alice();
  EXPECT_FALSE(run("agent_episode", {{"episodeId", "x/y"}}).starts_with("error"));
  EXPECT_EQ(last_agent_target(), "/a/alice/episode/x%2Fy");
  // With both ids given the passage is read, and the colon goes out unescaped.
  EXPECT_FALSE(run("agent_episode", {{"episodeId", "km:p1"}, {"passageId", "km:p1"}}).starts_with("error"));
  EXPECT_EQ(last_agent_target(), "/a/alice/memory/passage/km:p1");
  const std::size_t before = agent_requests().size();
  EXPECT_EQ(run("agent_episode", {{"episodeId", ".."}}), "error Invalid source identifier");
  EXPECT_EQ(agent_requests().size(), before);
}

TEST_F(Timeline, EpisodesThroughTheCellWhenNotConnected) {
  sign_in();
  // The agent is named here by its plain name, not by a workspace URL, and was not connected
  // before.
  const std::string body = run("agent_episode", {{"agentId", AGENT}, {"episodeId", "e 1"}});
  EXPECT_EQ(Json::parse(body)["id"], "e 1") << body;
  // Accepts the recorded path in decoded or in escaped form; the target compared below settles
  // what was really sent.
  auto sent = cell_.requests("GET", "/a/alice/episode/e 1");
  if (sent.empty()) sent = cell_.requests("GET", "/a/alice/episode/e%201");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/a/alice/episode/e%201");
  EXPECT_EQ(fakes::bearer_of(sent[0]), route_token());

  // The agent id is one segment there.
  EXPECT_EQ(run("agent_episode", {{"agentId", "gh/ost"}, {"episodeId", "e"}}),
            "error get episode returned 404 Not Found");
  // The slash is escaped, so the name cannot reach into another path on the cell.
  EXPECT_EQ(cell_.requests().back().target, "/a/gh%2Fost/episode/e");

  // An answer without content is a success with an empty text. The script is set on the path above
  // the episode id and applies to the request below it.
  cell_.script("GET", "/a/alice/episode", Answer::reply(204));
  EXPECT_EQ(run("agent_episode", {{"agentId", AGENT}, {"episodeId", "e"}}), "");
  // A 401 from the cell is given as the expired sign-in, not as a status text.
  cell_.script("GET", "/a/alice/episode", Answer::reply(401));
  EXPECT_EQ(run("agent_episode", {{"agentId", AGENT}, {"episodeId", "e"}}),
            "error " + std::string(coordinator::SESSION_EXPIRED_TEXT));

  // Requests to both servers are added up, so a bad agent name is shown to be refused before the
  // cell or the coordinator is asked.
  const std::size_t before = cell_.requests().size() + coordinator_.requests().size();
  EXPECT_EQ(run("agent_episode", {{"agentId", ".."}, {"episodeId", "e"}}), "error invalid Agent name");
  EXPECT_EQ(run("agent_episode", {{"agentId", ""}, {"episodeId", "e"}}), "error invalid Agent name");
  EXPECT_EQ(cell_.requests().size() + coordinator_.requests().size(), before);
}

TEST_F(Timeline, EpisodesSignedOutSendNothing) {
  EXPECT_EQ(run("agent_episode", {{"agentId", AGENT}, {"episodeId", "e"}}), "error not signed in");
  // The missing sign-in is noticed before a request to the cell is made.
  EXPECT_TRUE(cell_.requests().empty());
}

}  // namespace
}  // namespace agents2_test
