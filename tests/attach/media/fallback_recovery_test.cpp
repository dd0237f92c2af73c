// The codec fallback, diagnostics, screen recovery and same-computer route commands through the
// dispatcher, toward the fake agent and the fake coordinator.
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "a2a/connection.h"
#include "account/vault.h"
#include "attach/commands.h"
#include "attach/live_media.h"
#include "attach/media/media_fixture.h"
#include "coordinator/service_hooks.h"
#include "fakes/fake_agent.h"
#include "harness/signed_in.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using fakes::Answer;
using fakes::Recorded;

using media_test::AGENT;
// Calls the commands by name and checks the returned text together with the requests that the two
// fakes recorded. Fallback and diagnostics with an agentId go to that agent's endpoint with the
// connection's own credentials; with a hostId they go to the coordinator with the session's token.
// Screen recovery starts from an agent connection but is sent to the coordinator under the
// connection's workspace name, and it needs the sign-in recorded there to match the current one.
// Tests therefore set up the connection, the sign-in and the scripted answers before the call.
constexpr char WORKSPACE_AGENT[] = "ws-agent";
// Contains the value of WORKSPACE_AGENT, so the two have to change together.
constexpr char RECOVERY_PATH[] = "/a/ws-agent/desktop-recovery";

class FallbackRecoveryTest : public media_test::MediaFixture {
 protected:
  // A workspace Agent connected under the given sign-in; none: outside any.
  void connect_workspace(std::optional<account::SessionFingerprint> sign_in,
                         std::optional<std::string> name = WORKSPACE_AGENT) {
    // Built by hand, because the workspace name and the sign-in have to be set on the connection
    // itself.
    auto connection = a2a::new_agent_connection(a2a::AgentCard{.name = "ws", .url = agent_.endpoint()}, {});
    ASSERT_TRUE(connection);
    (*connection)->workspace_agent_name = std::move(name);
    (*connection)->sign_in = std::move(sign_in);
    // Inserted once both members are set. A later call puts its connection in the place of this
    // one, which the case loops rely on.
    insert(*connection);
  }
  account::SessionFingerprint current_sign_in() const {
    // The fingerprint is made from the base URL and the token, so a change in either one makes it
    // a different sign-in.
    return account::session_fingerprint(coordinator_.base_url(), token_);
  }

  base::Result<base::Json> recover_within(std::chrono::milliseconds limit,
                                          std::optional<Json> body = std::nullopt) {
    // Calls the function directly and not through the dispatcher, so that a test can pass a short
    // limit.
    return attach::desktop_recovery(
        account::AppHandle{&harness::fake_app(), &harness::fake_state(), std::nullopt}, harness::fake_state(),
        AGENT, body, limit);
  }
};

TEST_F(FallbackRecoveryTest, AgentRequestsGoToTheBaseWithoutTrailingSlashesCarryingTheirBodies) {
  // All three trailing slashes have to go, or the paths below would contain empty segments.
  connect(agent_.server().url("/a/fake///"));
  EXPECT_EQ(answer("livekit_fallback", {{"agentId", AGENT}}), "json null");
  EXPECT_EQ(
      answer("livekit_diagnostics", {{"agentId", AGENT}, {"payload", {{"codec", "vp9"}, {"fps", 24.5}}}}),
      "json null");
  // An explicit null is a payload and is sent as the body "null"; leaving the payload out is an
  // error, as shown at the end.
  EXPECT_EQ(answer("livekit_diagnostics", {{"agentId", AGENT}, {"payload", nullptr}}), "json null");
  auto seen = agent_.server().requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/a/fake/livekit-fallback");
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(seen[1].target, "/a/fake/livekit-diagnostics");
  EXPECT_EQ(seen[1].body, R"({"codec":"vp9","fps":24.5})");
  EXPECT_EQ(seen[2].body, "null");
  for (const auto& r : seen) {
    // This connection was made without credentials, so no authorization header is sent.
    EXPECT_EQ(r.count("authorization"), 0u) << r.target;
    EXPECT_EQ(r.header("content-type"), "application/json") << r.target;
  }

  // Connects again with a bearer secret, which belongs to the connection and not to a sign-in.
  connect(agent_.endpoint(), a2a::AgentAuth{a2a::AgentAuth::Bearer{"agent-secret"}});
  EXPECT_EQ(answer("livekit_fallback", {{"agentId", AGENT}}), "json null");
  EXPECT_EQ(agent_.server().requests().back().header("authorization"), "Bearer agent-secret");

  // Without a payload the framework refuses the call before it reaches the agent.
  const std::size_t before = agent_.server().requests().size();
  EXPECT_TRUE(answer("livekit_diagnostics", {{"agentId", AGENT}}).starts_with("error ")) << "no payload";
  EXPECT_EQ(agent_.server().requests().size(), before);
}

