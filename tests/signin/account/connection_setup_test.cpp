/*
 * Checks the commands the connection setup screens rely on: connection_request, which forwards a
 * listed path to the cell, cancel_connection_task, which posts a JSON-RPC cancel to an agent, and
 * submit_report. The allow list is tested as a plain function; the rest calls the commands through
 * the fixture and then reads what the fake cell or coordinator received. Signing in comes first,
 * as the commands otherwise answer "not signed in". Scripted answers stand in for the cell's own
 * where a test needs a certain status or body.
 */
#include "signin/connection_setup.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "coordinator/readers.h"
#include "signin/account/fixture.h"

namespace account_test {
namespace {

using namespace std::chrono_literals;

// Error texts are a code, a colon and a sentence. The tests compare them whole, so a change to
// either half shows up.
const std::string UNSUPPORTED = "setup.request_unsupported: Unsupported connection setup request";
const std::string PAUSE_UNCONFIRMED = "setup.pause_unconfirmed: The Agent has not confirmed a pause";

TEST(AllowList, ServesExactlyItsRows) {
  // The longest agent name the list accepts; the same name with one more letter is refused below.
  const std::string a200(200, 'a');
  struct Case {
    const char* method;
    // A std::string so that the row with a NUL byte keeps it. That row gives its length, 44, by
    // hand, because a string built from the bare literal would end at the NUL.
    std::string path;
    bool allowed;
  };
  // Paths and methods must match exactly, including case and a trailing slash. For setup-status
  // the query is decoded before it is judged: context%5Fid reads as context_id, and 511 letters
  // plus "%41%42" decode to 513 characters, one over the limit of 512. Empty pairs around a stray
  // & are harmless, while a second context_id, an empty one or a fragment refuses the request.
  const Case cases[] = {
      // rows 1 to 8, whole texts
      {"GET", "/me/shopify", true},
      {"GET", "/me/connectors", true},
      {"GET", "/me/provider-keys", true},
      {"GET", "/fleet/ad-accounts", true},
      {"GET", "/me/google-oauth-app", true},
      {"GET", "/me/collaboration/integrations", true},
      {"GET", "/me/service-connections?provider=vercel", true},
      {"GET", "/me/service-connections?provider=stripe", true},
      {"GET", "/me/service-connections?provider=shopify", false},
      {"GET", "/me/connectors/", false},
      {"GET", "/me/Connectors", false},
      {"POST", "/me/connectors", false},
      {"get", "/me/connectors", false},
      {"Post", "/fleet/agents/alpha/google/connect", false},
      {"PUT", "/me/connectors", false},
      // row 9
      {"GET", "/me/agents/alpha/setup-status?context_id=abc", true},
      {"GET", "/me/agents/alpha/setup-status?context_id=abc&", true},
      {"GET", "/me/agents/alpha/setup-status?&context_id=a+b%20c", true},
      {"GET", "/me/agents/alpha/setup-status?context%5Fid=abc", true},
      {"GET", "/me/agents/alpha/setup-status?context_id=" + std::string(512, 'x'), true},
      {"GET", "/me/agents/alpha/setup-status?context_id=" + std::string(511, 'x') + "%41%42", false},
      {"GET", "/me/agents/alpha/setup-status?context_id=", false},
      {"GET", "/me/agents/alpha/setup-status?context_id=a&context_id=b", false},
      {"GET", "/me/agents/alpha/setup-status?contextId=abc", false},
      {"GET", "/me/agents/alpha/setup-status?context_id=abc#x", false},
      {"GET", "/me/agents/a.b/setup-status?context_id=abc", false},
      {"GET", "/me/agents/alpha/setup-status", false},
      {"POST", "/me/agents/alpha/setup-status?context_id=abc", false},
      // rows 10 to 13
      {"GET", "/fleet/agents/alpha/connectors", true},
      {"GET", "/fleet/agents/" + a200 + "/google", true},
      {"GET", "/fleet/agents/" + a200 + "a/google", false},
      {"GET", "/fleet/agents/a-b_C9/workplace/accounts", true},
      {"GET", "/fleet/agents/alpha/introspect/activity", true},
      {"GET", "/fleet/agents/a.b/connectors", false},
      {"GET", "/fleet/agents//connectors", false},
      {"GET", "/fleet/agents/a%2Fb/connectors", false},
      {"GET", "/fleet/agents/alpha/connectors?x=1", false},
      {"GET", "/fleet/agents/alpha/connectors/", false},
      {"POST", "/fleet/agents/alpha/connectors", false},
      {"POST", "/fleet/agents/alpha/workplace/accounts", false},
      {"GET", "fleet/agents/alpha/connectors", false},
      // rows 14 to 19
      {"POST", "/me/connections/slack/guide", true},
      {"POST", "/me/connections/microsoft_teams/guide", true},
      {"POST", "/me/connections/Slack/guide", false},
      {"GET", "/me/connections/slack/guide", false},
      {"POST", "/fleet/agents/alpha/google/connect", true},
      {"POST", "/fleet/agents/alpha/google/cancel", true},
      {"GET", "/fleet/agents/alpha/google/connect", false},
      {"POST", "/fleet/agents/alpha/connections/google_meet/continue", true},
      {"POST", "/fleet/agents/alpha/connections/stripe/continue", false},
      {"POST", "/fleet/agents/alpha/workplace/accounts/slack/connect", true},
      {"POST", "/fleet/agents/alpha/workplace/accounts/google/cancel", true},
      {"POST", "/fleet/agents/alpha/workplace/accounts/openai/cancel", false},
      {"GET", "/fleet/agents/alpha/workplace/accounts/slack/connect", false},
      // bytes the URL parser would strip or trim after the check
      {"GET", "/me/agents/alpha/setup-status?context_id=a\tb", false},
      {"GET", "/me/agents/alpha/setup-status?context_id=ab\r\n", false},
      {"GET", "/me/connectors\n", false},
      {"GET", "/fleet/agents/alpha/connectors\x7F", false},
      {"GET", "/me/agents/alpha/setup-status?context_id=a b", false},
      {"GET", std::string("/me/agents/alpha/setup-status?context_id=a\0b", 44), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signin::is_allowed_setup_request(c.path, c.method), c.allowed) << c.method << " " << c.path;
  }
}

TEST_F(AccountTest, ConnectionRequestPassesTheAnswerThroughWithTheRouteToken) {
  // Refused before any credential is read.
  EXPECT_EQ(error_of("connection_request", {{"path", "/me/secrets"}, {"method", "GET"}}), UNSUPPORTED);
  EXPECT_EQ(error_of("connection_request", {{"path", "/me/connectors"}, {"method", "GET"}}), "not signed in");
  sign_in();

  // The GET is given a body on purpose; the checks below show that it is not sent on.
  auto get =
      json_of("connection_request",
              {{"path", "/me/agents/alpha/setup-status?context_id=c%201"}, {"method", "GET"}, {"body", {1}}});
  // The target keeps its "%201" as written: the path is forwarded without being decoded and
  // encoded again.
  EXPECT_EQ(get, (Json{{"method", "GET"}, {"target", "/me/agents/alpha/setup-status?context_id=c%201"}}));
  // A POST without a body and one with a null body both go out as an empty object, "{}".
  ASSERT_TRUE(
      json_of("connection_request", {{"path", "/fleet/agents/alpha/google/connect"}, {"method", "POST"}}));
  ASSERT_TRUE(
      json_of("connection_request",
              {{"path", "/fleet/agents/alpha/google/cancel"}, {"method", "POST"}, {"body", nullptr}}));
  ASSERT_TRUE(json_of(
      "connection_request",
      {{"path", "/me/connections/slack/guide"}, {"method", "POST"}, {"body", {{"b", 1}, {"a", "x"}}}}));

  // The cell also receives requests that are not part of setup, so they are filtered out by prefix
  // before counting.
  auto sent = cell_requests("/");
  std::vector<Recorded> setup;
  for (auto& r : sent) {
    if (r.target.starts_with("/me/") || r.target.starts_with("/fleet/")) setup.push_back(r);
  }
  ASSERT_EQ(setup.size(), 4u);
  EXPECT_EQ(setup[0].body, "");
  EXPECT_FALSE(setup[0].header("content-type"));
  EXPECT_EQ(setup[1].body, "{}");
  EXPECT_EQ(setup[1].header("content-type"), "application/json");
  EXPECT_EQ(setup[2].body, "{}");
  // Keys come out in alphabetical order, so b and a swap places on the way.
  EXPECT_EQ(setup[3].body, R"({"a":"x","b":1})");
  for (const auto& r : setup) EXPECT_TRUE(cell_.authorize(r)) << r.target;
}

TEST_F(AccountTest, ConnectionRequestCarriesAWorkplaceSetupThroughToItsCancel) {
  sign_in();
  const std::string accounts = "/fleet/agents/alpha/workplace/accounts";
  // An error becomes a null value here, so a failed step shows in the next check of its fields.
  auto request = [&](Json args) { return json_of("connection_request", std::move(args)).value_or(Json()); };
  // Asks for the list again on each call, so it shows the state held by the cell at that moment.
  auto slack = [&] {
    const Json listed = request({{"path", accounts}, {"method", "GET"}});
    for (const auto& a : listed["accounts"]) {
      if (a["provider"] == "slack") return a;
    }
    return Json();
  };
  ASSERT_TRUE(slack().is_object()) << request({{"path", accounts}, {"method", "GET"}}).dump();
  EXPECT_FALSE(slack().contains("state"));

  Json started = request(
      {{"path", accounts + "/slack/connect"}, {"method", "POST"}, {"body", {{"chat_handoff", true}}}});
  ASSERT_EQ(started["state"], "connecting");
  // The cancel has to name this attempt, so the id is kept from the answer to connect.
  const Json attempt = started["attempt_id"];
  ASSERT_TRUE(attempt.is_string());
  EXPECT_EQ(slack()["state"], "connecting");

  // The account path plus "/cancel" names no provider: refused, and the attempt keeps running.
  EXPECT_EQ(
      error_of("connection_request",
               {{"path", accounts + "/cancel"}, {"method", "POST"}, {"body", {{"attempt_id", attempt}}}}),
      UNSUPPORTED);
  EXPECT_EQ(slack()["state"], "connecting");

  Json cancelled = request(
      {{"path", accounts + "/slack/cancel"}, {"method", "POST"}, {"body", {{"attempt_id", attempt}}}});
  EXPECT_EQ(cancelled["state"], "cancelled");
  EXPECT_EQ(slack()["state"], "cancelled");
  auto sent = cell_requests(accounts + "/slack/cancel");
  ASSERT_EQ(sent.size(), 1u);
  // The attempt id reaches the cell as the whole body, with nothing added.
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"attempt_id", attempt}}));
}

