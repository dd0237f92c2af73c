/*
 * Tests the mission commands from argument check to final answer, with agency commands joining in
 * where failure texts are compared. mission_wire_cases is the central table: it gives the exact
 * requests and is replayed signed out to show that nothing leaves. Further tests cover the two
 * rules for ids, the fresh idempotency key of a budget change, the wording of failures and the end
 * of the session on a step-up demand. Scripted answers stand in for the fake's store for single
 * calls; otherwise the store answers and keeps state. The closing test only builds a request and
 * needs no server.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "coordinator/readers.h"
#include "missions/fixture.h"
#include "missions/service_command.h"

namespace missions_test {
namespace {

using namespace std::chrono_literals;

// JSON null stands for an absent header, so one comparison covers both a given value and no header
// at all.
const Json NO_HEADER = nullptr;
// A version 4 UUID in lower case with "native:" before it; the fixed 4 and the [89ab] are its
// version and variant digits.
const std::regex KEY_PATTERN("native:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

Json header_or_null(const Recorded& r, std::string_view name) {
  auto v = r.header(name);
  return v ? Json(*v) : Json(nullptr);
}

// The idempotency key of a budget body, checked for its form and replaced by "{key}".
std::string with_key_placeholder(std::string body) {
  // A key of the wrong form finds no match, the body stays as it was, and the comparison with the
  // "{key}" text then fails.
  std::smatch m;
  // Position and length are read before replace runs; m holds iterators into body and must not be
  // used after the change.
  if (std::regex_search(body, m, KEY_PATTERN)) body.replace(m.position(0), m.length(0), "{key}");
  return body;
}

// There is no method field, since every row is sent as POST.
struct MissionWireCase {
  const char* command;
  Json args;
  std::string target;
  std::string body;  // "{key}" stands for a fresh idempotency key
  Json content_type;
};

// Rows probe how values travel: keys are sorted, but strings keep their blanks, and the largest
// unsigned 64-bit number in a spec and INT64_MAX as a version arrive digit for digit.
std::vector<MissionWireCase> mission_wire_cases() {
  const Json json_type = "application/json";
  // A discarded JSON value marks a call with no conclusion key at all, which is thus kept apart
  // from an explicit null.
  auto state = [](Json conclusion, std::int64_t version = 4) {
    Json a = {{"missionId", "m:1_a-b.c"}, {"state", " active "}, {"expectedVersion", version}};
    if (!conclusion.is_discarded()) a["conclusion"] = conclusion;
    return a;
  };
  const std::string state_target = "/missions/m:1_a-b.c/state";
  // Both parameters are raw JSON text placed unquoted in the body: "{}" gives an empty conclusion
  // object and "-1" a negative number.
  auto state_body = [](std::string conclusion, std::string version = "4") {
    return fmt::format(
        R"({{"acceptance_evidence":{{}},"blocker":{{}},"conclusion":{},"expected_version":{},"state":" active "}})",
        conclusion, version);
  };
  auto budget = [](Json amount) {
    return Json{{"missionId", "m1"}, {"domain", "compute"}, {"amount", amount}, {"purpose", ""}};
  };
  // fmt turns {{key}} into {key}, the very text that with_key_placeholder puts in place of the
  // real key. The amount is sent as a floating-point number, so the row with 3 expects 3.0.
  auto budget_body = [](std::string amount) {
    return fmt::format(
        R"({{"amount":{},"domain":"compute","evidence":{{"source":"native-sponsor-control"}},"idempotency_key":"{{key}}","purpose":""}})",
        amount);
  };
  // A conclusion that is missing, null, empty or blank becomes {}, and blank includes the em
  // space, UTF-8 bytes E2 80 83; other text goes under summary untrimmed, as " a b " shows. In
  // path segments a slash, question mark, hash, space, percent sign, caret, tab and DEL are
  // escaped, while '|' is not. An empty approval id, or an empty mission id in a compute command,
  // just leaves a double slash. reconcile_mission_compute is the one command here with neither
  // body nor content-type.
  return {
      {"create_mission",
       {{"spec", Json::parse(R"({"b":1,"a":{"d":2,"c":3}})")}},
       "/missions",
       R"({"a":{"c":3,"d":2},"b":1})",
       json_type},
      {"create_mission", {{"spec", nullptr}}, "/missions", "null", json_type},
      {"create_mission",
       {{"spec", Json::parse(R"([3,1.5,"x",18446744073709551615])")}},
       "/missions",
       R"([3,1.5,"x",18446744073709551615])",
       json_type},
      {"set_mission_state", state(Json(Json::value_t::discarded)), state_target, state_body("{}"), json_type},
      {"set_mission_state", state(nullptr), state_target, state_body("{}"), json_type},
      {"set_mission_state", state(""), state_target, state_body("{}"), json_type},
      {"set_mission_state", state("  "), state_target, state_body("{}"), json_type},
      {"set_mission_state", state("\xE2\x80\x83\n"), state_target, state_body("{}"), json_type},
      {"set_mission_state", state(" a b "), state_target, state_body(R"({"summary":" a b "})"), json_type},
      {"set_mission_state", state("x", -1), state_target, state_body(R"({"summary":"x"})", "-1"), json_type},
      {"set_mission_state", state("x", 0), state_target, state_body(R"({"summary":"x"})", "0"), json_type},
      {"set_mission_state", state("x", INT64_MAX), state_target,
       state_body(R"({"summary":"x"})", "9223372036854775807"), json_type},
      {"adjust_mission_budget", budget(3), "/missions/m1/budgets/adjust", budget_body("3.0"), json_type},
      {"adjust_mission_budget", budget(-2.5), "/missions/m1/budgets/adjust", budget_body("-2.5"), json_type},
      {"adjust_mission_budget", budget(0), "/missions/m1/budgets/adjust", budget_body("0.0"), json_type},
      {"verify_mission_external_action",
       {{"missionId", "m1"},
        {"actionId", "a/b?c#d"},
        {"state", "done"},
        {"expectedVersion", 3},
        {"note", ""}},
       "/missions/m1/external-actions/a%2Fb%3Fc%23d/state",
       R"({"expected_version":3,"receipt":{},"result":{},"state":"done","verification":{"note":"","source":"native-sponsor-control"}})",
       json_type},
      {"reconcile_mission_external_action",
       {{"missionId", "m1"}, {"actionId", "\t\x7F%^|"}, {"expectedVersion", 0}},
       "/missions/m1/external-actions/%09%7F%25%5E|/reconcile",
       R"({"expected_version":0})",
       json_type},
      {"reverse_mission_external_action",
       {{"missionId", "m1"}, {"actionId", "x"}, {"expectedVersion", -1}, {"reason", ""}},
       "/missions/m1/external-actions/x/reverse",
       R"({"expected_version":-1,"reason":""})",
       json_type},
      {"decide_mission_approval",
       {{"missionId", "a/b?c#d"},
        {"approvalId", ""},
        {"decision", "d"},
        {"expectedVersion", 7},
        {"note", ""}},
       "/missions/a%2Fb%3Fc%23d/approvals//decision",
       R"({"decision":"d","expected_version":7,"note":""})",
       json_type},
      {"reconcile_mission_compute",
       {{"missionId", ""}, {"reconciliationId", "a/b?c#d"}},
       "/missions//compute-reconciliations/a%2Fb%3Fc%23d/reconcile",
       "",
       NO_HEADER},
      {"resolve_mission_compute",
       {{"missionId", "m1"},
        {"reconciliationId", "r 1"},
        {"resolution", "r"},
        {"expectedVersion", INT64_MAX},
        {"note", "n"}},
       "/missions/m1/compute-reconciliations/r%201/resolve",
       R"({"expected_version":9223372036854775807,"note":"n","resolution":"r"})",
       json_type},
  };
}

TEST_F(MissionsTest, EveryCommandSendsItsExactRequest) {
  sign_in();
  for (const auto& c : mission_wire_cases()) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const auto before = sent().size();
    // All rows share the /missions prefix, so one script per pass fits every command; its keys
    // come unsorted to show that the answer is written anew.
    cell_.script("POST", "/missions", Answer::json(200, {{"z", 1}, {"a", 2}}));
    auto answer = call(c.command, c.args);
    EXPECT_EQ(answer.body, R"({"a":2,"z":1})");
    auto log = sent();
    ASSERT_EQ(log.size(), before + 1);
    const Recorded& r = log.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(with_key_placeholder(r.body), c.body);
    EXPECT_EQ(header_or_null(r, "content-type"), c.content_type);
    // Holds for the empty body as well, where the header must be there and read "0".
    EXPECT_EQ(header_or_null(r, "content-length"), Json(std::to_string(r.body.size())));
    EXPECT_EQ(r.header("authorization").value_or(""), "Bearer " + cell_.issued().back());
  }
}

TEST_F(MissionsTest, EveryBudgetChangeCarriesAFreshKeyThatTheRelayRepeatKeeps) {
  sign_in();
  // A real mission from the store is needed, because the two adjustments below are answered by the
  // store and not by scripts.
  const std::string first = (*json_of("create_mission", {{"spec", Json::object()}}))["id"];
  const Json args = {{"missionId", first}, {"domain", "d"}, {"amount", 1}, {"purpose", "p"}};
  ASSERT_TRUE(json_of("adjust_mission_budget", args));
  ASSERT_TRUE(json_of("adjust_mission_budget", args));
  auto log = sent();
  ASSERT_EQ(log.size(), 3u);
  std::set<std::string> keys;
  for (const auto& r : {log[1], log[2]}) {
    std::string key = fakes::body_json(r)["idempotency_key"];
    EXPECT_TRUE(std::regex_match(key, KEY_PATTERN)) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 2u);
}

TEST_F(MissionsTest, TheRelayRepeatSendsTheSameBudgetKeyAgain) {
  sign_in();
  use_relay();
  const std::string id = (*json_of("create_mission", {{"spec", Json::object()}}))["id"];
  // Scripted after the creation so that the budget change is what meets it. It serves once, and
  // the repeat then reaches the store. The path carries the relay prefix because this is the
  // coordinator's view; sent() strips it.
  coordinator_.script("POST", "/v1/cells/proxy/missions",
                      Answer::json(503, {{"detail", "busy"}}, {{"x-vantor-relay-forwarded", "0"}}));
  auto adjusted =
      json_of("adjust_mission_budget", {{"missionId", id}, {"domain", "d"}, {"amount", 2}, {"purpose", "p"}});
  ASSERT_TRUE(adjusted);
  EXPECT_EQ((*adjusted)["amount"], 2.0);
  auto relayed = sent();
  ASSERT_EQ(relayed.size(), 3u);  // the creation, then the budget change twice
  EXPECT_EQ(relayed[1].target, "/missions/" + id + "/budgets/adjust");
  // Equal bodies mean equal idempotency keys, which is what lets a service tell a repeated request
  // from a second budget change.
  EXPECT_EQ(relayed[1].body, relayed[2].body);
  EXPECT_EQ(relayed[1].target, relayed[2].target);
  // Through the relay the bearer is token_, where the direct tests expect the token the cell
  // issued last.
  EXPECT_EQ(relayed[2].header("authorization"), "Bearer " + token_);
}

// Two rules are at work. The state, budget and external action commands take a mission id of 1 to
// 200 ASCII letters, digits and the marks : _ - . but no dot name, and refuse with "Invalid
// Mission". The approval and compute commands refuse "." and ".." with "Invalid id", while the
// wire table shows them sending empty ids and ids with slashes.
TEST_F(MissionsTest, BadIdentifiersAreRefusedBeforeAnythingIsSent) {
  // One over the limit; 200 characters pass further down.
  const std::string long_id(201, 'm');
  // The last entry ends in an accented letter in UTF-8, whose two bytes fall outside the ASCII
  // set.
  std::vector<std::string> bad_missions = {"", ".", "..", "a/b", "a?b", "a%b", "a b", long_id, "m\xC3\xA9"};
  auto mission_commands = [](const std::string& mission, const std::string& action) {
    return std::vector<std::pair<const char*, Json>>{
        {"set_mission_state", {{"missionId", mission}, {"state", "s"}, {"expectedVersion", 1}}},
        {"adjust_mission_budget", {{"missionId", mission}, {"domain", "d"}, {"amount", 1}, {"purpose", "p"}}},
        {"verify_mission_external_action",
         {{"missionId", mission},
          {"actionId", action},
          {"state", "s"},
          {"expectedVersion", 1},
          {"note", ""}}},
        {"reconcile_mission_external_action",
         {{"missionId", mission}, {"actionId", action}, {"expectedVersion", 1}}},
        {"reverse_mission_external_action",
         {{"missionId", mission}, {"actionId", action}, {"expectedVersion", 1}, {"reason", ""}}},
    };
  };
  auto id_commands = [](const std::string& m, const std::string& sub) {
    return std::vector<std::pair<const char*, Json>>{
        {"decide_mission_approval",
         {{"missionId", m}, {"approvalId", sub}, {"decision", "d"}, {"expectedVersion", 1}, {"note", ""}}},
        {"reconcile_mission_compute", {{"missionId", m}, {"reconciliationId", sub}}},
        {"resolve_mission_compute",
         {{"missionId", m},
          {"reconciliationId", sub},
          {"resolution", "r"},
          {"expectedVersion", 1},
          {"note", ""}}},
    };
  };
  auto refuse_all = [&] {
    for (const auto& bad : bad_missions) {
      for (const auto& [command, args] : mission_commands(bad, "a")) {
        EXPECT_EQ(error_of(command, args), "Invalid Mission") << command << " " << bad;
      }
    }
    for (const char* bad_action : {"", ".", ".."}) {
      for (const auto& [command, args] : mission_commands("m1", bad_action)) {
        // State and budget commands have no actionId, so with the good mission "m1" they would
        // really be sent once signed in and break the empty-log check below.
        if (args.contains("actionId")) {
          EXPECT_EQ(error_of(command, args), "Invalid Mission") << command;
        }
      }
    }
    for (const char* dots : {".", ".."}) {
      for (const auto& [command, args] : id_commands(dots, "x"))
        EXPECT_EQ(error_of(command, args), "Invalid id");
      for (const auto& [command, args] : id_commands("x", dots))
        EXPECT_EQ(error_of(command, args), "Invalid id");
    }
  };
  refuse_all();  // signed out: the id refusal comes first
  sign_in();
  refuse_all();
  EXPECT_TRUE(sent().empty());

  // The longest id and every allowed byte pass.
  for (const std::string& good : {std::string(200, 'm'), std::string("m:1_a-b.c"), std::string("AZaz09")}) {
    // Five commands for each of three ids make the 15 requests counted below. Only the id refusal
    // is ruled out; whether the store knows the mission is beside the point.
    for (const auto& [command, args] : mission_commands(good, "a")) {
      EXPECT_NE(error_of(command, args), "Invalid Mission") << command << " " << good;
    }
  }
  EXPECT_EQ(sent().size(), 15u);
}

TEST_F(MissionsTest, SignedOutEveryCommandAnswersNotSignedInAndSendsNothing) {
  // The session refusal shows for every row because none has an id that would be refused first.
  for (const auto& c : mission_wire_cases()) {
    EXPECT_EQ(error_of(c.command, c.args), "not signed in") << c.command;
  }
  // The raw logs are checked instead of sent(), so even a session request outside the command
  // paths would show up.
  EXPECT_TRUE(cell_.requests().empty());
  EXPECT_TRUE(coordinator_.requests().empty());
}

TEST_F(MissionsTest, TheFrameworkRefusesIllTypedArguments) {
  sign_in();
  const Json base = {{"missionId", "m1"}, {"actionId", "a"}, {"expectedVersion", 1}, {"reason", "r"}};
  // 9223372036854775808 is INT64_MAX plus one, the first integer that no longer fits; the others
  // are a fraction, a string and null.
  for (const Json& bad : {Json(2.5), Json("7"), Json::parse("9223372036854775808"), Json(nullptr)}) {
    Json args = base;
    args["expectedVersion"] = bad;
    EXPECT_TRUE(
        error_of("reverse_mission_external_action", args)
            .starts_with("invalid args `expectedVersion` for command `reverse_mission_external_action`: "))
        << bad.dump();
  }
  Json missing = base;
  missing.erase("reason");
  EXPECT_EQ(error_of("reverse_mission_external_action", missing),
            "invalid args `reason` for command `reverse_mission_external_action`: command "
            "reverse_mission_external_action missing required key reason");
  // The spec key must be present, though null is an accepted value for it in the wire table.
  EXPECT_TRUE(error_of("create_mission", Json::object())
                  .starts_with("invalid args `spec` for command `create_mission`"));
  EXPECT_TRUE(error_of("adjust_mission_budget",
                       {{"missionId", "m"}, {"domain", "d"}, {"amount", "3"}, {"purpose", "p"}})
                  .starts_with("invalid args `amount`"));
  EXPECT_TRUE(sent().empty());
}

struct Row {
  int status;
  // Extra headers for the scripted answer; only the waking row sets them.
  fakes::Fields headers;
  std::string body;
  std::string expected;  // "error: " and the text, or the JSON answer
};

TEST_F(MissionsTest, TheirOwnFailureTablesShowTheServicesDetail) {
  sign_in();
  struct Command {
    const char* name;
    Json args;
    const char* prefix;
  };
  const Json action = {{"missionId", "m1"}, {"actionId", "a"}, {"expectedVersion", 1}};
  const std::vector<Command> commands = {
      {"create_mission", {{"spec", Json::object()}}, "/missions"},
      {"set_mission_state", {{"missionId", "m1"}, {"state", "s"}, {"expectedVersion", 1}}, "/missions"},
      {"adjust_mission_budget",
       {{"missionId", "m1"}, {"domain", "compute"}, {"amount", 1}, {"purpose", ""}},
       "/missions"},
      {"verify_mission_external_action",
       {{"missionId", "m1"}, {"actionId", "a"}, {"state", "s"}, {"expectedVersion", 1}, {"note", ""}},
       "/missions"},
      {"reconcile_mission_external_action", action, "/missions"},
      {"reverse_mission_external_action",
       {{"missionId", "m1"}, {"actionId", "a"}, {"expectedVersion", 1}, {"reason", ""}},
       "/missions"},
      {"get_agency_charter", Json::object(), "/me"},
      {"set_agency_charter", {{"charter", Json::object()}, {"expectedVersion", 1}}, "/me"},
      {"list_mission_goal_proposals", Json::object(), "/me"},
      {"decide_mission_goal_proposal", {{"proposalId", "p"}, {"decision", "d"}, {"note", ""}}, "/me"},
  };
  // The service's text is looked for in detail_localized first, unless that is blank, then in
  // detail as a string or as the message of an object. No status or label is added around it.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"detail":"bad"})", "bad"},
      {R"({"detail":{"message":"bad","code":"x"}})", "bad"},
      {R"({"detail":{"message":"bad"},"detail_localized":" \t"})", "bad"},
      {R"({"detail":{"message":"bad"},"detail_localized":"schlecht"})", "schlecht"},
      {R"({"detail":"bad","detail_localized":"schlecht"})", "schlecht"},
  };
  for (const auto& c : commands) {
    for (const auto& [body, expected] : rows) {
      SCOPED_TRACE(std::string(c.name) + " " + body);
      cell_.script("", c.prefix, Answer::reply(409, body));
      EXPECT_EQ(error_of(c.name, c.args), expected);
      cell_.clear_scripts();
    }
  }
}

TEST_F(MissionsTest, AnswersBecomeTheServicesJsonOrOneErrorText) {
  sign_in();
  struct Command {
    const char* name;
    Json args;
    const char* label;
    bool common_rule = false;
  };
  const std::vector<Command> commands = {
      {"set_mission_state",
       {{"missionId", "m1"}, {"state", "s"}, {"expectedVersion", 1}},
       "set Mission state"},
      {"verify_mission_external_action",
       {{"missionId", "m1"}, {"actionId", "a"}, {"state", "s"}, {"expectedVersion", 1}, {"note", ""}},
       "verify Mission external action"},
      {"reconcile_mission_compute",
       {{"missionId", "m1"}, {"reconciliationId", "r"}},
       "reconcile Mission compute",
       true},
  };
  // The waking header is enough for this text: the scripted body is empty, so the JSON at its end
  // does not come from the service's reply.
  const std::string waking = R"(HTTP 503 Service Unavailable [agent-waking]: {"error":"agent_waking"})";
  for (const auto& c : commands) {
    SCOPED_TRACE(c.name);
    // Built afresh for each command because its label is part of several expected texts. A JSON
    // body is trimmed before it is appended, so the blanks around the 409 body vanish; HTML is
    // dropped; and an empty body is a decoding error even with 204.
    const std::vector<Row> rows = {
        {401, {}, R"({"detail":"nope"})", "error: " + std::string(coordinator::SESSION_EXPIRED_TEXT)},
        {503, {{"x-a2a-agent-waking", "true"}}, "", "error: " + waking},
        {422, {}, R"({"detail":"bad","detail_localized":"  "})", "error: bad"},
        // Under the common rule only a string "detail" is the service's own text; the mission
        // commands' own tables read an object's message too.
        {422,
         {},
         R"({"detail":{"message":"bad"},"detail_localized":"schlecht"})",
         c.common_rule
             ? fmt::format(
                   R"(error: HTTP 422 Unprocessable Entity ({}): {{"detail":{{"message":"bad"}},"detail_localized":"schlecht"}})",
                   c.label)
             : "error: schlecht"},
        {409,
         {},
         R"( {"message":"x"} )",
         fmt::format(R"(error: HTTP 409 Conflict ({}): {{"message":"x"}})", c.label)},
        {500, {}, "<html>down</html>", fmt::format("error: HTTP 500 Internal Server Error ({})", c.label)},
        {200, {}, "", "error: error decoding response body"},
        {204, {}, "", "error: error decoding response body"},
        {200, {}, "null", "null"},
        {201, {}, R"({"b":[2,1],"a":{"y":1,"x":2}})", R"({"a":{"x":2,"y":1},"b":[2,1]})"},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.body);
      cell_.script("POST", "/missions", Answer::reply(row.status, row.body, row.headers));
      auto answer = call(c.name, c.args);
      if (row.expected.starts_with("error: ")) {
        ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::error) << answer.body;
        EXPECT_EQ(Json::parse(answer.body).get<std::string>(), row.expected.substr(7));
      } else {
        ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
        EXPECT_EQ(answer.body, row.expected);
      }
    }
    cell_.script("POST", "/missions", Answer::reset(), 2);
    const std::string transport = error_of(c.name, c.args);
    cell_.clear_scripts();
    EXPECT_TRUE(transport.starts_with(std::string(c.label) + ": ")) << transport;
    // The 2 is the length of ": ", so some cause must follow the label.
    EXPECT_GT(transport.size(), std::string(c.label).size() + 2);
  }
  cell_.script("POST", "/missions", Answer::reset(), 2);
  EXPECT_TRUE(error_of("adjust_mission_budget",
                       {{"missionId", "m"}, {"domain", "d"}, {"amount", 1}, {"purpose", "p"}})
                  .starts_with("adjust Mission budget: "));
}

TEST_F(MissionsTest, AStepUpDemandEndsTheSessionOnce) {
  sign_in();
  cell_.script("POST", "/missions", Answer::json(403, {{"detail", {{"code", "step_up_required"}}}}));
  EXPECT_EQ(
      error_of(
          "decide_mission_approval",
          {{"missionId", "m"}, {"approvalId", "a"}, {"decision", "d"}, {"expectedVersion", 1}, {"note", ""}}),
      coordinator::STEP_UP_TEXT);
  EXPECT_TRUE(fake_app().wait_for_events("coord://session-ended", 1, 5s));
  // Waits a little longer after the first event, since a second one could only show itself by
  // arriving late; the count must still be one.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fake_app().events_named("coord://session-ended").size(), 1u);
  // A null spec is otherwise accepted, so this refusal can only come from the ended session.
  EXPECT_EQ(error_of("create_mission", {{"spec", nullptr}}), "not signed in");
}

// The fake's own store through the commands, as the dev service answers them.
TEST_F(MissionsTest, TheFakeCellKeepsMissionsAcrossCalls) {
  sign_in();
  auto created = json_of("create_mission",
                         {{"spec", {{"goal", "ship"}, {"lead_agent", "scout"}, {"title", "Ship it"}}}});
  ASSERT_TRUE(created);
  const std::string id = (*created)["id"];
  EXPECT_EQ((*created)["version"], 1);
  // The started Mission shows in the jobs list, led by its agent.
  auto job = (*json_of("list_jobs", Json::object()))["jobs"].at(0);
  EXPECT_EQ(job["title"], "Ship it");
  EXPECT_EQ(job["state"], "open");
  EXPECT_EQ(job["members"], Json::parse(R"([{"principal_id": "scout", "principal_kind": "agent"}])"));
  // A new mission starts in preflight at version 1, and the job entry repeats that state and
  // version.
  EXPECT_EQ(job["mission"], Json({{"id", id}, {"state", "preflight"}, {"version", 1}}));
  // expectedVersion must equal the stored version: 1 fits and moves it to 2, as the jobs list
  // shows next, so the later call with 1 is a conflict.
  auto moved = json_of("set_mission_state", {{"missionId", id}, {"state", "active"}, {"expectedVersion", 1}});
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["state"], "active");
  EXPECT_EQ((*json_of("list_jobs", Json::object()))["jobs"].at(0)["mission"],
            Json({{"id", id}, {"state", "active"}, {"version", 2}}));
  EXPECT_EQ(error_of("set_mission_state", {{"missionId", id}, {"state", "done"}, {"expectedVersion", 1}}),
            "version conflict");
  EXPECT_EQ(error_of("set_mission_state", {{"missionId", "nope"}, {"state", "done"}, {"expectedVersion", 1}}),
            "Mission not found");
  auto decided = json_of("decide_mission_approval", {{"missionId", id},
                                                     {"approvalId", "ap/1"},
                                                     {"decision", "approve"},
                                                     {"expectedVersion", 4},
                                                     {"note", ""}});
  ASSERT_TRUE(decided);
  // The id was escaped to ap%2F1 for the path and comes back with its slash; the version is the
  // expected 4 plus one.
  EXPECT_EQ((*decided)["id"], "ap/1");
  EXPECT_EQ((*decided)["version"], 5);
}

}  // namespace
}  // namespace missions_test

namespace missions_test {
namespace {

// Line breaks never reach a loopback server intact, so the URL is read off the built request.
TEST(ServiceCommand, ControlBytesInASegmentAreEncodedNotDropped) {
  // The base URL already has a path of its own, which must stay in front of the command's path.
  const coordinator::ServiceContext context{"http://127.0.0.1:9/v1/cells/proxy", "t"};
  // path() pieces are joined as they are, while segment() escapes its text, so the slash inside it
  // becomes %2F and opens no new level; '|' stays.
  auto command = missions::service_command(
      http::Method::Post,
      {missions::path("/missions"), missions::segment("\n\r\t\x7F^|/"), missions::path("/state")}, "label");
  auto request = coordinator::build_relay_request(context, command);
  // Both asserts guard the dereferences below: first that there is a result, then that it holds a
  // request.
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->ok());
  EXPECT_EQ(request->request()->url.href(),
            "http://127.0.0.1:9/v1/cells/proxy/missions/%0A%0D%09%7F%5E|%2F/state");
  // A POST without a body still states its length.
  EXPECT_EQ(request->request()->headers.get("content-length"), "0");
}

}  // namespace
}  // namespace missions_test