TEST_F(FallbackRecoveryTest, OnlyTheStatusOfAnAnswerCounts) {
  connect();
  sign_in();
  struct Case {
    std::string command;
    Json args;
    std::string agent_path;  // empty: a host command
  };
  // The host commands share the error texts of the agent commands: "livekit-fallback returned 404"
  // has no mention of a host.
  const std::vector<Case> cases = {
      {"livekit_fallback", {{"agentId", AGENT}}, "/a/fake/livekit-fallback"},
      {"livekit_diagnostics",
       {{"agentId", AGENT}, {"payload", Json::object()}},
       "/a/fake/livekit-diagnostics"},
      {"livekit_host_fallback", {{"hostId", "h"}}, ""},
      {"livekit_host_diagnostics", {{"hostId", "h"}, {"payload", Json::array()}}, ""},
  };
  struct Outcome {
    Answer scripted;
    std::string fallback;
    std::string diagnostics;
  };
  const std::vector<Outcome> outcomes = {
      {Answer::reply(204), "json null", "json null"},
      // A 2xx body is not read, so what it holds does not matter.
      {Answer::reply(200, "<not json>"), "json null", "json null"},
      {Answer::json(404, {{"detail", "Not Found"}}), R"(error "livekit-fallback returned 404")",
       R"(error "livekit-diagnostics returned 404")"},
      {Answer::reply(503), R"(error "livekit-fallback returned 503")",
       R"(error "livekit-diagnostics returned 503")"},
  };
  for (const Outcome& o : outcomes) {
    for (const Case& c : cases) {
      if (c.agent_path.empty()) {
        // Scripted by the start of the path, which covers both host commands. The agent's answers
        // are scripted for one exact route each.
        coordinator_.script("POST", "/fleet/hosts", o.scripted);
      } else {
        agent_.script_route("POST", c.agent_path, o.scripted);
      }
      // True for livekit_fallback and livekit_host_fallback alike.
      const bool fallback = c.command.ends_with("fallback");
      EXPECT_EQ(answer(c.command, c.args), fallback ? o.fallback : o.diagnostics)
          << c.command << " answered " << o.scripted.status;
    }
  }
}

TEST_F(FallbackRecoveryTest, AResetGivesEachCommandItsOwnTransportText) {
  connect();
  sign_in();
  struct Case {
    std::string command;
    Json args;
    std::string agent_path;
    std::string prefix;
  };
  // Here, unlike with a failing status, the host commands do have texts of their own.
  const std::vector<Case> cases = {
      {"livekit_fallback", {{"agentId", AGENT}}, "/a/fake/livekit-fallback", "livekit fallback: "},
      {"livekit_diagnostics",
       {{"agentId", AGENT}, {"payload", 1}},
       "/a/fake/livekit-diagnostics",
       "livekit diagnostics: "},
      {"livekit_host_fallback", {{"hostId", "h"}}, "", "livekit host fallback: "},
      {"livekit_host_diagnostics", {{"hostId", "h"}, {"payload", 1}}, "", "livekit host diagnostics: "},
  };
  for (const Case& c : cases) {
    // A reset on a kept-alive connection is tried once more on a new one.
    if (c.agent_path.empty()) {
      coordinator_.script("POST", "/fleet/hosts", Answer::reset(), 2);
    } else {
      // Scripted twice because this call takes no count, unlike the coordinator's.
      agent_.script_route("POST", c.agent_path, Answer::reset());
      agent_.script_route("POST", c.agent_path, Answer::reset());
    }
    const std::string out = error_of(c.command, c.args);
    // The text after the prefix comes from the transport and is left open; it just must not be
    // empty.
    EXPECT_TRUE(out.starts_with(c.prefix) && out.size() > c.prefix.size()) << c.command << ": " << out;
    // Clears what is left over, so that a reset not used here cannot hit the next case.
    coordinator_.clear_scripts();
    agent_.clear_scripted_routes();
  }
}

