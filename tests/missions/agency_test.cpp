/*
 * Runs the agency charter, mission goal proposal and agent app package commands against a fake
 * cell and checks what goes over the wire and what comes back. wire_cases pairs arguments with the
 * exact request they must produce; it is used once signed in and once signed out, where nothing
 * may be sent. Where the reply matters, a test scripts the cell's answer before the call. The last
 * test scripts nothing and lets the fake's own store answer, so its steps build on each other.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coordinator/readers.h"
#include "missions/fixture.h"

namespace missions_test {
namespace {

class AgencyTest : public MissionsTest {};

// An empty body means that the request must carry neither a body nor a content-type header, which
// is how the GET rows read.
struct WireCase {
  const char* command;
  Json args;
  const char* method;
  std::string target;
  std::string body;
};

// Expected bodies list keys in alphabetical order whatever order the arguments had:
// {"b":{"d":1,"c":2},"a":[]} goes out as {"a":[],"b":{"c":2,"d":1}}. Ids are escaped as one path
// segment, so a/b?c#d becomes a%2Fb%3Fc%23d. An empty package id is let through, leaving a
// trailing slash or a double slash before review.
std::vector<WireCase> wire_cases() {
  // The empty status, hash and note must reach the body as "" and not be dropped; only the
  // checklist and the id vary between rows.
  auto review = [](Json checklist, std::string id = "p1") {
    return Json{{"packageId", id},
                {"status", ""},
                {"expectedContentHash", ""},
                {"checklist", std::move(checklist)},
                {"note", ""}};
  };
  // A null charter or checklist is a value to send, not a missing argument. Versions pass through
  // unjudged, -4 included, and so does a decision such as "maybe"; mission_id is sent empty
  // although no argument supplies it.
  return {
      {"get_agency_charter", Json::object(), "GET", "/me/agency-charter", ""},
      {"set_agency_charter",
       {{"charter", nullptr}, {"expectedVersion", 3}},
       "PUT",
       "/me/agency-charter",
       R"({"charter":null,"expected_version":3})"},
      {"set_agency_charter",
       {{"charter", Json::parse(R"({"b":{"d":1,"c":2},"a":[]})")}, {"expectedVersion", -4}},
       "PUT",
       "/me/agency-charter",
       R"({"charter":{"a":[],"b":{"c":2,"d":1}},"expected_version":-4})"},
      {"list_mission_goal_proposals", Json::object(), "GET", "/me/mission-goal-proposals", ""},
      {"decide_mission_goal_proposal",
       {{"proposalId", "p1"}, {"decision", "approved"}, {"note", "ok"}},
       "POST",
       "/me/mission-goal-proposals/p1/decision",
       R"({"decision":"approved","mission_id":"","note":"ok"})"},
      {"decide_mission_goal_proposal",
       {{"proposalId", "a/b?c#d"}, {"decision", "maybe"}, {"note", ""}},
       "POST",
       "/me/mission-goal-proposals/a%2Fb%3Fc%23d/decision",
       R"({"decision":"maybe","mission_id":"","note":""})"},
      {"list_agent_app_packages", Json::object(), "GET", "/me/agent-app-packages", ""},
      {"get_agent_app_package",
       {{"packageId", "a/b?c#d"}},
       "GET",
       "/me/agent-app-packages/a%2Fb%3Fc%23d",
       ""},
      {"get_agent_app_package", {{"packageId", ""}}, "GET", "/me/agent-app-packages/", ""},
      {"review_agent_app_package", review(nullptr), "POST", "/me/agent-app-packages/p1/review",
       R"({"checklist":null,"expected_content_hash":"","note":"","status":""})"},
      {"review_agent_app_package", review(Json::parse(R"({"b":1,"a":2})"), ""), "POST",
       "/me/agent-app-packages//review",
       R"({"checklist":{"a":2,"b":1},"expected_content_hash":"","note":"","status":""})"},
  };
}

TEST_F(AgencyTest, EveryCommandSendsItsExactRequest) {
  sign_in();
  for (const auto& c : wire_cases()) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const auto before = sent().size();
    // The empty method lets this one script serve the GET, PUT and POST rows alike, and "/me"
    // covers the longer paths below it. The keys are out of order at both levels, so the sorted
    // text expected next shows that the answer is parsed and written anew, not copied through.
    cell_.script("", "/me", Answer::reply(200, R"({"z":{"b":1,"a":2},"a":null})"));
    EXPECT_EQ(call(c.command, c.args).body, R"({"a":null,"z":{"a":2,"b":1}})");
    auto log = sent();
    ASSERT_EQ(log.size(), before + 1);
    const Recorded& r = log.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    if (c.body.empty()) {
      EXPECT_FALSE(r.header("content-type"));
    } else {
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
    // value_or turns a missing header into an empty string, so it fails as a mismatch; the token
    // must be the one the cell issued last.
    EXPECT_EQ(r.header("authorization").value_or(""), "Bearer " + cell_.issued().back());
  }
}

TEST_F(AgencyTest, RefusalsComeInTheirOrderAndSendNothing) {
  // Signed out, a proposal is judged only after the account: a package id before it.
  EXPECT_EQ(error_of("decide_mission_goal_proposal", {{"proposalId", ".."}, {"decision", "d"}, {"note", ""}}),
            "not signed in");
  for (const char* dots : {".", ".."}) {
    EXPECT_EQ(error_of("get_agent_app_package", {{"packageId", dots}}), "Invalid id");
    EXPECT_EQ(error_of("review_agent_app_package", {{"packageId", dots},
                                                    {"status", "s"},
                                                    {"expectedContentHash", "h"},
                                                    {"checklist", nullptr},
                                                    {"note", ""}}),
              "Invalid id");
  }
  for (const auto& c : wire_cases()) {
    Json args = c.args;
    if (args.contains("packageId")) args["packageId"] = "p";
    EXPECT_EQ(error_of(c.command, args), "not signed in") << c.command;
  }
  sign_in();
  // An empty proposal id is refused along with the dot names, unlike an empty package id, which
  // wire_cases expects to be sent.
  for (const char* bad : {"", ".", ".."}) {
    EXPECT_EQ(
        error_of("decide_mission_goal_proposal", {{"proposalId", bad}, {"decision", "d"}, {"note", ""}}),
        "invalid proposal");
  }
  EXPECT_EQ(error_of("get_agent_app_package", {{"packageId", "."}}), "Invalid id");
  EXPECT_EQ(
      error_of("decide_mission_goal_proposal", {{"proposalId", "p"}, {"decision", "d"}}),
      "invalid args `note` for command `decide_mission_goal_proposal`: command decide_mission_goal_proposal "
      "missing required key note");
  // The version must be a JSON integer: a fraction, a numeral in quotes and null are each turned
  // down.
  for (const Json& bad : {Json(2.5), Json("3"), Json(nullptr)}) {
    EXPECT_TRUE(error_of("set_agency_charter", {{"charter", Json::object()}, {"expectedVersion", bad}})
                    .starts_with("invalid args `expectedVersion` for command `set_agency_charter`: "))
        << bad.dump();
  }
  EXPECT_TRUE(error_of("set_agency_charter", {{"expectedVersion", 1}})
                  .starts_with("invalid args `charter` for command `set_agency_charter`: "));
  EXPECT_TRUE(error_of("review_agent_app_package",
                       {{"packageId", "p"}, {"status", "s"}, {"expectedContentHash", "h"}, {"note", ""}})
                  .starts_with("invalid args `checklist`"));
  EXPECT_TRUE(sent().empty());
}

TEST_F(AgencyTest, AnswersBecomeTheServicesJsonOrOneErrorText) {
  sign_in();
  struct Row {
    const char* command;
    Json args;
    int status;
    std::string body;
    std::string expected;  // "error: " and the text, or the JSON answer
  };
  const Json charter = {{"charter", Json::object()}, {"expectedVersion", 1}};
  const Json decision = {{"proposalId", "p"}, {"decision", "d"}, {"note", ""}};
  const Json package = {{"packageId", "p"}};
  const std::string expired = "error: " + std::string(coordinator::SESSION_EXPIRED_TEXT);
  // A JSON error body is appended to the status line, as with the 409, while text such as "stale"
  // is left out; a detail_localized string replaces the whole message. A 200 with an empty body is
  // a decoding error, but null and {} are good answers. The three 401 rows run in succession and
  // each expects the expiry text, so a 401 must leave the session in place.
  const std::vector<Row> rows = {
      {"set_agency_charter", charter, 412, "stale",
       "error: HTTP 412 Precondition Failed (set Agency Charter)"},
      {"get_agency_charter", Json::object(), 500, "",
       "error: HTTP 500 Internal Server Error (get Agency Charter)"},
      {"decide_mission_goal_proposal", decision, 409, R"({"message":"m"})",
       R"(error: HTTP 409 Conflict (decide Mission goal proposal): {"message":"m"})"},
      {"list_mission_goal_proposals", Json::object(), 404, "",
       "error: HTTP 404 Not Found (list Mission goal proposals)"},
      {"get_agent_app_package", package, 422, R"({"detail":"no","detail_localized":"nein"})", "error: nein"},
      {"list_agent_app_packages", Json::object(), 502, "",
       "error: HTTP 502 Bad Gateway (list Agent App packages)"},
      {"get_agency_charter", Json::object(), 200, "", "error: error decoding response body"},
      {"review_agent_app_package",
       {{"packageId", "p"},
        {"status", "s"},
        {"expectedContentHash", "h"},
        {"checklist", nullptr},
        {"note", ""}},
       200,
       "",
       "error: error decoding response body"},
      {"get_agency_charter", Json::object(), 200, "null", "null"},
      {"list_mission_goal_proposals", Json::object(), 200, "{}", "{}"},
      {"list_agent_app_packages", Json::object(), 401, "", expired},
      {"decide_mission_goal_proposal", decision, 401, "", expired},
      {"set_agency_charter", charter, 401, "", expired},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + std::to_string(row.status) + " " + row.body);
    cell_.script("", "/me", Answer::reply(row.status, row.body));
    auto answer = call(row.command, row.args);
    if (row.expected.starts_with("error: ")) {
      ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::error) << answer.body;
      // An error answer's body is itself a JSON string, so it is parsed before the comparison; 7
      // is the length of "error: ".
      EXPECT_EQ(Json::parse(answer.body).get<std::string>(), row.expected.substr(7));
    } else {
      ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
      EXPECT_EQ(answer.body, row.expected);
    }
  }
  // Walked in step with commands below by index: both hold five entries in the same order, and an
  // entry added to one needs its partner in the other.
  const std::vector<std::pair<const char*, Json>> transports = {
      {"get Agency Charter", Json::object()},
      {"list Mission goal proposals", Json::object()},
      {"decide Mission goal proposal", decision},
      {"list Agent App packages", Json::object()},
      {"get Agent App package", package}};
  const char* commands[] = {"get_agency_charter", "list_mission_goal_proposals",
                            "decide_mission_goal_proposal", "list_agent_app_packages",
                            "get_agent_app_package"};
  for (std::size_t i = 0; i < transports.size(); ++i) {
    // The reset is scripted for two uses; clear_scripts then drops whatever is left so that it
    // cannot hit the next command.
    cell_.script("", "/me", Answer::reset(), 2);
    const std::string text = error_of(commands[i], transports[i].second);
    cell_.clear_scripts();
    EXPECT_TRUE(text.starts_with(std::string(transports[i].first) + ": ")) << text;
  }
}

// The fake's own store through the commands, as the dev service answers them.
TEST_F(AgencyTest, TheFakeCellKeepsTheCharterProposalsAndPackages) {
  sign_in();
  auto charter = *json_of("get_agency_charter", Json::object());
  // The stored version is read, not assumed, because the write is accepted only when
  // expectedVersion matches it.
  const std::int64_t version = charter["version"];
  auto set = *json_of("set_agency_charter", {{"charter", {{"spend", "ask"}}}, {"expectedVersion", version}});
  EXPECT_EQ(set["charter"]["spend"], "ask");
  // The same version a second time must fail, since the write above moved the stored one on.
  EXPECT_EQ(error_of("set_agency_charter", {{"charter", nullptr}, {"expectedVersion", version}}),
            "version conflict");

  auto proposals = *json_of("list_mission_goal_proposals", Json::object());
  ASSERT_FALSE(proposals["proposals"].empty());
  const std::string proposal = proposals["proposals"][0]["id"];
  auto decided = *json_of("decide_mission_goal_proposal",
                          {{"proposalId", proposal}, {"decision", "approved"}, {"note", "ok"}});
  EXPECT_EQ(decided["state"], "approved");

  auto packages = *json_of("list_agent_app_packages", Json::object());
  ASSERT_FALSE(packages["packages"].empty());
  const std::string id = packages["packages"][0]["id"];
  const std::string hash = (*json_of("get_agent_app_package", {{"packageId", id}}))["content_hash"];
  // The wrong hash goes first. The second attempt changes nothing but the hash, so the refusal can
  // only have come from there.
  Json review = {{"packageId", id},
                 {"status", "approved"},
                 {"expectedContentHash", "sha256:other"},
                 {"checklist", {{"permissions", true}}},
                 {"note", ""}};
  EXPECT_EQ(error_of("review_agent_app_package", review), "package content changed");
  review["expectedContentHash"] = hash;
  EXPECT_EQ((*json_of("review_agent_app_package", review))["status"], "approved");
}

}  // namespace
}  // namespace missions_test
