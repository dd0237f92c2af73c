/*
 * Sends the meeting commands, those on a room's sessions and those under /me/meetings, to a fake
 * cell and checks request and answer. MeetingsTest adds to RoomsTest a record filtered to the two
 * path prefixes and taken from the coordinator once the relay is in use. A table of expected
 * requests is walked signed in and signed out. The remaining tests cover argument rules, body
 * text, the relay path and the fake's own planning and session store. sign_in comes before
 * whatever should reach the wire, and use_relay after it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "coordinator/readers.h"
#include "rooms/fixture.h"

namespace rooms_test {
namespace {

// "{room}" in `args` and `target` stands for a seeded room's id.
struct MeetingCase {
  const char* command;
  Json args;
  const char* method;
  std::string target;
  std::string body;
  Json content_type;  // null: no such header
  Json content_length;
  // Serves both errors: in brackets after an HTTP status, and at the front of a transport failure.
  const char* label;
  const char* prefix;  // the path prefix to script failures on
};

std::vector<MeetingCase> meeting_cases() {
  const Json session = {{"roomId", "{room}"}, {"sessionId", "s1"}};
  // mode and consent are copies with one more argument; session itself stays as it is for the end
  // and admit cases.
  Json mode = session;
  mode["mode"] = "notes";
  Json consent = session;
  consent["eventUid"] = "ev-1";
  // The caller supplies just the eventUid of this; event_kind and evidence are filled in by the
  // command.
  const std::string consent_body =
      R"({"event_kind":"organizer_approved","event_uid":"ev-1","evidence":{"confirmed_in_vantor":true}})";
  // end and admit post no body, so they state length 0 and no content type. {"mode":"notes"} is 16
  // bytes and {"agent":"scout"} is 17; the consent length is taken from the string that is
  // compared.
  return {
      {"list_room_sessions",
       {{"roomId", "{room}"}},
       "GET",
       "/rooms/{room}/sessions",
       "",
       NO_HEADER,
       NO_HEADER,
       "list room sessions",
       "/rooms"},
      {"get_room_session_capabilities",
       {{"roomId", "{room}"}},
       "GET",
       "/rooms/{room}/session-capabilities",
       "",
       NO_HEADER,
       NO_HEADER,
       "get room session capabilities",
       "/rooms"},
      {"end_room_session", session, "POST", "/rooms/{room}/sessions/s1/end", "", NO_HEADER, "0",
       "end room session", "/rooms"},
      {"admit_room_session", session, "POST", "/rooms/{room}/sessions/s1/admitted", "", NO_HEADER, "0",
       "admit room session", "/rooms"},
      {"set_room_session_mode", mode, "PUT", "/rooms/{room}/sessions/s1/mode", R"({"mode":"notes"})",
       "application/json", "16", "set room session mode", "/rooms"},
      {"approve_room_session_capture", consent, "POST", "/rooms/{room}/sessions/s1/consent-events",
       consent_body, "application/json", std::to_string(consent_body.size()), "approve room session capture",
       "/rooms"},
      {"preview_meeting_plan",
       {{"body", {{"agent", "scout"}}}},
       "POST",
       "/me/meetings/preview",
       R"({"agent":"scout"})",
       "application/json",
       "17",
       "preview meeting",
       "/me/meetings"},
      {"send_agent_to_meeting",
       {{"body", {{"agent", "scout"}}}},
       "POST",
       "/me/meetings",
       R"({"agent":"scout"})",
       "application/json",
       "17",
       "send agent to meeting",
       "/me/meetings"},
  };
}

// Works on a copy, so the table's args stay untouched. Cases without a roomId come back unchanged
// rather than gaining one.
Json on_room(Json args, const std::string& id) {
  if (args.contains("roomId")) args["roomId"] = id;
  return args;
}

class MeetingsTest : public RoomsTest {
 protected:
  // The core hands the page's plan on unread; these tests send other bodies to show it, which the
  // cell itself would refuse.
  MeetingsTest() {
    cell_.expect("POST", "/me/meetings", {});
    cell_.expect("POST", "/me/meetings/preview", {});
  }

  // The requests to the room and meeting API, session set-up left out.
  std::vector<Recorded> meeting_requests() const {
    // Through the relay the same paths sit under /v1/cells/proxy and are recorded by the
    // coordinator, not the cell.
    const std::string base = relay_ ? "/v1/cells/proxy" : "";
    std::vector<Recorded> out;
    for (const auto& r : relay_ ? coordinator_.requests() : cell_.requests()) {
      for (std::string p : {"/rooms", "/me/meetings"}) {
        p = base + p;
        // Takes an exact match or a following slash: /rooms/x counts, /rooms-x would not. The
        // break stops at the first prefix that fits, so a request is listed once.
        if (r.path == p || r.path.starts_with(p + "/")) {
          out.push_back(r);
          break;
        }
      }
    }
    return out;
  }
  // The marker gives a failed comparison something readable, where back() on an empty list would
  // be undefined.
  std::string last_target() const {
    auto sent = meeting_requests();
    return sent.empty() ? "(none)" : sent.back().target;
  }
};

TEST_F(MeetingsTest, EveryMeetingCommandSendsItsRequestAndNamesItselfInItsErrors) {
  sign_in();
  for (const auto& c : meeting_cases()) {
    SCOPED_TRACE(c.command);
    const std::string id = cell_.add_room("Standup")["id"];
    const Json args = on_room(c.args, id);
    const auto before = meeting_requests().size();

    auto answer = call(c.command, args);
    EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << ipc_test::describe(answer);
    auto sent = meeting_requests();
    ASSERT_EQ(sent.size(), before + 1);
    const Recorded& r = sent.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, with_room(c.target, id));
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(header_or_null(r, "content-type"), c.content_type);
    EXPECT_EQ(header_or_null(r, "content-length"), c.content_length);
    EXPECT_EQ(r.header("authorization").value_or(""), "Bearer " + cell_.issued().back());

    const std::string gone = R"({"error":"gone"})";
    // The blank and the newline around the body are trimmed away; the JSON inside is quoted as it
    // came.
    cell_.script("", c.prefix, Answer::reply(404, " " + gone + "\n"));
    EXPECT_EQ(error_of(c.command, args), fmt::format("HTTP 404 Not Found ({}): {}", c.label, gone));

    // A second reset waits for a possible retry, and clear_scripts removes it if none was made.
    cell_.script("", c.prefix, Answer::reset(), 2);
    const std::string transport = error_of(c.command, args);
    cell_.clear_scripts();
    EXPECT_TRUE(transport.starts_with(std::string(c.label) + ": ")) << transport;
    EXPECT_GT(transport.size(), std::string(c.label).size() + 2) << transport;

    cell_.script("", c.prefix, Answer::json(401, {{"detail", "expired"}}));
    EXPECT_EQ(error_of(c.command, args), coordinator::SESSION_EXPIRED_TEXT);
    // The 401 costs the session, so a new one is needed before the next case.
    sign_in();
  }
}

TEST_F(MeetingsTest, WithoutASessionEveryMeetingCommandAnswersNotSignedInAndSendsNothing) {
  for (const auto& c : meeting_cases()) {
    EXPECT_EQ(error_of(c.command, on_room(c.args, "r1")), "not signed in") << c.command;
  }
  // The mode is tested only after the session: a bad one still hears of the missing session.
  EXPECT_EQ(error_of("set_room_session_mode", {{"roomId", "r"}, {"sessionId", "s"}, {"mode", "Notes"}}),
            "not signed in");
  EXPECT_TRUE(cell_.requests().empty());
  EXPECT_TRUE(coordinator_.requests().empty());
}

TEST_F(MeetingsTest, OnlyTheTwoMeetingModesAreSent) {
  sign_in();
  const std::string id = cell_.add_room("Standup")["id"];
  const auto mode = [&](const char* m) { return Json{{"roomId", id}, {"sessionId", "s1"}, {"mode", m}}; };
  // The match is exact: a capital letter, a hyphen for the underscore or a trailing blank is
  // enough to fail.
  for (const char* bad : {"Notes", "take-part", "notes ", "", "TAKE_PART"}) {
    EXPECT_EQ(error_of("set_room_session_mode", mode(bad)), "unknown meeting mode") << bad;
  }
  // The mode test goes ahead of the identifier refusal.
  EXPECT_EQ(error_of("set_room_session_mode", {{"roomId", ".."}, {"sessionId", "s1"}, {"mode", "x"}}),
            "unknown meeting mode");
  // The loop's five refusals and the one above left no trace on the wire.
  EXPECT_TRUE(meeting_requests().empty());

  auto answer = json_of("set_room_session_mode", mode("take_part"));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["mode"], "take_part");
  auto sent = meeting_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].target, "/rooms/" + id + "/sessions/s1/mode");
  EXPECT_EQ(sent[0].body, R"({"mode":"take_part"})");
}

TEST_F(MeetingsTest, IdentifiersAreOneSegmentAndDotsAreRefusedUnsent) {
  sign_in();
  // The answers are ignored here; what matters is that a slash inside an id becomes %2F and cannot
  // add a segment.
  call("list_room_sessions", {{"roomId", "a/b"}});
  EXPECT_EQ(last_target(), "/rooms/a%2Fb/sessions");
  call("end_room_session", {{"roomId", "r ?#%"}, {"sessionId", "s/1"}});
  EXPECT_EQ(last_target(), "/rooms/r%20%3F%23%25/sessions/s%2F1/end");
  // An empty id is not refused; it leaves an empty segment.
  call("end_room_session", {{"roomId", "r"}, {"sessionId", ""}});
  EXPECT_EQ(last_target(), "/rooms/r/sessions//end");

  // Counting starts here because the three calls above did go out.
  const auto before = meeting_requests().size();
  EXPECT_EQ(error_of("list_room_sessions", {{"roomId", ".."}}), R"(roomId cannot be "." or "..")");
  EXPECT_EQ(error_of("get_room_session_capabilities", {{"roomId", "."}}), R"(roomId cannot be "." or "..")");
  EXPECT_EQ(error_of("admit_room_session", {{"roomId", "r"}, {"sessionId", "."}}),
            R"(sessionId cannot be "." or "..")");
  EXPECT_EQ(error_of("set_room_session_mode", {{"roomId", "r"}, {"sessionId", ".."}, {"mode", "notes"}}),
            R"(sessionId cannot be "." or "..")");
  // Both ids are bad and the room's is reported, so it is checked first.
  EXPECT_EQ(
      error_of("approve_room_session_capture", {{"roomId", ".."}, {"sessionId", "."}, {"eventUid", "e"}}),
      R"(roomId cannot be "." or "..")");
  EXPECT_EQ(meeting_requests().size(), before);
}

TEST_F(MeetingsTest, SegmentsFollowTheRelayBasePath) {
  sign_in();
  use_relay();
  const std::string id = cell_.add_room("Relayed")["id"];
  ASSERT_TRUE(json_of("preview_meeting_plan", {{"body", Json::object()}}));
  EXPECT_EQ(last_target(), "/v1/cells/proxy/me/meetings/preview");
  // The escape survives the relay prefix as it is: %2F, not %252F.
  call("list_room_sessions", {{"roomId", "a/b"}});
  EXPECT_EQ(last_target(), "/v1/cells/proxy/rooms/a%2Fb/sessions");
  auto sessions = json_of("list_room_sessions", {{"roomId", id}});
  ASSERT_TRUE(sessions);
  EXPECT_EQ(*sessions, Json({{"sessions", Json::array()}}));
}

TEST_F(MeetingsTest, BodiesGoOutAsBuiltOrAsTheUiGaveThem) {
  sign_in();
  struct Case {
    const char* command;
    Json args;
    std::string body;
  };
  // The caller's body is passed on whatever its JSON type, so null, false, a list and a bare
  // string go out as JSON text. Object members are sorted at each depth while list order holds. An
  // empty eventUid is also accepted.
  const std::vector<Case> cases = {
      {"approve_room_session_capture",
       {{"roomId", "r"}, {"sessionId", "s"}, {"eventUid", ""}},
       R"({"event_kind":"organizer_approved","event_uid":"","evidence":{"confirmed_in_vantor":true}})"},
      {"send_agent_to_meeting", {{"body", nullptr}}, "null"},
      {"preview_meeting_plan", {{"body", {3, "x", nullptr}}}, R"([3,"x",null])"},
      {"send_agent_to_meeting", {{"body", "join at 10"}}, R"("join at 10")"},
      {"preview_meeting_plan", {{"body", false}}, "false"},
      {"send_agent_to_meeting",
       {{"body", Json::parse(R"({"c":{"z":1,"b":null},"a":[{"y":2,"x":1}],"b":null})")}},
       R"({"a":[{"x":1,"y":2}],"b":null,"c":{"b":null,"z":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    const auto before = meeting_requests().size();
    call(c.command, c.args);
    auto sent = meeting_requests();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().body, c.body);
    EXPECT_EQ(sent.back().header("content-type").value_or("(none)"), "application/json");
  }

  const auto before = meeting_requests().size();
  for (const char* command : {"preview_meeting_plan", "send_agent_to_meeting"}) {
    // rfind from position 0 can match at the start alone, making this a prefix test. A missing
    // body is refused, unlike the null one above, which is a value.
    EXPECT_EQ(error_of(command, Json::object())
                  .rfind(fmt::format("invalid args `body` for command `{}`", command), 0),
              0u)
        << command;
  }
  EXPECT_EQ(meeting_requests().size(), before);
}

// A write answered with nothing has been done: null, so that nobody sends the agent twice.
TEST_F(MeetingsTest, AnswersReachTheUiUnchangedAndEmptyWritesAnswerNull) {
  sign_in();
  const std::string decoding = "error: " + std::string(coordinator::BODY_NOT_JSON);
  const Json send = {{"body", {{"agent", "scout"}}}};
  const Json end = {{"roomId", "r"}, {"sessionId", "s"}};
  const Json list = {{"roomId", "r"}};
  // Empty replies split by kind of command: writes give null, the two session reads give the
  // decoding error, under 204 as well as 200. HTML fails even for a write. A number, a list and
  // null pass through reads as they are, and object members come out sorted.
  const std::vector<std::tuple<const char*, Json, int, std::string, std::string>> cases = {
      {"send_agent_to_meeting", send, 204, "", "null"},
      {"send_agent_to_meeting", send, 200, "", "null"},
      {"end_room_session", end, 204, "", "null"},
      {"end_room_session", end, 200, "", "null"},
      {"list_room_sessions", list, 200, "", decoding},
      {"get_room_session_capabilities", list, 204, "", decoding},
      {"send_agent_to_meeting", send, 200, "<html>ok</html>", decoding},
      {"list_room_sessions", list, 200, "null", "null"},
      {"list_room_sessions", list, 200, "[1,{\"b\":2}]", "[1,{\"b\":2}]"},
      {"get_room_session_capabilities", list, 200, "42", "42"},
      {"preview_meeting_plan", send, 200, R"({"z":1,"a":[]})", R"({"a":[],"z":1})"},
  };
  for (const auto& [command, args, status, body, expected] : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", command, status, body));
    // The first letter picks the path: send_ and preview_ go to /me/meetings, the rest to /rooms.
    // A set_room_session_mode case would get its script on the wrong path, so adding one means
    // changing this choice.
    cell_.script("", command[0] == 's' || command[0] == 'p' ? "/me/meetings" : "/rooms",
                 Answer::reply(status, body));
    EXPECT_EQ(answer_text(call(command, args)), expected);
  }

  const auto before = meeting_requests().size();
  // Identical sends both go out; the client side does not merge them.
  ASSERT_TRUE(json_of("send_agent_to_meeting", send));
  ASSERT_TRUE(json_of("send_agent_to_meeting", send));
  EXPECT_EQ(meeting_requests().size(), before + 2);
}

TEST_F(MeetingsTest, TheFakeCellPlansADialInAndKeepsTheSessionsSentToARoom) {
  sign_in();
  const std::string id = cell_.add_room("Standup", {"scout"})["id"];
  const auto preview = [&](std::string text) {
    return json_of("preview_meeting_plan", {{"body", {{"agent", "scout"}, {"text", std::move(text)}}}});
  };
  // Separators drop out of both the number and the code: the meeting ID 812 3456 7890 becomes the
  // single code 81234567890.
  auto plan = preview("Join by phone +1 (202) 555-0143, Meeting ID: 812 3456 7890");
  ASSERT_TRUE(plan);
  EXPECT_EQ((*plan)["method"], "phone");
  EXPECT_EQ((*plan)["phone"], Json({{"number", "+12025550143"}, {"codes", {"81234567890"}}}));
  EXPECT_TRUE((*plan)["plan"].is_object());
  // None of these holds a usable number: no plus sign, too few digits, plus signs alone, and plus
  // signs before a run of 30,000 digits. The two texts of 60,000 characters must get the same
  // plain answer as the short ones.
  const std::vector<std::string> no_number = {"see you at 10", "+1 555", std::string(60'000, '+'),
                                              std::string(30'000, '+') + std::string(30'000, '1')};
  for (const std::string& text : no_number) {
    auto none = preview(text);
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)["reason"], "no_join_details") << text.substr(0, 20) << " (" << text.size() << ")";
  }

  // Sent twice below with the same request_id, and the fake lists one session, so a repeat under
  // that id adds no second one.
  const Json send = {{"body",
                      {{"agent", "scout"},
                       {"text", "+12025550143"},
                       {"request_id", "req0000000000001"},
                       {"mode", "take_part"},
                       {"room_id", id}}}};
  ASSERT_TRUE(json_of("send_agent_to_meeting", send));
  ASSERT_TRUE(json_of("send_agent_to_meeting", send));
  auto listed = json_of("list_room_sessions", {{"roomId", id}});
  ASSERT_TRUE(listed);
  ASSERT_EQ((*listed)["sessions"].size(), 1u);
  Json s = (*listed)["sessions"][0];
  EXPECT_EQ(s["state"], "joining");
  // The request's take_part is stored under the name participant.
  EXPECT_EQ(s["mode"], "participant");
  EXPECT_EQ(s["designated_agent_id"], "scout");
  EXPECT_EQ(s["consent_state"], "required");
  EXPECT_EQ(s["metadata"]["admission_state"], "waiting");
  const std::string session = s["id"];

  ASSERT_TRUE(json_of("approve_room_session_capture",
                      {{"roomId", id}, {"sessionId", session}, {"eventUid", "ui-1"}}));
  ASSERT_TRUE(json_of("end_room_session", {{"roomId", id}, {"sessionId", session}}));
  // s is a copy, so the list has to be read again to see what the approval and the end changed.
  s = (*json_of("list_room_sessions", {{"roomId", id}}))["sessions"][0];
  EXPECT_EQ(s["consent_state"], "approved");
  EXPECT_EQ(s["state"], "ended");
  EXPECT_TRUE(s["ended_at"].is_number());

  auto caps = json_of("get_room_session_capabilities", {{"roomId", id}});
  ASSERT_TRUE(caps);
  EXPECT_EQ((*caps)["meeting_sessions"], Json({{"enabled", true}}));
}

}  // namespace
}  // namespace rooms_test