// The limit applies to the body as JSON text. 15,998 letters and two quotes make exactly 16,000
// bytes and pass; one more letter makes 16,001 and is refused.
TEST_F(AccountTest, ConnectionRequestCapsTheBodyForEveryMethod) {
  sign_in();
  const Json at_cap = std::string(16000 - 2, 'x');  // a JSON string: two quotes
  const Json over = std::string(16000 - 1, 'x');
  EXPECT_EQ(json_of("connection_request",
                    {{"path", "/me/connections/slack/guide"}, {"method", "POST"}, {"body", at_cap}})
                .value_or(nullptr)["method"],
            "POST");
  // Requests still under way after sign-in would upset the comparison of the two counts, so they
  // are waited for first.
  wait_for_name_claims();
  const auto before = cell_.requests().size();
  // A GET does not send its body, yet an oversized one is refused all the same.
  EXPECT_EQ(error_of("connection_request", {{"path", "/me/connectors"}, {"method", "GET"}, {"body", over}}),
            UNSUPPORTED);
  EXPECT_EQ(error_of("connection_request",
                     {{"path", "/fleet/agents/alpha/google/connect"}, {"method", "POST"}, {"body", over}}),
            UNSUPPORTED);
  EXPECT_EQ(cell_.requests().size(), before);
}