TEST_F(FallbackRecoveryTest, HostIdsStayOneSegmentAndDotIdsAreRefusedUnsent) {
  EXPECT_EQ(error_of("livekit_host_fallback", {{"hostId", "h"}}), "not signed in");
  // The id "." is invalid too, but the missing sign-in is reported first.
  EXPECT_EQ(error_of("livekit_host_diagnostics", {{"hostId", "."}, {"payload", 1}}), "not signed in");
  EXPECT_EQ(error_of("livekit_fallback", {{"agentId", "ghost"}}),
            "agent.not_connected: Not connected to ghost.");
  EXPECT_EQ(error_of("livekit_diagnostics", {{"agentId", "ghost"}, {"payload", 1}}),
            "agent.not_connected: Not connected to ghost.");
  EXPECT_TRUE(coordinator_.requests().empty());

  sign_in();
  struct Case {
    std::string host;
    std::string segment;
  };
  // Characters that would end the segment are escaped. An empty id is let through and leaves two
  // slashes in a row.
  const std::vector<Case> cases = {{"host-1", "host-1"}, {"a/b", "a%2Fb"}, {"x?y#z", "x%3Fy%23z"}, {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(answer("livekit_host_fallback", {{"hostId", c.host}}), "json null") << c.host;
    EXPECT_EQ(answer("livekit_host_diagnostics", {{"hostId", c.host}, {"payload", {{"rtt", 12}}}}),
              "json null")
        << c.host;
    // Requests add up over the cases, so the last two are the ones just made: first the fallback,
    // then the diagnostics.
    auto seen = coordinator_requests("/fleet");
    ASSERT_GE(seen.size(), 2u);
    const Recorded& fallback = seen[seen.size() - 2];
    const Recorded& diagnostics = seen.back();
    EXPECT_EQ(fallback.target, fmt::format("/fleet/hosts/{}/livekit-fallback", c.segment));
    EXPECT_EQ(fallback.body, "{}");
    EXPECT_EQ(diagnostics.target, fmt::format("/fleet/hosts/{}/livekit-diagnostics", c.segment));
    EXPECT_EQ(diagnostics.body, R"({"rtt":12})");
    for (const Recorded* r : {&fallback, &diagnostics}) {
      EXPECT_EQ(r->method, "POST");
      EXPECT_EQ(r->header("authorization"), "Bearer " + token_) << c.host;
    }
  }

  const std::size_t before = coordinator_.requests().size();
  // Escaping cannot help here, because URL parsing resolves dot segments:
  // "/fleet/hosts/../livekit-fallback" would become "/fleet/livekit-fallback". Such ids are
  // refused before a request is made.
  for (const std::string host : {".", ".."}) {
    EXPECT_EQ(error_of("livekit_host_fallback", {{"hostId", host}}), "invalid host id") << host;
    EXPECT_EQ(error_of("livekit_host_diagnostics", {{"hostId", host}, {"payload", 1}}), "invalid host id")
        << host;
  }
  EXPECT_EQ(coordinator_.requests().size(), before);
}

TEST_F(FallbackRecoveryTest, RecoveryReadsWithoutABodyAndConfirmsWithOne) {
  sign_in();
  connect_workspace(current_sign_in());
  const Json read = {{"recovery", {{"state", "ready"}}},
                     {"message", "The screen is running"},
                     {"can_restart", true},
                     {"expected", "fake-recovery-1"}};
  EXPECT_EQ(json_of("desktop_recovery", {{"agentId", AGENT}}), read);
  // A null body counts as no body, so this is a second read and not a confirmation.
  EXPECT_EQ(json_of("desktop_recovery", {{"agentId", AGENT}, {"body", nullptr}}), read);
  const Json confirm = {{"confirmed", true}, {"expected", "fake-recovery-1"}};
  auto confirmed = json_of("desktop_recovery", {{"agentId", AGENT}, {"body", confirm}});
  ASSERT_TRUE(confirmed);
  EXPECT_EQ((*confirmed)["recovery"]["state"], "restarting");
  // An empty object is a body, so it is posted, even though it confirms nothing.
  EXPECT_TRUE(json_of("desktop_recovery", {{"agentId", AGENT}, {"body", Json::object()}}));

  auto seen = coordinator_requests("/a/");
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].target, RECOVERY_PATH) << i;
    EXPECT_EQ(seen[i].header("authorization"), "Bearer " + token_) << i;
    // The two calls without a body are reads, and the two with one are posts.
    EXPECT_EQ(seen[i].method, i < 2 ? "GET" : "POST") << i;
  }
  EXPECT_EQ(seen[0].body, "");
  // A read has no body and so does not name a content type either.
  EXPECT_EQ(seen[0].count("content-type"), 0u);
  EXPECT_EQ(seen[1].body, "");
  // The caller's body is passed on unchanged, including the "expected" value from the earlier
  // read.
  EXPECT_EQ(seen[2].body, confirm.dump());
  EXPECT_EQ(seen[3].body, "{}");
  EXPECT_EQ(seen[3].header("content-type"), "application/json");

  // A 2xx value of any kind is handed on as it came.
  coordinator_.script("GET", "/a", Answer::json(200, Json::array({1, "two", nullptr})));
  EXPECT_EQ(answer("desktop_recovery", {{"agentId", AGENT}}), R"(json [1,"two",null])");
}

