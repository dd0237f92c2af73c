// "list_shared_apps", "workspace_agent_apps" and "workspace_app_token" on the account's cell
// route: the URL rule, the name and slug rules before any request, the token reply checks, the
// page URL in its direct form and the page probe without credentials.
#include "missions/workspace_apps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "account/account_file.h"
#include "harness/signed_in.h"
#include "missions/commands.h"

namespace apps_test {
namespace {

using namespace std::chrono_literals;
using fakes::Answer;
using fakes::Json;
using harness::fake_app;

// Path of alice's "notes" page when the token is "tok". It serves both as the path to script on
// the fake cell and, joined to the cell's base, as the expected page URL, so it fits only tests
// whose scripted token is "tok".
constexpr char PAGE[] = "/a/alice/apps/notes/t/tok/";

TEST(AgentAppUrl, BasesAndSegments) {
  struct Case {
    std::string base;
    std::vector<std::string_view> extra;
    std::string want;
  };
  // A slash at the end of the base must not double up in the result. Each extra entry stays one
  // segment: "a b/c?#" becomes "a%20b%2Fc%3F%23", so its slash, question mark and hash cannot
  // split the path or start a query. An empty last entry yields the closing slash.
  // "mailto:someone" parses as a URL but has no path to append to.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9", {}, "http://127.0.0.1:9/a/ag/apps/s"},
      {"http://127.0.0.1:9/", {"token"}, "http://127.0.0.1:9/a/ag/apps/s/token"},
      {"http://127.0.0.1:9/v1/cells/proxy", {}, "http://127.0.0.1:9/v1/cells/proxy/a/ag/apps/s"},
      {"http://127.0.0.1:9/v1/cells/proxy/", {}, "http://127.0.0.1:9/v1/cells/proxy/a/ag/apps/s"},
      {"http://127.0.0.1:9", {"t", "a b/c?#", ""}, "http://127.0.0.1:9/a/ag/apps/s/t/a%20b%2Fc%3F%23/"},
      {"mailto:someone", {}, "coordinator URL cannot hold path segments"},
  };
  for (const auto& c : cases) {
    auto url = missions::agent_app_url(c.base, "ag", "s", c.extra);
    // URL and error text share one column, so a row can expect either.
    EXPECT_EQ(url ? *url : url.error().message, c.want) << c.base;
  }
  // A base that does not parse at all gets a different error from one that parses but cannot hold
  // segments. Only the prefix is fixed here.
  auto bad = missions::agent_app_url("not a url", "ag", "s", {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("coordinator URL: ")) << bad.error().message;
}

// Commands go through their registered handlers, so the checks see the JSON or error text that a
// caller receives. Each test decides itself when to sign in.
class WorkspaceApps : public harness::SignedInTest {
 protected:
  WorkspaceApps() : SignedInTest("missions", missions::register_commands) {}

