// The chat context and the ability switch: which reads go out, how their failures fold into the
// chat context, and the words the UI gets for a refused ability.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "agents/chat_context.h"
#include "agents/commands.h"
#include "coordinator/readers.h"
#include "fakes/fake_agent_access.h"
#include "harness/signed_in.h"

namespace {

using namespace std::chrono_literals;
using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

// A 403 with this body is told apart from a plain 403 by the code inside "detail": "forbidden"
// there becomes "not_allowed", while this code gives the step-up text and ends the session.
constexpr char STEP_UP_ANSWER[] = R"({"detail":{"code":"step_up_required"}})";

// Drives the agents commands by name against two fake services and judges them by the requests
// those services recorded. cell_ and coordinator_ come from the base class, so they exist before
// access_ takes references to them.
class SettingsTest : public harness::SignedInTest {
 protected:
  SettingsTest() : SignedInTest("agents", agents::register_commands) {}

  // Signs in and sets up the cell session, whose exchange reads the coordinator's /me once.
  void sign_in_with_route() {
    sign_in();
    // This first context call makes the exchange happen, so counts taken afterwards show just what
    // the next call sends. A failing ASSERT here leaves the helper, not the test that called it.
    ASSERT_EQ(context()["pool_scheduler"], false);
  }

  // A call without a JSON answer turns into a string, which equals no context object, so the
  // comparison fails with a readable text instead of dereferencing an empty answer.
  Json context() {
    auto answer = json_of("chat_context_read", Json::object());
    return answer ? *answer : Json("no answer");
  }
  std::size_t placement_reads() const { return cell_.count("GET", "/me/placement-options"); }
  std::size_t host_reads() const { return coordinator_.count("GET", "/fleet/hosts"); }

  Json enable_args(std::string setting_key = "web_search") {
    return {{"agentName", "demo"}, {"settingKey", std::move(setting_key)}};
  }
  // The path stops before the agent name, yet requests to longer targets such as
  // /fleet/agents/a%2Fb/abilities/enable are returned too, so one helper serves different agents.
  std::vector<Recorded> enables() const { return cell_requests("/fleet/agents"); }

  fakes::FakeAgentAccess access_{cell_, coordinator_};
};

// admin is Json rather than bool because it has three outcomes: true, false, and null when the
// account read failed. Without hosts the field is an empty array, not null.
Json context_of(Json admin, bool pool, Json hosts = Json::array()) {
  return {{"workspace_admin", std::move(admin)}, {"pool_scheduler", pool}, {"hosts", std::move(hosts)}};
}

TEST_F(SettingsTest, SignedOutTheChatContextIsSessionExpired) {
  EXPECT_EQ(error_of("chat_context_read", Json::object()), "session_expired");
  EXPECT_EQ(coordinator_.count("GET", "/me"), 0u);
  EXPECT_EQ(placement_reads(), 0u);
}

TEST_F(SettingsTest, TheChatContextOfAnOwnerWithoutPoolScheduler) {
  sign_in_with_route();
  const auto accounts = coordinator_.count("GET", "/me");
  const auto placements = placement_reads();
  auto answer = call("chat_context_read", Json::object());
  ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json);
  // Compares the raw body, so the field order and compact form count here; context() compares
  // parsed values and would not notice either.
  EXPECT_EQ(answer.body, R"({"workspace_admin":true,"pool_scheduler":false,"hosts":[]})");
  EXPECT_EQ(placement_reads(), placements + 1);
  EXPECT_EQ(host_reads(), 0u);
  const auto me = coordinator_.requests("GET", "/me");
  ASSERT_EQ(me.size(), accounts + 1);
  EXPECT_EQ(me.back().header("Authorization"), "Bearer " + token_);
}