TEST_F(FallbackRecoveryTest, RecoveryChecksTheConnectionThenTheSessionThenTheSignIn) {
  const std::string not_connected = "agent.not_connected: Not connected to agent-media.";
  const std::string no_workspace = "Screen recovery requires a workspace Agent";
  const std::string reconnect =
      "screen.reconnect_required: Reconnect this Agent in the current workspace before restoring its screen";
  const Json args = {{"agentId", AGENT}};

  EXPECT_EQ(error_of("desktop_recovery", args), not_connected);
  // This connection lacks a workspace name as well, yet the answer is "not signed in": the session
  // is checked before the name.
  connect_workspace(std::nullopt, std::nullopt);
  EXPECT_EQ(error_of("desktop_recovery", args), "not signed in");
  // Removed so that the next check is signed in but has no connection.
  harness::fake_state().remove_agent_connection(AGENT);

  sign_in();
  EXPECT_EQ(error_of("desktop_recovery", args), not_connected);
  struct Case {
    std::string name;
    std::optional<account::SessionFingerprint> sign_in;
    std::optional<std::string> workspace;
    std::string expected;
  };
  // The name is checked before the recorded sign-in. An empty name or ".." cannot serve as a path
  // segment and counts as no workspace. The sign-in has to match in both token and base, and a
  // connection without one must be made again too.
  const std::vector<Case> cases = {
      {"no workspace name", current_sign_in(), std::nullopt, no_workspace},
      {"empty workspace name", current_sign_in(), "", no_workspace},
      {"dot workspace name", current_sign_in(), "..", no_workspace},
      {"no recorded sign-in", std::nullopt, WORKSPACE_AGENT, reconnect},
      {"another token on the same base",
       account::session_fingerprint(coordinator_.base_url(), "coord_someone_else"), WORKSPACE_AGENT,
       reconnect},
      {"another base", account::session_fingerprint("http://127.0.0.1:1", token_), WORKSPACE_AGENT,
       reconnect},
  };
  for (const Case& c : cases) {
    connect_workspace(c.sign_in, c.workspace);
    EXPECT_EQ(error_of("desktop_recovery", args), c.expected) << c.name;
  }
  // Every refusal so far came before a request was sent to the recovery route.
  EXPECT_TRUE(coordinator_requests("/a/").empty());

  // Trailing slashes on the base do not make it a different sign-in, so this connection is
  // accepted.
  connect_workspace(account::session_fingerprint(coordinator_.base_url() + "//", token_));
  EXPECT_TRUE(json_of("desktop_recovery", args)) << "a base recorded with trailing slashes";
  EXPECT_EQ(coordinator_.count("GET", RECOVERY_PATH), 1u);
}

