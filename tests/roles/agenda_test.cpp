/*
 * Checks the agenda, reminder, trigger and run commands, from their JSON arguments to the request
 * a fake cell records and the answer or error that comes back. Fixture tests call the commands by
 * name or as functions, while the URL builder, the agent id check and the mapping of reminder
 * answers are also tested alone with tables of cases. cell_ is both recorder and script: a
 * scripted answer replaces the fake's own for requests under a path prefix. Arguments are mostly
 * judged before the sign-in, so a test that expects a request signs in first.
 */
#include "roles/agenda.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_cell_agenda.h"
#include "harness/signed_in.h"
#include "roles/commands.h"

namespace {

using namespace std::chrono_literals;
using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

class AgendaTest : public harness::SignedInTest {
 protected:
  AgendaTest() : SignedInTest("roles", roles::register_commands) {}

  // Grouped by prefix, not by time: agenda requests come first, then triggers, then runs. The
  // tests use it for counts and emptiness, not for order across the groups.
  std::vector<Recorded> sent() const {
    std::vector<Recorded> out;
    for (const char* prefix : {"/me/agenda", "/me/app-triggers", "/work/runs"}) {
      for (auto& r : cell_requests(prefix)) out.push_back(std::move(r));
    }
    return out;
  }
  // With no match this gives a default Recorded, since back() on an empty vector is undefined; the
  // field checks of the caller then fail instead.
  Recorded last(std::string_view prefix) const {
    auto all = cell_requests(prefix);
    return all.empty() ? Recorded{} : all.back();
  }
};

const char* const DAY = "2026-03-01";
const char* const UTC = "2026-03-01T09:30:00Z";

TEST_F(AgendaTest, TheQueryCarriesItsPairsInOrder) {
  sign_in();
  struct Case {
    Json args;
    const char* target;
  };
  // A null or empty agent and a null or false openRuns leave their pair out. Values are form
  // encoded: the offset +02:00 must become %2B02%3A00, because a bare plus in a query reads as a
  // space.
  const Case cases[] = {
      {{{"from", DAY}, {"to", UTC}}, "/me/agenda?from=2026-03-01&to=2026-03-01T09%3A30%3A00Z"},
      {{{"agent", nullptr}, {"from", DAY}, {"to", DAY}, {"openRuns", nullptr}},
       "/me/agenda?from=2026-03-01&to=2026-03-01"},
      {{{"agent", ""}, {"from", DAY}, {"to", DAY}, {"openRuns", false}},
       "/me/agenda?from=2026-03-01&to=2026-03-01"},
      {{{"agent", "a:1"}, {"from", DAY}, {"to", "2026-03-01T09:30:00.125+02:00"}, {"openRuns", true}},
       "/me/agenda?agent=a%3A1&from=2026-03-01&to=2026-03-01T09%3A30%3A00.125%2B02%3A00&runs=open"},
      // The command does not compare the two ends.
      {{{"from", "2027-01-01"}, {"to", DAY}, {"openRuns", true}},
       "/me/agenda?from=2027-01-01&to=2026-03-01&runs=open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = json_of("agenda_read", c.args);
    ASSERT_TRUE(answer);
    const Recorded r = last("/me/agenda");
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, "");
    // The newest token the fake cell has issued must be the one sent.
    EXPECT_EQ(r.header("authorization").value_or(""), "Bearer " + cell_.issued().back());
    EXPECT_TRUE((*answer)["items"].is_array());
  }
}

TEST(AgendaUrl, TheQueryFollowsAnyQueryOfTheBase) {
  // The trailing slash of the base must not lead to a double slash before "me".
  auto plain = roles::agenda_url("https://c.example/base/", std::nullopt, DAY, DAY, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->href(), "https://c.example/base/me/agenda?from=2026-03-01&to=2026-03-01");
  // The base's own k=1 stays in front. An agent with a space is refused by agenda_read, yet it is
  // encoded here as a+b, so the check on the agent is not made in agenda_url.
  auto with_query = roles::agenda_url("https://c.example/p?k=1", std::string("a b"), DAY, DAY, true);
  ASSERT_TRUE(with_query);
  EXPECT_EQ(with_query->href(),
            "https://c.example/p/me/agenda?k=1&agent=a+b&from=2026-03-01&to=2026-03-01&runs=open");
  // A mailto URL has an opaque path, to which no segments can be added.
  EXPECT_EQ(roles::agenda_url("mailto:a@b", std::nullopt, DAY, DAY, false).error().message,
            "Cell URL cannot hold path segments");
}

TEST_F(AgendaTest, LocalRefusalsSendNothingAndComeBeforeTheSignIn) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // The rows differ from a good request in one point where they can: an id that is a dot segment,
  // too long or holds a refused character, a time of 9 or 41 characters, or a lower-case t or z.
  // In the row with "tr_a/b" the state is wrong too, and the answer "Invalid trigger" shows that
  // the id is judged first.
  const std::vector<Case> cases = {
      {"agenda_read", {{"agent", "."}, {"from", DAY}, {"to", DAY}}, "Invalid Agenda request"},
      {"agenda_read", {{"agent", ".."}, {"from", DAY}, {"to", DAY}}, "Invalid Agenda request"},
      {"agenda_read",
       {{"agent", std::string(201, 'a')}, {"from", DAY}, {"to", DAY}},
       "Invalid Agenda request"},
      {"agenda_read", {{"agent", "a/b"}, {"from", DAY}, {"to", DAY}}, "Invalid Agenda request"},
      {"agenda_read", {{"agent", "a b"}, {"from", DAY}, {"to", DAY}}, "Invalid Agenda request"},
      {"agenda_read", {{"agent", "\xC3\xA9"}, {"from", DAY}, {"to", DAY}}, "Invalid Agenda request"},
      {"agenda_read", {{"from", "2026-03-0"}, {"to", DAY}}, "Invalid Agenda request"},
      {"agenda_read", {{"from", DAY}, {"to", std::string(41, '1')}}, "Invalid Agenda request"},
      {"agenda_read", {{"from", "2026-03-01T09:30:00z"}, {"to", DAY}}, "Invalid Agenda request"},
      {"agenda_read", {{"from", "2026-03-01t09:30:00Z"}, {"to", DAY}}, "Invalid Agenda request"},
      {"agenda_read", {{"from", "2026-03-01 09:30:00Z"}, {"to", DAY}}, "Invalid Agenda request"},
      {"agenda_read", {{"from", DAY}, {"to", "2026/03/01"}}, "Invalid Agenda request"},
      {"agenda_reminder_stop", {{"agent", "a1"}, {"reminderId", 0}}, "Invalid reminder"},
      {"agenda_reminder_stop", {{"agent", ""}, {"reminderId", 1}}, "Invalid reminder"},
      {"agenda_reminder_stop", {{"agent", " . "}, {"reminderId", 1}}, "Invalid reminder"},
      {"agenda_app_trigger", {{"triggerId", "tr"}}, "Invalid trigger"},
      {"agenda_app_trigger", {{"triggerId", "TR_1"}, {"state", "active"}}, "Invalid trigger"},
      {"agenda_app_trigger", {{"triggerId", "tr-1"}}, "Invalid trigger"},
      {"agenda_app_trigger", {{"triggerId", "tr_a/b"}, {"state", "Active"}}, "Invalid trigger"},
      {"agenda_run_cancel", {{"runId", "."}}, "Invalid run"},
      {"agenda_run_cancel", {{"runId", "a b"}}, "Invalid run"},
  };
  // Signed out, the refusal must win over "not signed in"; signed in, it must still keep the
  // request from going out. The signed-out round has to come first, as the sign-in lasts for the
  // rest of the test.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& c : cases) {
      EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump().substr(0, 80);
    }
  }
  EXPECT_TRUE(sent().empty());

  // The limits themselves pass.
  for (const Json& args :
       {Json{{"agent", "..."}, {"from", std::string(10, '0')}, {"to", std::string(40, '9')}},
        Json{{"agent", std::string(200, 'a')}, {"from", "+-.:TZ0123"}, {"to", DAY}}}) {
    // Times are judged by length, 10 to 40, and by their characters, not as dates: ten zeros and
    // forty nines both go out. An agent may have 200 characters, and three dots are not a dot
    // segment.
    EXPECT_TRUE(json_of("agenda_read", args)) << args.dump().substr(0, 80);
  }
  // Exactly these two were recorded, which also shows that sent() would have seen a request from
  // the refused cases.
  EXPECT_EQ(sent().size(), 2u);
}

