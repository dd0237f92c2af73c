/*
 * Drives the room commands by name against a fake cell and checks the request that leaves as well
 * as the JSON or error text that comes back. One table holds the expected method, target, body and
 * headers, and several tests walk it to check failures, a missing session and dot identifiers.
 * Tests sign in first unless the missing session is the point, then script a reply on /rooms when
 * the fake's own answer will not do. After use_relay the traffic goes to the coordinator, so
 * replies are scripted there.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coordinator/readers.h"
#include "coordinator/service_hooks.h"
#include "rooms/fixture.h"

namespace rooms_test {
namespace {

using namespace std::chrono_literals;

// Equal to what header_or_null returns for a missing header, so the table can demand absence with
// the same EXPECT_EQ it uses for values.
const Json NO_HEADER = nullptr;

// label and prefix are apart because two commands differ: list_rooms says "/rooms" in an HTTP
// error but "list rooms" in a transport error, and create_room says "POST /rooms" against "create
// room".
struct WireCase {
  const char* command;
  Json args;
  const char* method;
  std::string target;  // with "{room}" for the seeded room's id
  std::string body;
  Json content_type;  // null: no such header
  Json content_length;
  const char* label;   // inside the 500 text
  const char* prefix;  // of the transport text
};

std::vector<WireCase> wire_cases() {
  const Json room = {{"roomId", "{room}"}};
  // Lengths count the bytes of the body: {"title":""} is 12. The title's blanks and the repeated
  // agent must pass through untouched. A DELETE without a body states length 0 and a GET states
  // none, while archive_room posts {} and so has length 2 and a content type.
  return {
      {"list_rooms", Json::object(), "GET", "/rooms", "", NO_HEADER, NO_HEADER, "/rooms", "list rooms"},
      {"create_room",
       {{"title", " Plan "}, {"agents", {"b", "a", "b"}}},
       "POST",
       "/rooms",
       R"({"agents":["b","a","b"],"title":" Plan "})",
       "application/json",
       "41",
       "POST /rooms",
       "create room"},
      {"get_room", room, "GET", "/rooms/{room}?include_messages=false", "", NO_HEADER, NO_HEADER, "get room",
       "get room"},
      {"rename_room",
       {{"roomId", "{room}"}, {"title", ""}},
       "PATCH",
       "/rooms/{room}",
       R"({"title":""})",
       "application/json",
       "12",
       "rename room",
       "rename room"},
      {"archive_room", room, "POST", "/rooms/{room}/archive", "{}", "application/json", "2", "archive room",
       "archive room"},
      {"close_room", room, "DELETE", "/rooms/{room}", "", NO_HEADER, "0", "close room", "close room"},
      {"hard_delete_room", room, "DELETE", "/rooms/{room}?hard=1", "", NO_HEADER, "0", "delete room",
       "delete room"},
      {"get_room_messages", room, "GET", "/rooms/{room}/messages?limit=50", "", NO_HEADER, NO_HEADER,
       "get room messages", "get room messages"},
      {"get_room_decisions", room, "GET", "/rooms/{room}/decisions?limit=20", "", NO_HEADER, NO_HEADER,
       "get room decisions", "get room decisions"},
      {"room_catchup",
       {{"roomId", "{room}"}, {"since", 7}},
       "GET",
       "/rooms/{room}/catchup?since=7",
       "",
       NO_HEADER,
       NO_HEADER,
       "room catch-up",
       "room catch-up"},
  };
}

// The search restarts from the front after a replacement, so id must not itself contain "{room}"
// or the loop would not end. The 6 is the length of that placeholder.
std::string with_room(std::string text, const std::string& id) {
  for (auto at = text.find("{room}"); at != std::string::npos; at = text.find("{room}"))
    text.replace(at, 6, id);
  return text;
}

Json header_or_null(const Recorded& r, std::string_view name) {
  auto v = r.header(name);
  return v ? Json(*v) : Json(nullptr);
}

TEST_F(RoomsTest, EveryCommandSendsItsRequestAndNamesItselfInItsErrors) {
  sign_in();
  for (auto c : wire_cases()) {
    SCOPED_TRACE(c.command);
    // A fresh room per case, because close_room and hard_delete_room use theirs up.
    const std::string id = cell_.add_room("Seeded")["id"];
    if (c.args.contains("roomId")) c.args["roomId"] = id;
    // The record keeps growing over the loop, so the check is on the increase: exactly one request
    // per call.
    const auto before = room_requests().size();

    auto answer = call(c.command, c.args);
    EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << ipc_test::describe(answer);
    auto sent = room_requests();
    ASSERT_EQ(sent.size(), before + 1);
    const Recorded& r = sent.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, with_room(c.target, id));
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(header_or_null(r, "content-type"), c.content_type);
    EXPECT_EQ(header_or_null(r, "content-length"), c.content_length);
    // An Expect header would have the body wait for the server's interim 100 answer.
    EXPECT_FALSE(r.header("expect"));
    EXPECT_EQ(r.header("authorization").value_or(""), "Bearer " + cell_.issued().back());

    // The empty method lets one script serve GET, POST, PATCH and DELETE alike. The HTML must not
    // show up in the error, which ends at the label.
    cell_.script("", "/rooms", Answer::reply(500, "<html>down</html>"));
    EXPECT_EQ(error_of(c.command, c.args), fmt::format("HTTP 500 Internal Server Error ({})", c.label));

    // Two resets, so a command that tries again still fails; clear_scripts drops one left over
    // before the next case runs.
    cell_.script("", "/rooms", Answer::reset(), 2);
    const std::string transport = error_of(c.command, c.args);
    cell_.clear_scripts();
    EXPECT_TRUE(transport.starts_with(std::string(c.prefix) + ": ")) << transport;
    // The 2 is for ": "; some cause must follow it, not just the bare name.
    EXPECT_GT(transport.size(), std::string(c.prefix).size() + 2) << transport;
  }
}

TEST_F(RoomsTest, WithoutASessionEveryCommandAnswersNotSignedInAndSendsNothing) {
  for (const auto& c : wire_cases()) {
    Json args = c.args;
    // A made-up id will do, as the refusal comes before the wire: neither the cell nor the
    // coordinator may hear of the call.
    if (args.contains("roomId")) args["roomId"] = "r1";
    EXPECT_EQ(error_of(c.command, args), "not signed in") << c.command;
  }
  EXPECT_TRUE(cell_.requests().empty());
  EXPECT_TRUE(coordinator_.requests().empty());
}

// An empty `target` means the call is refused with `error` (a prefix) and nothing is sent.
struct UrlCase {
  const char* command;
  Json args;
  std::string target;
  std::string error;
};

TEST_F(RoomsTest, ArgumentsShapeTheUrlOrAreRefusedUnsent) {
  sign_in();
  // null and false both leave include_archived out. Reserved characters are escaped byte by byte,
  // so the two bytes C3 A9 become %C3%A9, and "..\t" passes as "..%09" because it is not a bare
  // dot name. An empty roomId leaves a double slash. A missing limit becomes 50 for messages and
  // 20 for decisions, while 0 is sent as given; 4294967295 still fits and 4294967296 is refused.
  // since may be negative but not missing or null.
  const std::vector<UrlCase> cases = {
      {"list_rooms", Json::object(), "/rooms", ""},
      {"list_rooms", {{"includeArchived", nullptr}}, "/rooms", ""},
      {"list_rooms", {{"includeArchived", false}}, "/rooms", ""},
      {"list_rooms", {{"includeArchived", true}}, "/rooms?include_archived=1", ""},
      {"list_rooms",
       {{"includeArchived", "true"}},
       "",
       "invalid args `includeArchived` for command `list_rooms`"},
      {"create_room", {{"title", "t"}}, "", "invalid args `agents` for command `create_room`"},
      {"get_room", {{"roomId", "a/b?c#d"}}, "/rooms/a%2Fb%3Fc%23d?include_messages=false", ""},
      {"get_room", {{"roomId", "..\t"}}, "/rooms/..%09?include_messages=false", ""},
      {"get_room", {{"roomId", "\\ %\xC3\xA9"}}, "/rooms/%5C%20%25%C3%A9?include_messages=false", ""},
      {"get_room_messages", {{"roomId", ""}}, "/rooms//messages?limit=50", ""},
      {"get_room_messages",
       {{"roomId", "r"}, {"before", -3}, {"limit", 10}},
       "/rooms/r/messages?before=-3&limit=10",
       ""},
      {"get_room_messages",
       {{"roomId", "r"}, {"before", 0}, {"limit", nullptr}},
       "/rooms/r/messages?before=0&limit=50",
       ""},
      {"get_room_messages", {{"roomId", "r"}, {"limit", 0}}, "/rooms/r/messages?limit=0", ""},
      {"get_room_messages",
       {{"roomId", "r"}, {"limit", -1}},
       "",
       "invalid args `limit` for command `get_room_messages`"},
      {"get_room_messages",
       {{"roomId", "r"}, {"limit", 2.5}},
       "",
       "invalid args `limit` for command `get_room_messages`"},
      {"get_room_messages",
       {{"roomId", "r"}, {"limit", 4294967296}},
       "",
       "invalid args `limit` for command `get_room_messages`"},
      {"get_room_decisions", {{"roomId", "r"}}, "/rooms/r/decisions?limit=20", ""},
      {"get_room_decisions",
       {{"roomId", "r"}, {"limit", 4294967295u}},
       "/rooms/r/decisions?limit=4294967295",
       ""},
      {"room_catchup", {{"roomId", "a/b"}, {"since", 0}}, "/rooms/a%2Fb/catchup?since=0", ""},
      {"room_catchup", {{"roomId", ""}, {"since", -5}}, "/rooms//catchup?since=-5", ""},
      {"room_catchup", {{"roomId", "r"}}, "", "invalid args `since` for command `room_catchup`"},
      {"room_catchup",
       {{"roomId", "r"}, {"since", nullptr}},
       "",
       "invalid args `since` for command `room_catchup`"},
  };
  for (const auto& c : cases) {
    // The parentheses build a std::string first; command is a char pointer and cannot be added to
    // another literal.
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    const auto before = room_requests().size();
    auto answer = call(c.command, c.args);
    auto sent = room_requests();
    if (c.target.empty()) {
      ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::error);
      // An error body is a JSON string, so it is parsed before the prefix is compared; the raw
      // text would begin with a quote.
      EXPECT_TRUE(Json::parse(answer.body).get<std::string>().starts_with(c.error)) << answer.body;
      EXPECT_EQ(sent.size(), before);
    } else {
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(sent.back().target, c.target);
    }
  }
}

// Percent-escaping leaves dots as they are, so ".." would stand as a path segment that URL
// handling may fold away: /rooms/../messages becomes /messages.
TEST_F(RoomsTest, DotIdentifiersAreRefusedByEveryRoomCommandBeforeAnyRequest) {
  sign_in();
  for (const auto& c : wire_cases()) {
    if (!c.args.contains("roomId")) continue;
    for (const char* dots : {".", ".."}) {
      Json args = c.args;
      args["roomId"] = dots;
      EXPECT_EQ(error_of(c.command, args), "roomId cannot be \".\" or \"..\"") << c.command;
    }
  }
  EXPECT_TRUE(room_requests().empty());
}

TEST_F(RoomsTest, NotFoundAndExpiredSessionTexts) {
  sign_in();
  const std::string detail = "  {\"detail\": \"no such room\"}\n";
  cell_.script("GET", "/rooms", Answer::reply(404, detail));
  // The body is trimmed at its ends but otherwise quoted as received: the space after the colon
  // survives, so it is not parsed and written out again.
  EXPECT_EQ(error_of("get_room", {{"roomId", "x"}}),
            "HTTP 404 Not Found (get room): {\"detail\": \"no such room\"}");
  cell_.script("GET", "/rooms", Answer::reply(404, ""));
  EXPECT_EQ(error_of("get_room", {{"roomId", "x"}}), "HTTP 404 Not Found (get room)");
  // rename_room answers the same 404 with the detail alone, so the two commands turn errors into
  // text differently.
  cell_.script("PATCH", "/rooms", Answer::reply(404, detail));
  EXPECT_EQ(error_of("rename_room", {{"roomId", "x"}, {"title", "t"}}), "no such room");
  cell_.script("GET", "/rooms", Answer::json(401, {{"detail", "expired"}}));
  EXPECT_EQ(error_of("get_room", {{"roomId", "x"}}), coordinator::SESSION_EXPIRED_TEXT);
}

struct BodyCase {
  int status;
  std::string body;
  std::string expected;  // the JSON answer, or "error: " and the text
};

TEST_F(RoomsTest, CatchUpPassesOnlyAnObjectWithBulletsArray) {
  sign_in();
  // A 200 that does not hold an object with a bullets array, down to broken JSON and an empty
  // body, becomes null instead of an error; text after a valid object counts as broken. Failed
  // statuses stay errors, and the 404 leaves out "not here", unlike get_room, which quotes the
  // body.
  const std::vector<BodyCase> cases = {
      {200, R"({"bullets":[],"z":1,"a":2})", R"({"a":2,"bullets":[],"z":1})"},
      {200, R"({"bullets":["x"]})", R"({"bullets":["x"]})"},
      {200, R"({"bullets":null})", "null"},
      {200, R"({"other":[]})", "null"},
      {200, R"([{"bullets":[]}])", "null"},
      {200, "", "null"},
      {200, "<html>", "null"},
      {200, R"({"bullets":[]} x)", "null"},
      {404, "not here", "error: HTTP 404 Not Found (room catch-up)"},
      {401, "", std::string("error: ") + std::string(coordinator::SESSION_EXPIRED_TEXT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    cell_.script("GET", "/rooms", Answer::reply(c.status, c.body));
    auto answer = call("room_catchup", {{"roomId", "r"}, {"since", 3}});
    if (c.expected.starts_with("error: ")) {
      ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::error);
      EXPECT_EQ(Json::parse(answer.body).get<std::string>(), c.expected.substr(7));
    } else {
      ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
      EXPECT_EQ(answer.body, c.expected);
    }
  }
}

TEST_F(RoomsTest, WritesAnsweredWithNothingAnswerNullWhileReadsStillFail) {
  sign_in();
  const std::vector<std::pair<const char*, Json>> writes = {
      {"create_room", {{"title", "t"}, {"agents", Json::array()}}},
      {"rename_room", {{"roomId", "r"}, {"title", "t"}}},
      {"archive_room", {{"roomId", "r"}}},
      {"close_room", {{"roomId", "r"}}},
      {"hard_delete_room", {{"roomId", "r"}}},
  };
  const std::string decoding = std::string("error: ") + std::string(coordinator::BODY_NOT_JSON);
  // A successful write with an empty, blank or null body has nothing to report and answers null.
  // Other bodies must still be JSON: HTML under a 200 gives BODY_NOT_JSON.
  const std::vector<BodyCase> cases = {
      {204, "", "null"},
      {200, "", "null"},
      {200, " \r\n\t", "null"},
      {200, "null", "null"},
      {201, R"({"id":"r"})", R"({"id":"r"})"},
      {200, "<html>ok</html>", decoding},
  };
  for (const auto& [command, args] : writes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + std::to_string(c.status) + " " + c.body);
      cell_.script("", "/rooms", Answer::reply(c.status, c.body));
      auto answer = call(command, args);
      if (c.expected.starts_with("error: ")) {
        ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::error) << answer.body;
        EXPECT_EQ(Json::parse(answer.body).get<std::string>(), c.expected.substr(7));
      } else {
        ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
        EXPECT_EQ(answer.body, c.expected);
      }
    }
  }
  // A read without content has lost its answer, so the empty 200 that a write accepts is an error
  // here. list_rooms is handed a roomId it has no use for, and that is not refused.
  for (const char* read : {"list_rooms", "get_room", "get_room_messages"}) {
    cell_.script("GET", "/rooms", Answer::reply(200, ""));
    EXPECT_EQ(error_of(read, {{"roomId", "r"}}), coordinator::BODY_NOT_JSON) << read;
  }
}

TEST_F(RoomsTest, AStepUpDemandEndsTheSession) {
  sign_in();
  cell_.script("GET", "/rooms", Answer::json(403, {{"detail", {{"code", "step_up_required"}}}}));
  EXPECT_EQ(error_of("list_rooms", Json::object()), coordinator::STEP_UP_TEXT);
  // The caller gets the text; the event is the second half of the outcome and is given up to five
  // seconds to arrive.
  EXPECT_TRUE(fake_app().wait_for_events("coord://session-ended", 1, 5s));
}

TEST_F(RoomsTest, ATooOldClientHearsAppNeedsUpdate) {
  sign_in();
  use_relay();
  // The relay answers in the cell's place, so the script sits on the coordinator. The text shown
  // comes from detail, while the code travels in a header.
  coordinator_.script("", "/v1/cells/proxy/rooms",
                      Answer::json(409, {{"detail", "update"}}, {{"x-a2a-error-code", "app_needs_update"}}));
  EXPECT_EQ(error_of("get_room", {{"roomId", "r"}}), "update");
  EXPECT_TRUE(fake_app().wait_for_events(coordinator::APP_NEEDS_UPDATE_EVENT, 1, 5s));
}

TEST_F(RoomsTest, ARelayThatDidNotForwardIsAskedOnceMore) {
  sign_in();
  use_relay();
  const std::string id = cell_.add_room("Relayed")["id"];
  // The header value 0 says the request was not passed on, so repeating it cannot do the work
  // twice. The script covers the first request; the second reaches the seeded room.
  coordinator_.script("", "/v1/cells/proxy/rooms",
                      Answer::json(503, {{"detail", "busy"}}, {{"x-vantor-relay-forwarded", "0"}}));
  auto room = json_of("get_room", {{"roomId", id}});
  ASSERT_TRUE(room);
  EXPECT_EQ((*room)["room"]["title"], "Relayed");
  auto sent = room_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, "/v1/cells/proxy/rooms/" + id + "?include_messages=false");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer " + token_);
}

TEST_F(RoomsTest, AnAnswerObjectReachesTheCallerWithItsMembersInByteOrder) {
  sign_in();
  cell_.script("GET", "/rooms", Answer::reply(200, R"({"b":1,"a":{"d":2,"c":3}})"));
  auto answer = call("list_rooms", Json::object());
  // Sorting reaches nested objects too: d and c change places inside a. Json values compare equal
  // whatever order they were written in, so the text is compared.
  EXPECT_EQ(answer.body, R"({"a":{"c":3,"d":2},"b":1})");
}

// The fake's own room store, through the commands, as the dev service shows it.
TEST_F(RoomsTest, TheFakeCellKeepsRoomsAcrossCalls) {
  sign_in();
  auto created = json_of("create_room", {{"title", "Launch"}, {"agents", {"scout"}}});
  ASSERT_TRUE(created);
  const Json& made = (*created)["room"];
  const std::string id = made["id"];
  const Json read = *json_of("get_room", {{"roomId", id}});
  EXPECT_EQ(read["contract"], nullptr);
  EXPECT_EQ(read["active_turns"], Json::array());
  // One agent was asked for and two members result: the signed-in person comes first and is also
  // the convener.
  ASSERT_EQ(made["members"].size(), 2u);
  EXPECT_EQ(made["members"][0]["kind"], "human");
  EXPECT_EQ(made["members"][0]["id"], read["self_member_id"]);
  EXPECT_EQ(made["convener_id"], read["self_member_id"]);
  EXPECT_EQ(
      made["members"][1],
      Json({{"id", "scout"}, {"kind", "agent"}, {"display", "scout"}, {"org", made["members"][0]["org"]}}));
  EXPECT_EQ((*json_of("rename_room", {{"roomId", id}, {"title", "Launch 2"}}))["room"]["title"], "Launch 2");
  EXPECT_EQ((*json_of("archive_room", {{"roomId", id}}))["room"]["archived"], true);
  EXPECT_TRUE((*json_of("list_rooms", Json::object()))["rooms"].empty());
  EXPECT_EQ((*json_of("list_rooms", {{"includeArchived", true}}))["rooms"].size(), 1u);
  ASSERT_TRUE(cell_.add_room_message(id, "one"));
  ASSERT_TRUE(cell_.add_room_message(id, "two"));
  // since excludes the message it names: after 1, the second one is what remains.
  EXPECT_EQ(*json_of("room_catchup", {{"roomId", id}, {"since", 1}}), Json::parse(R"({"bullets":["two"]})"));
  auto page = *json_of("get_room_messages", {{"roomId", id}, {"limit", 1}});
  EXPECT_EQ(page["messages"].size(), 1u);
  EXPECT_EQ(page["has_more"], true);
  // Closing keeps the room readable with status closed; the hard delete removes it, so the read
  // after it is a 404.
  EXPECT_EQ(*json_of("close_room", {{"roomId", id}}), nullptr);
  EXPECT_EQ((*json_of("get_room", {{"roomId", id}}))["room"]["status"], "closed");
  EXPECT_EQ(*json_of("hard_delete_room", {{"roomId", id}}), nullptr);
  EXPECT_EQ(error_of("get_room", {{"roomId", id}}),
            R"(HTTP 404 Not Found (get room): {"detail":"Room not found"})");
}

}  // namespace
}  // namespace rooms_test
