// The fleet commands for one agent on the cell: requests as the cell receives them, the refusals
// that send nothing, and how each family reads the cell's answers.
#include "agents/fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agents/commands.h"
#include "coordinator/readers.h"
#include "harness/signed_in.h"

namespace {

using namespace std::chrono_literals;
using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

// Drives the agent commands against a fake cell: a test signs in, scripts the cell's next answer,
// calls a command, and then checks the reply, the recorded request and the events raised in the
// app. Scripted answers wait until a request uses them, so loops that script two path prefixes
// clear the leftovers before the next round. The commands fall into families that read failures
// differently. Scheduled tasks pass the service's text through, capabilities report the bare
// status, the other three reads turn 403 and 404 into one word, and memory commands prefer a
// localized detail. A step-up answer ends the session for the last two families.
constexpr char STEP_UP_BODY[] = R"({"detail":{"code":"step_up_required"}})";

class FleetTest : public harness::SignedInTest {
 protected:
  FleetTest() : SignedInTest("agents", agents::register_commands) {}

  // Agent requests go to two path prefixes, which are fetched as separate lists. Sorting the
  // merged list by time is what lets callers treat sent().back() as the latest request. The sort
  // is stable, so on equal times the /fleet/agents entry stays first.
  std::vector<Recorded> sent() const {
    auto out = cell_requests("/fleet/agents");
    for (auto& r : cell_requests("/me/agents")) out.push_back(r);
    std::stable_sort(out.begin(), out.end(),
                     [](const Recorded& x, const Recorded& y) { return x.at < y.at; });
    return out;
  }

