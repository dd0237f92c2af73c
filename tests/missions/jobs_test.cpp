/*
 * Tests create_job, which is a chain of requests, and the job commands that send just one.
 * Creation posts to /jobs, adds the agents one request at a time to the job named in the answer,
 * and ends with a kick-off whose reply gives the result; a failed step ends the chain with an
 * error. The tests script single steps by path and let the fake's store answer the rest, so job
 * ids run on from job_1 within a test.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "coordinator/readers.h"
#include "missions/fixture.h"

namespace missions_test {
namespace {

using namespace std::chrono_literals;

// A lower-case version 4 UUID after "native:": the third group starts with 4 and the fourth with
// 8, 9, a or b.
const std::regex CLIENT_REF("native:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The empty title and privacy boundary must show up in the creation body as "", and the goal turns
// up twice there, the second time as definition_of_done.
Json job_args(std::vector<std::string> agents) {
  return {{"title", ""}, {"goal", "Ship it"}, {"kind", "k"}, {"privacyBoundary", ""}, {"agents", agents}};
}

// Doubled braces are fmt's escape for literal ones. The agent is put in as it stands, with no JSON
// escaping, so pass plain names.
std::string member_body(const std::string& agent) {
  return fmt::format(
      R"({{"permissions":["read","comment","work"],"principal_id":"{}","principal_kind":"agent","role":"participant"}})",
      agent);
}

class JobsTest : public MissionsTest {};

TEST_F(JobsTest, CreationAddsEachMemberAfterTheLastAnswerThenStartsTheJob) {
  sign_in();
  // The first member answer is held back: nothing may follow it until it comes.
  Answer held = Answer::json(201, Json::object());
  held.delay = 400ms;
  cell_.script("POST", "/jobs/job_1/members", held);
  // The call runs on its own thread because it blocks while the first member answer is held, and
  // the test has to look at the log in the meantime.
  std::thread caller([&] {
    auto answer = call("create_job", job_args({"a", "b", "c"}));
    ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
    auto job = Json::parse(answer.body);
    EXPECT_EQ(job["id"], "job_1");
    EXPECT_EQ(job["status"], "running");
    EXPECT_EQ(job["members"].size(), 2u);  // the held answer was scripted, not stored
  });
  // Once the first member request is in, 200 ms of the 400 ms hold pass before the count: still
  // only the creation and that one member.
  ASSERT_TRUE(cell_.wait_for("POST", "/jobs/job_1/members", 1, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sent().size(), 2u);
  // The full log is read only after the join, when the flow has ended: one creation, three members
  // and one kick-off make five.
  caller.join();

  auto log = sent();
  ASSERT_EQ(log.size(), 5u);
  const Json creation = fakes::body_json(log[0]);
  EXPECT_EQ(log[0].target, "/jobs");
  EXPECT_TRUE(std::regex_match(creation["client_ref"].get<std::string>(), CLIENT_REF));
  EXPECT_EQ(
      log[0].body,
      fmt::format(R"({{"acceptance_tests":{{"definition_of_done":"Ship it","owner_review_required":true}},)"
                  R"("budget":{{}},"client_ref":"{}","goal":"Ship it","kind":"k","origin_kind":"chat",)"
                  R"("policy":{{}},"privacy_boundary":"","title":"","visibility":"members"}})",
                  creation["client_ref"].get<std::string>()));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log[1 + i].target, "/jobs/job_1/members");
    EXPECT_EQ(log[1 + i].body, member_body(std::string(1, static_cast<char>('a' + i))));
    EXPECT_EQ(log[1 + i].header("content-type"), "application/json");
  }
  EXPECT_GE(log[2].at - log[1].at, 400ms);  // the second member waited for the held answer
  EXPECT_EQ(log[4].target, "/jobs/job_1/kickoff");
  EXPECT_EQ(log[4].body, R"({"candidate_agents":["a","b","c"]})");
}

// Members are added in order, so with "b" refused the log holds the creation, "a" and "b": three
// requests, none for "c" and no kick-off.
TEST_F(JobsTest, TheFirstRefusedMemberEndsTheFlow) {
  sign_in();
  cell_.script("POST", "/jobs/job_1/members", Answer::json(201, Json::object()));
  cell_.script("POST", "/jobs/job_1/members", Answer::json(409, {{"message", "taken"}}));
  EXPECT_EQ(error_of("create_job", job_args({"a", "b", "c"})),
            R"(HTTP 409 Conflict (add Job member): {"message":"taken"})");
  auto log = sent();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].body, member_body("b"));

  // A success status is not enough: an empty member answer also ends the flow, after two more
  // requests, which brings the count to five.
  cell_.script("POST", "/jobs/job_2/members", Answer::reply(200, ""));
  EXPECT_EQ(error_of("create_job", job_args({"a", "b"})), coordinator::BODY_NOT_JSON);
  EXPECT_EQ(sent().size(), 5u);

  cell_.script("POST", "/jobs/job_3/members", Answer::reset(), 2);
  EXPECT_TRUE(error_of("create_job", job_args({"a"})).starts_with("add Job member: "));
  cell_.clear_scripts();
  cell_.script("POST", "/jobs/job_4/kickoff", Answer::reset(), 2);
  EXPECT_TRUE(error_of("create_job", job_args({})).starts_with("start Job: "));
  cell_.clear_scripts();
  // Creation has two names in errors: "create job" when the connection fails and "POST /jobs" when
  // a failure status comes back.
  cell_.script("POST", "/jobs", Answer::reset(), 2);
  EXPECT_TRUE(error_of("create_job", job_args({})).starts_with("create job: "));
  cell_.clear_scripts();
  cell_.script("POST", "/jobs", Answer::reply(500, "down"));
  EXPECT_EQ(error_of("create_job", job_args({})), "HTTP 500 Internal Server Error (POST /jobs)");
}

// Either error is set and the flow stops after the creation, or member_path is set and all three
// requests go out.
struct CreationCase {
  Json reply;
  std::string error;        // empty: the flow goes on
  std::string member_path;  // where the member request goes
};

TEST_F(JobsTest, TheCreationAnswerMustNameTheJob) {
  sign_in();
  // An id that is missing, not a string, or a dot name is refused, as is an array that holds an
  // object with an id. An empty string passes and leaves a double slash; a/b?c is escaped into one
  // segment.
  const std::vector<CreationCase> cases = {
      {Json{{"id", 7}}, std::string("create job returned no id"), ""},
      {Json{{"name", "x"}}, std::string("create job returned no id"), ""},
      {Json::array({Json{{"id", "x"}}}), std::string("create job returned no id"), ""},
      {Json{{"id", nullptr}}, std::string("create job returned no id"), ""},
      {Json{{"id", "."}}, std::string("create job returned no id"), ""},
      {Json{{"id", ".."}}, std::string("create job returned no id"), ""},
      {Json{{"id", ""}}, "", "/jobs//members"},
      {Json{{"id", "a/b?c"}}, "", "/jobs/a%2Fb%3Fc/members"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    const auto before = sent().size();
    cell_.script("POST", "/jobs", Answer::json(201, c.reply));
    // Scripts are used up in order, so the creation takes the reply above first. A refused case
    // never reaches these two, and the clearing after the call keeps them from the next case.
    cell_.script("POST", "/jobs", Answer::json(201, Json::object()), 2);  // the member and the kick-off
    auto answer = call("create_job", job_args({"a"}));
    cell_.clear_scripts();
    auto log = sent();
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(answer.body), c.error);
      EXPECT_EQ(log.size(), before + 1);
    } else {
      EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
      ASSERT_EQ(log.size(), before + 3);
      EXPECT_EQ(log[before + 1].target, c.member_path);
    }
  }
}

// The result is the reply's job member if the key is there, even when it is null, and otherwise
// the whole reply, be it an object or an array.
TEST_F(JobsTest, TheKickOffReplyGivesItsJobOrItself) {
  sign_in();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"job":{"b":1,"a":2},"x":1})", R"({"a":2,"b":1})"},
      {R"({"job":null})", "null"},
      {R"({"x":1})", R"({"x":1})"},
      {R"([1])", "[1]"},
  };
  for (const auto& [reply, expected] : cases) {
    cell_.script("POST", "/jobs", Answer::json(201, {{"id", "j"}}));
    cell_.script("POST", "/jobs", Answer::reply(200, reply));
    auto answer = call("create_job", job_args({}));
    EXPECT_EQ(answer.body, expected) << reply;
  }
  // No agents: no member request, an empty candidate list; every call its own reference.
  auto log = sent();
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[1].target, "/jobs/j/kickoff");
  EXPECT_EQ(log[1].body, R"({"candidate_agents":[]})");
  EXPECT_NE(fakes::body_json(log[0])["client_ref"], fakes::body_json(log[2])["client_ref"]);
}

struct DirectCase {
  const char* command;
  Json args;
  const char* method;
  std::string target;
  std::string body;
  // Named in brackets when the service answers with a failure status; prefix starts the text when
  // the connection fails. They differ only for list_jobs, "/jobs" against "list jobs".
  const char* label;
  const char* prefix;
};

std::vector<DirectCase> direct_cases() {
  return {
      {"list_jobs", Json::object(), "GET", "/jobs", "", "/jobs", "list jobs"},
      {"get_job", {{"jobId", "a/b?c#d"}}, "GET", "/jobs/a%2Fb%3Fc%23d", "", "get job", "get job"},
      {"get_job", {{"jobId", ""}}, "GET", "/jobs/", "", "get job", "get job"},
      {"post_job_message",
       {{"jobId", "j"}, {"text", ""}},
       "POST",
       "/jobs/j/messages",
       R"({"metadata":{"source":"native-chat"},"text":""})",
       "post Job message",
       "post Job message"},
      {"pause_job",
       {{"jobId", "j"}, {"paused", false}},
       "POST",
       "/jobs/j/pause",
       R"({"paused":false})",
       "pause Job",
       "pause Job"},
      {"pause_job",
       {{"jobId", "j"}, {"paused", true}},
       "POST",
       "/jobs/j/pause",
       R"({"paused":true})",
       "pause Job",
       "pause Job"},
      {"stop_job",
       {{"jobId", "j"}, {"reason", ""}},
       "POST",
       "/jobs/j/cancel",
       R"({"reason":""})",
       "stop work",
       "stop work"},
  };
}

TEST_F(JobsTest, DirectCommandsSendTheirRequestAndNameThemselvesInErrors) {
  sign_in();
  for (const auto& c : direct_cases()) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const auto before = sent().size();
    cell_.script("", "/jobs", Answer::reply(200, "[]"));
    EXPECT_EQ(call(c.command, c.args).body, "[]");
    auto log = sent();
    ASSERT_EQ(log.size(), before + 1);
    const Recorded& r = log.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("content-type").has_value(), !c.body.empty());
    EXPECT_EQ(r.header("authorization").value_or(""), "Bearer " + cell_.issued().back());

    cell_.script("", "/jobs", Answer::reply(404, "no such page"));
    EXPECT_EQ(error_of(c.command, c.args), fmt::format("HTTP 404 Not Found ({})", c.label));
    // The expiry text wins over the service's detail, and the session must survive it, or the next
    // two answers would never be asked for.
    cell_.script("", "/jobs", Answer::json(401, {{"detail", "x"}}));
    EXPECT_EQ(error_of(c.command, c.args), coordinator::SESSION_EXPIRED_TEXT);
    cell_.script("", "/jobs", Answer::reply(200, ""));
    EXPECT_EQ(error_of(c.command, c.args), coordinator::BODY_NOT_JSON);
    cell_.script("", "/jobs", Answer::reset(), 2);
    const std::string transport = error_of(c.command, c.args);
    cell_.clear_scripts();
    EXPECT_TRUE(transport.starts_with(std::string(c.prefix) + ": ")) << transport;
  }
}

TEST_F(JobsTest, DotJobIdsAndASignedOutCallSendNothing) {
  for (const auto& c : direct_cases()) EXPECT_EQ(error_of(c.command, c.args), "not signed in") << c.command;
  EXPECT_EQ(error_of("create_job", job_args({"a"})), "not signed in");
  for (const char* dots : {".", ".."}) {
    for (const auto& c : direct_cases()) {
      if (!c.args.contains("jobId")) continue;
      Json args = c.args;
      args["jobId"] = dots;
      // The dot check comes before the session check, so the answer is the same before and after
      // signing in.
      EXPECT_EQ(error_of(c.command, args), "Invalid id") << c.command;
      sign_in();
      EXPECT_EQ(error_of(c.command, args), "Invalid id") << c.command;
    }
  }
  EXPECT_TRUE(sent().empty());
  // Arguments are typed strictly: the string "true" is no boolean, and agents may not be left out.
  EXPECT_TRUE(
      error_of("pause_job", {{"jobId", "j"}, {"paused", "true"}}).starts_with("invalid args `paused`"));
  EXPECT_TRUE(error_of("create_job", {{"title", "t"}, {"goal", "g"}, {"kind", "k"}, {"privacyBoundary", "p"}})
                  .starts_with("invalid args `agents`"));
  EXPECT_TRUE(sent().empty());
}

// The fake's own Job store through the commands, as the dev service answers them.
TEST_F(JobsTest, TheFakeCellKeepsJobsAcrossCalls) {
  sign_in();
  auto job = json_of("create_job", job_args({"scout"}));
  ASSERT_TRUE(job);
  const std::string id = (*job)["id"];
  EXPECT_EQ((*job)["members"][0]["principal_id"], "scout");
  ASSERT_TRUE(json_of("post_job_message", {{"jobId", id}, {"text", "hello"}}));
  EXPECT_EQ((*json_of("pause_job", {{"jobId", id}, {"paused", true}}))["paused"], true);
  EXPECT_EQ((*json_of("stop_job", {{"jobId", id}, {"reason", "done"}}))["status"], "cancelled");
  auto listed = *json_of("list_jobs", Json::object());
  ASSERT_EQ(listed["jobs"].size(), 1u);
  EXPECT_EQ(listed["jobs"][0]["messages"][0]["text"], "hello");
  // The store's own text arrives bare, with no status or label around it.
  EXPECT_EQ(error_of("get_job", {{"jobId", "nope"}}), "Job not found");
}

}  // namespace
}  // namespace missions_test