TEST(AgentPathSegment, CountsCharactersAndRefusesControlsAndSlashes) {
  const std::string two_byte = "\xC3\xA9";
  std::string sixty_four_two_byte;
  for (int i = 0; i < 64; ++i) sixty_four_two_byte += two_byte;
  struct Case {
    std::string text;
    bool valid;
  };
  // The limit is 64 characters, not bytes: 64 two-byte letters make 128 bytes and pass, and one
  // more "a" makes 65 characters and fails. Length is counted before trimming, so a space, 63
  // letters and a space are 65 and fail, while emptiness and dot segments are judged after
  // trimming. One literal below is split because the "a" would otherwise be read as part of the
  // hex escape.
  const Case cases[] = {
      {"", false},
      {"  ", false},
      {" . ", false},
      {" .. ", false},
      {"\xE2\x80\x83", false},  // an em space alone
      {"...", true},
      {"a1", true},
      {" a1 ", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {sixty_four_two_byte, true},
      {sixty_four_two_byte + "a", false},
      {" " + std::string(63, 'a'), true},
      {" " + std::string(63, 'a') + " ", false},
      {"a/b", false},
      {"/a", false},
      {"a\\", false},
      {"\ta", false},
      {"a\n", false},
      {"a\x7F", false},
      {"a\xC2\x85", false},  // U+0085, white space but a control
      {"\xC2\x85"
       "a",
       false},
      {two_byte + "?", true},
      {"a b", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(roles::is_agent_path_segment(c.text), c.valid) << '"' << c.text << '"';
}

TEST(ReminderStopOutcome, ByStatusAndDetailCode) {
  // Builds the nested form {"detail":{"code":...}}; a code placed directly in detail does not
  // count, as a 404 row shows.
  auto coded = [](const char* code) { return Json{{"detail", {{"code", code}}}}.dump(); };
  struct Case {
    std::uint16_t status;
    std::string body;
    const char* expected;  // the answer's JSON, "error <code>", or "none"
  };
  // The 2xx rows are a success whatever the body says, even with an error code in it. Otherwise
  // status and code must match as a pair: reminder_stop_failed means something with 502, but
  // nothing with 409 or 503. Codes are compared with their letter case.
  const Case cases[] = {
      {200, "not json", R"({"ok":true})"},
      {204, "", R"({"ok":true})"},
      {299, coded("agent_busy"), R"({"ok":true})"},
      {404, coded("reminder_not_found"), R"({"already_gone":true,"ok":true})"},
      {404, R"({"detail":"reminder_not_found"})", "none"},
      {404, "", "none"},
      {404, coded("Reminder_not_found"), "none"},
      {404, R"({"detail":{"code":5}})", "none"},
      {409, coded("reminder_stop_unavailable"), "error agenda.reminder_stop_unavailable"},
      {409, coded("reminder_being_sent"), "error agenda.reminder_being_sent"},
      {409, coded("reminder_stop_failed"), "none"},
      {502, coded("reminder_stop_failed"), "error agenda.reminder_stop_failed"},
      {503, coded("agent_busy"), "error agenda.agent_busy"},
      {503, coded("reminder_stop_failed"), "none"},
      {500, coded("agent_busy"), "none"},
  };
  for (const auto& c : cases) {
    // The outcome has two layers. An empty optional means the answer has no meaning of its own for
    // a reminder stop; a filled one holds either a named error or the success to show.
    auto outcome = roles::reminder_stop_outcome(c.status, c.body);
    std::string got = !outcome    ? "none"
                      : !*outcome ? "error " + outcome->error().message
                                  : (*outcome)->to_json().dump();
    EXPECT_EQ(got, c.expected) << c.status << " " << c.body;
  }
}

TEST_F(AgendaTest, AReminderStopGoesToItsPathAndReadsItsOwnAnswer) {
  sign_in();
  ASSERT_EQ(*json_of("agenda_reminder_stop", {{"agent", "a1"}, {"reminderId", 42}}), (Json{{"ok", true}}));
  Recorded r = last("/me/agenda");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/me/agenda/reminders/a1/42/stop");
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(r.header("content-type").value_or(""), "application/json");
  // The fake has stopped it already.
  EXPECT_EQ(*json_of("agenda_reminder_stop", {{"agent", "a1"}, {"reminderId", 42}}),
            (Json{{"already_gone", true}, {"ok", true}}));

  // The id is the largest unsigned 64-bit value, so a detour through a signed or floating type
  // would change the path. Spaces around the agent are ignored only by the check; the path keeps
  // them as %20.
  ASSERT_TRUE(json_of("agenda_reminder_stop", {{"agent", " a1 "}, {"reminderId", 18446744073709551615u}}));
  EXPECT_EQ(last("/me/agenda").target, "/me/agenda/reminders/%20a1%20/18446744073709551615/stop");
  // Each UTF-8 byte is escaped on its own, and the question mark must be escaped or it would start
  // a query.
  ASSERT_TRUE(json_of("agenda_reminder_stop", {{"agent", "\xC3\xA9?"}, {"reminderId", 7}}));
  EXPECT_EQ(last("/me/agenda").target, "/me/agenda/reminders/%C3%A9%3F/7/stop");

  struct Case {
    Answer answer;
    std::string error;
  };
  const Json other = {{"detail", {{"code", "nope"}}}};
  // Known pairs of status and code become a short error name. The others fall back to the HTTP
  // line with the label "stop reminder", followed by the body when it is JSON with a detail; the
  // plain "no" of the 401 is left out.
  const Case cases[] = {
      {fakes::reminder_refusal(503, "agent_busy"), "agenda.agent_busy"},
      {fakes::reminder_refusal(409, "reminder_being_sent"), "agenda.reminder_being_sent"},
      {fakes::reminder_refusal(503, "reminder_stop_failed"),
       "HTTP 503 Service Unavailable (stop reminder): " +
           Json{{"detail", {{"code", "reminder_stop_failed"}, {"message", "refused by the fake cell"}}}}
               .dump()},
      {Answer::json(404, other), "HTTP 404 Not Found (stop reminder): " + other.dump()},
      {Answer::reply(401, "no"), "HTTP 401 Unauthorized (stop reminder)"},
  };
  for (const auto& c : cases) {
    cell_.script("POST", "/me/agenda/reminders", c.answer);
    EXPECT_EQ(error_of("agenda_reminder_stop", {{"agent", "b"}, {"reminderId", 1}}), c.error);
  }
  EXPECT_TRUE(fake_app().events().empty()) << "a 401 here ends no session";
}

TEST_F(AgendaTest, TriggersAreSetOrRemoved) {
  sign_in();
  // The bare prefix "tr_" is the shortest id accepted; "tr" is refused in the table of local
  // refusals.
  ASSERT_EQ(*json_of("agenda_app_trigger", {{"triggerId", "tr_"}, {"state", "active"}}),
            (Json{{"id", "tr_"}, {"state", "active"}}));
  Recorded r = last("/me/app-triggers");
  EXPECT_EQ(r.method, "PATCH");
  EXPECT_EQ(r.target, "/me/app-triggers/tr_");
  EXPECT_EQ(r.body, R"({"state":"active"})");
  EXPECT_EQ(r.header("content-type").value_or(""), "application/json");

  ASSERT_TRUE(json_of("agenda_app_trigger", {{"triggerId", "tr_x:1"}, {"state", "paused"}}));
  EXPECT_EQ(last("/me/app-triggers").body, R"({"state":"paused"})");

  // A missing state and a null state both mean removal, which turns the PATCH into a DELETE with
  // neither body nor content type.
  for (const Json& args :
       {Json{{"triggerId", "tr_x:1"}}, Json{{"triggerId", "tr_x:1"}, {"state", nullptr}}}) {
    EXPECT_EQ(*json_of("agenda_app_trigger", args), Json::object()) << args.dump();
    r = last("/me/app-triggers");
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_EQ(r.target, "/me/app-triggers/tr_x:1");
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.header("content-type"));
  }
  const auto before = sent().size();
  // The state must match exactly: no trimming and no other letter case. An empty string is refused
  // and not taken for a missing state, which would delete the trigger.
  for (const char* state : {"Active", "", " paused", "deleted"}) {
    EXPECT_EQ(error_of("agenda_app_trigger", {{"triggerId", "tr_1"}, {"state", state}}), "Invalid state")
        << state;
  }
  EXPECT_EQ(sent().size(), before);

  // The body is valid JSON but an array without a detail, so the message stops at the label.
  cell_.script("PATCH", "/me/app-triggers", Answer::reply(500, "[1]"));
  EXPECT_EQ(error_of("agenda_app_trigger", {{"triggerId", "tr_1"}, {"state", "active"}}),
            "HTTP 500 Internal Server Error (trigger)");
}

TEST_F(AgendaTest, TheStateIsJudgedOnlyOnceSignedIn) {
  // The id is good and the state is bad, so the answer shows which check comes first: signed out,
  // the sign-in is missed before the state is looked at.
  EXPECT_EQ(error_of("agenda_app_trigger", {{"triggerId", "tr_1"}, {"state", "Active"}}), "not signed in");
  EXPECT_EQ(error_of("agenda_app_trigger", {{"triggerId", "tr_1"}, {"state", ""}}), "not signed in");
  // These arguments pass their checks, which leaves the missing sign-in as the reason for the
  // refusal.
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"agenda_read", {{"from", DAY}, {"to", DAY}}},
           {"agenda_reminder_stop", {{"agent", "a"}, {"reminderId", 1}}},
           {"agenda_run_cancel", {{"runId", "r"}}}}) {
    EXPECT_EQ(error_of(command, args), "not signed in") << command;
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(AgendaTest, ARunIsCancelledByItsIdAsGiven) {
  sign_in();
  // Colon, dot, underscore and hyphen stand unescaped in the path, whereas the agenda query writes
  // a colon as %3A.
  ASSERT_EQ(*json_of("agenda_run_cancel", {{"runId", "a:b.c_d-e"}}),
            (Json{{"id", "a:b.c_d-e"}, {"status", "cancel_requested"}}));
  Recorded r = last("/work/runs");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/work/runs/a:b.c_d-e/cancel");
  EXPECT_EQ(r.body, "{}");
  cell_.script("POST", "/work/runs", Answer::reply(204));
  EXPECT_EQ(*json_of("agenda_run_cancel", {{"runId", "r"}}), Json::object());
  // A success status does not excuse a body that is not JSON. Only the start of the message is
  // compared, as the rest is the parser's own text.
  cell_.script("POST", "/work/runs", Answer::reply(200, "done"));
  EXPECT_TRUE(error_of("agenda_run_cancel", {{"runId", "r"}}).starts_with("stop run: invalid JSON: "));
}

TEST_F(AgendaTest, TheAgendaReadsItsFailuresUnderItsLabel) {
  sign_in();
  cell_.script("GET", "/me/agenda", Answer::reply(500, "oops"));
  EXPECT_EQ(error_of("agenda_read", {{"from", DAY}, {"to", DAY}}), "HTTP 500 Internal Server Error (agenda)");
  // A success without a body becomes an empty object, not an error.
  cell_.script("GET", "/me/agenda", Answer::reply(204));
  EXPECT_EQ(*json_of("agenda_read", {{"from", DAY}, {"to", DAY}}), Json::object());
}

TEST_F(AgendaTest, ChangesGiveUpAfterTheirBound) {
  sign_in();
  // Passed in place of the usual bounds, so that four calls in a row time out quickly.
  const roles::CellTimeouts short_bounds{300ms, 300ms};
  // The empty method matches both the GET of the read and the POST of the reminder stop. Both
  // paths begin with /me/agenda, so this prefix has to hang twice.
  cell_.script("", "/me/agenda", Answer::hang(), 2);
  cell_.script("", "/me/app-triggers", Answer::hang());
  cell_.script("", "/work/runs", Answer::hang());
  // The calls run one after another while the array is filled, each waiting out its own bound
  // before the next starts.
  const std::pair<base::Result<base::Json>, const char*> outcomes[] = {
      {roles::agenda_read(fake_app(), std::nullopt, DAY, DAY, std::nullopt, short_bounds), "agenda: "},
      {roles::agenda_reminder_stop(fake_app(), "a", 1, short_bounds), "stop reminder: "},
      {roles::agenda_app_trigger(fake_app(), "tr_1", std::nullopt, short_bounds), "trigger: "},
      {roles::agenda_run_cancel(fake_app(), "r", short_bounds), "stop run: "},
  };
  for (const auto& [result, prefix] : outcomes) {
    ASSERT_FALSE(result) << prefix;
    EXPECT_TRUE(result.error().message.starts_with(prefix)) << result.error().message;
  }
  // Done after all four calls have returned, since an earlier release could let one of them finish
  // without reaching its bound.
  cell_.server().release_hangs();
}

}  // namespace