// The routes are emptied before signing in, so no exchange reads /me: the single account read
// counted below is the context's own. The role is changed to "member" only after sign-in.
TEST_F(SettingsTest, WithoutACellRouteOnlyTheAccountIsRead) {
  coordinator_.set_routes({});
  sign_in();
  coordinator_.set_me_answer(Json{{"role", "member"}});
  EXPECT_EQ(context(), context_of(false, false));
  EXPECT_EQ(coordinator_.count("GET", "/me"), 1u);
  EXPECT_EQ(placement_reads(), 0u);
  EXPECT_EQ(host_reads(), 0u);
}

TEST_F(SettingsTest, TheAccountDecidesWorkspaceAdmin) {
  sign_in_with_route();
  struct Case {
    const char* what;
    Answer answer;
    Json want;
  };
  // A failed status gives null whatever the body says, as in the 500 that names an owner. On a
  // 2xx, a missing or null role counts as admin, even with an empty or unreadable body. A role
  // that is present must be exactly "owner" or "admin", so "Owner" and 3 give false. is_superadmin
  // overrides the role only as a real boolean, not as the text "true".
  const std::vector<Case> cases = {
      {"500", Answer::json(500, {{"role", "owner"}}), nullptr},
      {"401", Answer::reply(401), nullptr},
      {"empty 2xx", Answer::reply(200), true},
      {"not JSON", Answer::reply(200, "<html>"), true},
      {"superadmin with any role", Answer::json(200, {{"is_superadmin", true}, {"role", "viewer"}}), true},
      {"superadmin as text", Answer::json(200, {{"is_superadmin", "true"}, {"role", "viewer"}}), false},
      {"owner", Answer::json(200, {{"role", "owner"}}), true},
      {"admin", Answer::json(200, {{"role", "admin"}}), true},
      {"Owner", Answer::json(200, {{"role", "Owner"}}), false},
      {"role 3", Answer::json(200, {{"role", 3}}), false},
      {"role null", Answer::json(200, {{"role", nullptr}}), true},
      {"an array", Answer::json(200, Json::array({1})), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    coordinator_.script("GET", "/me", c.answer);
    EXPECT_EQ(context(), context_of(c.want, false));
    // Dropped after each case so that no scripted answer can reach the next one.
    coordinator_.clear_scripts();
  }
  EXPECT_TRUE(fake_app().events().empty()) << "a 401 on the account read ends no session";
}

TEST_F(SettingsTest, HostsAreReadOnlyUnderThePoolScheduler) {
  sign_in_with_route();
  // The flag as text does not switch the scheduler on, so no host read goes out.
  access_.set_placement({{"pool_scheduler", "true"}});
  EXPECT_EQ(context(), context_of(true, false));
  EXPECT_EQ(host_reads(), 0u);

  // The body says true but the status is 500: the status decides, and the flag falls back to
  // false.
  cell_.script("GET", "/me/placement-options", Answer::json(500, {{"pool_scheduler", true}}));
  EXPECT_EQ(context(), context_of(true, false)) << "a failed placement read keeps the account's answer";
  EXPECT_EQ(host_reads(), 0u);

  access_.set_placement({{"pool_scheduler", true}});
  // Names come from the text values in slots_taken, followed by host_native_agent: amy, bob,
  // native, with the 3 dropped. An entry that is no object still yields a host with no agents and
  // null fields. An empty host_native_agent is kept as "", and cpu is not passed on.
  access_.set_hosts({{"hosts",
                      {{{"slots_taken", {{"b", "bob"}, {"a", "amy"}, {"c", 3}}},
                        {"host_native_agent", "native"},
                        {"ownership", "own"},
                        {"cpu", 8}},
                       "not an object",
                       {{"slots_taken", "x"}, {"host_native_agent", ""}, {"owner_attribution", "team"}}}}});
  auto answer = call("chat_context_read", Json::object());
  ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json);
  EXPECT_EQ(answer.body, R"({"workspace_admin":true,"pool_scheduler":true,"hosts":[)"
                         R"({"agents":["amy","bob","native"],"owner_attribution":null,"ownership":"own"},)"
                         R"({"agents":[],"owner_attribution":null,"ownership":null},)"
                         R"({"agents":[""],"owner_attribution":"team","ownership":null}]})");
  const auto hosts = coordinator_.requests("GET", "/fleet/hosts");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].header("Authorization"), "Bearer " + token_);

  // Hosts of the wrong shape and a refused host read both end as an empty list, while
  // pool_scheduler stays true because the placement read succeeded.
  access_.set_hosts({{"hosts", {{"a", 1}}}});
  EXPECT_EQ(context(), context_of(true, true)) << "\"hosts\" as an object";
  coordinator_.script("GET", "/fleet/hosts", Answer::json(403, {{"detail", "no"}}));
  EXPECT_EQ(context(), context_of(true, true));
  EXPECT_TRUE(fake_app().events().empty());
}

