/*
 * Tests the text protocol between a window's page and the native side, along with the URL and
 * label rules around it, all without opening a window. Incoming text goes through
 * parse_bridge_message, which yields either a call or a refusal that may carry the call's id.
 * Outgoing answers, channel messages and events are built as JSON texts, which batch_text joins
 * into one array. The remaining tests cover the injected script, which URIs count as the app's
 * own, and where a navigation may go.
 */
#include "shell/gtk/bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_write.h"

namespace {

using nlohmann::json;
using shell::IpcAnswer;
using shell::gtk::NavigationVerdict;

// The raw JSON texts below spell this key out again, so a change here has to be made in them too.
constexpr const char* KEY = "0123456789abcdef";

TEST(BridgeMessage, ReadsCalls) {
  auto call = shell::gtk::parse_bridge_message(
      R"({"key":"0123456789abcdef","id":7,"cmd":"get_job","args":{"jobId":"j1"}})", KEY);
  ASSERT_TRUE(call) << call.error().reason;
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "get_job");
  EXPECT_EQ(std::get<json>(call->payload), json({{"jobId", "j1"}}));

  // 9007199254740991 is 2^53 - 1, the largest integer JavaScript can count up to without losing
  // exactness, so an id must survive at full width. The adjacent raw literals join into one JSON
  // text.
  auto bytes = shell::gtk::parse_bridge_message(
      R"({"key":"0123456789abcdef","id":9007199254740991,"cmd":"remote_file_write","bytes":"AAEC/w==",)"
      R"("headers":[["x-vantor-id","a"],["x-vantor-last","true"]]})",
      KEY);
  ASSERT_TRUE(bytes) << bytes.error().reason;
  EXPECT_EQ(bytes->id, 9007199254740991u);
  // The explicit length 4 is needed because the data begins with a zero byte; without it the
  // expected string would be empty.
  EXPECT_EQ(std::get<std::string>(bytes->payload), std::string("\x00\x01\x02\xff", 4));
  ASSERT_EQ(bytes->headers.size(), 2u);
  EXPECT_EQ(bytes->headers[1], (std::pair<std::string, std::string>{"x-vantor-last", "true"}));

  // No args is an empty object; a name is passed on exactly as sent.
  auto bare = shell::gtk::parse_bridge_message(R"({"key":"0123456789abcdef","id":1,"cmd":"get_job "})", KEY);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->command, "get_job ");
  EXPECT_EQ(std::get<json>(bare->payload), json::object());
}

// Repeated keys are reported as paths from inside args, with array positions: the run_id given
// twice in the first run becomes /runs/0/run_id. The doubled id at the top level is not listed.
// The call still parses, and the later value, s, is the one kept.
TEST(BridgeMessage, NamesTheArgumentsItsTextRepeated) {
  auto call = shell::gtk::parse_bridge_message(
      R"({"key":"0123456789abcdef","id":7,"id":7,"cmd":"needs_stuck_clear","args":{"clearId":"k",)"
      R"("runs":[{"run_id":"r","run_id":"s","expected_sequence":1}]}})",
      KEY);
  ASSERT_TRUE(call) << call.error().reason;
  EXPECT_EQ(call->repeated_keys, std::vector<std::string>{"/runs/0/run_id"});
  EXPECT_EQ(std::get<json>(call->payload)["runs"][0]["run_id"], "s");
}