namespace {

TEST(FakeAgenda, TheDemoAgentsDefaultsFallInTheWindowAsked) {
  // Noon UTC on 18 March 2026, passed in so that the expected ids do not depend on the day of the
  // run.
  const auto now =
      std::chrono::system_clock::time_point(std::chrono::sys_days{std::chrono::year{2026} / 3 / 18}) + 12h;
  auto ids = [&](const std::string& from, const std::string& to) {
    std::vector<std::string> out;
    for (const auto& item : fakes::default_agenda_items(from, to, now)) out.push_back(item["id"]);
    return out;
  };
  EXPECT_EQ(ids("2026-03-17T00:00:00Z", "2026-03-25T00:00:00Z"),
            (std::vector<std::string>{"p:demo:c:reminder:1", "app_trigger:tr_weekly_sales", "run:r1", "d1"}));
  // Only what has happened by noon, and nothing for a window without times.
  EXPECT_EQ(ids("2026-03-18T00:00:00Z", "2026-03-18T12:00:00Z"), (std::vector<std::string>{"run:r1", "d1"}));
  EXPECT_EQ(ids("2026-03-01", "2026-03-30"), std::vector<std::string>{});
  for (const auto& item : fakes::default_agenda_items("2026-03-17T00:00:00Z", "2026-03-25T00:00:00Z", now)) {
    EXPECT_EQ(item["agent"], "demo");
    EXPECT_TRUE(item["at"].is_string());
  }
}

}  // namespace
