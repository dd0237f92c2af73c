/*
 * Exercises three commands against a fake cell: switching a routine or watch for a group, listing
 * an agent's roles, and asking about a chat reply. Each is run by name to compare the request it
 * sends, the answers it passes on and its error texts, including refusals that must come before
 * the sign-in and send nothing. The body builder is also tested alone, and the timeout test calls
 * the functions directly with short bounds.
 */
#include "roles/role_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/signed_in.h"
#include "roles/commands.h"
#include "roles/reply_info.h"

namespace {

using namespace std::chrono_literals;
using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

class RoleSwitchTest : public harness::SignedInTest {
 protected:
  RoleSwitchTest() : SignedInTest("roles", roles::register_commands) {}

  // Records are grouped by path prefix, not by time, so the result suits a test for emptiness but
  // not one for order. No prefix here begins another, so a request is not listed twice.
  std::vector<Recorded> sent() const {
    std::vector<Recorded> out;
    for (const char* prefix : {"/me/agent-groups", "/me/agents", "/me/chat"}) {
      for (auto& r : cell_requests(prefix)) out.push_back(std::move(r));
    }
    return out;
  }
  // An empty record stands in when nothing matched, so a missing request shows up as a failed
  // comparison of method and target.
  Recorded last(std::string_view prefix) const {
    auto all = cell_requests(prefix);
    return all.empty() ? Recorded{} : all.back();
  }
};

TEST_F(RoleSwitchTest, ASwitchPatchesTheGroupsOverrides) {
  sign_in();
  struct Case {
    Json args;
    const char* target;
    const char* body;
  };
  const std::string long_group(200, 'g');
  // A null id counts as not given: the second case passes a null routineId beside watchId "w", and
  // its body names the watch alone. The group "..." is a valid id and must reach the path
  // unchanged, unlike ".." which is refused.
  const Case cases[] = {
      {{{"groupId", "g-1.a:b_c"}, {"routineId", "r"}, {"enabled", false}},
       "/me/agent-groups/g-1.a:b_c/role-overrides",
       R"({"enabled":false,"routine_id":"r"})"},
      {{{"groupId", "..."}, {"routineId", nullptr}, {"watchId", "w"}, {"enabled", true}},
       "/me/agent-groups/.../role-overrides",
       R"({"enabled":true,"watch_id":"w"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = json_of("role_switch_set", c.args);
    ASSERT_TRUE(answer);
    const Recorded r = last("/me/agent-groups");
    EXPECT_EQ(r.method, "PATCH");
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("content-type").value_or(""), "application/json");
    EXPECT_EQ(r.header("authorization").value_or(""), "Bearer " + cell_.issued().back());
    // No answer is scripted here; the fake replies with the override it was sent, so this checks
    // that the cell's answer comes back through the command.
    EXPECT_EQ((*answer)["override"], Json::parse(c.body));
  }
  // 200 characters is the longest group id accepted; the refusal table below covers 201.
  EXPECT_TRUE(json_of("role_switch_set", {{"groupId", long_group}, {"watchId", "w"}, {"enabled", true}}));
}

TEST_F(RoleSwitchTest, LocalRefusalsSendNothingAndComeBeforeTheSignIn) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const char* const SWITCH = "A switch names one routine or one watch";
  auto group = [](Json id) {
    return Json{{"groupId", std::move(id)}, {"routineId", "r"}, {"enabled", true}};
  };
  // The group is checked first: ".." with neither id gives "Invalid Role", not the switch text.
  // For a switch an empty id counts as given and is invalid, so "" beside watch "w" is refused
  // where null would pass. For a reply an empty id counts as absent, so only two empty ones are
  // refused, but an id that is present and malformed is refused even beside a valid one.
  const std::vector<Case> cases = {
      {"role_switch_set", group("."), "Invalid Role"},
      {"role_switch_set", group(".."), "Invalid Role"},
      {"role_switch_set", group(std::string(201, 'a')), "Invalid Role"},
      {"role_switch_set", group(""), "Invalid Role"},
      {"role_switch_set", group("a/b"), "Invalid Role"},
      {"role_switch_set", group("a b"), "Invalid Role"},
      {"role_switch_set", group("\xC3\xA9"), "Invalid Role"},
      {"role_switch_set", {{"groupId", ".."}, {"enabled", true}}, "Invalid Role"},
      {"role_switch_set",
       {{"groupId", "g"}, {"routineId", "r"}, {"watchId", "w"}, {"enabled", true}},
       SWITCH},
      {"role_switch_set", {{"groupId", "g"}, {"enabled", true}}, SWITCH},
      {"role_switch_set",
       {{"groupId", "g"}, {"routineId", nullptr}, {"watchId", nullptr}, {"enabled", true}},
       SWITCH},
      {"role_switch_set", {{"groupId", "g"}, {"routineId", ""}, {"watchId", "w"}, {"enabled", true}}, SWITCH},
      {"role_switch_set", {{"groupId", "g"}, {"watchId", ""}, {"enabled", false}}, SWITCH},
      {"role_switch_set", {{"groupId", "g"}, {"routineId", "a/b"}, {"enabled", false}}, SWITCH},
      {"agent_roles_list", {{"agent", ""}}, "Invalid Agent"},
      {"agent_roles_list", {{"agent", ".."}}, "Invalid Agent"},
      {"chat_reply_info", {{"agent", "a"}}, "Invalid reply"},
      {"chat_reply_info",
       {{"agent", "a"}, {"turnId", nullptr}, {"originMessageId", nullptr}},
       "Invalid reply"},
      {"chat_reply_info", {{"agent", "a"}, {"turnId", ""}, {"originMessageId", ""}}, "Invalid reply"},
      {"chat_reply_info",
       {{"agent", "a"}, {"turnId", std::string(201, 't')}, {"originMessageId", "m"}},
       "Invalid reply"},
      {"chat_reply_info", {{"agent", "a"}, {"turnId", ".."}, {"originMessageId", "m"}}, "Invalid reply"},
      {"chat_reply_info", {{"agent", "a"}, {"turnId", "t"}, {"originMessageId", "."}}, "Invalid reply"},
      {"chat_reply_info", {{"agent", "a b"}, {"turnId", "t"}}, "Invalid reply"},
  };
  // Running signed out first shows that the argument checks come before the session lookup; the
  // second pass shows that signing in does not change the outcome.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& c : cases) {
      EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump().substr(0, 80);
    }
  }
  EXPECT_TRUE(sent().empty());
}

