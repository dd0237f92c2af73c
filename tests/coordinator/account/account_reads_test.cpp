/*
 * Tests the account reads on two levels. The reader tests hand JSON straight to the parsing
 * functions; the fixture tests sign in, script the fake coordinator's answer to a route where its
 * default will not do, run the command by name and compare its JSON or error text. Many of them
 * then look at the stored session and the emitted events, because a failed read must leave the
 * session alone except for a step-up demand on the language read, which ends it.
 */
#include "coordinator/account_reads.h"

#include <gtest/gtest.h>

#include "coordinator/account/fixture.h"
#include "coordinator/readers.h"

namespace coordinator_account_test {
namespace {

using Ordered = nlohmann::ordered_json;

// ordered_json keeps members in the order they were written, while plain json would sort them by
// name. The texts compared below therefore fix the order of the members as well as their values.
std::string row_text(const coordinator::HostRow& row) { return Ordered(row).dump(); }
std::string row_text(const coordinator::HostUpdateRow& row) { return Ordered(row).dump(); }

TEST(AccountReaders, HostRowsKeepEveryElementAndFallBackPerMember) {
  struct Case {
    const char* element;
    const char* row;
  };
  // Each member falls back alone: one of the wrong type or absent becomes null, false, an empty
  // list or, for the id, an empty string, and the others keep their values. An empty label turns
  // into null, but an empty id stays. From ["x",3,""] only the number is dropped. Members the row
  // does not know, such as "extra", are left out.
  const Case cases[] = {
      {R"({"host_id":"h1","label":"Studio","platform":"macos","online":true,"computer_agents":["a","b"],
           "view_only_reason":"policy","extra":1})",
       R"({"hostId":"h1","label":"Studio","platform":"macos","online":true,"computerAgents":["a","b"],"viewOnlyReason":"policy"})"},
      {R"({"host_id":"","label":"","online":"yes","computer_agents":["x",3,""],"platform":7})",
       R"({"hostId":"","label":null,"platform":null,"online":false,"computerAgents":["x",""],"viewOnlyReason":null})"},
      {R"({"host_id":5,"computer_agents":"a"})",
       R"({"hostId":"","label":null,"platform":null,"online":false,"computerAgents":[],"viewOnlyReason":null})"},
      {"3",
       R"({"hostId":"","label":null,"platform":null,"online":false,"computerAgents":[],"viewOnlyReason":null})"},
      {"null",
       R"({"hostId":"","label":null,"platform":null,"online":false,"computerAgents":[],"viewOnlyReason":null})"},
  };
  for (const auto& c : cases) {
    // An element that is no object at all, such as 3 or null, still gives a row of fallbacks, so a
    // list keeps its length.
    EXPECT_EQ(row_text(coordinator::read_host_row(Json::parse(c.element))), c.row) << c.element;
  }
}

TEST(AccountReaders, SoftwareResourcesSelectOnlyTheUsersOwnHostApp) {
  // An entry needs a non-empty id, the component "host_app" in exactly that case, and "mine" as
  // the boolean true. So "a" fails on its capitals, "b" because its "true" is a string and "c"
  // because it is false; two more have no usable id and the 7 is no object. That leaves "d" and
  // "e".
  const Json answer = Json::parse(R"({"resources":[
      {"id":"a","component":"Host_App","mine":true},
      {"id":"b","component":"host_app","mine":"true"},
      {"id":"","component":"host_app","mine":true},
      {"id":"c","component":"host_app","mine":false},
      {"component":"host_app","mine":true},
      7,
      {"id":"d","component":"host_app","mine":true},
      {"id":"e","component":"host_app","mine":true,"resource_name":"Studio","running":"1.0","latest":"",
       "offline":false,"verified":true,"minimum_macos":"13.0","auto_update":false,"admin_needed":true}]})");
  auto rows = coordinator::parse_software_resources(answer);
  ASSERT_EQ(rows.size(), 2u);
  // Nothing said: offline, unverified, and no answer on updates or rights.
  EXPECT_EQ(
      row_text(rows[0]),
      R"({"id":"d","name":"","running":null,"latest":null,"offline":true,"verified":false,"minimumMacos":null,"autoUpdate":null,"adminNeeded":null})");
  EXPECT_EQ(
      row_text(rows[1]),
      R"({"id":"e","name":"Studio","running":"1.0","latest":null,"offline":false,"verified":true,"minimumMacos":"13.0","autoUpdate":false,"adminNeeded":true})");

  // Without an array under "resources" the result is an empty list, not an error.
  for (const char* other : {R"({})", R"({"resources":{}})", R"({"resources":null})", "[]", "null"}) {
    EXPECT_TRUE(coordinator::parse_software_resources(Json::parse(other)).empty()) << other;
  }
}