  // The bearer that a cell request should carry: the account's own token over the relay, otherwise
  // the last token the cell issued. Read it after the request under test, because a later issue
  // changes the answer.
  std::string route_token() const {
    if (relay_) return token_;
    auto issued = cell_.issued();
    return issued.empty() ? std::string() : issued.back();
  }
  // A token reply for the next token request of alice's app "notes".
  void script_token(Answer answer) { cell_.script("POST", "/a/alice/apps/notes/token", std::move(answer)); }
  // Covers both path families the app commands use, so comparing it before and after a call shows
  // whether that call reached the cell.
  std::size_t app_requests() const { return cell_requests("/a").size() + cell_requests("/me/apps").size(); }
};

// Name and slug are valid in these calls, so the missing session is the only reason left for the
// error.
TEST_F(WorkspaceApps, NotSignedIn) {
  EXPECT_EQ(error_of("list_shared_apps", Json::object()), "not signed in");
  EXPECT_EQ(error_of("workspace_agent_apps", {{"agent", "alice"}}), "not signed in");
  EXPECT_EQ(error_of("workspace_app_token", {{"agent", "alice"}, {"slug", "notes"}}), "not signed in");
}

TEST_F(WorkspaceApps, SharedApps) {
  sign_in();
  auto shared = json_of("list_shared_apps", Json::object());
  ASSERT_TRUE(shared);
  EXPECT_EQ((*shared)["apps"][0]["slug"], "notes");
  auto sent = cell_requests("/me/apps/shared");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(fakes::bearer_of(sent[0]), route_token());

  // A refusal here is the app list's, not the sign-in's.
  cell_.script("GET", "/me/apps/shared", Answer::json(401, {{"detail", "Unauthorized"}}));
  EXPECT_EQ(error_of("list_shared_apps", Json::object()), "HTTP 401 Unauthorized (shared apps)");
  EXPECT_TRUE(fake_app().events_named("coord://session-ended").empty());
  // The scripted 401 is used up by now, and the call works again without another sign_in: the
  // refusal did not cost the session.
  EXPECT_TRUE(json_of("list_shared_apps", Json::object()));

  cell_.script("GET", "/me/apps/shared", Answer::json(500, {{"detail", "down"}}));
  // The text is built from the status and its standard reason; the reply's detail "down" does not
  // show up in it.
  EXPECT_EQ(error_of("list_shared_apps", Json::object()), "HTTP 500 Internal Server Error (shared apps)");
  cell_.script("GET", "/me/apps/shared", Answer::reply(200, "<html>"));
  EXPECT_EQ(error_of("list_shared_apps", Json::object()), "shared apps: error decoding response body");
  // Two resets are scripted so that one silent resend by the HTTP client would still fail.
  // clear_scripts below drops a reset that was not used.
  cell_.script("GET", "/me/apps/shared", Answer::reset(), 2);
  EXPECT_TRUE(error_of("list_shared_apps", Json::object()).starts_with("shared apps: "));
  cell_.clear_scripts();
}

TEST_F(WorkspaceApps, ABaseEndingInSlash) {
  // Discovery hands out routes without a trailing "/"; the route cached in coordinator.json is
  // taken as it stands when discovery fails.
  sign_in();
  // Runs once with working discovery, so that coordinator.json holds a cellRoute that the next
  // lines can edit.
  ASSERT_TRUE(json_of("list_shared_apps", Json::object()));
  const auto file = root_.path() / "config" / account::COORDINATOR_FILE;
  Json settings = Json::parse(std::ifstream(file));
  settings["cellRoute"]["selectedBaseUrl"] = cell_.base_url() + "/";
  std::ofstream(file) << settings.dump();
  // Ten failures are more than the three commands below should need, so discovery cannot replace
  // the edited route midway.
  coordinator_.script("GET", "/v1/cells/discovery", Answer::json(500, {{"detail", "down"}}), 10);

  EXPECT_TRUE(json_of("list_shared_apps", Json::object()));
  // One request came from the discovered base and one from the edited base. Had the second gone to
  // "//me/apps/shared", it would not count under this path.
  EXPECT_EQ(cell_.count("GET", "/me/apps/shared"), 2u);
  EXPECT_TRUE(json_of("workspace_agent_apps", {{"agent", "alice"}}));
  EXPECT_EQ(cell_.count("GET", "/a/alice/apps"), 1u);
  script_token(Answer::json(200, {{"token", "tok"}}));
  auto reply = json_of("workspace_app_token", {{"agent", "alice"}, {"slug", "notes"}});
  ASSERT_TRUE(reply);
  // The page URL is also joined with a single slash, although the cached base ends in one.
  EXPECT_EQ((*reply)["url"], cell_.url(PAGE));
  coordinator_.clear_scripts();
}

TEST_F(WorkspaceApps, AgentAppsAreTheBodyText) {
  sign_in();
  auto apps = json_of("workspace_agent_apps", {{"agent", "alice"}});
  // Unlike list_shared_apps, this command returns the body as a JSON string, so the caller has to
  // parse it a second time, as the next line does.
  ASSERT_TRUE(apps && apps->is_string());
  EXPECT_EQ(Json::parse(apps->get<std::string>())["apps"][0]["slug"], "notes");
  auto sent = cell_requests("/a/alice/apps");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(fakes::bearer_of(sent[0]), route_token());

  cell_.script("GET", "/a/alice/apps", Answer::reply(200, "not json {"));
  // The body is not parsed on the way, so text that is not valid JSON still counts as success.
  EXPECT_EQ(json_of("workspace_agent_apps", {{"agent", "alice"}}), Json("not json {"));
  cell_.script("GET", "/a/alice/apps", Answer::json(404, {{"detail", "no agent"}}));
  EXPECT_EQ(error_of("workspace_agent_apps", {{"agent", "alice"}}), "HTTP 404 Not Found (apps)");
  // The name is one segment.
  EXPECT_TRUE(json_of("workspace_agent_apps", {{"agent", "Al.i_c-e9"}}));
  // Dots, underscores, hyphens and capitals reach the path unchanged, neither escaped nor
  // lowercased.
  EXPECT_EQ(cell_.count("GET", "/a/Al.i_c-e9/apps"), 1u);
}

TEST_F(WorkspaceApps, NameAndSlugRulesComeFirst) {
  sign_in();
  const std::string name_error = "invalid Agent name";
  struct Case {
    std::string agent;
    std::string slug;
    std::string want;  // empty: accepted
  };
  // Lengths are tested on both sides of the limit: 128 and 129 characters for a name, 48 and 49
  // for a slug. A slug also refuses capitals, underscores and dots. In the last row both values
  // are bad and the slug's error is expected, which fixes the order of the two checks.
  const std::vector<Case> cases = {
      {std::string(128, 'n'), "notes", ""},
      {std::string(129, 'n'), "notes", name_error},
      {".", "notes", name_error},
      {"..", "notes", name_error},
      {"a/b", "notes", name_error},
      {"a b", "notes", name_error},
      {"", "notes", name_error},
      {"alice", "My-App", "invalid app slug: My-App"},
      {"alice", std::string(48, 'z'), ""},
      {"alice", std::string(49, 'z'), "invalid app slug: " + std::string(49, 'z')},
      {"alice", "a_b", "invalid app slug: a_b"},
      {"a/b", "a.b", "invalid app slug: a.b"},
  };
  for (const auto& c : cases) {
    // Taken per row, because accepted rows add requests of their own.
    const std::size_t before = app_requests();
    auto answer = call("workspace_app_token", {{"agent", c.agent}, {"slug", c.slug}});
    if (c.want.empty()) {
      EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << c.agent << " " << c.slug << answer.body;
    } else {
      EXPECT_EQ(Json::parse(answer.body), c.want) << c.agent << " " << c.slug;
      EXPECT_EQ(app_requests(), before) << c.agent << " " << c.slug;
    }
    // The listing command must apply the same name rule. Rows with this slug fail only because of
    // the name, so an empty want means that any result except the name error will do.
    if (c.slug == "notes") {
      const std::string listed = error_of("workspace_agent_apps", {{"agent", c.agent}});
      EXPECT_EQ(listed == name_error, !c.want.empty()) << c.agent << ": " << listed;
    }
  }
}

TEST_F(WorkspaceApps, TokenRequestAndReply) {
  sign_in();
  // The reply brings its own url, which must not be passed on: the expected result below has the
  // URL built from the route, while expires_at comes through unchanged.
  script_token(Answer::json(200, {{"token", "tok"}, {"expires_at", 1900000000}, {"url", "https://x.test/"}}));
  auto reply = json_of("workspace_app_token", {{"agent", "alice"}, {"slug", "notes"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (Json{{"token", "tok"}, {"expires_at", 1900000000}, {"url", cell_.url(PAGE)}}));

  auto posted = cell_requests("/a/alice/apps/notes/token");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].method, "POST");
  EXPECT_EQ(posted[0].body, "{}");
  EXPECT_EQ(posted[0].header("content-type"), "application/json");
  EXPECT_EQ(fakes::bearer_of(posted[0]), route_token());
  auto probed = cell_.requests("GET", PAGE);
  ASSERT_EQ(probed.size(), 1u);
  // The token in the path is all that the page request carries; the bearer sent with the POST must
  // not follow it.
  EXPECT_FALSE(probed[0].header("authorization"));
  EXPECT_EQ(probed[0].header("accept"), "text/html");

  const std::string none = "app token: no token in response";
  struct Case {
    const char* what;
    Answer answer;
    std::string want;
  };
  // The token becomes one segment of the page path, so "a/b", "." and ".." are refused because
  // they would change which path is meant. A valid object inside an array is refused as well. A
  // body that is not JSON and an HTTP refusal keep their own texts.
  const std::vector<Case> cases = {
      {"empty", Answer::json(200, {{"token", ""}}), none},
      {"a number", Answer::json(200, {{"token", 7}}), none},
      {"a slash", Answer::json(200, {{"token", "a/b"}}), none},
      {"a dot", Answer::json(200, {{"token", "."}}), none},
      {"two dots", Answer::json(200, {{"token", ".."}}), none},
      {"missing", Answer::json(200, {{"expires_at", 1}}), none},
      {"an array", Answer::json(200, Json::array({{{"token", "x"}}})), none},
      {"not JSON", Answer::reply(200, "<html>"), "error decoding response body"},
      {"refused", Answer::json(403, {{"detail", "not yours"}}), "HTTP 403 Forbidden (app token)"},
  };
  for (const auto& c : cases) {
    script_token(c.answer);
    EXPECT_EQ(error_of("workspace_app_token", {{"agent", "alice"}, {"slug", "notes"}}), c.want) << c.what;
  }
  // Only the one good reply reached the probe.
  EXPECT_EQ(cell_requests("/a/alice/apps/notes/t").size(), 1u);
}

TEST_F(WorkspaceApps, ProbeOutcomes) {
  sign_in();
  // Sends the probe back to the same page, so each hop takes the next scripted answer.
  auto redirect = [](int n) {
    return Answer::reply(302, "", {{"Location", std::string(PAGE) + "?hop=" + std::to_string(n)}});
  };
  struct Case {
    const char* what;
    std::vector<Answer> page;
    std::string want;  // empty: handed over
  };
  // A 304 is good enough to hand the page over. Ten redirects are followed and the eleventh
  // request gets the cell's normal page; with eleven scripted, that request is redirected again
  // and the probe gives up.
  const std::vector<Case> cases = {
      {"not modified", {Answer::reply(304)}, ""},
      {"missing", {Answer::reply(404, "gone")}, "HTTP 404 Not Found (app page)"},
      {"failing", {Answer::json(500, {{"detail", "x"}})}, "HTTP 500 Internal Server Error (app page)"},
      {"ten redirects", std::vector<Answer>(10, redirect(1)), ""},
      {"eleven redirects", std::vector<Answer>(11, redirect(1)), "app page: "},
  };
  for (const auto& c : cases) {
    script_token(Answer::json(200, {{"token", "tok"}}));
    for (const auto& a : c.page) cell_.script("GET", PAGE, a);
    auto answer = call("workspace_app_token", {{"agent", "alice"}, {"slug", "notes"}});
    // Cleared before any assertion, so that answers a row did not use cannot leak into the next
    // row.
    cell_.clear_scripts();
    if (c.want.empty()) {
      EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << c.what << answer.body;
    } else {
      ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::error) << c.what << answer.body;
      const std::string error = Json::parse(answer.body).get<std::string>();
      EXPECT_TRUE(error.starts_with(c.want)) << c.what << ": " << error;
      // "tok/" is the tail of the page URL, so finding it would mean that the error text gives the
      // token away.
      EXPECT_EQ(error.find("tok/"), std::string::npos) << error;
    }
  }