TEST(RoleSwitchBody, NamesExactlyOneValidId) {
  EXPECT_EQ(*roles::role_switch_body(std::string("r"), std::nullopt, true),
            (Json{{"enabled", true}, {"routine_id", "r"}}));
  EXPECT_EQ(*roles::role_switch_body(std::nullopt, std::string("w"), false),
            (Json{{"enabled", false}, {"watch_id", "w"}}));
  // The builder refuses an empty or 201-character id itself, so a caller that skips the command
  // layer gets the same check.
  EXPECT_FALSE(roles::role_switch_body(std::string(""), std::nullopt, true));
  EXPECT_FALSE(roles::role_switch_body(std::string(201, 'r'), std::nullopt, true));
}

TEST_F(RoleSwitchTest, AgentRolesAreReadFromTheAgentsPath) {
  sign_in();
  cell_.script("GET", "/me/agents", Answer::json(200, {{"roles", Json::array({"writer"})}}));
  EXPECT_EQ(*json_of("agent_roles_list", {{"agent", "a:1"}}), (Json{{"roles", Json::array({"writer"})}}));
  Recorded r = last("/me/agents");
  EXPECT_EQ(r.method, "GET");
  // The colon stays as it is in a path segment; in the reply query further down it is encoded.
  EXPECT_EQ(r.target, "/me/agents/a:1/roles");
  EXPECT_EQ(r.body, "");

  // An answer with no body reads as an empty object, so callers need not treat 204 apart.
  cell_.script("GET", "/me/agents", Answer::reply(204));
  EXPECT_EQ(*json_of("agent_roles_list", {{"agent", "a"}}), Json::object());
  const Json detail = {{"detail", "no such agent"}};
  cell_.script("GET", "/me/agents", Answer::json(404, detail));
  EXPECT_EQ(error_of("agent_roles_list", {{"agent", "a"}}),
            "HTTP 404 Not Found (agent roles): " + detail.dump());
  cell_.script("GET", "/me/agents", Answer::reply(200, "roles"));
  EXPECT_TRUE(error_of("agent_roles_list", {{"agent", "a"}}).starts_with("agent roles: invalid JSON: "));
  cell_.script("PATCH", "/me/agent-groups", Answer::reply(401));
  EXPECT_EQ(error_of("role_switch_set", {{"groupId", "g"}, {"watchId", "w"}, {"enabled", true}}),
            "HTTP 401 Unauthorized (role switch)");
  // The 401 just above is reported as a plain HTTP error and must not emit any event, such as one
  // ending the session.
  EXPECT_TRUE(fake_app().events().empty());
}

