// "window_grant_create" through the dispatcher: who may ask, which window they may name, and the
// grant request that follows.
#include <string>
#include <vector>

#include "attach/attachments.h"
#include "grants_fixture.h"

namespace {

using namespace std::chrono_literals;
using fakes::HostAnswer;
using Json = nlohmann::json;

class GrantCreateTest : public grants_test::GrantCommandsTest {
 protected:
  void SetUp() override {
    GrantCommandsTest::SetUp();
    // The defaults let a request from the local panel for window 17 succeed once signed in. Each
    // test then changes only the part it is about.
    host().set_agent("agent.one");
    host().set_front_window(Json{{"id", 17}, {"app", "Editor"}});
  }

  // The label is the calling window's, and the command decides by it who is asking.
  std::string error_from(const std::string& label, Json args) {
    return ipc_test::error_message(invoke("window_grant_create", std::move(args), label));
  }
  // On a failure the answer is null JSON, so the caller's comparisons fail as expectations where
  // parsing an error text would throw.
  Json grant_from(const std::string& label, Json args) {
    auto answer = invoke("window_grant_create", std::move(args), label);
    EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << label << ": " << ipc_test::describe(answer);
    return answer.kind == shell::IpcAnswer::Kind::json ? Json::parse(answer.body) : Json();
  }
};

TEST_F(GrantCreateTest, OtherCallersAreRefusedWithoutAHostRequest) {
  sign_in();
  // Window 17 really is attached as "a-17", so the refusals below come from the label's form and
  // not from a missing attachment.
  attach::mark_attached(attach_state(), "a-17", 17);
  // The near misses each break one part of the form: window number 0, no number, letters after the
  // number, no key before the number, and a capital in the prefix.
  for (const std::string label :
       {"main", "desktop-agent.one", "badge-a-17", "panel-agent.one", "panel-attached-a-0",
        "panel-attached-a-", "panel-attached-a-17x", "panel-attached-17", "Panel-local-a"}) {
    EXPECT_EQ(error_from(label, {{"windowId", 17}}), attach::GRANT_CALLER_REFUSED) << label;
  }
  EXPECT_TRUE(host_requests().empty());
  // The caller is checked before the account is looked up.
  EXPECT_EQ(me_requests(), 0u);
}

TEST_F(GrantCreateTest, AnAttachedPanelMayNameOnlyItsOwnWindow) {
  sign_in();
  attach::mark_attached(attach_state(), "a-17", 17);
  // The label ends in 17 but the entry says 18. The label alone isn't enough: label, entry and
  // requested window must all agree.
  attach::mark_attached(attach_state(), "b-17", 18);
  attach::register_shared_panel(attach_state(), "c-17", 17, "agent.two");
  const std::vector<std::pair<std::string, std::uint64_t>> refused = {
      {"panel-attached-a-17", 18},  // another window than its label's
      {"panel-attached-b-17", 17},  // attached to another window
      {"panel-attached-d-17", 17},  // not attached at all
      {"panel-attached-c-17", 17},  // shared: its grant comes with the share's confirmation
  };
  for (const auto& [label, window] : refused) {
    EXPECT_EQ(error_from(label, {{"windowId", window}}), attach::WINDOW_CLOSED) << label;
  }
  EXPECT_TRUE(host_requests().empty());

  Json answer = grant_from("panel-attached-a-17", {{"windowId", 17}, {"agent", "Ada"}});
  EXPECT_EQ(answer["grant"]["window_id"], 17);
  // No front-window request here: for an attached panel the attachment itself settles which window
  // may be named.
  EXPECT_EQ(host_paths(), (std::vector<std::string>{"GET /host-agent", "POST /desktop/window-grants"}));
  Json body = Json::parse(host_requests().back().body);
  // "agent" is the display label from the arguments, "agent_id" the name the Host gave, and the
  // person comes from the signed-in account.
  EXPECT_EQ(body,
            Json({{"window_id", 17}, {"person", "user:7"}, {"agent", "Ada"}, {"agent_id", "agent.one"}}));
}

TEST_F(GrantCreateTest, TheLocalPanelMayNameOnlyTheWindowInFront) {
  sign_in();
  struct Case {
    std::string name;
    std::optional<HostAnswer> front;  // none: the model's window 17
    std::uint64_t window;
    std::string error;
  };
  // The id must be a non-negative number under "window"; the text "17" isn't converted. An error
  // status passes on the Host's own text if it is a string, and becomes "host_unavailable"
  // otherwise.
  const std::vector<Case> cases = {
      {"another window in front", std::nullopt, 18, std::string(attach::WINDOW_CLOSED)},
      {"no window member", HostAnswer::json(200, {{"front", {{"id", 17}}}}), 17,
       std::string(attach::WINDOW_CLOSED)},
      {"string id", HostAnswer::json(200, {{"window", {{"id", "17"}}}}), 17,
       std::string(attach::WINDOW_CLOSED)},
      {"negative id", HostAnswer::json(200, {{"window", {{"id", -17}}}}), 17,
       std::string(attach::WINDOW_CLOSED)},
      {"empty answer", HostAnswer::empty(200), 17, std::string(attach::WINDOW_CLOSED)},
      {"Host error", HostAnswer::json(503, {{"error", "no_front_window"}}), 17, "no_front_window"},
      {"Host error without text", HostAnswer::json(500, {{"error", false}}), 17, "host_unavailable"},
  };
  for (const auto& c : cases) {
    const std::size_t before = host_requests().size();
    if (c.front) host().push(*c.front);
    EXPECT_EQ(error_from("panel-local-agent.one", {{"windowId", c.window}}), c.error) << c.name;
    // One request for each case: a window that isn't in front ends the command before the agent
    // lookup.
    ASSERT_EQ(host_requests().size(), before + 1) << c.name;
    EXPECT_EQ(host_requests().back().path, "/desktop/front-window") << c.name;
  }
  EXPECT_EQ(me_requests(), 0u);

  // The Host's answer reaches the UI as it is, members it adds included.
  host().push(HostAnswer::json(200, {{"window", {{"id", 17}}}}));
  // Pushed answers are used up in order, so the three serve the front window, the agent lookup and
  // the grant.
  host().push(HostAnswer::json(200, {{"agent_name", "agent.one"}, {"as_person", true}, {"installed", true}}));
  const Json granted = {{"grant", {{"window_id", 17}, {"token", "x"}, {"control", false}}}, {"note", "new"}};
  host().push(HostAnswer::json(200, granted));
  EXPECT_EQ(grant_from("panel-local-agent.one", {{"windowId", 17}}), granted);
  // The caller gave no agent and this command doesn't ask for control, so neither member may
  // appear, not even as null or false.
  Json body = Json::parse(host_requests().back().body);
  EXPECT_FALSE(body.contains("control"));
  EXPECT_FALSE(body.contains("agent"));
}

TEST_F(GrantCreateTest, TheHostAgentIsLookedUpBeforeTheSignIn) {
  // Signed out: the lookup still happens, then the grant fails.
  EXPECT_EQ(error_from("panel-local-agent.one", {{"windowId", 17}}), "not signed in");
  EXPECT_EQ(host_paths(), (std::vector<std::string>{"GET /desktop/front-window", "GET /host-agent"}));

  sign_in();
  // A name with a blank is refused, but only after the user lookup, which is why one /me request
  // is counted below.
  host().set_agent("my agent");
  EXPECT_EQ(error_from("panel-local-agent.one", {{"windowId", 17}, {"agent", ""}}), "invalid_agent");
  EXPECT_EQ(me_requests(), 1u);
  EXPECT_EQ(host_requests().back().path, "/host-agent") << "no grant request";

  // No agent acting as the person: the grant goes out without an agent id.
  host().set_agent("agent.one", /*as_person=*/false);
  // A null agent counts as none given, so the body shrinks to the window and the person.
  EXPECT_TRUE(grant_from("panel-local-agent.one", {{"windowId", 17}, {"agent", nullptr}}).contains("grant"));
  Json body = Json::parse(host_requests().back().body);
  EXPECT_EQ(body, Json({{"window_id", 17}, {"person", "user:7"}}));
}

}  // namespace
