// The chat relay commands through the real dispatcher against the fake cell: what each sends,
// how each reads the answer, and the checks that come before or after the service context.
#include "chat/relays.h"

#include "chat/fixture.h"
#include "chat/wire_tap.h"
#include "fakes/fake_cell_chat.h"

namespace chat_test {
namespace {

// One relay command with the request it must produce. Several tests walk the same table, so a new
// row is checked for its request, its signed-out refusal, its transport error and its handling of
// empty answers.
struct Wire {
  const char* command;
  Json args;
  const char* method;
  std::string target;
  // An empty string differs from none: it means a body of length zero, which is announced by a
  // Content-Length of 0.
  std::optional<std::string> body;  // none: no body at all
  std::optional<std::string> device;
  // The text that starts the error when the connection fails, before the colon.
  const char* transport;
};

// Exactly 64 characters, the longest offer id that is accepted; the test of the UI drive checks
// also tries 65.
const std::string OFFER_64(64, 'o');

// Bodies are compared as text, so their members stand in sorted order, and optional arguments left
// out of the call appear as null. In a query a space becomes "+", "&" becomes "%26" and "/"
// becomes "%2F", so "a b&c/d" is sent as "a+b%26c%2Fd".
std::vector<Wire> wires() {
  return {
      {"me_presence",
       {{"deviceId", "d"}, {"focused", true}},
       "POST",
       "/me/presence",
       R"({"agent":null,"context_id":null,"device_id":"d","focused":true,"platform":null,"setup":null,"view":null})",
       std::nullopt,
       "me presence"},
      {"me_typing",
       {{"deviceId", ""}, {"agent", "al"}, {"typing", false}},
       "POST",
       "/me/typing",
       R"({"agent":"al","context_id":null,"device_id":"","typing":false})",
       std::nullopt,
       "me typing"},
      {"fetch_inbox", Json::object(), "GET", "/me/inbox", std::nullopt, std::nullopt, "fetch inbox"},
      {"mark_inbox_read",
       {{"roomId", "r-1"}},
       "POST",
       "/me/inbox/read",
       R"({"agent":null,"room_id":"r-1"})",
       std::nullopt,
       "mark inbox read"},
      {"chat_live_turns",
       {{"agent", "a b&c/d"}},
       "GET",
       "/me/chat/live?agent=a+b%26c%2Fd",
       std::nullopt,
       std::nullopt,
       "chat live turns"},
      {"stop_chat_turn",
       {{"agent", "al"}, {"contextId", ""}, {"messageId", "m"}},
       "POST",
       "/me/chat/turns/stop",
       R"({"agent":"al","context_id":"","message_id":"m"})",
       std::nullopt,
       "stop chat turn"},
      {"chat_resumable",
       {{"agent", "a b&c/d"}},
       "GET",
       "/me/chat/resumable?agent=a+b%26c%2Fd",
       std::nullopt,
       std::nullopt,
       "chat resumable"},
      {"ui_drive_offers", Json::object(), "GET", "/me/ui-drive/offers", std::nullopt, std::nullopt,
       "ui drive offers"},
      {"ui_drive_offer_answer",
       {{"offerId", "o-1_A"}, {"how", "dismiss"}},
       "POST",
       "/me/ui-drive/offers/o-1_A/dismiss",
       "",
       std::nullopt,
       "ui drive offer"},
      // An empty device id goes out as an empty field, which the fake's HTTP parser drops.
      {"ui_drive_stop",
       {{"session", "s1"}, {"deviceId", "d0"}},
       "POST",
       "/me/ui-drive/s1/stop",
       "",
       "d0",
       "ui drive stop"},
      {"ui_drive_answer",
       {{"session", "s1"}, {"step", "2"}, {"answer", Json::parse(R"({"b":1,"a":2})")}, {"deviceId", "d1"}},
       "POST",
       "/me/ui-drive/s1/steps/2",
       R"({"answer":{"a":2,"b":1}})",
       "d1",
       "ui drive answer"},
      {"list_archived_threads",
       {{"agent", "a b&c/d"}},
       "GET",
       "/me/archived-threads?agent=a+b%26c%2Fd",
       std::nullopt,
       std::nullopt,
       "list archived threads"},
      {"archive_thread",
       {{"agent", "a1"}, {"sessionId", "s1"}},
       "POST",
       "/me/archived-threads",
       R"({"agent":"a1","session_id":"s1"})",
       std::nullopt,
       "archive thread"},
      {"unarchive_thread",
       {{"agent", "a1"}, {"sessionId", "s1"}},
       "DELETE",
       "/me/archived-threads?agent=a1&session_id=s1",
       "",
       std::nullopt,
       "unarchive thread"},
  };
}

// Adds the cell's chat endpoints to the fixture. The helpers filter the request log, unwrap
// answers and script single replies, so the tests can compare plain strings.
class Relays : public ChatTest {
 protected:
  // The requests of the chat relays, without session set-up.
  std::vector<fakes::Recorded> relay_requests() const {
    std::vector<fakes::Recorded> out;
    for (auto& r : cell_.requests()) {
      // Requests under "/me/agents" belong to the workspace-agent endpoints and would upset the
      // counts taken around a relay call.
      if (r.path.starts_with("/me/") && !r.path.starts_with("/me/agents")) out.push_back(r);
    }
    return out;
  }
  // An error body is itself a JSON string and is parsed to get the bare text, while a successful
  // body is returned as it is. A successful null is therefore the four characters "null".
  std::string outcome(const char* command, Json args) {
    auto answer = call_chat(command, std::move(args));
    if (answer.kind == shell::IpcAnswer::Kind::error) return Json::parse(answer.body).get<std::string>();
    return answer.body;
  }
  // Answers the next request to `path` with `answer`.
  void answer_next(const std::string& path, Answer answer) {
    // Scripts are matched by path without the query, so "/me/chat/live?agent=a" is cut to
    // "/me/chat/live". Without a "?" `find` gives npos and the path stays whole. The method is
    // left empty because callers script GET, POST and DELETE paths alike.
    cell_.script("", path.substr(0, path.find('?')), std::move(answer));
  }