  void expect_requests();
};

// Turns a missing header into JSON null, so one comparison covers both "has this value" and "must
// be absent". A header that is present but empty gives "" and does not equal null.
Json header_or_null(const Recorded& r, std::string_view name) {
  auto v = r.header(name);
  return v ? Json(*v) : Json(nullptr);
}

struct Command {
  const char* name;
  Json args;
  bool text_answer;  // the body text, unparsed
};

// One of each, for the agent `name`.
std::vector<Command> all_commands(const std::string& name) {
  // The order is relied on: ATransportFailureNamesTheOperation picks entries by index (0, 2, 3, 5,
  // 6 and 8). Add new commands at the end, or update those indexes too.
  return {
      {"create_scheduled_task", {{"agentName", name}, {"body", Json::object()}}, false},
      {"update_scheduled_task", {{"agentName", name}, {"taskId", 1}, {"body", Json::object()}}, false},
      {"cancel_scheduled_task", {{"agentName", name}, {"taskId", 1}}, false},
      {"agent_capabilities", {{"agentName", name}}, true},
      {"agent_inference_budget", {{"agentName", name}}, true},
      {"reset_agent_inference_budget", {{"agentName", name}}, true},
      {"agent_ai_connection", {{"agentName", name}}, true},
      {"manage_agent_memory", {{"agentName", name}, {"request", Json::object()}}, false},
      {"wipe_agent_memory", {{"agentName", name}}, false},
  };
}

// The request table, on the cell itself or through the coordinator's relay prefix.
void FleetTest::expect_requests() {
  struct Case {
    const char* command;
    Json args;
    const char* method;
    const char* target;
    // Null here and in content_length means that the header must not be sent at all.
    Json content_type;
    Json content_length;  // "=": the body's size
    const char* body;
  };
  const Json json_type = "application/json";
  const Json none = nullptr;
  // The name "a/b" has to arrive as a%2Fb, or its slash would split the path into another segment;
  // "?#x" would likewise start a query or fragment. Task ids 0 and -3 go out as given, and a null
  // body is sent as the four bytes "null". The reset posts no body and no content type but still
  // states a length of 0, while cancel and wipe post "{}".
  const std::vector<Case> cases = {
      {"create_scheduled_task",
       {{"agentName", "a/b"}, {"body", {{"title", "t"}, {"cron", "0 9 * * *"}, {"tz", "UTC"}}}},
       "POST",
       "/fleet/agents/a%2Fb/introspect/scheduled-tasks",
       json_type,
       "=",
       R"({"cron":"0 9 * * *","title":"t","tz":"UTC"})"},
      {"update_scheduled_task",
       {{"agentName", "a/b"}, {"taskId", -3}, {"body", {{"enabled", false}}}},
       "POST",
       "/fleet/agents/a%2Fb/introspect/scheduled-tasks/-3",
       json_type,
       "=",
       R"({"enabled":false})"},
      {"update_scheduled_task",
       {{"agentName", "a/b"}, {"taskId", 0}, {"body", nullptr}},
       "POST",
       "/fleet/agents/a%2Fb/introspect/scheduled-tasks/0",
       json_type,
       "=",
       "null"},
      {"cancel_scheduled_task",
       {{"agentName", "a/b"}, {"taskId", 0}},
       "POST",
       "/fleet/agents/a%2Fb/introspect/scheduled-tasks/0/cancel",
       json_type,
       "=",
       "{}"},
      {"agent_capabilities",
       {{"agentName", "a/b"}},
       "GET",
       "/fleet/agents/a%2Fb/capabilities",
       none,
       none,
       ""},
      {"agent_inference_budget",
       {{"agentName", "a/b"}},
       "GET",
       "/fleet/agents/a%2Fb/inference-budget",
       none,
       none,
       ""},
      {"reset_agent_inference_budget",
       {{"agentName", "a/b"}},
       "POST",
       "/fleet/agents/a%2Fb/inference-budget/reset",
       none,
       "0",
       ""},
      {"agent_ai_connection",
       {{"agentName", "a/b"}},
       "GET",
       "/me/agents/a%2Fb/ai-connection",
       none,
       none,
       ""},
      {"manage_agent_memory",
       {{"agentName", "a/b"}, {"request", Json::parse(R"({"b":1,"a":[2,1]})")}},
       "POST",
       "/fleet/agents/a%2Fb/introspect/memory/manage",
       json_type,
       "=",
       R"({"a":[2,1],"b":1})"},
      {"manage_agent_memory",
       {{"agentName", "?#x"}, {"request", nullptr}},
       "POST",
       "/fleet/agents/%3F%23x/introspect/memory/manage",
       json_type,
       "=",
       "null"},
      {"wipe_agent_memory",
       {{"agentName", "a/b"}},
       "POST",
       "/fleet/agents/a%2Fb/brain/wipe",
       json_type,
       "=",
       "{}"},
  };
  sign_in();
  // The relay changes nothing but the front of the target, so the same table serves both routes:
  // /fleet/agents/... becomes /v1/cells/proxy/fleet/agents/...
  const std::string prefix = relay_ ? "/v1/cells/proxy" : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // The empty method matches GET as well as POST. Both prefixes get an answer because the table
    // does not say up front which one a command will use.
    cell_.script("", "/fleet/agents", Answer::json(200, {{"ok", true}}));
    cell_.script("", "/me/agents", Answer::json(200, {{"ok", true}}));
    const auto before = sent().size();
    auto answer = call(c.command, c.args);
    // One of the two answers is still unused at this point; left in place, it could answer a later
    // case.
    cell_.clear_scripts();
    ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
    // Exactly one request per call, so a hidden retry or an extra lookup would fail here.
    ASSERT_EQ(sent().size(), before + 1);
    // This has to be a copy: sent() returns a temporary vector, and a reference into it would
    // dangle after this statement.
    const Recorded r = sent().back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, prefix + c.target);
    EXPECT_EQ(header_or_null(r, "Content-Type"), c.content_type);
    // For "=" the expected length comes from the body that was received: "{}" gives "2" and "null"
    // gives "4". The body's content is checked on its own below.
    EXPECT_EQ(header_or_null(r, "Content-Length"),
              c.content_length == "=" ? Json(std::to_string(r.body.size())) : c.content_length);
    EXPECT_EQ(r.body, c.body);
    // rfind with position 0 tests for a prefix. A missing header becomes "", which gives npos and
    // fails.
    EXPECT_EQ(r.header("Authorization").value_or("").rfind("Bearer ", 0), 0u);
  }
}