TEST_F(RoleSwitchTest, ReplyInfoNamesTheTurnInTheQuery) {
  sign_in();
  struct Case {
    Json args;
    const char* target;
  };
  // Only the ids that carry text are named, the turn before the origin message whenever both are
  // there. With turnId "" and originMessageId "m1" the query holds just agent and
  // origin_message_id. A colon in a query value becomes %3A.
  const Case cases[] = {
      {{{"agent", "a"}, {"turnId", "t1"}}, "/me/chat/reply-info?agent=a&turn_id=t1"},
      {{{"agent", "a"}, {"originMessageId", "m1"}}, "/me/chat/reply-info?agent=a&origin_message_id=m1"},
      {{{"agent", "a"}, {"turnId", "t1"}, {"originMessageId", "m1"}},
       "/me/chat/reply-info?agent=a&turn_id=t1&origin_message_id=m1"},
      {{{"agent", "a"}, {"turnId", ""}, {"originMessageId", "m1"}},
       "/me/chat/reply-info?agent=a&origin_message_id=m1"},
      {{{"agent", "a:b"}, {"turnId", "c:d"}, {"originMessageId", nullptr}},
       "/me/chat/reply-info?agent=a%3Ab&turn_id=c%3Ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = json_of("chat_reply_info", c.args);
    ASSERT_TRUE(answer);
    const Recorded r = last("/me/chat");
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, c.target);
    // The fake returns the agent it decoded from the query, so "a:b" must survive the encoding and
    // come back unchanged.
    EXPECT_EQ((*answer)["agent"], c.args["agent"]);
  }
  const Json detail = {{"detail", {{"code", "turn_not_found"}}}};
  cell_.script("GET", "/me/chat", Answer::json(404, detail));
  EXPECT_EQ(error_of("chat_reply_info", {{"agent", "a"}, {"turnId", "t"}}),
            "HTTP 404 Not Found (reply info): " + detail.dump());
  cell_.script("GET", "/me/chat", Answer::reply(204));
  EXPECT_EQ(*json_of("chat_reply_info", {{"agent", "a"}, {"turnId", "t"}}), Json::object());
}

TEST_F(RoleSwitchTest, RequestsGiveUpAfterTheirBound) {
  sign_in();
  const roles::CellTimeouts short_bounds{300ms, 300ms};
  // The empty method and the short prefix let one script cover a PATCH and two GETs on three
  // different paths; the count of 3 gives each call its own hang.
  cell_.script("", "/me", Answer::hang(), 3);
  // The calls run one after another while this array is being filled, so about 900 ms pass before
  // the first result is checked. Each prefix is the label that tells the user which request gave
  // up.
  const std::pair<base::Result<base::Json>, const char*> outcomes[] = {
      {roles::role_switch_set(fake_app(), "g", "r", std::nullopt, true, short_bounds), "role switch: "},
      {roles::agent_roles_list(fake_app(), "a", short_bounds), "agent roles: "},
      {roles::chat_reply_info(fake_app(), "a", "t", std::nullopt, short_bounds), "reply info: "},
  };
  for (const auto& [result, prefix] : outcomes) {
    ASSERT_FALSE(result) << prefix;
    EXPECT_TRUE(result.error().message.starts_with(prefix)) << result.error().message;
  }
  cell_.server().release_hangs();
}

}  // namespace
