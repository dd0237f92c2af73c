// "app_token": the slug rule, the token request with one renewal, the page URL with the token as
// one segment in its direct form, and the page probe without credentials.
#include "agents/app_token.h"

#include "agents/commands/direct_agent.h"
#include "agents/commands/fixture.h"
#include "fakes/fake_agent_access.h"

namespace agents2_test {
namespace {

using namespace std::chrono_literals;

// Follows app_token through its two requests: a POST that fetches a token and a GET that probes
// the page whose URL is built from it. Some tests connect through the fake cell or the relay and
// look at what those recorded, while others connect straight to the agent under a short id. In
// both cases the token answer is scripted on the agent under its own path. An agent has to be
// connected before its id is used, and a failed token step must leave the page unrequested.
class AppToken : public AgentsTest {
 protected:
  // Matches by prefix because page paths contain the token. The result covers the whole test so
  // far, so counts add up over several calls.
  std::vector<fakes::Recorded> agent_requests(std::string_view method, std::string_view prefix) {
    std::vector<fakes::Recorded> out;
    for (const auto& r : agent_.server().requests())
      if (r.method == method && r.target.starts_with(prefix)) out.push_back(r);
    return out;
  }
  fakes::FakeAgentAccess access_{cell_, coordinator_};
};

TEST(BuildAppTokenRequest, PostsAnEmptyObject) {
  auto without = agents::build_app_token_request("http://127.0.0.1:9/a/x/apps/s/token", std::nullopt);
  ASSERT_TRUE(without.request());
  EXPECT_EQ(without.request()->method, http::Method::Post);
  // The body is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(without.request()->bytes);
  EXPECT_EQ(*without.request()->bytes, "{}");
  EXPECT_EQ(without.request()->headers.get("content-type"), "application/json");
  // Without a token the header is left out altogether and not sent empty.
  EXPECT_FALSE(without.request()->headers.contains("authorization"));
  auto with = agents::build_app_token_request("http://127.0.0.1:9/a/x/apps/s/token", "tok");
  EXPECT_EQ(with.request()->headers.get("authorization"), "Bearer tok");
}

TEST_F(AppToken, TheSlugRuleComesBeforeTheLookUp) {
  struct Case {
    std::string slug;
    bool valid;
  };
  // The id "ghost" is not connected, so a valid slug gets as far as the look-up error and an
  // invalid one is named in its own error. The limit is 48 characters, and é fails because letters
  // outside a to z are not allowed.
  const std::vector<Case> cases = {
      {"a", true},
      {std::string(48, 'z'), true},
      {"my-app-2", true},
      {"", false},
      {std::string(49, 'z'), false},
      {"A", false},
      {"my_app", false},
      {".", false},
      {"a/b", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    const std::string error = agents_error("app_token", {{"agentId", "ghost"}, {"slug", c.slug}});
    EXPECT_EQ(error, c.valid ? "agent.not_connected: Not connected to ghost." : "invalid app slug: " + c.slug)
        << c.slug;
  }
  // Both errors arise before any request, so the agent has seen none.
  EXPECT_EQ(agent_.server().request_count(), 0u);
}

TEST_F(AppToken, ThroughTheCellTheTokenAndThePage) {
  sign_in();
  // The workspace URL doubles as the agent's id: it is passed as the url when connecting and as
  // agentId afterwards.
  const std::string id = workspace_url(AGENT);
  ASSERT_EQ(call_agents("connect_my_agent", {{"url", id}, {"agentName", AGENT}}).kind,
            shell::IpcAnswer::Kind::json);
  // The "url" in this answer is a decoy. The reply checked below keeps token and expires_at but
  // carries the URL built from the cell's address instead.
  agent_.script_route(
      "POST", "/a/fake/apps/notes/token",
      Answer::json(200, {{"token", "t1"}, {"expires_at", 1900000000}, {"url", "https://x.example/"}}));
  // The page's token is its credential: the cell serves it to a request without Authorization.
  cell_.route("GET", "/a/alice/apps", [](const fakes::Recorded&) {
    Answer page = Answer::reply(200, "<!doctype html>");
    page.content_type = "text/html";
    return page;
  });
  Json reply = agents_json("app_token", {{"agentId", id}, {"slug", "notes"}});
  EXPECT_EQ(
      reply,
      (Json{{"token", "t1"}, {"expires_at", 1900000000}, {"url", cell_.url("/a/alice/apps/notes/t/t1/")}}));

  auto posted = cell_.requests("POST", "/a/alice/apps/notes/token");
  ASSERT_EQ(posted.size(), 1u);
  // The POST needs the route's credential, whereas the probe below must go without one, since the
  // token in its path is what grants access.
  EXPECT_EQ(fakes::bearer_of(posted[0]), route_token());
  EXPECT_EQ(posted[0].body, "{}");
  auto probed = cell_.requests("GET", "/a/alice/apps/notes/t/t1/");
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_FALSE(probed[0].header("authorization"));
  EXPECT_EQ(probed[0].header("accept"), "text/html");
}

TEST_F(AppToken, ThroughTheRelayThePageIsTheDirectOne) {
  // Comes before sign_in(), so that the session is set up with the relay already in use.
  use_relay();
  sign_in();
  const std::string id = coordinator_.url("/v1/cells/proxy/a/alice/");
  ASSERT_EQ(call_agents("connect_my_agent", {{"url", id}, {"agentName", AGENT}}).kind,
            shell::IpcAnswer::Kind::json);
  agent_.script_route("POST", "/a/fake/apps/notes/token", Answer::json(200, {{"token", "t2"}}));
  Json reply = agents_json("app_token", {{"agentId", id}, {"slug", "notes"}});
  // The token request runs under /v1/cells/proxy, but the page URL drops that prefix. The probe
  // goes to the same direct URL, so it tests the address the caller is given.
  EXPECT_EQ(reply["url"], coordinator_.url("/a/alice/apps/notes/t/t2/"));
  EXPECT_EQ(coordinator_.count("POST", "/v1/cells/proxy/a/alice/apps/notes/token"), 1u);
  auto probed = coordinator_.requests("GET", "/a/alice/apps/notes/t/t2/");
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_FALSE(probed[0].header("authorization"));
}

TEST_F(AppToken, TokenAnswersAndPageUrls) {
  // The endpoint already ends in "/", so the base ends in three. Both the page URL and the POST
  // target must come out with one.
  connect_direct(state(), "direct", agent_.endpoint() + "//");
  const std::string page = agent_.endpoint() + "apps/s/t/";
  struct Case {
    const char* what;
    Answer answer;
    std::string want;  // the page URL, or the error
  };
  // Only a string in a top-level object counts as a token; a number, null or an object inside an
  // array does not. The token is escaped as one segment, so "a/?#b" becomes a%2F%3F%23b. "." and
  // ".." are refused as if missing, because URL parsers would resolve them away and the page path
  // would change. A body that is not JSON has an error of its own.
  const std::vector<Case> cases = {
      {"plain", Answer::json(200, {{"token", "abc"}}), page + "abc/"},
      {"empty token", Answer::json(200, {{"token", ""}}), page + "/"},
      {"reserved characters stay in one segment", Answer::json(200, {{"token", "a/?#b"}}),
       page + "a%2F%3F%23b/"},
      {"a number", Answer::json(200, {{"token", 5}}), "apps token: no token in response"},
      {"null", Answer::json(200, {{"token", nullptr}}), "apps token: no token in response"},
      {"missing", Answer::json(200, Json::object()), "apps token: no token in response"},
      {"an array", Answer::json(200, Json::array({{{"token", "x"}}})), "apps token: no token in response"},
      {"a dot", Answer::json(200, {{"token", "."}}), "apps token: no token in response"},
      {"two dots", Answer::json(200, {{"token", ".."}}), "apps token: no token in response"},
      {"not JSON", Answer::reply(200, "<html>"), "error decoding response body"},
      {"refused with a body", Answer::json(403, {{"detail", "no"}}), "HTTP 403 Forbidden (app token)"},
  };
  for (const auto& c : cases) {
    agent_.script_route("POST", "/a/fake/apps/s/token", c.answer);
    auto answer = call_agents("app_token", {{"agentId", "direct"}, {"slug", "s"}});
    // An error body is a JSON string as well, so both branches parse it and the row can compare a
    // URL or a message.
    const std::string got = answer.kind == shell::IpcAnswer::Kind::json
                                ? Json::parse(answer.body)["url"].get<std::string>()
                                : Json::parse(answer.body).get<std::string>();
    EXPECT_EQ(got, c.want) << c.what;
  }
  // One "/" before "apps" although the base ends in "///".
  for (const auto& r : agent_requests("POST", "/a/fake/")) EXPECT_EQ(r.target, "/a/fake/apps/s/token");
  // Only the first three rows yield a token, so only they lead to a probe. The prefix ends in
  // "t/", which keeps the path ending in "token" out of the match.
  EXPECT_EQ(agent_requests("GET", "/a/fake/apps/s/t/").size(), 3u);
}

TEST_F(AppToken, ProbeOutcomes) {
  connect_direct(state(), "direct", agent_.endpoint());
  const std::string page_path = "/a/fake/apps/s/t/tok/";
  struct Case {
    Answer page;
    std::string want;
  };
  // An empty want stands for success. A 304 passes like a 200, while 404 and 500 fail the whole
  // command, with the status in the text and the page's body left out.
  const std::vector<Case> cases = {
      {Answer::reply(200), ""},
      {Answer::reply(304), ""},
      {Answer::reply(404, "missing"), "HTTP 404 Not Found (app page)"},
      {Answer::json(500, {{"detail", "x"}}), "HTTP 500 Internal Server Error (app page)"},
  };
  for (const auto& c : cases) {
    // Scripts are used up, so each row needs a new token answer as well as its page answer.
    agent_.script_route("POST", "/a/fake/apps/s/token", Answer::json(200, {{"token", "tok"}}));
    agent_.script_route("GET", page_path, c.page);
    auto answer = call_agents("app_token", {{"agentId", "direct"}, {"slug", "s"}});
    if (c.want.empty()) {
      EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << c.page.status << answer.body;
    } else {
      EXPECT_EQ(Json::parse(answer.body), c.want) << c.page.status;
    }
  }

  // Past its limit the probe fails without the page URL, which holds the token.
  agent_.script_route("POST", "/a/fake/apps/s/token", Answer::json(200, {{"token", "secret-page-token"}}));
  agent_.script_route("GET", "/a/fake/apps/s/t/secret-page-token/", Answer::hang());
  // Calls the function directly, because the command's arguments here have no place for a limit,
  // and 200 ms keeps the test short.
  auto late = agents::app_token(state(), "direct", "s", agents::AppTokenOptions{200ms});
  // Frees the hanging answer before the first ASSERT, which could otherwise leave the test with
  // the server still holding it.
  agent_.server().release_hangs();
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().message.starts_with("app page: ")) << late.error().message;
  // HTTP clients often put the URL in their error text, and here that would reveal the token.
  EXPECT_EQ(late.error().message.find("secret-page-token"), std::string::npos) << late.error().message;
}

TEST_F(AppToken, OneRefreshForClientCredentials) {
  connect_direct(state(), "oauth", agent_.endpoint(), client_credentials(agent_.token_url()));
  connect_direct(state(), "fixed", agent_.endpoint(), bearer("fixed"));

  // One 401 only: the repeat meets the agent's usual answer, which supplies the token string
  // checked below.
  agent_.script_route("POST", "/a/fake/apps/s/token", fakes::unauthorized());
  Json reply = agents_json("app_token", {{"agentId", "oauth"}, {"slug", "s"}});
  EXPECT_TRUE(reply["token"].is_string());
  // The first token was fetched for the first attempt, the second after the 401. The two bearers
  // below show that the repeat really used the new one.
  EXPECT_EQ(agent_.token_requests(), 2u);
  auto posts = agent_requests("POST", "/a/fake/apps/s/token");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(fakes::bearer_of(posts[0]), "fake-token-1");
  EXPECT_EQ(fakes::bearer_of(posts[1]), "fake-token-2");

  agent_.script_route("POST", "/a/fake/apps/s/token", fakes::unauthorized());
  // Answers the repeat. After it the command gives up, which makes 2 + 2 = 4 posts so far.
  agent_.script_route("POST", "/a/fake/apps/s/token", fakes::unauthorized());
  EXPECT_EQ(agents_error("app_token", {{"agentId", "oauth"}, {"slug", "s"}}),
            "HTTP 401 Unauthorized (app token)");
  EXPECT_EQ(agent_requests("POST", "/a/fake/apps/s/token").size(), 4u);

  agent_.script_route("POST", "/a/fake/apps/s/token", fakes::unauthorized());
  EXPECT_EQ(agents_error("app_token", {{"agentId", "fixed"}, {"slug", "s"}}),
            "HTTP 401 Unauthorized (app token)");
  // One post more than before: a fixed bearer cannot be renewed, so its 401 is reported without a
  // repeat.
  EXPECT_EQ(agent_requests("POST", "/a/fake/apps/s/token").size(), 5u);
}

}  // namespace
}  // namespace agents2_test