TEST(AccountReaders, RoleIsOneOfThreeWordsByteForByte) {
  // Unlike the language below, a role is not trimmed: " admin" and "owner " give nothing, and
  // neither does another case or an unknown word.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"role":"member"})", "member"},
      {R"({"role":"owner"})", "owner"},
      {R"({"role":"admin"})", "admin"},
      {R"({"role":"Admin"})", {}},
      {R"({"role":" admin"})", {}},
      {R"({"role":"owner "})", {}},
      {R"({"role":"guest"})", {}},
      {R"({"role":1})", {}},
      {R"({})", {}},
      {R"(["admin"])", {}},
  };
  for (const auto& [answer, role] : cases) {
    EXPECT_EQ(coordinator::workspace_role_field(Json::parse(answer)), role) << answer;
  }
}

TEST(AccountReaders, UiLanguageIsTrimmedAndAtMost35Bytes) {
  const std::string tag35(35, 'a');
  // Trimming comes before the length check: 35 letters with two spaces on each side are 39 bytes
  // and still pass, while 36 letters are dropped whole, not cut. Trimming covers Unicode spaces
  // too: C2 A0 is a no-break space and E2 80 83 an em space. That literal is split in two because
  // the "f" after \xA0 would otherwise be read as another hex digit.
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {{{"language", "  en-GB\t"}}, "en-GB"},
      {{{"language",
         "\xC2\xA0"
         "fr\xE2\x80\x83"}},
       "fr"},
      {{{"language", tag35}}, tag35},
      {{{"language", "  " + tag35 + "  "}}, tag35},
      {{{"language", tag35 + "a"}}, {}},
      {{{"language", ""}}, {}},
      {{{"language", "   "}}, {}},
      {{{"language", 5}}, {}},
      {{{"locale", "en"}}, {}},
  };
  for (const auto& [answer, language] : cases) {
    EXPECT_EQ(coordinator::ui_language_field(answer), language) << answer.dump();
  }
}

class AccountReadsTest : public AccountTest {
 protected:
  // Sums the requests for the four reads, so a total of zero means that none of them was sent.
  std::size_t coordinator_reads() const {
    return coordinator_.count("GET", "/me/language") + coordinator_.count("GET", "/me/hosts") +
           coordinator_.count("GET", "/fleet/software/updates") + coordinator_.count("GET", "/me");
  }
};

TEST_F(AccountReadsTest, SignedOutEveryReadAnswersNotSignedInWithoutARequest) {
  for (const char* command :
       {"coordinator_ui_language", "list_my_hosts", "host_software_updates", "workspace_role"}) {
    EXPECT_EQ(error_of(command), "not signed in") << command;
  }
  // The error text alone would not show this: the check for a session has to come before the
  // request, not follow from a refusal by the coordinator.
  EXPECT_EQ(coordinator_reads(), 0u);
}