  fakes::FakeCellChat chat_{cell_};
};

// Goes through the table three times: signed out, where nothing may be sent; signed in, where each
// command sends exactly its request; and with connections that drop.
TEST_F(Relays, EachCommandSendsItsRequest) {
  for (const auto& w : wires()) {
    SCOPED_TRACE(w.command);
    EXPECT_EQ(outcome(w.command, w.args), "not signed in");
  }
  // Looks at the log after the whole round, so a command that refused but still sent something
  // would show up here.
  EXPECT_TRUE(relay_requests().empty());

  sign_in();
  for (const auto& w : wires()) {
    SCOPED_TRACE(w.command);
    // The log grows through the test, so the count is taken anew for each command; one more entry
    // means no second request and no hidden retry.
    const std::size_t before = relay_requests().size();
    auto answer = call_chat(w.command, w.args);
    EXPECT_NE(answer.kind, shell::IpcAnswer::Kind::error) << ipc_test::describe(answer);
    auto sent = relay_requests();
    ASSERT_EQ(sent.size(), before + 1);
    const auto& r = sent.back();
    EXPECT_EQ(r.method, w.method);
    EXPECT_EQ(r.target, w.target);
    EXPECT_EQ(r.header("authorization"), "Bearer " + route_token());
    // Separates three cases: a JSON body with its content type, an empty body with a
    // Content-Length of 0, and no body with neither header.
    if (w.body && !w.body->empty()) {
      EXPECT_EQ(r.body, *w.body);
      EXPECT_EQ(r.header("content-type"), "application/json");
    } else {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("content-type"), std::nullopt);
      EXPECT_EQ(r.header("content-length"), w.body ? std::optional<std::string>("0") : std::nullopt);
    }
    EXPECT_EQ(r.header("x-a2a-device-id"), w.device);
    // Counted as well as read, so a device header sent twice is caught.
    EXPECT_EQ(r.count("x-a2a-device-id"), w.device ? 1u : 0u);
  }