TEST_F(AccountTest, ConnectionRequestMapsTheAnswers) {
  sign_in();
  const Json args = {{"path", "/me/connectors"}, {"method", "GET"}};
  struct Case {
    Answer answer;
    std::string error;  // empty: answers "null"
  };
  // Only the status goes into the text; the detail from the cell is not shown. The pattern is a
  // run-time string, so it needs fmt::runtime to get past the compile-time format check.
  const std::string rejected =
      "setup.rejected: Connection setup request was not accepted ({}). Check your access and try again.";
  auto rejected_for = [&](int status) { return fmt::format(fmt::runtime(rejected), status); };
  // The body decides a 200: the JSON text null is a valid answer and is passed on, while HTML is
  // unreadable. A 204 has no body to read and gets the same error. The 403 here carries some other
  // code, so it counts as an ordinary rejection.
  const Case cases[] = {
      {Answer::reply(200, "null", {{"content-type", "application/json"}}), ""},
      {Answer::reply(204), "setup.status_unreadable: Connection status could not be read"},
      {Answer::reply(200, "<html>"), "setup.status_unreadable: Connection status could not be read"},
      {Answer::json(403, {{"detail", {{"code", "other"}}}}), rejected_for(403)},
      {Answer::json(401, {{"detail", "Unauthorized"}}), rejected_for(401)},
      {Answer::json(500, {{"detail", "boom"}}), rejected_for(500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    cell_.script("GET", "/me/connectors", c.answer);
    auto answer = call("connection_request", args);
    if (c.error.empty()) {
      EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json);
      EXPECT_EQ(answer.body, "null");
    } else {
      // Errors travel as JSON strings, so dump adds the quotes that the raw body has.
      EXPECT_EQ(answer.body, Json(c.error).dump());
    }
  }

  // Two resets are queued, so a second try would meet one as well.
  cell_.script("GET", "/me/connectors", Answer::reset(), 2);
  EXPECT_EQ(error_of("connection_request", args),
            "setup.unavailable: Connection setup is unavailable. Reconnect and try again.");
  // Drops whatever is still queued, so a leftover reset cannot hit the next request.
  cell_.clear_scripts();

  // The same status as an ordinary rejection, but this code gets its own text and ends the
  // session. The event is waited for, up to five seconds, instead of being expected at once.
  cell_.script("GET", "/me/connectors", Answer::json(403, {{"detail", {{"code", "step_up_required"}}}}));
  EXPECT_EQ(error_of("connection_request", args), coordinator::STEP_UP_TEXT);
  EXPECT_TRUE(rooms_test::fake_app().wait_for_events("coord://session-ended", 1, 5s));
}

TEST_F(AccountTest, CancelConnectionTaskSendsOneFreshJsonRpcCancel) {
  EXPECT_EQ(error_of("cancel_connection_task", {{"agentName", "alpha"}, {"taskId", "t"}}), "not signed in");
  sign_in();
  // The quotes in the task id test the escaping: they must arrive as \" inside the JSON body.
  EXPECT_EQ(json_of("cancel_connection_task", {{"agentName", "alpha"}, {"taskId", "task \"1\""}}),
            Json(nullptr));
  // 200 characters is the longest task id accepted; 201 is refused in the next test.
  EXPECT_EQ(json_of("cancel_connection_task", {{"agentName", "alpha"}, {"taskId", std::string(200, 't')}}),
            Json(nullptr));

  auto sent = cell_requests("/a/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/a/alpha/");
  // The id must be a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b. The pattern covers the whole body, so an extra field or another key order fails
  // too.
  const std::regex shape(
      R"re(\{"id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})","jsonrpc":"2\.0","method":"tasks/cancel","params":\{"id":"task \\"1\\""\}\})re");
  std::smatch first;
  ASSERT_TRUE(std::regex_match(sent[0].body, first, shape)) << sent[0].body;
  // A repeated id would make two cancels look like one request, so the second must differ from the
  // first.
  EXPECT_NE(body_json(sent[1])["id"], first[1].str());
  EXPECT_TRUE(cell_.authorize(sent[0]));
}