TEST_F(AccountReadsTest, UnscriptedReadsReachTheCoordinatorWithItsToken) {
  sign_in();
  EXPECT_EQ(json_text_of("coordinator_ui_language"), R"({"available":true,"language":"en"})");
  EXPECT_EQ(
      json_text_of("list_my_hosts"),
      R"([{"hostId":"host-studio","label":"Studio","platform":"macos","online":true,"computerAgents":["agent-demo"],"viewOnlyReason":null}])");
  EXPECT_EQ(
      json_text_of("host_software_updates"),
      R"([{"id":"host-app-studio","name":"Studio","running":"1.4.0","latest":"1.5.0","offline":false,"verified":true,"minimumMacos":"13.0","autoUpdate":false,"adminNeeded":false}])");
  EXPECT_EQ(json_text_of("workspace_role"), R"("owner")");

  ASSERT_EQ(coordinator_.requests("GET", "/me/hosts").size(), 1u);
  // Requests are looked up by path without the query, so the query is checked on the recorded
  // target.
  EXPECT_EQ(coordinator_.requests("GET", "/me/hosts")[0].target, "/me/hosts?remote_access=true");
  // Goes through everything the coordinator recorded, not just the four reads, so a request
  // without the token fails here whichever call sent it.
  for (const auto& r : coordinator_.requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer " + token_) << r.target;
  }
  // Reads go to the coordinator only, never to the cell or through the relay.
  EXPECT_EQ(cell_.count("GET", "/me/language") + cell_.count("GET", "/me/hosts"), 0u);
}

TEST_F(AccountReadsTest, UiLanguageFailuresByStatusAndDetailCode) {
  sign_in();
  struct Case {
    Answer answer;
    const char* outcome;  // the answer's JSON text, or the error text
  };
  // Only a 404 whose detail holds the code language_unavailable counts as an answer, the one with
  // "available" false. The same code with a 500 is an error, and the same word as a plain body is
  // no code at all. Otherwise a code in the detail becomes the error text, and without one the
  // text is the path and the status. On a 200 the body's own "available" is ignored and a null
  // language is passed on.
  const Case cases[] = {
      {Answer::json(404, {{"detail", {{"code", "language_unavailable"}}}}),
       R"({"available":false,"language":null})"},
      {Answer::reply(404, "language_unavailable"), "/me/language returned 404 Not Found"},
      {Answer::json(404, {{"detail", {{"code", "no_such_account"}}}}), "no_such_account"},
      {Answer::json(404, {{"detail", "Not Found"}}), "/me/language returned 404 Not Found"},
      {Answer::json(500, {{"detail", {{"code", "language_unavailable"}}}}), "language_unavailable"},
      {Answer::json(401, {{"detail", "Not authenticated"}}), "/me/language returned 401 Unauthorized"},
      {Answer::json(403, {{"detail", {{"code", "forbidden"}}}}), "forbidden"},
      {Answer::reply(599, "{}"), "/me/language returned 599 <unknown status code>"},
      {Answer::json(200, {{"language", " de "}, {"available", false}}),
       R"({"available":true,"language":"de"})"},
      {Answer::json(200, {{"language", nullptr}}), R"({"available":true,"language":null})"},
  };
  for (const auto& c : cases) {
    coordinator_.script("GET", "/me/language", c.answer);
    auto answer = call("coordinator_ui_language");
    // An error travels as a JSON string and is parsed to take off its quotes; a result is compared
    // as the raw JSON text. One column can then hold either kind.
    std::string text = answer.kind == shell::IpcAnswer::Kind::error
                           ? Json::parse(answer.body).get<std::string>()
                           : answer.body;
    EXPECT_EQ(text, c.outcome) << c.answer.status << " " << c.answer.body;
  }
  // None of these answers costs the user the session, not even the 401.
  EXPECT_EQ(stored_session(), token_);
}