TEST_F(FleetTest, RequestsGoOutAsTheCellExpectsThem) { expect_requests(); }

TEST_F(FleetTest, RequestsGoOutThroughTheRelayPrefix) {
  // The relay is switched on first because expect_requests() signs in and then picks its prefix
  // from relay_.
  use_relay();
  expect_requests();
}

TEST_F(FleetTest, TheFakeCellAnswersLikeTheDevService) {
  sign_in();
  // Nothing is scripted in this test, so the answers come from the fake cell's own handling, and
  // the later steps depend on the task created here.
  auto created =
      json_of("create_scheduled_task",
              {{"agentName", "demo"}, {"body", {{"title", "Digest"}, {"when", "2030-01-01T09:00:00Z"}}}});
  ASSERT_TRUE(created);
  const auto id = (*created)["id"].get<std::int64_t>();
  EXPECT_EQ((*created)["title"], "Digest");
  auto paused = json_of("update_scheduled_task",
                        {{"agentName", "demo"}, {"taskId", id}, {"body", {{"enabled", false}}}});
  ASSERT_TRUE(paused);
  EXPECT_EQ((*paused)["enabled"], false);
  auto cancelled = json_of("cancel_scheduled_task", {{"agentName", "demo"}, {"taskId", id}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["status"], "cancelled");
  // An id that was not handed out: the service's refusal comes back as the bare error text,
  // without a label.
  EXPECT_EQ(error_of("cancel_scheduled_task", {{"agentName", "demo"}, {"taskId", id + 100}}),
            "task not found");

  // The reads hand the body over as text for the UI to parse.
  auto budget = json_of("agent_inference_budget", {{"agentName", "demo"}});
  ASSERT_TRUE(budget && budget->is_string());
  // The command's result is a JSON string whose content is JSON again, hence this second parse.
  const Json allowance = Json::parse(budget->get<std::string>());
  EXPECT_EQ(allowance["limit_credits"], 1000);
  EXPECT_EQ(allowance["used_credits"], 120);
  EXPECT_EQ(allowance["workspace"]["limit_credits"], 10000);
  auto reset = json_of("reset_agent_inference_budget", {{"agentName", "demo"}});
  ASSERT_TRUE(reset && reset->is_string());
  // The reset is visible in its own answer: the used credits go from the 120 read above to 0.
  EXPECT_EQ(Json::parse(reset->get<std::string>())["used_credits"], 0);
  auto wiped = json_of("wipe_agent_memory", {{"agentName", "demo"}});
  ASSERT_TRUE(wiped);
  EXPECT_EQ((*wiped)["wiped"], true);
}

TEST_F(FleetTest, BadNamesAndSignedOutSendNothing) {
  // Still signed out here, yet the error is about the name, which shows that the name is checked
  // before the sign-in. The loop further down, with a usable name, gets "not signed in" instead.
  for (const char* name : {"", ".", ".."}) {
    for (const auto& c : all_commands(name)) {
      EXPECT_EQ(error_of(c.name, c.args), "invalid Agent name") << c.name << " '" << name << "'";
    }
  }
  for (const auto& c : all_commands("demo")) EXPECT_EQ(error_of(c.name, c.args), "not signed in") << c.name;
  sign_in();
  // The same refusal with a session in place. The final check on sent() covers the signed-out
  // calls as well.
  for (const auto& c : all_commands(".."))
    EXPECT_EQ(error_of(c.name, c.args), "invalid Agent name") << c.name;
  EXPECT_TRUE(sent().empty());
}

TEST_F(FleetTest, TheFrameworkRefusesIllTypedArguments) {
  sign_in();
  // A fraction, a string, a null, and a number near 3.7e19, which is about four times the largest
  // signed 64-bit value.
  const Json bad_ids[] = {1.5, "3", nullptr, 9223372036854775807.0 * 4};
  for (const auto& id : bad_ids) {
    SCOPED_TRACE(id.dump());
    // The body is a plain 1, which is acceptable as any JSON value, so taskId is the one argument
    // that can be refused. Just the start of the message is compared, leaving the framework's
    // description after the colon free to change.
    EXPECT_TRUE(error_of("update_scheduled_task", {{"agentName", "demo"}, {"taskId", id}, {"body", 1}})
                    .starts_with("invalid args `taskId` for command `update_scheduled_task`: "));
    EXPECT_TRUE(error_of("cancel_scheduled_task", {{"agentName", "demo"}, {"taskId", id}})
                    .starts_with("invalid args `taskId` for command `cancel_scheduled_task`: "));
  }
  // Leaving an argument out is refused, whereas an explicit null is accepted: the request table
  // sends a null body and a null request as "null".
  EXPECT_TRUE(error_of("create_scheduled_task", {{"agentName", "demo"}})
                  .starts_with("invalid args `body` for command `create_scheduled_task`: "));
  EXPECT_TRUE(error_of("manage_agent_memory", {{"agentName", "demo"}})
                  .starts_with("invalid args `request` for command `manage_agent_memory`: "));
  EXPECT_TRUE(sent().empty());
}

TEST(ReadScheduledTaskJson, AnswersAndTheirTexts) {
  constexpr char LABEL[] = "update scheduled task";
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string want;  // the JSON dump, or the error text
  };
  // A success has to carry JSON, so an empty 204 is an error. For failures a string "error" wins
  // over a string "detail", and if the chosen one is empty the status line is used without trying
  // the other: {"error":"","detail":"d"} gives the 409 line. With no such string the trimmed body
  // is the message, so {"error":5,"detail":"d"} comes back whole. A blank body gives the status
  // line, and a byte that is not UTF-8 becomes the replacement character.
  const std::vector<Case> cases = {
      {200, R"({"id":7})", true, R"({"id":7})"},
      {201, "null", true, "null"},
      {204, "", false, "update scheduled task: invalid JSON: "},
      {200, "<html>", false, "update scheduled task: invalid JSON: "},
      {404, R"({"error":"x","detail":"d"})", false, "x"},
      {400, R"({"detail":" a  b "})", false, " a  b "},
      {500, " {\"error\":5,\"detail\":\"d\"}\n", false, R"({"error":5,"detail":"d"})"},
      {409, R"({"error":"","detail":"d"})", false, "update scheduled task returned 409 Conflict"},
      {422, R"({"detail":""})", false, "update scheduled task returned 422 Unprocessable Entity"},
      {400, R"({"detail":{"message":"m"}})", false, R"({"detail":{"message":"m"}})"},
      {400, R"(["error"])", false, R"(["error"])"},
      {503, "", false, "update scheduled task returned 503 Service Unavailable"},
      {503, " \n\t ", false, "update scheduled task returned 503 Service Unavailable"},
      {599, "", false, "update scheduled task returned 599 <unknown status code>"},
      {502, "text\n", false, "text"},
      {500, "bad \xFF byte", false, "bad \xEF\xBF\xBD byte"},
      // No status is special here: no session ends, no step-up is asked for.
      {401, R"({"detail":"Unauthorized"})", false, "Unauthorized"},
      {403, STEP_UP_BODY, false, STEP_UP_BODY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // The reader is called directly on a ready-made response, so neither a cell nor a session is
    // involved.
    auto result = agents::read_scheduled_task_json(
        http::Response::canned(static_cast<std::uint16_t>(c.status), {}, "http://127.0.0.1/", c.body), LABEL);
    ASSERT_EQ(result.has_value(), c.ok) << (result ? result->dump() : result.error().message);
    if (c.ok) {
      EXPECT_EQ(result->dump(), c.want);
    } else if (c.want.ends_with("invalid JSON: ")) {
      // For these rows the expected text is just a prefix, since the parser's own wording follows
      // it. The size check makes sure that something does follow.
      EXPECT_TRUE(result.error().message.starts_with(c.want)) << result.error().message;
      EXPECT_GT(result.error().message.size(), c.want.size()) << "the parser's description follows";
    } else {
      EXPECT_EQ(result.error().message, c.want);
    }
  }
}

TEST_F(FleetTest, ScheduledTasksLeaveTheSessionAloneOn401And403) {
  sign_in();
  cell_.script("POST", "/fleet/agents", Answer::reply(401, R"({"detail":"Unauthorized"})"));
  EXPECT_EQ(error_of("create_scheduled_task", {{"agentName", "demo"}, {"body", Json::object()}}),
            "Unauthorized");
  cell_.script("POST", "/fleet/agents", Answer::reply(403, STEP_UP_BODY));
  EXPECT_EQ(error_of("cancel_scheduled_task", {{"agentName", "demo"}, {"taskId", 2}}), STEP_UP_BODY);
  // Neither the 401 nor the 403 has raised an event, although the same 403 body ends the session
  // for other commands.
  EXPECT_TRUE(fake_app().events().empty());
  cell_.script("POST", "/fleet/agents", Answer::json(200, {{"id", 2}}));
  EXPECT_EQ(json_of("cancel_scheduled_task", {{"agentName", "demo"}, {"taskId", 2}}), Json({{"id", 2}}))
      << "still signed in";
  // Three calls, three requests: the 401 and the 403 were not retried.
  EXPECT_EQ(sent().size(), 3u);
}

// The four reads of an agent: the capabilities by their own rule, the other three by the fleet rule.
TEST_F(FleetTest, ReadsGiveTheBodyTextOrTheirFailure) {
  sign_in();
  struct Case {
    const char* what;
    Answer answer;
    // The leading "=" keeps an empty success apart from an error: "=" alone means that the command
    // succeeded with an empty text.
    std::string capabilities;  // "=" + text for a success, else the error
    std::string fleet;         // the same for the three fleet-rule commands, "{label}" filled in
  };
  // The two rules agree on successes and on 401, and part on the rest: any 403 or 404 here is
  // "not_manageable" under the fleet rule but a plain status line for the capabilities. In the
  // invalid UTF-8 row the stray lead byte becomes the replacement character and the "(" after it
  // is kept.
  const std::vector<Case> cases = {
      {"200 empty", Answer::reply(200, ""), "=", "="},
      {"204", Answer::reply(204), "=", "="},
      {"200 JSON", Answer::reply(200, R"({"a": 1})"), R"(={"a": 1})", R"(={"a": 1})"},
      {"invalid UTF-8", Answer::reply(200, "a\xC3(b"), "=a\xEF\xBF\xBD(b", "=a\xEF\xBF\xBD(b"},
      {"401", Answer::reply(401, "{}"), std::string(coordinator::SESSION_EXPIRED_TEXT),
       std::string(coordinator::SESSION_EXPIRED_TEXT)},
      {"403 other", Answer::json(403, {{"detail", {{"code", "forbidden"}}}}),
       "get Agent capabilities returned 403 Forbidden", "not_manageable"},
      {"403 not JSON", Answer::reply(403, "nope"), "get Agent capabilities returned 403 Forbidden",
       "not_manageable"},
      {"404", Answer::json(404, {{"detail", "gone"}}), "get Agent capabilities returned 404 Not Found",
       "not_manageable"},
      {"500", Answer::json(500, {{"detail", "boom"}}),
       "get Agent capabilities returned 500 Internal Server Error",
       "{label} returned 500 Internal Server Error"},
      {"599", Answer::reply(599), "get Agent capabilities returned 599 <unknown status code>",
       "{label} returned 599 <unknown status code>"},
  };
  const std::pair<const char*, const char*> fleet_commands[] = {
      {"agent_inference_budget", "get Agent allowance"},
      {"reset_agent_inference_budget", "reset Agent allowance"},
      {"agent_ai_connection", "get Agent AI connection"},
  };
  // Successes and errors both arrive as a JSON string, so the body is decoded first and then
  // marked with "=" if the call succeeded. A body that is not a string would throw here and fail
  // the test.
  auto outcome = [&](const char* command) {
    auto answer = call(command, {{"agentName", "demo"}});
    const Json body = Json::parse(answer.body);
    return answer.kind == shell::IpcAnswer::Kind::json ? "=" + body.get<std::string>()
                                                       : body.get<std::string>();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cell_.script("", "/fleet/agents", c.answer);
    EXPECT_EQ(outcome("agent_capabilities"), c.capabilities);
    for (const auto& [command, label] : fleet_commands) {
      // The capabilities call has used the first answer, so every command needs a fresh one. The
      // AI connection is read under /me/agents and the other two under /fleet/agents, hence two
      // scripts.
      cell_.script("", "/fleet/agents", c.answer);
      cell_.script("", "/me/agents", c.answer);
      std::string want = c.fleet;
      // 7 is the length of "{label}". For the reset and a 500 the wanted text becomes "reset Agent
      // allowance returned 500 Internal Server Error". Rows without the placeholder are compared
      // as they stand.
      if (auto at = want.find("{label}"); at != std::string::npos) want.replace(at, 7, label);
      EXPECT_EQ(outcome(command), want) << command;
      cell_.clear_scripts();
    }
  }
  EXPECT_TRUE(fake_app().events().empty()) << "a 401 leaves the session in place";
  EXPECT_TRUE(json_of("agent_capabilities", {{"agentName", "demo"}})) << "and the next call still goes out";
}

TEST_F(FleetTest, AStepUpEndsTheSessionForTheFleetReadsOnly) {
  sign_in();
  cell_.script("", "/fleet/agents", Answer::reply(403, STEP_UP_BODY));
  // The capabilities treat a step-up like any other 403: same status line, no event.
  EXPECT_EQ(error_of("agent_capabilities", {{"agentName", "demo"}}),
            "get Agent capabilities returned 403 Forbidden");
  EXPECT_TRUE(fake_app().events().empty());

  const char* commands[] = {"agent_inference_budget", "reset_agent_inference_budget", "agent_ai_connection"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    // The step-up of the previous round ended the session, so each command needs a new sign-in.
    sign_in();
    // Events are cleared after signing in, so the count below belongs to this command alone.
    fake_app().clear();
    cell_.script("", "/fleet/agents", Answer::reply(403, STEP_UP_BODY));
    cell_.script("", "/me/agents", Answer::reply(403, STEP_UP_BODY));
    EXPECT_EQ(error_of(command, {{"agentName", "demo"}}), coordinator::STEP_UP_TEXT);
    // The event may come after the command's answer, so the test waits for it first and then
    // checks that there is exactly one.
    EXPECT_TRUE(fake_app().wait_for_events("coord://session-ended", 1, 5s));
    EXPECT_EQ(fake_app().events_named("coord://session-ended").size(), 1u);
    cell_.clear_scripts();
  }
}

TEST_F(FleetTest, MemoryAnswersReadAsServiceJson) {
  sign_in();
  struct Case {
    const char* command;
    Answer answer;
    bool ok;
    std::string want;
  };
  // An empty 200 is an error here, unlike for the four reads. For a failure with a "detail", a
  // localized text wins unless it is blank: "weg" replaces "gone", but "  " does not. A detail
  // object gives its message, and without one the status line is used with the body appended. That
  // line takes the trimmed body if it is JSON, as with {"x":1}, and leaves out plain text such as
  // "oops".
  const std::vector<Case> cases = {
      {"manage_agent_memory", Answer::reply(200, ""), false, std::string(coordinator::BODY_NOT_JSON)},
      {"wipe_agent_memory", Answer::reply(200, "null"), true, "null"},
      {"manage_agent_memory", Answer::json(404, {{"detail", "gone"}}), false, "gone"},
      {"manage_agent_memory", Answer::json(404, {{"detail", "gone"}, {"detail_localized", "weg"}}), false,
       "weg"},
      {"wipe_agent_memory", Answer::json(404, {{"detail", "gone"}, {"detail_localized", "  "}}), false,
       "gone"},
      // Their own table reads a "detail" object's message as well.
      {"manage_agent_memory", Answer::json(409, {{"detail", {{"message", "busy"}}}}), false, "busy"},
      {"wipe_agent_memory",
       Answer::json(409, {{"detail", {{"message", "busy"}, {"code", "c"}}}, {"detail_localized", "besetzt"}}),
       false, "besetzt"},
      {"manage_agent_memory",
       Answer::json(409, {{"detail", {{"message", "busy"}}}, {"detail_localized", "\n"}}), false, "busy"},
      {"wipe_agent_memory", Answer::json(409, {{"detail", {{"code", "c"}}}}), false,
       R"(HTTP 409 Conflict (wipe Agent memory): {"detail":{"code":"c"}})"},
      {"manage_agent_memory", Answer::reply(500, "oops"), false,
       "HTTP 500 Internal Server Error (manage Agent memory)"},
      {"wipe_agent_memory", Answer::reply(502, R"( {"x":1} )"), false,
       R"(HTTP 502 Bad Gateway (wipe Agent memory): {"x":1})"},
      {"wipe_agent_memory", Answer::reply(401), false, std::string(coordinator::SESSION_EXPIRED_TEXT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.answer.status) + " " + c.answer.body);
    cell_.script("POST", "/fleet/agents", c.answer);
    Json args = {{"agentName", "demo"}};
    // The memory request is a required argument of this command, so without it the call would be
    // refused before reaching the cell.
    if (std::string_view(c.command) == "manage_agent_memory") args["request"] = {{"op", "list"}};
    auto answer = call(c.command, args);
    ASSERT_EQ(answer.kind == shell::IpcAnswer::Kind::json, c.ok) << answer.body;
    if (c.ok) {
      // A success is compared as raw JSON text, so null stays null, while an error is a JSON
      // string and has to be decoded first.
      EXPECT_EQ(answer.body, c.want);
    } else {
      EXPECT_EQ(Json::parse(answer.body).get<std::string>(), c.want);
    }
  }
  // This covers every row, the 401 included: it gives the expired text without ending the session.
  EXPECT_TRUE(fake_app().events().empty());

  // The step-up comes last because it ends the session that all the rows above depend on.
  cell_.script("POST", "/fleet/agents", Answer::reply(403, STEP_UP_BODY));
  EXPECT_EQ(error_of("wipe_agent_memory", {{"agentName", "demo"}}), coordinator::STEP_UP_TEXT);
  EXPECT_TRUE(fake_app().wait_for_events("coord://session-ended", 1, 5s));
}

TEST_F(FleetTest, ATransportFailureNamesTheOperation) {
  sign_in();
  // Entries are picked by their position in all_commands(), and each label must match the command
  // at that index.
  const std::pair<Command, const char*> cases[] = {
      {all_commands("demo")[0], "create scheduled task: "},
      {all_commands("demo")[2], "cancel scheduled task: "},
      {all_commands("demo")[3], "get Agent capabilities: "},
      {all_commands("demo")[5], "reset Agent allowance: "},
      {all_commands("demo")[6], "get Agent AI connection: "},
      {all_commands("demo")[8], "wipe Agent memory: "},
  };
  for (const auto& [c, prefix] : cases) {
    // The connection is reset on both prefixes, so the failure happens whichever one the command
    // uses.
    cell_.script("", "/fleet/agents", Answer::reset(), 2);
    cell_.script("", "/me/agents", Answer::reset(), 2);
    const std::string error = error_of(c.name, c.args);
    EXPECT_TRUE(error.starts_with(prefix)) << c.name << ": " << error;
    // Some description of the failure has to follow the label; its wording is left open.
    EXPECT_GT(error.size(), std::string_view(prefix).size()) << c.name;
    // Removes the resets that were not used, above all those on the prefix this command did not
    // call.
    cell_.clear_scripts();
  }
}

}  // namespace