TEST(BridgeMessage, RefusesWithoutTheKeyAndAnswersMalformedCalls) {
  struct Case {
    const char* text;
    bool answerable;  // the refusal goes back to the caller as the call's error
    const char* why;
  };
  // A refusal can be answered once the key matches and the id is a non-negative integer, since the
  // page needs that id to fail the right call. Without either there is nobody to answer, so the
  // error has no id. The key must match in full: one character fewer, one more or a different case
  // is refused.
  const Case cases[] = {
      {R"({"id":1,"cmd":"x"})", false, "no key"},
      {R"({"key":"0123456789abcdeF","id":1,"cmd":"x"})", false, "wrong key"},
      {R"({"key":"0123456789abcde","id":1,"cmd":"x"})", false, "a prefix of the key"},
      {R"({"key":"0123456789abcdef0","id":1,"cmd":"x"})", false, "the key and more"},
      {R"({"key":12,"id":1,"cmd":"x"})", false, "key of the wrong type"},
      {R"(not json)", false, "not JSON"},
      {R"(["key"])", false, "not an object"},
      {R"({"key":"0123456789abcdef","cmd":"x"})", false, "no id"},
      {R"({"key":"0123456789abcdef","id":-1,"cmd":"x"})", false, "negative id"},
      {R"({"key":"0123456789abcdef","id":1.5,"cmd":"x"})", false, "fractional id"},
      {R"({"key":"0123456789abcdef","id":1})", true, "no command"},
      {R"({"key":"0123456789abcdef","id":1,"cmd":3})", true, "command not a string"},
      {R"({"key":"0123456789abcdef","id":1,"cmd":"x","args":{},"bytes":""})", true, "args and bytes"},
      {R"({"key":"0123456789abcdef","id":1,"cmd":"x","bytes":"A"})", true, "bad base64"},
      {R"({"key":"0123456789abcdef","id":1,"cmd":"x","bytes":5})", true, "bytes not a string"},
      {R"({"key":"0123456789abcdef","id":1,"cmd":"x","headers":{"a":"b"}})", true, "headers not a list"},
      {R"({"key":"0123456789abcdef","id":1,"cmd":"x","headers":[["a"]]})", true, "header not a pair"},
      {R"({"key":"0123456789abcdef","id":1,"cmd":"x","headers":[["a",1]]})", true, "header value not text"},
      // Texts no handler ever sees. A page cannot send raw invalid UTF-8, but JSON.stringify does
      // escape a lone surrogate, as from a text cut inside a pair: that whole call is refused.
      {"{\"key\":\"0123456789abcdef\",\"id\":1,\"cmd\":\"x\",\"args\":{\"a\":\"\xff\xfe\"}}", false,
       "invalid UTF-8 in an argument"},
      {R"({"key":"0123456789abcdef","id":1,"cmd":"x","args":{"a":"\ud800"}})", false, "a lone surrogate"},
  };
  for (const auto& c : cases) {
    auto r = shell::gtk::parse_bridge_message(c.text, KEY);
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(r.error().id.has_value(), c.answerable) << c.why << ": " << r.error().reason;
    if (c.answerable) {
      EXPECT_EQ(*r.error().id, 1u) << c.why;
    }
  }

  // Nesting far past what any page sends is refused before a handler could recurse through it.
  auto nested = [](std::size_t depth) {
    // Builds depth opening brackets followed by as many closing ones, so the text is valid JSON
    // and its depth is the sole reason to refuse it.
    return R"({"key":"0123456789abcdef","id":1,"cmd":"x","args":{"a":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
  };
  // The limit lies somewhere between these two depths; 100 levels must keep working.
  EXPECT_FALSE(shell::gtk::parse_bridge_message(nested(10'000), KEY));
  EXPECT_TRUE(shell::gtk::parse_bridge_message(nested(100), KEY));
}

TEST(BridgeMessage, OutgoingMessagesAreJsonThePageCanRead) {
  // json::parse throws on malformed text, so each use of read also checks that the message is
  // well-formed.
  auto read = [](const std::string& text) { return json::parse(text); };

  // In an answer, b holds the body as a string of JSON text, which the page has to parse a second
  // time. Channel messages and events below embed the value itself.
  EXPECT_EQ(read(shell::gtk::answer_message(5, IpcAnswer{IpcAnswer::Kind::json, R"({"a":[1,2]})"})),
            json({{"t", "a"}, {"id", 5}, {"k", "json"}, {"b", R"({"a":[1,2]})"}}));
  // A raw answer names its body, which the page fetches; the bytes never go into the message.
  EXPECT_EQ(read(shell::gtk::answer_message(6, IpcAnswer{IpcAnswer::Kind::bytes, std::string("\x00\xff", 2)},
                                            "n4m3")),
            json({{"t", "a"}, {"id", 6}, {"k", "bytes"}, {"r", "n4m3"}}));
  // An error body is JSON text too, hence the quotes inside the raw literal.
  EXPECT_EQ(
      read(shell::gtk::answer_message(7, IpcAnswer{IpcAnswer::Kind::error, R"("Command x not found")"})),
      json({{"t", "a"}, {"id", 7}, {"k", "error"}, {"b", R"("Command x not found")"}}));
  // A handler's malformed body still makes a well-formed message: the page fails that one call.
  auto broken = read(shell::gtk::answer_message(8, IpcAnswer{IpcAnswer::Kind::json, "{\"a\":\"\xff\xfe"}));
  EXPECT_TRUE(broken["b"].is_string());

  // 4000000000 is above 2147483647, the largest signed 32-bit value, so the id must be written as
  // unsigned.
  EXPECT_EQ(read(shell::gtk::channel_message(4000000000u, R"({"chunk":1})")),
            json({{"t", "c"}, {"i", 4000000000u}, {"b", {{"chunk", 1}}}}));
  EXPECT_EQ(
      read(shell::gtk::event_message("a2a://stream", R"({"x":"</script>"})", std::nullopt, std::nullopt)),
      json(
          {{"t", "e"}, {"e", "a2a://stream"}, {"s", nullptr}, {"to", nullptr}, {"b", {{"x", "</script>"}}}}));
  // The third argument becomes s and the fourth becomes to; in the event above, both are absent
  // and come out as null.
  EXPECT_EQ(
      read(shell::gtk::event_message("desktop-open-room", "null", std::string("desktop-a"),
                                     std::string("main"))),
      json({{"t", "e"}, {"e", "desktop-open-room"}, {"s", "desktop-a"}, {"to", "main"}, {"b", nullptr}}));

  // An empty batch is still a valid array, not an empty text.
  EXPECT_EQ(read(shell::gtk::batch_text({})), json::array());
  EXPECT_EQ(read(shell::gtk::batch_text({R"({"t":"c","i":1,"b":1})", R"({"t":"c","i":1,"b":2})"})).size(),
            2u);
  // Invalid UTF-8 in a payload never throws and never breaks the JSON.
  EXPECT_NO_THROW(read(base::compact_json(json("bad \xc3\x28 text"))));
}

TEST(BridgeScript, CarriesKeyAndLabelAsLiterals) {
  // The label contains a double quote, which must arrive escaped; unescaped, it would end the
  // JavaScript string early and break the script.
  std::string js = shell::gtk::bridge_script("k3y", "panel-\"x");
  EXPECT_NE(js.find(R"(const KEY = "k3y";)"), std::string::npos);
  EXPECT_NE(js.find(R"(const LABEL = "panel-\"x";)"), std::string::npos);
  // The finished script may hold no @ at all, so script code added later cannot use that character
  // either.
  EXPECT_EQ(js.find('@'), std::string::npos);
}

TEST(Origins, OwnUrisAndWindowUrls) {
  struct Own {
    const char* uri;
    bool own;
  };
  // Comparing the start of the text is not enough: after localhost the URI must end or go on with
  // a slash. That excludes longer host names, a port and a user part.
  const Own own[] = {
      {"vantor://localhost", true},
      {"vantor://localhost/", true},
      {"vantor://localhost/index.html#panel/a", true},
      {"vantor://localhostevil/", false},
      {"vantor://localhost.evil/", false},
      {"vantor://localhost:8080/", false},
      {"vantor://user@localhost/", false},
      {"http://localhost/", false},
      {"blob:vantor://localhost/1234", false},
  };
  for (const auto& c : own) EXPECT_EQ(shell::gtk::is_own_uri(c.uri), c.own) << c.uri;

  struct Url {
    const char* url;
    const char* resolved;  // nullptr: refused
  };
  const Url urls[] = {
      {"index.html", "vantor://localhost/index.html"},
      {"index.html#panel/a:b", "vantor://localhost/index.html#panel/a:b"},
      {"/index.html#agent-ghost", "vantor://localhost/index.html#agent-ghost"},
      {"vantor://localhost/index.html", "vantor://localhost/index.html"},
      {"https://console.example.invalid/x", "https://console.example.invalid/x"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"data:text/html,hi", nullptr},
      {"vantor://evil/index.html", nullptr},
      {"//evil.example/x", nullptr},
  };
  for (const auto& c : urls) {
    auto r = shell::gtk::resolve_window_url(c.url);
    if (c.resolved) {
      ASSERT_TRUE(r) << c.url << ": " << r.error().message;
      EXPECT_EQ(*r, c.resolved);
    } else {
      // The dereference is evaluated just when the check fails, which is when r does hold a value.
      EXPECT_FALSE(r) << c.url << " -> " << *r;
    }
  }
}

// One URI can get a different verdict at each stage. An https link passes the action check because
// a frame may load it, but as the main frame's response, or in a new window, it is opened
// externally. A mailto link is already sent outside at the first stage. The app's own page may
// load in place but not in a new window.
TEST(Navigation, LockedWindowsStayOnTheirPage) {
  using shell::gtk::main_frame_response_verdict;
  using shell::gtk::navigation_action_verdict;
  using shell::gtk::new_window_verdict;
  constexpr auto allow = NavigationVerdict::allow;
  constexpr auto open = NavigationVerdict::open_external;
  constexpr auto refuse = NavigationVerdict::refuse;
  struct Case {
    const char* uri;
    NavigationVerdict action, response, new_window;
  };
  const Case cases[] = {
      {"vantor://localhost/index.html#x", allow, allow, refuse},
      {"https://example.invalid/", allow, open, open},  // frames may show https; the main frame may not
      {"http://127.0.0.1:9/away", allow, open, open},
      {"about:blank", allow, refuse, refuse},
      {"blob:vantor://localhost/1", allow, refuse, refuse},
      {"mailto:a@example.invalid", open, open, open},
      {"tel:+15555550123", open, open, open},
      {"file:///etc/passwd", refuse, refuse, refuse},
      {"data:text/html,x", refuse, refuse, refuse},
      {"ombrelclient://auth?code=1", refuse, refuse, refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_action_verdict(c.uri), c.action) << c.uri;
    EXPECT_EQ(main_frame_response_verdict(c.uri), c.response) << c.uri;
    EXPECT_EQ(new_window_verdict(c.uri), c.new_window) << c.uri;
  }
}

// Letters, digits, dash, underscore, slash and colon appear in accepted labels, while empty text,
// spaces, quotes, dots and é are refused. The length limit is inclusive: 128 characters pass and
// 129 do not.
TEST(Labels, Charset) {
  for (const char* ok : {"main", "desktop-a_1", "badge-a-123", "x/y:z"})
    EXPECT_TRUE(shell::gtk::valid_label(ok)) << ok;
  for (const char* bad : {"", "a b", "a\"b", "é", "a.b"}) EXPECT_FALSE(shell::gtk::valid_label(bad)) << bad;
  EXPECT_TRUE(shell::gtk::valid_label(std::string(128, 'a')));
  EXPECT_FALSE(shell::gtk::valid_label(std::string(129, 'a')));
}

}  // namespace