TEST_F(AccountReadsTest, UiLanguageBodyThatIsNoJsonGivesTheReadersMessage) {
  sign_in();
  coordinator_.script("GET", "/me/language", Answer::reply(200, "<html>"));
  std::string error = error_of("coordinator_ui_language");
  // The wording belongs to the JSON library and is not pinned. It is enough that there is a
  // message and that it is not the one with the path and status, since the status was 200.
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(error.starts_with("/me/language")) << error;
  EXPECT_FALSE(error.starts_with("(not an error)")) << error;
}

TEST_F(AccountReadsTest, UiLanguageStepUpForgetsTheSessionAndEndsIt) {
  sign_in();
  // The one code that ends the session: the stored token is removed and exactly one event tells
  // the app why. The same code on /me/hosts or /me, tested further down, is an ordinary failure.
  coordinator_.script("GET", "/me/language", Answer::json(403, {{"detail", {{"code", "step_up_required"}}}}));
  EXPECT_EQ(error_of("coordinator_ui_language"), coordinator::STEP_UP_TEXT);
  EXPECT_EQ(stored_session(), std::nullopt);
  auto ended = fake_app().events_named("coord://session-ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].payload["reason"], "step_up");
}

TEST_F(AccountReadsTest, UiLanguageGivesUpAfterItsTimeOut) {
  sign_in();
  coordinator_.script("GET", "/me/language", Answer::hang());
  // Calls the function itself and not the command by name, because only here can a short time
  // limit be passed in; the test then waits 200 ms.
  auto result = coordinator::coordinator_ui_language(handle(), std::chrono::milliseconds(200));
  // Released before the assertions, since a failed ASSERT returns at once and would leave the
  // request hanging.
  coordinator_.server().release_hangs();
  ASSERT_FALSE(result);
  // The rest of the message comes from the transport, so only the prefix is compared.
  EXPECT_TRUE(result.error().message.starts_with("reach coordinator: ")) << result.error().message;
}

TEST_F(AccountReadsTest, HostsAndUpdatesFailuresKeepTheSession) {
  sign_in();
  struct Case {
    const char* command;
    const char* path;
    Answer answer;
    const char* outcome;
  };
  // The table below keeps a pointer into this string, so it has to be declared first and outlive
  // the table.
  const std::string expired(coordinator::SESSION_EXPIRED_TEXT);
  // Both commands follow the same rules. A 401 gives the fixed text for an expired session; any
  // other failing status gives the request's path, query included, and the status, whatever code
  // the detail holds. A 200 that does not parse is a decoding error, but one that parses without
  // the expected array is an empty list.
  const Case cases[] = {
      {"list_my_hosts", "/me/hosts", Answer::json(401, {{"detail", "Not authenticated"}}), expired.c_str()},
      {"list_my_hosts", "/me/hosts", Answer::json(500, {{"detail", "boom"}}),
       "/me/hosts?remote_access=true returned 500 Internal Server Error"},
      {"list_my_hosts", "/me/hosts", Answer::json(403, {{"detail", {{"code", "step_up_required"}}}}),
       "/me/hosts?remote_access=true returned 403 Forbidden"},
      {"list_my_hosts", "/me/hosts", Answer::reply(200, "not json"), "error decoding response body"},
      {"list_my_hosts", "/me/hosts", Answer::json(200, {{"hosts", Json::object()}}), "[]"},
      {"list_my_hosts", "/me/hosts", Answer::json(200, {{"hosts", nullptr}}), "[]"},
      {"list_my_hosts", "/me/hosts", Answer::json(200, Json::object()), "[]"},
      {"host_software_updates", "/fleet/software/updates", Answer::json(401, Json::object()),
       expired.c_str()},
      {"host_software_updates", "/fleet/software/updates", Answer::reply(502, "bad gateway"),
       "/fleet/software/updates returned 502 Bad Gateway"},
      {"host_software_updates", "/fleet/software/updates", Answer::reply(200, "{\"resources\": ["),
       "error decoding response body"},
      {"host_software_updates", "/fleet/software/updates", Answer::json(200, {{"resources", "none"}}), "[]"},
  };
  for (const auto& c : cases) {
    coordinator_.script("GET", c.path, c.answer);
    auto answer = call(c.command);
    std::string text = answer.kind == shell::IpcAnswer::Kind::error
                           ? Json::parse(answer.body).get<std::string>()
                           : answer.body;
    EXPECT_EQ(text, c.outcome) << c.command << " " << c.answer.status << " " << c.answer.body;
  }
  // Holds after every row, the 401s and the step-up answer included: the token is still stored and
  // no end of session was announced.
  EXPECT_EQ(stored_session(), token_);
  EXPECT_TRUE(fake_app().events_named("coord://session-ended").empty());
}

TEST_F(AccountReadsTest, TransportFailuresNameTheirRead) {
  sign_in();
  const std::pair<const char*, const char*> cases[] = {{"list_my_hosts", "/me/hosts"},
                                                       {"host_software_updates", "/fleet/software/updates"},
                                                       {"coordinator_ui_language", "/me/language"}};
  // Matched to the table above by index, so both lists must be changed together.
  const char* prefixes[] = {"list hosts: ", "software updates: ", "reach coordinator: "};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Twice: the client repeats a reset on a kept-alive connection once.
    coordinator_.script("GET", cases[i].second, Answer::reset(), 2);
    std::string error = error_of(cases[i].first);
    // Takes away a reset that was not used up, so nothing scripted for this read is left when the
    // next one runs.
    coordinator_.clear_scripts();
    EXPECT_TRUE(error.starts_with(prefixes[i])) << error;
  }
}