TEST_F(AccountTest, CancelConnectionTaskReadsTheConfirmation) {
  sign_in();
  const Json args = {{"agentName", "alpha"}, {"taskId", "t1"}};
  struct Case {
    Answer answer;
    std::string error;  // empty: confirmed
  };
  // A 200 with JSON confirms the pause unless it is an object with an error key. The key alone
  // counts, even when its value is null or a result stands beside it; an array has no such key and
  // passes. A 500 is unconfirmed although its body names no error, and a 200 that is not JSON has
  // its own text.
  const Case cases[] = {
      {Answer::json(200, {{"result", {{"status", {{"state", "working"}}}}}}), ""},
      {Answer::json(200, Json::array({1})), ""},
      {Answer::json(200, {{"error", nullptr}}), PAUSE_UNCONFIRMED},
      {Answer::json(200, {{"error", {{"code", -32001}}}, {"result", {}}}), PAUSE_UNCONFIRMED},
      {Answer::reply(200, "paused"), "Invalid pause response"},
      {Answer::json(500, {{"jsonrpc", "2.0"}}), PAUSE_UNCONFIRMED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    cell_.script("POST", "/a", c.answer);
    auto answer = call("cancel_connection_task", args);
    EXPECT_EQ(answer.body, c.error.empty() ? "null" : Json(c.error).dump());
  }

  // Taken before the bad arguments so that the last check can show none of them reached the cell.
  const auto before = cell_requests("/a/").size();
  // Empty and overlong task ids, and agent names that are empty or contain a dot, share one error
  // text.
  for (const Json& bad :
       {Json{{"agentName", "alpha"}, {"taskId", ""}},
        Json{{"agentName", "alpha"}, {"taskId", std::string(201, 't')}},
        Json{{"agentName", "a.b"}, {"taskId", "t"}}, Json{{"agentName", ""}, {"taskId", "t"}}}) {
    EXPECT_EQ(error_of("cancel_connection_task", bad), "Invalid setup task") << bad.dump();
  }
  EXPECT_EQ(cell_requests("/a/").size(), before);
}

// The payload may be any JSON value, not just an object: text, a number, an array and null are
// sent as they are.
TEST_F(AccountTest, SubmitReportCarriesThePayloadUnchanged) {
  EXPECT_EQ(error_of("submit_report", {{"payload", {{"kind", "bug"}}}}), "not signed in");
  // Without a session nothing may leave, so the cell must not have seen a request.
  EXPECT_TRUE(cell_requests("/me/issues").empty());
  sign_in();
  const Json payloads[] = {Json{{"z", 1}, {"a", {{"nested", true}}}}, Json("text"), Json(3.5),
                           Json::array({1, "two"}), Json(nullptr)};
  for (const auto& p : payloads) {
    auto answer = json_of("submit_report", {{"payload", p}});
    ASSERT_TRUE(answer);
    EXPECT_TRUE((*answer)["id"].is_string());
    // Earlier reports stay in the cell's record, so the newest one is at the back.
    EXPECT_EQ(cell_requests("/me/issues").back().body, p.dump());
  }

  // A 401 turns into the session-expired text; the detail from the cell is not passed on.
  cell_.script("POST", "/me/issues", Answer::json(401, {{"detail", "expired"}}));
  EXPECT_EQ(error_of("submit_report", {{"payload", 1}}), coordinator::SESSION_EXPIRED_TEXT);
}

TEST_F(AccountTest, SubmitReportOverTheRelayUsesTheRelayPrefixAndToken) {
  // The relay is chosen before signing in, so the session is set up with it in place.
  use_relay();
  sign_in();
  const Json payload = {{"title", "Crash"}, {"steps", {"a", "b"}}};
  ASSERT_TRUE(json_of("submit_report", {{"payload", payload}}));
  // Over the relay the path is /v1/cells/proxy followed by the cell's own /me/issues, and the
  // coordinator is the one that receives it.
  auto relayed = coordinator_.requests("POST", "/v1/cells/proxy/me/issues");
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].body, payload.dump());
  EXPECT_EQ(fakes::bearer_of(relayed[0]), token_);
  // The report also has to arrive at the cell behind the relay, once and with its content intact.
  ASSERT_EQ(cell_.issues().size(), 1u);
  EXPECT_EQ(cell_.issues()[0], payload);
}

}  // namespace
}  // namespace account_test