TEST_F(FallbackRecoveryTest, RecoveryFailuresReadAsTheirOwnTexts) {
  sign_in();
  connect_workspace(current_sign_in());
  const Json args = {{"agentId", AGENT}};
  struct Case {
    std::string name;
    Answer scripted;
    std::string expected;
  };
  // A 2xx answer must hold JSON here, unlike for the fallback commands, where the body is not
  // read. A failing status is reported by its number and standard phrase, without the detail from
  // the body.
  const std::vector<Case> cases = {
      {"200 empty", Answer::reply(200), "Invalid screen recovery response"},
      {"200 not JSON", Answer::reply(200, "<html>ok</html>"), "Invalid screen recovery response"},
      {"500 with JSON, the body not shown", Answer::json(500, {{"detail", "boom"}}),
       "HTTP 500 Internal Server Error (screen recovery)"},
      {"401", Answer::json(401, {{"detail", "Not authenticated"}}),
       "HTTP 401 Unauthorized (screen recovery)"},
  };
  for (const Case& c : cases) {
    coordinator_.script("GET", "/a", c.scripted);
    EXPECT_EQ(error_of("desktop_recovery", args), c.expected) << c.name;
  }

  // Two resets, so that the second try fails too. The result is one fixed text without the
  // transport's message.
  coordinator_.script("GET", "/a", Answer::reset(), 2);
  EXPECT_EQ(error_of("desktop_recovery", args), attach::RECOVERY_UNAVAILABLE);
  coordinator_.clear_scripts();

  // The header's error code raises an event in addition to the command's error, which still names
  // just the status.
  coordinator_.script("POST", "/a",
                      Answer::json(409, {{"detail", "update"}}, {{"x-a2a-error-code", "app_needs_update"}}));
  EXPECT_EQ(error_of("desktop_recovery", {{"agentId", AGENT}, {"body", {{"confirmed", true}}}}),
            "HTTP 409 Conflict (screen recovery)");
  // Waits for up to five seconds, since the event need not have arrived by the time the command
  // returns.
  EXPECT_TRUE(harness::fake_app().wait_for_events(coordinator::APP_NEEDS_UPDATE_EVENT, 1, 5s));
}

TEST_F(FallbackRecoveryTest, TheRecoveryLimitCoversTheHeadAndTheBody) {
  sign_in();
  connect_workspace(current_sign_in());

  Answer late = Answer::json(200, {{"recovery", {{"state", "ready"}}}});
  // The head would come after 3 seconds, ten times the limit passed below, so the call ends
  // without a status.
  late.delay = 3s;
  coordinator_.script("GET", "/a", late);
  auto head = recover_within(300ms);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message, attach::RECOVERY_UNAVAILABLE);

  // Here the head and the start of the body arrive in time, but the rest never follows. The limit
  // goes on running while the body is read, and the error is that of an unreadable answer, not of
  // an unreachable service.
  auto stream = std::make_shared<fakes::ChunkStream>();
  coordinator_.script("GET", "/a", Answer::chunked(stream));
  stream->send(R"({"recovery":)");
  auto body = recover_within(300ms);
  // Ends the open stream before the assertion, which would leave the test at once if it failed.
  stream->cut();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, attach::INVALID_RECOVERY_RESPONSE);

  // Within the limit the answer is whole.
  auto quick = recover_within(10s, Json::object());
  ASSERT_TRUE(quick) << quick.error().message;
  EXPECT_EQ((*quick)["recovery"]["state"], "restarting");
}

TEST_F(FallbackRecoveryTest, TheSameComputerRouteIsNotOfferedHere) {
  sign_in();
  const std::string unavailable = R"(error "same-Mac desktop routing is available only on macOS")";
  // With either argument or both missing the answer stays the same, so the platform is what
  // decides and not the arguments.
  for (const Json& args : {Json{{"hostId", "h"}, {"agentName", "a"}}, Json{{"hostId", "h"}},
                           Json{{"agentName", "a"}}, Json::object()}) {
    EXPECT_EQ(answer("local_desktop_route", args), unavailable) << args.dump();
  }
  // Being signed in changes nothing: the coordinator is not asked for a route.
  EXPECT_TRUE(coordinator_requests("/fleet").empty());
}

}  // namespace