TEST_F(AccountReadsTest, WorkspaceRoleFromTheCoordinatorsRecordOfTheUser) {
  sign_in();
  // "Admin" is a valid answer with an unknown role, so the command succeeds with null; only the
  // exact "admin" one step later is passed on.
  coordinator_.set_me_answer(Json{{"user_id", 7}, {"role", "Admin"}});
  EXPECT_EQ(json_text_of("workspace_role"), "null");
  coordinator_.set_me_answer(Json{{"user_id", 7}, {"role", "admin"}});
  EXPECT_EQ(json_text_of("workspace_role"), R"("admin")");

  // The role read treats step_up_required like any other 403 and names the path and status. A 401
  // has a text of its own, and a body that is not JSON is a decoding error even though it contains
  // "role=admin".
  coordinator_.script("GET", "/me", Answer::json(403, {{"detail", {{"code", "step_up_required"}}}}));
  EXPECT_EQ(error_of("workspace_role"), "/me returned 403 Forbidden");
  coordinator_.script("GET", "/me", Answer::json(401, {{"detail", "Not authenticated"}}));
  EXPECT_EQ(error_of("workspace_role"), "session not accepted by the coordinator");
  coordinator_.script("GET", "/me", Answer::reply(200, "role=admin"));
  EXPECT_EQ(error_of("workspace_role"), "error decoding response body");
  // After a 403, a 401 and an unreadable body in a row, the session is still there.
  EXPECT_EQ(stored_session(), token_);
}

TEST_F(AccountReadsTest, CommandsKeepTheirTableEntries) {
  for (const char* name :
       {"coordinator_ui_language", "host_software_updates", "list_my_hosts", "wake_cell", "workspace_role"}) {
    const ipc::CommandInfo* info = commands_registry().find(name);
    // An ASSERT, because the lines below dereference the pointer; a command missing from the table
    // then fails by name and does not crash.
    ASSERT_NE(info, nullptr) << name;
    // All five are tasks that take no arguments and no context and answer with JSON. wake_cell is
    // held to the same entry although no test above calls it.
    EXPECT_EQ(info->kind, ipc::Kind::task) << name;
    EXPECT_TRUE(info->arguments.empty()) << name;
    EXPECT_TRUE(info->context.empty()) << name;
    EXPECT_EQ(info->answer, "json") << name;
  }
}

}  // namespace
}  // namespace coordinator_account_test
