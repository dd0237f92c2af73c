/*
 * Checks how room commands turn into HTTP requests and how the answers come back as JSON or error
 * text. One table of cases drives most tests: `on_room` puts a room id into a case's arguments,
 * `with_room` puts the same id into its expected path, and the request recorded by the fake is
 * compared with both path and body. Most tests sign in first, because without a session a command
 * is refused before anything is sent. Answers scripted on `cell_` stand in for the fake's own,
 * which is how failures, empty bodies and odd JSON are produced. The later tests cover argument
 * checks, id encoding, the relay base and the state the fake keeps.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coordinator/readers.h"
#include "rooms/fixture.h"
#include "rooms/rooms_messages.h"

namespace rooms_test {
namespace {

// Pairs a command with the request it must produce. The placeholder is needed because a seeded
// room's id is known only once the test has added the room.
struct ActionCase {
  const char* command;
  Json args;           // "{room}" as `roomId` stands for the seeded room
  std::string target;  // with "{room}" for its id
  // Compared as exact text, so member order and spacing count, not just the JSON value.
  std::string body;
  // Shows up in error texts: in parentheses after an HTTP status, and in front of a colon when the
  // transport fails.
  const char* label;
  const char* answer;  // the member the fake's answer holds
};

// Builds a new vector on each call, so a test may change its copy. The order matters in one place:
// the id test below takes index 2 and relies on it being `update_room_obligation`.
std::vector<ActionCase> action_cases() {
  // Shared by the commands whose only argument is the room; their body is still an object, `{}`,
  // not an empty one.
  const Json room = {{"roomId", "{room}"}};
  return {
      {"post_room_message",
       {{"roomId", "{room}"}, {"text", " hi "}},
       "/rooms/{room}/message",
       R"({"text":" hi "})",
       "post room message",
       "messages"},
      {"cancel_room_turn",
       {{"roomId", "{room}"}, {"turnSeq", 7}, {"speakerId", "agent:scout"}},
       "/rooms/{room}/turns/7/cancel",
       R"({"speaker_id":"agent:scout"})",
       "stop room turn",
       "room"},
      {"update_room_obligation",
       {{"roomId", "{room}"},
        {"obligationId", "ob_1"},
        {"action", "accept"},
        {"expectedVersion", 3},
        {"reason", "ok"},
        {"assigneeId", "u2"}},
       "/rooms/{room}/contract/obligations/ob_1",
       R"({"action":"accept","assignee_id":"u2","expected_version":3,"reason":"ok"})",
       "update Room obligation",
       "contract"},
      {"room_presence",
       {{"roomId", "{room}"}, {"focused", false}, {"deviceId", "desk-1"}},
       "/rooms/{room}/presence",
       R"({"device_id":"desk-1","focused":false})",
       "room presence",
       "room"},
      {"room_typing",
       {{"roomId", "{room}"}, {"typing", true}, {"deviceId", nullptr}},
       "/rooms/{room}/typing",
       R"({"device_id":"ombrel-client","typing":true})",
       "room typing",
       "room"},
      {"edit_room_members",
       {{"roomId", "{room}"}, {"add", {"u1", "u2"}}, {"remove", Json::array()}},
       "/rooms/{room}/members",
       R"({"add":["u1","u2"],"remove":[]})",
       "edit room members",
       "room"},
      {"unarchive_room", room, "/rooms/{room}/unarchive", "{}", "unarchive room", "room"},
      {"pause_room", room, "/rooms/{room}/pause", "{}", "pause room", "room"},
      {"unpause_room", room, "/rooms/{room}/unpause", "{}", "unpause room", "room"},
  };
}

// Turns an expected path into the real one: "/rooms/{room}/pause" with id "r1" gives
// "/rooms/r1/pause". The id must not contain "{room}" itself, since the search starts again from
// the front after each replacement and would never end.
std::string with_room(std::string text, const std::string& id) {
  // The 6 below is the length of "{room}".
  for (auto at = text.find("{room}"); at != std::string::npos; at = text.find("{room}"))
    text.replace(at, 6, id);
  return text;
}

// Takes the arguments by value, so the case keeps its placeholder and can be used again with
// another id.
Json on_room(Json args, const std::string& id) {
  args["roomId"] = id;
  return args;
}

// Makes both kinds of answer comparable as one string. An error's body is a JSON string, so it is
// parsed to drop the quotes and escapes, and the "error: " prefix keeps it apart from a JSON
// answer with the same text.
std::string answer_text(const shell::IpcAnswer& answer) {
  if (answer.kind == shell::IpcAnswer::Kind::json) return answer.body;
  return "error: " + Json::parse(answer.body).get<std::string>();
}

TEST_F(RoomsTest, EveryRoomActionPostsItsBodyAndNamesItselfInItsErrors) {
  sign_in();
  for (const auto& c : action_cases()) {
    SCOPED_TRACE(c.command);
    // A new room for each case, so that one action's effect, such as a pause, cannot change the
    // result of the next.
    const std::string id = cell_.add_room("Seeded")["id"];
    const Json args = on_room(c.args, id);
    // The request log runs on across cases, so only the growth from here shows what this command
    // sent.
    const auto before = room_requests().size();

    auto room = json_of(c.command, args);
    ASSERT_TRUE(room);
    EXPECT_TRUE(room->contains(c.answer)) << room->dump();
    auto sent = room_requests();
    // Exactly one more: a command must neither repeat its request nor make a second one to fetch
    // the room.
    ASSERT_EQ(sent.size(), before + 1);
    const Recorded& r = sent.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, with_room(c.target, id));
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("content-type").value_or("(none)"), "application/json");
    // The length is in bytes of the body as sent; for `{"text":" hi "}` that is 15.
    EXPECT_EQ(r.header("content-length").value_or("(none)"), std::to_string(c.body.size()));
    // The newest issued token has to be used, hence `back()`.
    EXPECT_EQ(r.header("authorization").value_or(""), "Bearer " + cell_.issued().back());

    // With the label "pause room" the expected text is "HTTP 404 Not Found (pause room)": status,
    // reason, then the label.
    cell_.script("", "/rooms", Answer::reply(404, "Not Found"));
    EXPECT_EQ(error_of(c.command, args), fmt::format("HTTP 404 Not Found ({})", c.label));

    cell_.script("", "/rooms", Answer::reset(), 2);
    const std::string transport = error_of(c.command, args);
    // Drops whatever is left of the scripted resets, so that the next case meets the fake's normal
    // answers.
    cell_.clear_scripts();
    EXPECT_TRUE(transport.starts_with(std::string(c.label) + ": ")) << transport;
    // The 2 covers the ": " after the label, so some cause must follow it. For "pause room" the
    // text has to be longer than 12 characters. The cause itself is not compared.
    EXPECT_GT(transport.size(), std::string(c.label).size() + 2) << transport;
  }
}

TEST_F(RoomsTest, RoomActionsWithoutASessionSendNothing) {
  for (const auto& c : action_cases()) {
    EXPECT_EQ(error_of(c.command, on_room(c.args, "r1")), "not signed in") << c.command;
  }
  // Neither server may see a request, so the missing session has to be noticed before anything
  // goes out, not learned from a refusal.
  EXPECT_TRUE(cell_.requests().empty());
  EXPECT_TRUE(coordinator_.requests().empty());
}

TEST_F(RoomsTest, RoomActionsAnsweredUnauthorizedEndTheSession) {
  for (const auto& c : action_cases()) {
    // Has to be inside the loop: each 401 ends the session, and without a new sign-in the second
    // command would answer "not signed in" instead of the expiry text.
    sign_in();
    cell_.script("POST", "/rooms", Answer::json(401, {{"detail", "expired"}}));
    EXPECT_EQ(error_of(c.command, on_room(c.args, "r1")), coordinator::SESSION_EXPIRED_TEXT) << c.command;
  }
}

// The service has done the work when it answers with nothing: null, not a decoding failure.
TEST_F(RoomsTest, RoomActionsAnsweredWithNothingAnswerNullAndAnyJsonUnchanged) {
  sign_in();
  const std::string decoding = "error: " + std::string(coordinator::BODY_NOT_JSON);
  // An empty body gives null with status 200 as well as 204, while a body that is present but not
  // JSON is an error even with status 200. The third row sends "paused" before "id" and expects
  // them the other way round: the value is kept, but it is written out again with sorted keys, so
  // the text may differ.
  const std::vector<std::tuple<int, std::string, std::string>> answers = {
      {204, "", "null"},
      {200, "", "null"},
      {200, R"({"room":{"paused":true,"id":"r1"}})", R"({"room":{"id":"r1","paused":true}})"},
      {200, "[1]", "[1]"},
      {200, "<html>ok</html>", decoding},
  };
  for (const auto& c : action_cases()) {
    for (const auto& [status, body, expected] : answers) {
      SCOPED_TRACE(fmt::format("{} {} {}", c.command, status, body));
      cell_.script("POST", "/rooms", Answer::reply(status, body));
      EXPECT_EQ(answer_text(call(c.command, on_room(c.args, "r1"))), expected);
    }
  }
}

// An empty `target` means the call is refused with `error` (a prefix) and nothing is sent.
struct ArgCase {
  const char* command;
  Json args;
  std::string target;
  std::string error;
};

TEST_F(RoomsTest, RoomActionArgumentsShapeTheUrlOrAreRefusedUnsent) {
  sign_in();
  // Takes `Json`, not a number, so that the same helper can also pass text, null, negative and
  // fractional values.
  const auto cancel = [](Json seq) { return Json{{"roomId", "r"}, {"turnSeq", seq}, {"speakerId", "s"}}; };
  // Starts from the required arguments alone and sets one optional member, so a refusal can only
  // be about that member.
  const auto obligation = [](const char* key, Json value) {
    Json args = {{"roomId", "r"}, {"obligationId", "o"}, {"action", "x"}};
    args[key] = std::move(value);
    return args;
  };
  // A discarded value means "leave `add` out", which differs from passing null: the first tests a
  // missing member, the second one that is present but null. Both are refused with the same text.
  const auto members = [](Json add) {
    Json args = {{"roomId", "r"}, {"remove", Json::array()}};
    if (!add.is_discarded()) args["add"] = std::move(add);
    return args;
  };
  const std::string bad_seq = "invalid args `turnSeq` for command `cancel_room_turn`";
  // Its `{}` is filled in below with the argument's name; `fmt::runtime` is needed there because
  // this string is not a compile-time constant.
  const std::string bad_obligation = "invalid args `{}` for command `update_room_obligation`";
  const std::string bad_add = "invalid args `add` for command `edit_room_members`";
  // The turn number spans the whole unsigned 64-bit range, from 0 to 18446744073709551615. What
  // counts is the JSON type, not the value: 7.0 and 1e2 are whole numbers but parse as floating
  // point, so they are refused like 7.5. An `expectedVersion` of null is accepted, being the same
  // as leaving it out, whereas 2.5 is refused.
  const std::vector<ArgCase> cases = {
      {"cancel_room_turn", cancel(0), "/rooms/r/turns/0/cancel", ""},
      {"cancel_room_turn", cancel(18446744073709551615u), "/rooms/r/turns/18446744073709551615/cancel", ""},
      {"cancel_room_turn", cancel("7"), "", bad_seq},
      {"cancel_room_turn", cancel(-1), "", bad_seq},
      {"cancel_room_turn", cancel(7.5), "", bad_seq},
      {"cancel_room_turn", cancel(7.0), "", bad_seq},
      {"cancel_room_turn", cancel(Json::parse("1e2")), "", bad_seq},
      {"cancel_room_turn", cancel(nullptr), "", bad_seq},
      {"update_room_obligation", obligation("expectedVersion", nullptr), "/rooms/r/contract/obligations/o",
       ""},
      {"update_room_obligation", obligation("expectedVersion", 2.5), "",
       fmt::format(fmt::runtime(bad_obligation), "expectedVersion")},
      {"update_room_obligation", obligation("reason", 3), "",
       fmt::format(fmt::runtime(bad_obligation), "reason")},
      {"update_room_obligation", obligation("assigneeId", false), "",
       fmt::format(fmt::runtime(bad_obligation), "assigneeId")},
      {"edit_room_members", members(Json(Json::value_t::discarded)), "", bad_add},
      {"edit_room_members", members(nullptr), "", bad_add},
      {"edit_room_members", members("u1"), "", bad_add},
      {"edit_room_members", members({"u1", 2}), "", bad_add},
      {"room_presence",
       {{"roomId", "r"}, {"focused", "true"}},
       "",
       "invalid args `focused` for command `room_presence`"},
      {"room_typing",
       {{"roomId", "r"}, {"typing", "true"}},
       "",
       "invalid args `typing` for command `room_typing`"},
      {"room_typing",
       {{"roomId", "r"}, {"typing", false}, {"deviceId", 5}},
       "",
       "invalid args `deviceId` for command `room_typing`"},
      {"post_room_message", {{"roomId", "r"}}, "", "invalid args `text` for command `post_room_message`"},
  };
  for (const auto& c : cases) {
    // The inner parentheses matter: they make a `std::string` first, while `c.command + " "` would
    // try to add two pointers and not compile.
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    const auto before = room_requests().size();
    auto answer = call(c.command, c.args);
    auto sent = room_requests();
    if (c.target.empty()) {
      ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::error);
      // Only the start is compared, so a refusal may go on to say what was wrong with the value.
      EXPECT_TRUE(Json::parse(answer.body).get<std::string>().starts_with(c.error)) << answer.body;
      EXPECT_EQ(sent.size(), before);
    } else {
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(sent.back().target, c.target);
    }
  }
}

// Looks at the body alone, with arguments that are left out, null or empty; the paths are covered
// by the other tables.
struct BodyCase {
  const char* command;
  Json args;
  std::string body;
};

TEST_F(RoomsTest, RoomActionBodiesHoldEveryMemberInByteOrder) {
  sign_in();
  // Optional arguments never vanish from the body. A missing or null `reason` or `assigneeId`
  // becomes "", and a missing `expectedVersion` becomes null. A missing `deviceId` becomes
  // "ombrel-client", but an empty one given on purpose stays empty. Member lists go out as they
  // came, so "b", "a", "b" is neither sorted nor freed of its duplicate.
  const std::vector<BodyCase> cases = {
      {"update_room_obligation",
       {{"roomId", "r"}, {"obligationId", "o"}, {"action", "x"}},
       R"({"action":"x","assignee_id":"","expected_version":null,"reason":""})"},
      {"update_room_obligation",
       {{"roomId", "r"},
        {"obligationId", "o"},
        {"action", ""},
        {"expectedVersion", 18446744073709551615u},
        {"reason", nullptr},
        {"assigneeId", nullptr}},
       R"({"action":"","assignee_id":"","expected_version":18446744073709551615,"reason":""})"},
      {"room_presence",
       {{"roomId", "r"}, {"focused", true}},
       R"({"device_id":"ombrel-client","focused":true})"},
      {"room_presence",
       {{"roomId", "r"}, {"focused", true}, {"deviceId", ""}},
       R"({"device_id":"","focused":true})"},
      {"edit_room_members",
       {{"roomId", "r"}, {"add", {"b", "a", "b"}}, {"remove", {"a"}}},
       R"({"add":["b","a","b"],"remove":["a"]})"},
      {"edit_room_members",
       {{"roomId", "r"}, {"add", Json::array()}, {"remove", Json::array()}},
       R"({"add":[],"remove":[]})"},
      {"post_room_message", {{"roomId", "r"}, {"text", ""}}, R"({"text":""})"},
      {"cancel_room_turn", {{"roomId", "r"}, {"turnSeq", 1}, {"speakerId", ""}}, R"({"speaker_id":""})"},
      {"pause_room", {{"roomId", "r"}}, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    // The result is ignored on purpose: no room "r" is added here, and only the recorded request
    // is of interest.
    call(c.command, c.args);
    auto sent = room_requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().body, c.body);
  }
}

TEST_F(RoomsTest, RoomActionIdsAreOneSegmentAndDotsAreRefusedUnsent) {
  sign_in();
  for (const auto& c : action_cases()) {
    SCOPED_TRACE(c.command);
    // The answer is an error, yet the request was sent, so the recorded target can show the
    // encoding: "/", "?" and "#" become %2F, %3F and %23. Left bare, they would split the id into
    // two segments or start a query or fragment.
    EXPECT_TRUE(call(c.command, on_room(c.args, "a/b?c#d")).kind == shell::IpcAnswer::Kind::error);
    EXPECT_EQ(room_requests().back().target, with_room(c.target, "a%2Fb%3Fc%23d"));
  }
  // An empty id is not refused; it leaves an empty segment, seen as the double slash.
  call("unpause_room", {{"roomId", ""}});
  EXPECT_EQ(room_requests().back().target, "/rooms//unpause");

  // Index 2 is `update_room_obligation`, the one case with a second id in its path.
  Json obligation = action_cases()[2].args;
  obligation["obligationId"] = "a/b?c#d";
  call("update_room_obligation", on_room(obligation, "r"));
  EXPECT_EQ(room_requests().back().target, "/rooms/r/contract/obligations/a%2Fb%3Fc%23d");

  // Counted after the requests above, so any growth from here on comes from ids that should have
  // been refused.
  const auto before = room_requests().size();
  // Escaping cannot help with these two: dots need no encoding in a URL, and path normalisation
  // treats them as steps, so "/rooms/../pause" would become "/pause". They are refused instead.
  for (const char* dots : {".", ".."}) {
    for (const auto& c : action_cases()) {
      EXPECT_EQ(error_of(c.command, on_room(c.args, dots)), R"(roomId cannot be "." or "..")") << c.command;
    }
    // The room id is valid here, so the refusal must come from the obligation id and name it.
    obligation["obligationId"] = dots;
    EXPECT_EQ(error_of("update_room_obligation", on_room(obligation, "r")),
              R"(obligationId cannot be "." or "..")");
  }
  EXPECT_EQ(room_requests().size(), before);
}

// Calls the builder directly, with no session or server, so the full address is visible, including
// the base's own "/base" path that has to be kept.
TEST(RoomTurnCancelUrl, BuildsTheAddressAndBodyOrRefusesDots) {
  struct Case {
    std::string room;
    std::uint64_t seq;
    std::string speaker;
    std::string url;  // empty: refused
  };
  // Only exactly one or two dots are refused; "..." is an ordinary name. In "a/b %" the slash, the
  // space and the percent sign become %2F, %20 and %25.
  const std::vector<Case> cases = {
      {"r1", 0, "", "https://cell.test/base/rooms/r1/turns/0/cancel"},
      {"a/b %", 18446744073709551615u, "s",
       "https://cell.test/base/rooms/a%2Fb%20%25/turns/18446744073709551615/cancel"},
      {"", 42, "s", "https://cell.test/base/rooms//turns/42/cancel"},
      {"...", 1, "s", "https://cell.test/base/rooms/.../turns/1/cancel"},
      {".", 1, "s", ""},
      {"..", 1, "s", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    auto built = rooms::room_turn_cancel_url("https://cell.test/base", c.room, c.seq, c.speaker);
    if (c.url.empty()) {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().message, R"(roomId cannot be "." or "..")");
      // A refused result holds no address or body, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->url, c.url);
    // The doubled braces are how fmt writes a single one, and `dump()` adds the quotes and any
    // escapes: speaker "s" gives `{"speaker_id":"s"}`.
    EXPECT_EQ(built->body.dump(), fmt::format(R"({{"speaker_id":{}}})", Json(c.speaker).dump()));
  }
}

// The turn stop builds its own address from the route base, so it is checked on the relay too.
TEST_F(RoomsTest, ATurnStopGoesThroughTheRelayBase) {
  sign_in();
  use_relay();
  const std::string id = cell_.add_room("Relayed")["id"];
  auto room = json_of("cancel_room_turn", {{"roomId", id}, {"turnSeq", 3}, {"speakerId", "s"}});
  ASSERT_TRUE(room);
  EXPECT_EQ((*room)["room"]["id"], id);
  // Through the relay the same path follows the prefix "/v1/cells/proxy"; the id check above shows
  // that the stop still reached the seeded room.
  EXPECT_EQ(room_requests().back().target, "/v1/cells/proxy/rooms/" + id + "/turns/3/cancel");
}

// The fake's room store keeps what the actions change, as the dev service shows it.
TEST_F(RoomsTest, TheFakeCellKeepsWhatRoomActionsChange) {
  sign_in();
  const std::string id = cell_.add_room("Ops")["id"];
  auto posted = *json_of("post_room_message", {{"roomId", id}, {"text", "hello"}});
  ASSERT_EQ(posted["messages"].size(), 1u);
  EXPECT_EQ(posted["messages"][0]["role"], "user");
  // The sender is compared with the caller's own member id as `get_room` reports it, so the two
  // answers have to agree.
  EXPECT_EQ(posted["messages"][0]["from_id"], (*json_of("get_room", {{"roomId", id}}))["self_member_id"]);
  EXPECT_EQ((*json_of("get_room_messages", {{"roomId", id}}))["messages"][0]["text"], "hello");
  // One call tests two rules: "scout" is given twice but added once, and "pilot", being in both
  // lists, ends up removed. That leaves a single member.
  auto room = *json_of("edit_room_members",
                       {{"roomId", id}, {"add", {"scout", "pilot", "scout"}}, {"remove", {"pilot"}}});
  ASSERT_EQ(room["room"]["members"].size(), 1u);
  EXPECT_EQ(room["room"]["members"][0]["id"], "scout");
  EXPECT_EQ(room["room"]["members"][0]["kind"], "agent");
  EXPECT_EQ((*json_of("pause_room", {{"roomId", id}}))["room"]["paused"], true);
  EXPECT_EQ((*json_of("unpause_room", {{"roomId", id}}))["room"]["paused"], false);
  ASSERT_TRUE(json_of("archive_room", {{"roomId", id}}));
  EXPECT_EQ((*json_of("unarchive_room", {{"roomId", id}}))["room"]["archived"], false);
  // The room is still listed, and only once, after being archived and brought back.
  EXPECT_EQ((*json_of("list_rooms", Json::object()))["rooms"].size(), 1u);
}

}  // namespace
}  // namespace rooms_test