  // A connection that drops before any answer: the client tries once more on a fresh one.
  for (const auto& w : wires()) {
    SCOPED_TRACE(w.command);
    // Two resets are needed, one for the first attempt and one for the retry. With a single one
    // the retry would get a normal answer and there would be no error to check.
    answer_next(w.target, Answer::reset());
    answer_next(w.target, Answer::reset());
    const std::string text = outcome(w.command, w.args);
    EXPECT_EQ(text.rfind(std::string(w.transport) + ": ", 0), 0u) << text;
    // Drops unused replies, since the three archived-thread commands share a path and a leftover
    // reset would hit the next one.
    cell_.clear_scripts();
  }
}

TEST_F(Relays, TheAgentGoesIntoTheQueryOnly) {
  sign_in();
  struct Case {
    const char* command;
    Json args;
    std::string target;
  };
  // An empty agent is still an agent and gives "agent=", while null and a missing argument both
  // leave the parameter out. In the last row the "&" inside the session id is encoded, so it
  // cannot start a new parameter.
  const Case cases[] = {
      {"chat_live_turns", {{"agent", "a b&c/d"}}, "/me/chat/live?agent=a+b%26c%2Fd"},
      {"chat_live_turns", {{"agent", ""}}, "/me/chat/live?agent="},
      {"chat_live_turns", {{"agent", nullptr}}, "/me/chat/live"},
      {"chat_live_turns", Json::object(), "/me/chat/live"},
      {"chat_resumable", {{"agent", ""}}, "/me/chat/resumable?agent="},
      {"list_archived_threads", {{"agent", ""}}, "/me/archived-threads?agent="},
      {"list_archived_threads", Json::object(), "/me/archived-threads"},
      {"unarchive_thread",
       {{"agent", "a b"}, {"sessionId", "s&1"}},
       "/me/archived-threads?agent=a+b&session_id=s%261"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    (void)call_chat(c.command, c.args);
    // The answer is ignored on purpose; what counts is the target of the newest request.
    EXPECT_EQ(relay_requests().back().target, c.target);
  }
}

// Gives each command one scripted reply and compares the text that comes back, to pin where the
// readers differ from one another.
TEST_F(Relays, AnswersAreReadByTheirOwnRules) {
  sign_in();
  // These arguments are shared by the rows that vary only in the reply.
  const Json live = {{"agent", "al"}};
  const Json stop = {{"agent", "al"}, {"contextId", "c"}, {"messageId", "m"}};
  struct Case {
    const char* what;
    const char* command;
    Json args;
    Answer answer;
    std::string expected;
  };
  const std::string decoding = "error decoding response body";
  // The same 401 reads as a plain status line for live turns and as an expired session for
  // resumable chats. Live turns take 299 as success and refuse 300, and stopping a turn ignores
  // the body on success. For the inbox a JSON error body is appended to the status text, for the
  // archive a body that is not JSON is left out, and a textual "detail" replaces the status text.
  const Case cases[] = {
      {"live 401", "chat_live_turns", live, Answer::json(401, {{"detail", "x"}}),
       "/me/chat/live returned 401 Unauthorized"},
      {"resumable 401", "chat_resumable", live, Answer::json(401, {{"detail", "x"}}),
       "session.expired: session expired \xE2\x80\x94 sign in again"},
      {"live 299", "chat_live_turns", live, Answer::json(299, {{"turns", 1}}), R"({"turns":1})"},
      // A 1xx is never a final answer on the wire, so 199 cannot reach the reader from a server.
      {"live 300", "chat_live_turns", live, Answer::json(300, Json::object()),
       "/me/chat/live returned 300 Multiple Choices"},
      {"live empty", "chat_live_turns", live, Answer::reply(200), "chat live turns decode: " + decoding},
      {"stop 204", "stop_chat_turn", stop, Answer::reply(204), "null"},
      {"stop 200 with a body", "stop_chat_turn", stop, Answer::reply(200, "not json"), "null"},
      {"stop 403", "stop_chat_turn", stop, Answer::json(403, {{"detail", {{"code", "step_up_required"}}}}),
       "/me/chat/turns/stop returned 403 Forbidden"},
      {"inbox 404", "fetch_inbox", Json::object(), Answer::json(404, {{"error", "gone"}}),
       R"(HTTP 404 Not Found (/me/inbox): {"error":"gone"})"},
      {"archived 500 not JSON", "list_archived_threads", Json::object(), Answer::reply(500, "oops"),
       "HTTP 500 Internal Server Error (/me/archived-threads)"},
      {"a detail text",
       "archive_thread",
       {{"agent", "a"}, {"sessionId", "s"}},
       Answer::json(409, {{"detail", "Already archived"}}),
       "Already archived"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table has no path of its own, so it is derived from the command. The last branch covers
    // both archived-thread commands in the table, so a row with another command needs a branch
    // here.
    const std::string path = c.command == std::string("chat_live_turns")  ? "/me/chat/live"
                             : c.command == std::string("chat_resumable") ? "/me/chat/resumable"
                             : c.command == std::string("stop_chat_turn") ? "/me/chat/turns/stop"
                             : c.command == std::string("fetch_inbox")    ? "/me/inbox"
                                                                          : "/me/archived-threads";
    answer_next(path, c.answer);
    EXPECT_EQ(outcome(c.command, c.args), c.expected);
  }
}

TEST_F(Relays, WritesAnswerNullForNoBodyAndReadsStayStrict) {
  sign_in();
  for (const auto& w : wires()) {
    SCOPED_TRACE(w.command);
    const std::string command = w.command;
    // Left out because an empty answer means something else to them: stopping a turn accepts it
    // though it is a write, and live turns put their own prefix before the decoding error.
    if (command == "chat_live_turns" || command == "stop_chat_turn") continue;  // their own readers
    // Whatever is not a GET counts as a write, which includes the DELETE of `unarchive_thread`.
    const bool write = std::string(w.method) != "GET";
    // Tried with 204 and with an empty 200, because the missing body decides the outcome and not
    // the status.
    for (Answer empty : {Answer::reply(204), Answer::reply(200)}) {
      answer_next(w.target, empty);
      EXPECT_EQ(outcome(w.command, w.args), write ? "null" : "error decoding response body");
    }
  }
}

// Header order and an empty header field cannot be read from the fake cell's parsed requests, so
// this test looks at the raw bytes that pass through a tap in front of the cell.
TEST_F(Relays, DeviceIdsGoAfterTheTokenAnEmptyOneAsAnEmptyField) {
  WireTap tap(cell_.port());
  // Set before `sign_in`, so the session is given the tap as its route from the start.
  coordinator_.set_routes({account::CellRoute{account::RouteKind::Direct, tap.base_url(), 0}});
  sign_in();
  EXPECT_EQ(outcome("ui_drive_stop", {{"session", "s1"}, {"deviceId", ""}}), R"({"ok":true})");
  EXPECT_EQ(outcome("ui_drive_answer",
                    {{"session", "s1"}, {"step", "2"}, {"answer", Json::object()}, {"deviceId", "d1"}}),
            R"({"ok":true})");
  const std::string wire = tap.sent();
  // Cuts one request's head out of the recorded bytes, from its request line up to the blank line,
  // which is left out. A request that was not sent gives an empty string.
  auto head_of = [&](std::string_view request_line) {
    const auto at = wire.find(request_line);
    return at == std::string::npos ? std::string() : wire.substr(at, wire.find("\r\n\r\n", at) - at);
  };
  // The space at the end of the request line marks the end of the target, so a longer path or a
  // query would not match.
  const std::string stop = head_of("POST /me/ui-drive/s1/stop ");
  ASSERT_FALSE(stop.empty()) << wire;
  // Nothing may stand between the colon and the line end. Because the head is cut before the final
  // blank line, this match also needs another header to follow this one.
  EXPECT_NE(stop.find("\r\nX-A2A-Device-Id:\r\n"), std::string::npos) << stop;
  // Compares positions in the head: the token's header has to start before the device header.
  EXPECT_LT(stop.find("\r\nAuthorization: "), stop.find("\r\nX-A2A-Device-Id:")) << stop;
  const std::string answer = head_of("POST /me/ui-drive/s1/steps/2 ");
  EXPECT_LT(answer.find("\r\nAuthorization: "), answer.find("\r\nX-A2A-Device-Id: d1\r\n")) << answer;
}

TEST_F(Relays, AnInboxThatNeverAnswersTimesOut) {
  sign_in();
  answer_next("/me/inbox", Answer::hang());
  // Calls the relay function directly, because this way the test can pass a limit of 300 ms.
  auto r = chat::fetch_inbox(handle(), 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("fetch inbox: ", 0), 0u) << r.error().message;
  // Lets go of the request that the fake server is still holding, once the client has given up on
  // it.
  cell_.server().release_hangs();
}

// The setup is checked before the session is looked at, so a bad one gets the same refusal signed
// out and signed in, and nothing reaches the cell.
TEST_F(Relays, PresenceChecksItsSetupFirst) {
  // A setup has exactly these eight members. The variants below change one thing each, so a
  // refusal can be put down to that change.
  const Json valid = Json::parse(R"({"provider":"slack","kind":"account","mode":"guide","paused":false,
      "window_id":0,"screen_connected":true,"human_controlling":false,"interaction_seq":7})");
  // The replacement is given as JSON text and goes through the parser, so the way a number is
  // written matters: "1e3" arrives as a floating-point value and not as the integer 1000.
  auto with = [&](const std::string& key, const std::string& text) {
    Json v = valid;
    v[key] = Json::parse(text);
    return v;
  };
  Json nine = valid;
  nine["extra"] = 1;
  Json seven = valid;
  seven.erase("paused");
  const Json with_context = {{"deviceId", "d"}, {"focused", false}, {"agent", "al"}, {"contextId", "c"}};
  // `base` is taken by value, so the shared `with_context` stays unchanged between calls.
  auto args = [&](Json setup, Json base) {
    base["setup"] = std::move(setup);
    return base;
  };
  const std::string refused(chat::INVALID_SETUP_PRESENCE);

  // Refused before the service context: the same text while signed out.
  EXPECT_EQ(outcome("me_presence", args("slack", with_context)), refused);
  sign_in();
  // Covers the number of members, the exact spelling of the text values, the type of "paused",
  // window ids that are not plain unsigned integers, and setups that are no object or an empty
  // one.
  const std::pair<const char*, Json> bad[] = {
      {"nine members", nine},
      {"seven members", seven},
      {"Slack", with("provider", R"("Slack")")},
      {"Workspace", with("kind", R"("Workspace")")},
      {"guide with a blank", with("mode", R"("guide ")")},
      {"paused as a string", with("paused", R"("false")")},
      {"window_id -1", with("window_id", "-1")},
      {"window_id -0", with("window_id", "-0")},
      {"window_id 1.5", with("window_id", "1.5")},
      {"window_id 1e3", with("window_id", "1e3")},
      {"a string", "setup"},
      {"an array", Json::array()},
      {"an empty object", Json::object()},
  };
  // Each call carries an agent and a context id, so the refusal cannot come from a missing
  // context.
  for (const auto& [what, setup] : bad)
    EXPECT_EQ(outcome("me_presence", args(setup, with_context)), refused) << what;
  // Here the setup itself is valid and the context id is what is missing.
  EXPECT_EQ(outcome("me_presence", args(valid, {{"deviceId", "d"}, {"focused", false}, {"agent", "al"}})),
            refused)
      << "a setup needs a context id";
  EXPECT_TRUE(relay_requests().empty());

  // The range of a window id is that of an unsigned 64-bit integer: 0 and 18446744073709551615,
  // which is 2^64 - 1, are both accepted.
  const std::pair<const char*, Json> good[] = {
      {"window_id 0", valid},
      {"the largest window_id", with("window_id", "18446744073709551615")},
  };
  for (const auto& [what, setup] : good) {
    SCOPED_TRACE(what);
    Json call = args(setup, with_context);
    // An empty context id counts as present: the setup is accepted and the empty string is sent
    // on.
    call["contextId"] = "";
    EXPECT_EQ(outcome("me_presence", call), R"({"ok":true})");
    // The whole body is compared as text, so the largest window id must go out digit for digit,
    // without rounding through a floating-point type.
    EXPECT_EQ(relay_requests().back().body,
              R"({"agent":"al","context_id":"","device_id":"d","focused":false,)"
              R"("platform":null,"setup":)" +
                  setup.dump() + R"(,"view":null})");
  }
  // "human_controlling" comes first among the eight names in sorted order, though the text above
  // starts with "provider".
  EXPECT_EQ(relay_requests().back().body.find(R"("setup":{"human_controlling")") != std::string::npos, true)
      << "the setup's members sorted";
}

TEST_F(Relays, UiDriveChecksComeAfterTheServiceContext) {
  // Both the offer id and the answer word are invalid here, yet the signed-out error wins. This is
  // the reverse of the order that presence uses.
  EXPECT_EQ(outcome("ui_drive_offer_answer", {{"offerId", "."}, {"how", "Shown"}}), "not signed in");
  sign_in();
  struct Case {
    const char* command;
    Json args;
    bool sent;
  };
  const std::string m65(65, 'x');
  auto offer = [](const std::string& id, const std::string& how) {
    return Json{{"offerId", id}, {"how", how}};
  };
  auto step = [](const std::string& step, Json answer) {
    return Json{{"session", "s1"}, {"step", step}, {"answer", std::move(answer)}, {"deviceId", "d"}};
  };
  // An offer id has 1 to 64 characters, and a lone dot, a slash, a percent sign and non-ASCII text
  // are refused, since the id becomes part of the path. The answer word must match exactly: "mute"
  // passes, "muted" and " mute" do not. A step answer must be an object, and an empty one is
  // enough.
  const Case cases[] = {
      {"ui_drive_offer_answer", offer("", "shown"), false},
      {"ui_drive_offer_answer", offer("a", "shown"), true},
      {"ui_drive_offer_answer", offer(OFFER_64, "mute"), true},
      {"ui_drive_offer_answer", offer(m65, "shown"), false},
      {"ui_drive_offer_answer", offer(".", "shown"), false},
      {"ui_drive_offer_answer", offer("a/b", "shown"), false},
      {"ui_drive_offer_answer", offer("a%2F", "shown"), false},
      {"ui_drive_offer_answer", offer("\xC3\xA9", "shown"), false},
      {"ui_drive_offer_answer", offer("a", "Shown"), false},
      {"ui_drive_offer_answer", offer("a", "show"), false},
      {"ui_drive_offer_answer", offer("a", "muted"), false},
      {"ui_drive_offer_answer", offer("a", " mute"), false},
      {"ui_drive_stop", {{"session", ""}, {"deviceId", "d"}}, false},
      {"ui_drive_answer", step("2", nullptr), false},
      {"ui_drive_answer", step("2", "x"), false},
      {"ui_drive_answer", step("2", 1), false},
      {"ui_drive_answer", step("2", Json::array()), false},
      {"ui_drive_answer", step(m65, Json::object()), false},
      {"ui_drive_answer", step("2", Json::object()), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const std::size_t before = relay_requests().size();
    const std::string text = outcome(c.command, c.args);
    // Accepted rows must add exactly one request and refused rows none, so a check that ran after
    // sending would fail here.
    EXPECT_EQ(relay_requests().size(), before + (c.sent ? 1 : 0));
    if (!c.sent) {
      // Each command has one refusal text for its bad arguments: an overlong step gives the same
      // "Invalid answer" as an answer of the wrong type.
      const std::string expected = c.command == std::string("ui_drive_offer_answer") ? "Invalid offer answer"
                                   : c.command == std::string("ui_drive_stop")       ? "Invalid session"
                                                                                     : "Invalid answer";
      EXPECT_EQ(text, expected);
    }
  }
  // A missing answer is already refused while the arguments are read, with a different text from
  // an explicit null, which gets as far as "Invalid answer".
  EXPECT_EQ(
      outcome("ui_drive_answer", {{"session", "s1"}, {"step", "2"}, {"deviceId", "d"}}).find("invalid args"),
      0u);

  const std::size_t before = relay_requests().size();
  // The line break in the device id would start a second header line, "x: y". The call has to fail
  // with the command's transport prefix instead of sending it.
  const std::string text = outcome("ui_drive_stop", {{"session", "s1"}, {"deviceId", "d\r\nx: y"}});
  EXPECT_EQ(text.rfind("ui drive stop: ", 0), 0u) << text;
  EXPECT_EQ(relay_requests().size(), before) << "nothing reaches the cell";
}

}  // namespace
}  // namespace chat_test
