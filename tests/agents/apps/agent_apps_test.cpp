// "list_apps" and "delete_app" on a connected agent's own endpoint: the slug rule before the
// look-up, the DELETE on the shared client with one renewal under client credentials, and error
// texts that never carry the agent's body.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/commands.h"
#include "agents/commands/direct_agent.h"
#include "fakes/fake_agent.h"
#include "harness/signed_in.h"
#include "ipc/harness.h"
#include "ipc/registry.h"
#include "shell/states.h"
#include "state/app_state.h"

namespace apps_test {
namespace {

using agents2_test::bearer;
using agents2_test::client_credentials;
using agents2_test::connect_direct;
using fakes::Answer;
using fakes::Json;

// Calls the two app commands by name through a command registry and checks both the answer and the
// requests a fake agent recorded. The registry is built and frozen once and shared, while each
// test gets its own state and agent, so connections and recorded requests start empty.
// connect_direct stores an agent under an id, which later calls pass as agentId. A scripted answer
// serves one request, after which the agent's usual answer returns, so the number of scripts has
// to match the number of requests a test means to steer.
const ipc::Registry& agents_registry() {
  // A static local is initialised once, even with several threads, and the registry behind the
  // pointer is not deleted, so nothing can use it after its destruction at exit.
  static const ipc::Registry* r = [] {
    auto* out = new ipc::Registry();
    out->set_owner("agents");
    agents::register_commands(*out);
    auto frozen = out->freeze();
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // lambda that returns a pointer.
    EXPECT_TRUE(frozen) << frozen.error().message;
    return out;
  }();
  return *r;
}

class AgentApps : public ::testing::Test {
 protected:
  // The state has to be managed before the first call, since state() fetches it from here.
  AgentApps() { (void)states_.manage<state::AppState>(); }

  state::AppState& state() { return states_.get<state::AppState>(); }

  shell::IpcAnswer call(std::string_view command, Json args) {
    return ipc_test::call_and_wait(agents_registry(), harness::fake_app(), states_, command, std::move(args));
  }
  std::string error_of(std::string_view command, Json args) {
    return ipc_test::error_message(call(command, std::move(args)));
  }
  // Filters out token requests and reads, in order of arrival. The list covers the whole test so
  // far, so later counts include earlier calls.
  std::vector<fakes::Recorded> deletes() {
    std::vector<fakes::Recorded> out;
    for (auto& r : agent_.server().requests())
      if (r.method == "DELETE") out.push_back(r);
    return out;
  }