  // Past its bound the probe fails, and the text holds neither the token nor the page URL.
  script_token(Answer::json(200, {{"token", "secret-page-token"}}));
  cell_.script("GET", "/a/alice/apps/notes/t/secret-page-token/", Answer::hang());
  // Called directly instead of through the command, because the 200 ms bound is passed in the
  // options and the command's arguments here are just agent and slug.
  auto late = missions::workspace_app_token(fake_app(), "alice", "notes", agents::AppTokenOptions{200ms});
  // Released before the assertions, since a failing ASSERT leaves the test at once and would keep
  // the request hanging.
  cell_.server().release_hangs();
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().message.starts_with("app page: ")) << late.error().message;
  EXPECT_EQ(late.error().message.find("secret-page-token"), std::string::npos) << late.error().message;
}

TEST_F(WorkspaceApps, RelayRouteProbesTheDirectPage) {
  use_relay();
  sign_in();
  auto reply = json_of("workspace_app_token", {{"agent", "alice"}, {"slug", "notes"}});
  ASSERT_TRUE(reply);
  // No token reply is scripted here, so the page path has to be built from the token the fake
  // hands out.
  const std::string token = (*reply)["token"];
  const std::string page = "/a/alice/apps/notes/t/" + token + "/";
  // The coordinator's address is kept but the "/v1/cells/proxy" prefix is dropped from the page
  // URL.
  EXPECT_EQ((*reply)["url"], coordinator_.url(page));

  auto posted = coordinator_.requests("POST", "/v1/cells/proxy/a/alice/apps/notes/token");
  ASSERT_EQ(posted.size(), 1u);
  // Over the relay the POST carries the account token, not one issued by a cell.
  EXPECT_EQ(fakes::bearer_of(posted[0]), token_);
  auto probed = coordinator_.requests("GET", page);
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_FALSE(probed[0].header("authorization"));
  EXPECT_EQ(probed[0].header("accept"), "text/html");
  // Together with the single direct GET above, this shows that the probe did not try the proxy
  // path as well.
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/proxy" + page), 0u);
}

}  // namespace
}  // namespace apps_test