// Each read is held until the other has reached its service: read one after the other, the
// first would wait in vain.
TEST_F(SettingsTest, TheAccountAndPlacementReadsAreInFlightTogether) {
  sign_in_with_route();
  access_.set_placement({{"pool_scheduler", false}});
  std::atomic<bool> saw_other{false};
  // Counted before the call, so placement reads made while signing in cannot satisfy the wait for
  // one more.
  const std::size_t placements = placement_reads();
  coordinator_.route("GET", "/me", [&](const Recorded&) {
    saw_other = cell_.wait_for("GET", "/me/placement-options", placements + 1, 10s);
    return Answer::json(200, {{"role", "owner"}});
  });
  EXPECT_EQ(context(), context_of(true, false));
  EXPECT_TRUE(saw_other) << "the account read answered only after the placement read arrived";

  // Without this reset the true from the first half would let the second half pass unproven.
  saw_other = false;
  const std::size_t accounts = coordinator_.count("GET", "/me");
  // The first handler has to go: its awaited count is already reached, so it would return at once
  // and set saw_other to true by itself.
  coordinator_.route("GET", "/me", [](const Recorded&) { return Answer::json(200, {{"role", "guest"}}); });
  cell_.route("GET", "/me/placement-options", [&](const Recorded&) {
    saw_other = coordinator_.wait_for("GET", "/me", accounts + 1, 10s);
    return Answer::json(500, {{"detail", "down"}});
  });
  EXPECT_EQ(context(), context_of(false, false));
  EXPECT_TRUE(saw_other) << "the placement read answered only after the account read arrived";
}