  fakes::FakeAgent agent_{"/a/fake/"};
  shell::States states_;
};

TEST_F(AgentApps, TheSlugRuleComesBeforeTheLookUp) {
  struct Case {
    std::string slug;
    bool valid;
  };
  // No agent "ghost" exists, so the error shows how far a call got: a valid slug reaches the
  // look-up, an invalid one stops before it. The length limit lies between 48 and 49.
  const std::vector<Case> cases = {
      {"my-app-2", true},
      {std::string(48, 'a'), true},
      {std::string(49, 'a'), false},
      {"", false},
      {"My-app", false},
      {"a b", false},
      {"a_b", false},
      {"a.b", false},
      {"a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("delete_app", {{"agentId", "ghost"}, {"slug", c.slug}}),
              c.valid ? "agent.not_connected: Not connected to ghost." : "invalid app slug: " + c.slug)
        << c.slug;
  }
  // Neither kind of failure may have sent anything to the agent.
  EXPECT_EQ(agent_.server().request_count(), 0u);
}

TEST_F(AgentApps, DeleteWithoutCredentials) {
  // The added slashes must not show up in the target checked below, which has a single "/" before
  // "apps".
  connect_direct(state(), "open", agent_.endpoint() + "//");
  auto answer = call("delete_app", {{"agentId", "open"}, {"slug", "my-app-2"}});
  EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
  EXPECT_EQ(answer.body, "null");
  auto sent = deletes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/a/fake/apps/my-app-2");
  EXPECT_FALSE(sent[0].header("authorization"));
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_FALSE(sent[0].header("content-type"));

  // The agent's body stays out of the text.
  agent_.script_route("DELETE", "/a/fake/apps/gone", Answer::json(404, {{"detail", "no such app"}}));
  // The comparison is exact, so "no such app" from the scripted body would make it fail.
  EXPECT_EQ(error_of("delete_app", {{"agentId", "open"}, {"slug", "gone"}}),
            "HTTP 404 Not Found (delete app)");
}

TEST_F(AgentApps, OneRenewalUnderClientCredentialsOnly) {
  connect_direct(state(), "oauth", agent_.endpoint(), client_credentials(agent_.token_url()));
  connect_direct(state(), "fixed", agent_.endpoint(), bearer("fixed"));

  agent_.script_route("DELETE", "/a/fake/apps/s", fakes::unauthorized());
  EXPECT_EQ(call("delete_app", {{"agentId", "oauth"}, {"slug", "s"}}).body, "null");
  // One token for the first attempt and one more after the 401; the repeat then meets the agent's
  // usual answer and succeeds.
  EXPECT_EQ(agent_.token_requests(), 2u);
  auto sent = deletes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(fakes::bearer_of(sent[0]), "fake-token-1");
  EXPECT_EQ(fakes::bearer_of(sent[1]), "fake-token-2");

  // The repeat's answer is final.
  agent_.script_route("DELETE", "/a/fake/apps/s", fakes::unauthorized());
  // The second 401 answers the repeat. A further attempt would find no script left, succeed and
  // hide the error expected here.
  agent_.script_route("DELETE", "/a/fake/apps/s", fakes::unauthorized());
  EXPECT_EQ(error_of("delete_app", {{"agentId", "oauth"}, {"slug", "s"}}),
            "HTTP 401 Unauthorized (delete app)");
  EXPECT_EQ(deletes().size(), 4u);

  agent_.script_route("DELETE", "/a/fake/apps/s", fakes::unauthorized());
  EXPECT_EQ(error_of("delete_app", {{"agentId", "fixed"}, {"slug", "s"}}),
            "HTTP 401 Unauthorized (delete app)");
  sent = deletes();
  // Two deletes from each of the first two calls and one from this: a fixed bearer has nothing to
  // renew, so its 401 is final at once.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(fakes::bearer_of(sent[4]), "fixed");
}

TEST_F(AgentApps, DeleteThatCannotBeSent) {
  // Nothing is expected to listen on port 1, so the connection fails. Only the prefix is compared,
  // as the cause is worded by lower layers.
  connect_direct(state(), "closed", "http://127.0.0.1:1/a/x/");
  const std::string error = error_of("delete_app", {{"agentId", "closed"}, {"slug", "s"}});
  EXPECT_TRUE(error.starts_with("delete app: ")) << error;
}

TEST_F(AgentApps, ListIsTheAgentsTextUnparsed) {
  connect_direct(state(), "open", agent_.endpoint() + "///");
  auto answer = call("list_apps", {{"agentId", "open"}});
  ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
  // The command answers with a JSON string that holds the agent's text, so it takes one parse to
  // get the text and a second to read it.
  const std::string text = Json::parse(answer.body).get<std::string>();
  EXPECT_EQ(Json::parse(text),
            (Json{{"apps", Json::array({{{"slug", "notes"}, {"title", "Notes"}}})}, {"disabled", false}}));
  ASSERT_EQ(agent_.server().request_count(), 1u);
  EXPECT_EQ(agent_.server().requests()[0].target, "/a/fake/apps");

  agent_.script_route("GET", "/a/fake/apps", Answer::json(403, {{"detail", "off"}}));
  EXPECT_TRUE(error_of("list_apps", {{"agentId", "open"}}).starts_with("HTTP 403 Forbidden (GET "));
  EXPECT_EQ(error_of("list_apps", {{"agentId", "ghost"}}), "agent.not_connected: Not connected to ghost.");
}

}  // namespace
}  // namespace apps_test