TEST_F(SettingsTest, AbilityRequestsAndRefusals) {
  // The setting key is empty as well, yet the answer is about the session: being signed in is
  // checked before the arguments.
  EXPECT_EQ(error_of("agent_ability_enable", enable_args("")), "not signed in");
  sign_in();
  // Covers the two calls that follow; the later ones get the fake's own answer.
  cell_.script("POST", "/fleet/agents", Answer::reply(200), 2);
  auto enabled = call("agent_ability_enable", {{"agentName", "a/b"}, {"settingKey", "web_search"}});
  ASSERT_EQ(enabled.kind, shell::IpcAnswer::Kind::json);
  EXPECT_EQ(enabled.body, "null") << "an empty 2xx";
  EXPECT_TRUE(json_of("agent_ability_enable",
                      {{"agentName", "demo"}, {"settingKey", "k"}, {"capabilityId", "cap:1"}}));
  auto sent = enables();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  // The slash in the name is escaped, so "a/b" stays one path segment and cannot change the route.
  EXPECT_EQ(sent[0].target, "/fleet/agents/a%2Fb/abilities/enable");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization").value_or("").rfind("Bearer ", 0), 0u);
  // A capability that was not given is sent as an explicit null, not left out.
  EXPECT_EQ(sent[0].body, R"({"capability_id":null,"expected_effective":false,"setting_key":"web_search"})");
  EXPECT_EQ(sent[1].body, R"({"capability_id":"cap:1","expected_effective":false,"setting_key":"k"})");

  auto answer = json_of("agent_ability_enable", enable_args(std::string(100, 'k') + std::string(50, 'x')));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["effective"], true) << "the fake's own answer";

  // The limit counts bytes, not characters: 198 letters plus the two bytes of é make 200 and pass,
  // and one more letter makes 201 and is refused below.
  const std::string two_hundred = std::string(198, 'k') + "\xC3\xA9";  // 200 bytes
  EXPECT_TRUE(json_of("agent_ability_enable", enable_args(two_hundred)));
  const auto before = enables().size();
  // Control characters are refused in both names, including DEL and U+0085, which takes two bytes
  // in UTF-8. "." and ".." are refused as agent names because they have a special meaning as path
  // segments. An empty capabilityId is invalid, although leaving it out is fine.
  const Json refused[] = {
      enable_args(two_hundred + "k"),
      enable_args("line\nbreak"),
      enable_args("next\xC2\x85line"),
      enable_args("del\x7F"),
      enable_args(""),
      {{"agentName", ".."}, {"settingKey", "k"}},
      {{"agentName", "."}, {"settingKey", "k"}},
      {{"agentName", ""}, {"settingKey", "k"}},
      {{"agentName", "tab\there"}, {"settingKey", "k"}},
      {{"agentName", "demo"}, {"settingKey", "k"}, {"capabilityId", ""}},
      {{"agentName", "demo"}, {"settingKey", "k"}, {"capabilityId", std::string(201, 'c')}},
  };
  for (const auto& args : refused)
    EXPECT_EQ(error_of("agent_ability_enable", args), "invalid") << args.dump();
  // The refusals happen before sending: the cell saw no further request.
  EXPECT_EQ(enables().size(), before);
}

TEST_F(SettingsTest, RefusedAbilitiesGiveTheirWord) {
  sign_in();
  struct Case {
    Answer answer;
    const char* want;
  };
  // The status picks the word, except for 409, where the code "display_name_taken" gives
  // "name_taken" and other details give "conflict". A dropped connection reads the same as a 503.
  const std::vector<Case> cases = {
      {Answer::json(400, {{"detail", "bad"}}), "invalid"},
      {Answer::reply(422), "invalid"},
      {Answer::json(401, {{"detail", "Unauthorized"}}), "session_expired"},
      {Answer::json(403, {{"detail", {{"code", "forbidden"}}}}), "not_allowed"},
      {Answer::reply(404), "not_allowed"},
      {Answer::json(409, {{"detail", {{"code", "display_name_taken"}}}}), "name_taken"},
      {Answer::json(409, {{"detail", "taken"}}), "conflict"},
      {Answer::reply(503), "unavailable"},
      {Answer::reset(), "unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.answer.body);
    // A reset is scripted twice, so a second try after the dropped connection would be reset too
    // instead of reaching the fake's normal answer.
    cell_.script("POST", "/fleet/agents", c.answer, c.answer.kind == Answer::Kind::Reset ? 2 : 1);
    EXPECT_EQ(error_of("agent_ability_enable", enable_args()), c.want);
    cell_.clear_scripts();
  }
  EXPECT_TRUE(fake_app().events().empty()) << "a 401 here ends no session";

  cell_.script("POST", "/fleet/agents", Answer::reply(403, STEP_UP_ANSWER));
  EXPECT_EQ(error_of("agent_ability_enable", enable_args()), coordinator::STEP_UP_TEXT);
  // Waits for the event first and then counts, so that a second one already sent would show up.
  // The list was empty just before, so the event belongs to this refusal.
  EXPECT_TRUE(fake_app().wait_for_events("coord://session-ended", 1, 5s));
  EXPECT_EQ(fake_app().events_named("coord://session-ended").size(), 1u);
}

}  // namespace
