// Argument reading through the dispatcher: a registry with the signatures of the commands the
// edge cases name, whose handlers echo what they read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "attach/commands.h"
#include "desktop/commands.h"
#include "harness.h"
#include "roles/commands.h"
#include "voice/commands.h"

namespace {

using ipc::Json;
using ipc_test::error_text;
using ipc_test::json_answer;

// An empty optional becomes JSON null and stays in the answer under its key. A missing argument
// and an explicit null therefore echo the same, which is what the get_room_messages rows with and
// without "limit": null expect.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Writes out every field the expected rows list, including those the payload left out, so the
// defaults of a partly filled record show in the answer. For {"id": 7, "x": 10} the texts come
// back empty, z null, vantor false and the other measures 0.0.
Json echo_window(const attach::WindowRow& w) {
  return {{"id", w.id},        {"app", w.app},       {"title", w.title},
          {"z", opt(w.z)},     {"vantor", w.vantor}, {"application_id", w.application_id},
          {"x", w.x},          {"y", w.y},           {"width", w.width},
          {"height", w.height}};
}

// Each registration pairs a handler with one reader per handler parameter, in the same order. That
// order also decides which failure is reported when several arguments are bad, so moving a reader
// changes the expected error texts. With roomId 5 and limit -1, the error is about roomId because
// its reader comes first.
std::shared_ptr<const ipc::Registry> echo_registry() {
  auto r = std::make_shared<ipc::Registry>();
  // before is signed and limit is an unsigned 32-bit number, so -5 passes for before while -1
  // fails for limit. The largest limit accepted is 4294967295; 4294967296 is refused as an invalid
  // value, and 2.5 as an invalid type. An array payload has no keys, so ["r1"] fails as a missing
  // roomId.
  r->task(
      "get_room_messages",
      [](std::string room, std::optional<std::int64_t> before, std::optional<std::uint32_t> limit) {
        return Json{{"roomId", room}, {"before", opt(before)}, {"limit", opt(limit)}};
      },
      ipc::text("roomId"), ipc::opt_i64("before"), ipc::opt_u32("limit"));
  // Both arguments may be missing or null, but that does not cover a payload of bytes: such a call
  // still fails, at online, the first key read.
  r->quick(
      "set_device_presence",
      [](std::optional<bool> online, std::optional<bool> background) {
        return Json{{"online", opt(online)}, {"background", opt(background)}};
      },
      ipc::opt_flag("online"), ipc::opt_flag("background"));
  // Members that no reader asks for are ignored, as the row with an extra "detail" shows. A
  // required text must be a string: null is refused as a wrong type and is not treated as a
  // missing key.
  r->task(
      "disconnect",
      [](std::string agent) {
        return Json{{"agentId", agent}};
      },
      ipc::text("agentId"));
  // payload must be present but may be null: rows with a null payload get past it and fail later
  // at onChunk, while a row without the key fails at payload even though its channel is good. The
  // channel arrives as text, and "__CHANNEL__:7" yields the id 7; the bare number 7 is refused.
  r->task(
      "voice_request",
      [](std::string id, std::string operation, Json payload, std::optional<Json> context,
         ipc::Channel on_chunk) {
        // Sent before the answer is returned. ChannelMessagesGoToTheCallingWindow looks for this
        // one message, with the call's id as the chunk.
        on_chunk.send({{"chunk", id}});
        // A context that was not given is echoed as the text "none", not as null, so the answer
        // shows that the optional was empty.
        return Json{{"id", id},
                    {"operation", operation},
                    {"payload", payload},
                    {"context", context.value_or(Json("none"))},
                    {"channel", on_chunk.id()}};
      },
      ipc::text("id"), ipc::text("operation"), ipc::json_value("payload"), ipc::opt_json_value("context"),
      ipc::channel("onChunk"));
  // turnSeq accepts 0, the lowest unsigned value. A negative number is an integer of the right
  // kind but out of range, so -1 gives "invalid value" and not "invalid type".
  r->task(
      "cancel_room_turn",
      [](std::string room, std::uint64_t seq, std::string speaker) {
        return Json{{"roomId", room}, {"turnSeq", seq}, {"speakerId", speaker}};
      },
      ipc::text("roomId"), ipc::u64("turnSeq"), ipc::text("speakerId"));
  // The unnamed parameters are not echoed but their readers still run, so itemId and decision have
  // to be in the payload. expectedVersion is signed: -1 passes, 9223372036854775808 is one above
  // the largest 64-bit signed value and fails, and the text "3" is refused instead of being
  // converted.
  r->task(
      "needs_you_decide",
      [](std::string, std::string, std::optional<std::string>, std::optional<std::int64_t> version,
         std::optional<std::string>) {
        return Json{{"expectedVersion", opt(version)}};
      },
      ipc::text("itemId"), ipc::text("decision"), ipc::opt_text("bindingDigest"),
      ipc::opt_i64("expectedVersion"), ipc::opt_text("attestation"));
  // A number argument takes integers as well as fractions: 3 is read as a double and comes back as
  // 3.0. Text is refused.
  r->task(
      "agent_timeline",
      [](std::string, std::optional<double> before) {
        return Json{{"before", opt(before)}};
      },
      ipc::text("agentId"), ipc::opt_number("before"));
  // attachments is required, though it may be an empty list. One bad element fails the whole
  // argument: ["/a", 1] reports an integer where a string was expected. A single text is not
  // wrapped into a list, so "/a" alone is an error.
  r->task(
      "send_message",
      [](std::string, std::string text, std::vector<std::string> attachments) {
        return Json{{"text", text}, {"attachments", attachments}};
      },
      ipc::text("agentId"), ipc::text("text"), ipc::text_list("attachments"));
  // The window comes from the call and not from the payload, so an empty object still answers with
  // the label "main". aspect must hold exactly two numbers: [16, 9] becomes 16.0 and 9.0, while
  // one or three elements fail with their length in the cause.
  r->task(
      "desktop_window_style",
      [](const ipc::CallingWindow& window, std::optional<std::pair<double, double>> aspect) {
        return Json{{"window", window.label},
                    {"aspect", aspect ? Json{aspect->first, aspect->second} : Json()}};
      },
      ipc::calling_window, ipc::opt_pair("aspect"));
  // The map reader checks the values too: {"quit": 1} fails under the key labels, not under quit.
  // An empty array is not taken for an empty map.
  r->quick(
      "set_native_copy",
      [](std::map<std::string, std::string> labels, std::optional<std::string> locale) {
        return Json{{"labels", labels}, {"locale", opt(locale)}};
      },
      ipc::text_map("labels"), ipc::opt_text("locale"));
  // frames and attrs can be any JSON and are handed on as they came, so [1, "f"] and {"k": 1}
  // return unchanged. severity is not echoed, yet leaving it out fails the call.
  r->quick(
      "report_ui_signal",
      [](std::string, std::string, std::optional<std::string>, std::optional<Json> frames,
         std::optional<Json> attrs) {
        return Json{{"frames", opt(frames)}, {"attrs", opt(attrs)}};
      },
      ipc::text("code"), ipc::text("severity"), ipc::opt_text("errorClass"), ipc::opt_json_value("frames"),
      ipc::opt_json_value("attrs"));
  // A record can be given as an object or as an array of its fields in order. The object may leave
  // out mood, fleetName and share, but not castId. The array may only leave out share at its end:
  // ["c", "n", "calm", null] is accepted with share false, ["c", "n"] is too short, and six
  // elements are too many.
  r->task(
      "agent_ghost_show",
      [](desktop::GhostAgent a) {
        return Json{{"castId", a.cast_id},
                    {"name", a.name},
                    {"mood", opt(a.mood)},
                    {"fleetName", opt(a.fleet_name)},
                    {"share", a.share}};
      },
      ipc::record<desktop::GhostAgent>("agent"));
  // The three texts are echoed as an array in field order. The row that gives only "screen"
  // expects ["", "Screen", ""], so a missing text here is empty and not an error.
  r->task(
      "agent_drag_hover",
      [](attach::AttachTargetText t) {
        return Json{t.attach, t.screen, t.colour};
      },
      ipc::record<attach::AttachTargetText>("text"));
  // A default fills in for a field that is missing, not for one that is null: application_id null
  // fails. The array form fills fields from the front, so [7, "App", "T", -3] sets id, app, title
  // and z and leaves the rest at their defaults. An id of 1.0 is refused as floating point
  // although its value is whole.
  r->quick(
      "attachment_remember",
      [](std::string, std::string, std::string, attach::WindowRow window, bool keep) {
        return Json{{"window", echo_window(window)}, {"keep", keep}};
      },
      ipc::text("agentId"), ipc::text("name"), ipc::text("castId"), ipc::record<attach::WindowRow>("window"),
      ipc::flag("keep"));
  // Each element of the list may use either record form, and one list may mix them: {"run_id":
  // "r1", "expected_sequence": 4} and ["r2", 5] are read alike. A failure inside an element is
  // reported under runs, without the element's index.
  r->task(
      "needs_stuck_clear",
      [](std::string, std::vector<roles::StuckRunRef> runs) {
        // out has to start as an array. With an empty list a default Json would be answered as
        // null, and on an object push_back would take a two-element list that begins with a string
        // as a key and its value.
        Json out = Json::array();
        for (const auto& run : runs) out.push_back({run.run_id, run.expected_sequence});
        return out;
      },
      ipc::text("clearId"), ipc::record_list<roles::StuckRunRef>("runs"));
  // Answers with bytes instead of JSON, so NUL and bytes that are not UTF-8 come through: from the
  // five bytes a, 0x00, 0xff, b, c, offset 1 and len 2 give 0x00 and 0xff. substr cuts len to what
  // is left but throws when offset is past the end, so a row that reaches it must keep offset
  // within source.
  r->task(
      "file_drop_read",
      [](std::string source, std::uint64_t offset, std::uint32_t len) {
        return ipc::Bytes{source.substr(offset, len)};
      },
      ipc::text("source"), ipc::u64("offset"), ipc::u32("len"));
  // This handler takes the whole request, so it accepts both payload kinds: a bytes payload is
  // echoed as body, and a JSON payload gives a null body. Headers are available in both cases.
  r->task(
      "remote_file_write",
      [](const ipc::RawRequest& raw) {
        return Json{{"body", opt(raw.body)}, {"id", opt(raw.header("x-vantor-id"))}};
      },
      ipc::raw_request);
  // Comes after the last registration. The registry is then returned as a pointer to const, so the
  // tests can share it across calls but cannot add commands.
  EXPECT_TRUE(r->freeze());
  return r;
}

// Builds the full error text around a cause. bad("len", "file_drop_read", "x") gives "invalid args
// `len` for command `file_drop_read`: x". Causes for a missing key or a bytes payload name the
// command and key a second time, so those rows spell them out again.
std::string bad(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

struct Case {
  std::string command;
  // The alternative chooses the kind of call: Json stands for parsed arguments, std::string for a
  // bytes payload. Rows whose bytes hold a NUL pass an explicit length, since the text would
  // otherwise end there.
  std::variant<Json, std::string> payload;
  shell::IpcAnswer expected;
};

TEST(Arguments, EdgeCases) {
  const std::string grm = "get_room_messages";
  // The shared end of the cause for a bad channel value. The rows put the refused value in front
  // of it, in backquotes.
  const std::string channel_format = "expected a string in the `__CHANNEL__:ID` format";
  // Rows are independent of each other, so one can be added anywhere. The error texts separate two
  // failures: "invalid type" for a value of another kind, such as a string for a number, and
  // "invalid value" for an integer outside the range of the target type.
  const std::vector<Case> cases = {
      // missing, null and optional
      {grm, Json{{"roomId", "r1"}}, json_answer({{"roomId", "r1"}, {"before", nullptr}, {"limit", nullptr}})},
      {grm, Json::object(),
       error_text(bad("roomId", grm, "command get_room_messages missing required key roomId"))},
      {grm, Json::array({"r1"}),
       error_text(bad("roomId", grm, "command get_room_messages missing required key roomId"))},
      {grm, Json{{"roomId", "r1"}, {"limit", nullptr}},
       json_answer({{"roomId", "r1"}, {"before", nullptr}, {"limit", nullptr}})},
      {"set_device_presence", Json{{"online", nullptr}, {"background", true}},
       json_answer({{"online", nullptr}, {"background", true}})},
      {"disconnect", Json{{"agentId", "a1"}, {"detail", "ignored"}}, json_answer({{"agentId", "a1"}})},
      // a bytes payload fails at the first argument read from the payload
      {grm, std::string("\x01\x02"),
       error_text(bad("roomId", grm,
                      "command get_room_messages expected a value for key roomId but the IPC call used a "
                      "bytes payload"))},
      {"set_device_presence", std::string("raw"),
       error_text(
           bad("online", "set_device_presence",
               "command set_device_presence expected a value for key online but the IPC call used a bytes "
               "payload"))},
      // first failure wins: later keys are not read
      {grm, Json{{"roomId", 5}, {"limit", -1}},
       error_text(bad("roomId", grm, "invalid type: integer, expected a string"))},
      // integers, signed and unsigned
      {grm, Json{{"roomId", "r"}, {"limit", -1}},
       error_text(bad("limit", grm, "invalid value: integer, expected u32"))},
      {grm, Json{{"roomId", "r"}, {"limit", 2.5}},
       error_text(bad("limit", grm, "invalid type: floating point, expected u32"))},
      {grm, Json{{"roomId", "r"}, {"limit", 4294967296ULL}},
       error_text(bad("limit", grm, "invalid value: integer, expected u32"))},
      {grm, Json{{"roomId", "r"}, {"before", -5}, {"limit", 4294967295ULL}},
       json_answer({{"roomId", "r"}, {"before", -5}, {"limit", 4294967295ULL}})},
      {"cancel_room_turn", Json{{"roomId", "r"}, {"turnSeq", -1}, {"speakerId", "s"}},
       error_text(bad("turnSeq", "cancel_room_turn", "invalid value: integer, expected u64"))},
      {"cancel_room_turn", Json{{"roomId", "r"}, {"turnSeq", 0}, {"speakerId", "s"}},
       json_answer({{"roomId", "r"}, {"turnSeq", 0}, {"speakerId", "s"}})},
      {"needs_you_decide", Json{{"itemId", "i"}, {"decision", "d"}, {"expectedVersion", -1}},
       json_answer({{"expectedVersion", -1}})},
      {"needs_you_decide",
       Json{{"itemId", "i"}, {"decision", "d"}, {"expectedVersion", 9223372036854775808ULL}},
       error_text(bad("expectedVersion", "needs_you_decide", "invalid value: integer, expected i64"))},
      {"needs_you_decide", Json{{"itemId", "i"}, {"decision", "d"}, {"expectedVersion", "3"}},
       error_text(bad("expectedVersion", "needs_you_decide", "invalid type: string, expected i64"))},
      // numbers
      {"agent_timeline", Json{{"agentId", "a"}, {"before", 1.5}}, json_answer({{"before", 1.5}})},
      {"agent_timeline", Json{{"agentId", "a"}, {"before", 3}}, json_answer({{"before", 3.0}})},
      {"agent_timeline", Json{{"agentId", "a"}, {"before", "x"}},
       error_text(bad("before", "agent_timeline", "invalid type: string, expected f64"))},
      // booleans and texts: the cause names the kind, never the value
      {"set_device_presence", Json{{"online", "secret-token"}},
       error_text(bad("online", "set_device_presence", "invalid type: string, expected a boolean"))},
      {"disconnect", Json{{"agentId", nullptr}},
       error_text(bad("agentId", "disconnect", "invalid type: null, expected a string"))},
      // lists of text
      {"send_message", Json{{"agentId", "a"}, {"text", "hi"}, {"attachments", Json::array()}},
       json_answer({{"text", "hi"}, {"attachments", Json::array()}})},
      {"send_message", Json{{"agentId", "a"}, {"text", "hi"}},
       error_text(
           bad("attachments", "send_message", "command send_message missing required key attachments"))},
      {"send_message", Json{{"agentId", "a"}, {"text", "hi"}, {"attachments", {"/a", 1}}},
       error_text(bad("attachments", "send_message", "invalid type: integer, expected a string"))},
      {"send_message", Json{{"agentId", "a"}, {"text", "hi"}, {"attachments", "/a"}},
       error_text(bad("attachments", "send_message", "invalid type: string, expected a sequence"))},
      // pair
      {"desktop_window_style", Json{{"aspect", {16, 9}}},
       json_answer({{"window", "main"}, {"aspect", {16.0, 9.0}}})},
      {"desktop_window_style", Json::object(), json_answer({{"window", "main"}, {"aspect", nullptr}})},
      {"desktop_window_style", Json{{"aspect", {16}}},
       error_text(bad("aspect", "desktop_window_style", "invalid length 1, expected a tuple of size 2"))},
      {"desktop_window_style", Json{{"aspect", {16, 9, 1}}},
       error_text(bad("aspect", "desktop_window_style", "invalid length 3, expected a tuple of size 2"))},
      {"desktop_window_style", Json{{"aspect", {16, "9"}}},
       error_text(bad("aspect", "desktop_window_style", "invalid type: string, expected f64"))},
      // map of text
      {"set_native_copy", Json{{"labels", {{"quit", "Beenden"}}}, {"locale", "de"}},
       json_answer({{"labels", {{"quit", "Beenden"}}}, {"locale", "de"}})},
      {"set_native_copy", Json{{"labels", {{"quit", 1}}}},
       error_text(bad("labels", "set_native_copy", "invalid type: integer, expected a string"))},
      {"set_native_copy", Json{{"labels", Json::array()}},
       error_text(bad("labels", "set_native_copy", "invalid type: sequence, expected a map"))},
      // JSON values pass unchanged
      {"report_ui_signal",
       Json{{"code", "c"}, {"severity", "error"}, {"frames", {1, "f"}}, {"attrs", {{"k", 1}}}},
       json_answer({{"frames", {1, "f"}}, {"attrs", {{"k", 1}}}})},
      {"report_ui_signal", Json{{"code", "c"}},
       error_text(
           bad("severity", "report_ui_signal", "command report_ui_signal missing required key severity"))},
      // records: object form, array form, unknown members, missing fields
      {"agent_ghost_show", Json{{"agent", {{"castId", "c"}, {"name", "n"}, {"mood", nullptr}, {"extra", 1}}}},
       json_answer(
           {{"castId", "c"}, {"name", "n"}, {"mood", nullptr}, {"fleetName", nullptr}, {"share", false}})},
      {"agent_ghost_show", Json{{"agent", {"c", "n", "calm", nullptr}}},
       json_answer(
           {{"castId", "c"}, {"name", "n"}, {"mood", "calm"}, {"fleetName", nullptr}, {"share", false}})},
      {"agent_ghost_show", Json{{"agent", {{"name", "n"}}}},
       error_text(bad("agent", "agent_ghost_show", "missing field `castId`"))},
      {"agent_ghost_show", Json{{"agent", {"c", "n"}}},
       error_text(
           bad("agent", "agent_ghost_show", "invalid length 2, expected struct GhostAgent with 5 elements"))},
      {"agent_ghost_show", Json{{"agent", {"c", "n", nullptr, nullptr, true, 1}}},
       error_text(bad("agent", "agent_ghost_show", "invalid length 6, expected fewer elements in array"))},
      {"agent_ghost_show", Json{{"agent", "c"}},
       error_text(bad("agent", "agent_ghost_show", "invalid type: string, expected struct GhostAgent"))},
      {"agent_drag_hover", Json{{"text", {{"screen", "Screen"}}}}, json_answer({"", "Screen", ""})},
      {"attachment_remember",
       Json{{"agentId", "a"},
            {"name", "n"},
            {"castId", "c"},
            {"window", {{"id", 7}, {"x", 10}}},
            {"keep", true}},
       json_answer({{"window",
                     {{"id", 7},
                      {"app", ""},
                      {"title", ""},
                      {"z", nullptr},
                      {"vantor", false},
                      {"application_id", ""},
                      {"x", 10.0},
                      {"y", 0.0},
                      {"width", 0.0},
                      {"height", 0.0}}},
                    {"keep", true}})},
      {"attachment_remember",
       Json{{"agentId", "a"},
            {"name", "n"},
            {"castId", "c"},
            {"window", {7, "App", "T", -3}},
            {"keep", false}},
       json_answer({{"window",
                     {{"id", 7},
                      {"app", "App"},
                      {"title", "T"},
                      {"z", -3},
                      {"vantor", false},
                      {"application_id", ""},
                      {"x", 0.0},
                      {"y", 0.0},
                      {"width", 0.0},
                      {"height", 0.0}}},
                    {"keep", false}})},
      {"attachment_remember",
       Json{{"agentId", "a"},
            {"name", "n"},
            {"castId", "c"},
            {"window", {{"id", 7}, {"application_id", nullptr}}},
            {"keep", true}},
       error_text(bad("window", "attachment_remember", "invalid type: null, expected a string"))},
      {"attachment_remember",
       Json{{"agentId", "a"}, {"name", "n"}, {"castId", "c"}, {"window", {{"id", 1.0}}}, {"keep", true}},
       error_text(bad("window", "attachment_remember", "invalid type: floating point, expected u64"))},
      {"attachment_remember",
       Json{{"agentId", "a"}, {"name", "n"}, {"castId", "c"}, {"window", "w"}, {"keep", true}},
       error_text(bad("window", "attachment_remember", "invalid type: string, expected struct WindowRow"))},
      {"needs_stuck_clear",
       Json{{"clearId", "k"}, {"runs", {{{"run_id", "r1"}, {"expected_sequence", 4}}, {"r2", 5}}}},
       json_answer(Json::array({Json::array({"r1", 4}), Json::array({"r2", 5})}))},
      {"needs_stuck_clear", Json{{"clearId", "k"}, {"runs", Json::array({Json{{"run_id", "r1"}}})}},
       error_text(bad("runs", "needs_stuck_clear", "missing field `expected_sequence`"))},
      {"needs_stuck_clear", Json{{"clearId", "k"}, {"runs", Json::array({Json::array({"r1"})})}},
       error_text(bad("runs", "needs_stuck_clear",
                      "invalid length 1, expected struct StuckRunRef with 2 elements"))},
      {"needs_stuck_clear", Json{{"clearId", "k"}, {"runs", Json::array({Json::array({"r1", 1, 2})})}},
       error_text(bad("runs", "needs_stuck_clear", "invalid length 3, expected fewer elements in array"))},
      // channels: the one cause that quotes the value
      {"voice_request",
       Json{{"id", "v1"}, {"operation", "speech"}, {"payload", {{"t", 1}}}, {"onChunk", "__CHANNEL__:7"}},
       json_answer({{"id", "v1"},
                    {"operation", "speech"},
                    {"payload", {{"t", 1}}},
                    {"context", "none"},
                    {"channel", 7}})},
      {"voice_request",
       Json{{"id", "v1"}, {"operation", "speech"}, {"payload", nullptr}, {"onChunk", "hello"}},
       error_text(bad("onChunk", "voice_request", "invalid channel value `hello`, " + channel_format))},
      {"voice_request",
       Json{{"id", "v1"}, {"operation", "speech"}, {"payload", nullptr}, {"onChunk", "__CHANNEL__:x"}},
       error_text(
           bad("onChunk", "voice_request", "invalid channel value `__CHANNEL__:x`, " + channel_format))},
      {"voice_request", Json{{"id", "v1"}, {"operation", "speech"}, {"payload", nullptr}, {"onChunk", 7}},
       error_text(bad("onChunk", "voice_request", "invalid channel value `7`, " + channel_format))},
      {"voice_request", Json{{"id", "v1"}, {"operation", "speech"}, {"onChunk", "__CHANNEL__:7"}},
       error_text(bad("payload", "voice_request", "command voice_request missing required key payload"))},
      // raw bytes in and out
      {"file_drop_read",
       Json{{"source", std::string("a\0\xff"
                                   "bc",
                                   5)},
            {"offset", 1},
            {"len", 2}},
       {shell::IpcAnswer::Kind::bytes, std::string("\0\xff", 2)}},
      {"file_drop_read", Json{{"source", "abc"}, {"offset", 0}, {"len", 4294967296ULL}},
       error_text(bad("len", "file_drop_read", "invalid value: integer, expected u32"))},
      {"file_drop_read", Json{{"source", "abc"}, {"offset", -1}, {"len", 1}},
       error_text(bad("offset", "file_drop_read", "invalid value: integer, expected u64"))},
      {"remote_file_write", std::string("\x00piece", 6),
       json_answer({{"body", std::string("\x00piece", 6)}, {"id", "t1"}})},
      {"remote_file_write", Json::object(), json_answer({{"body", nullptr}, {"id", "t1"}})},
  };

  auto registry = echo_registry();
  for (const auto& c : cases) {
    // A new shell and answer box for each row keep an earlier answer from being counted for a
    // later one. Only the registry is shared.
    ipc_test::Shell shell;
    auto box = std::make_shared<ipc_test::AnswerBox>();
    auto call = box->call(c.command, c.payload);
    // Set for each row, though only remote_file_write reads a header. It asks for "x-vantor-id" in
    // lower case and must still find this mixed-case name.
    call.headers = {{"X-Vantor-Id", "t1"}, {"x-vantor-first", "1"}};
    // The replace handler is needed because one payload holds the byte 0xff, which is not valid
    // UTF-8. With the default strict handler dump would throw while the trace text is being built.
    SCOPED_TRACE(c.command + " " +
                 (std::holds_alternative<Json>(c.payload)
                      ? std::get<Json>(c.payload).dump(-1, ' ', false, Json::error_handler_t::replace)
                      : "<bytes>"));
    // Refused arguments still count as dispatched: the rows that expect an error need true here as
    // well, and the error arrives as the answer.
    ASSERT_TRUE(registry->dispatch(std::move(call), shell.app, shell.states));
    auto answer = box->wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(ipc_test::describe(*answer), ipc_test::describe(c.expected));
    // A handler or error path that answered a second time before this check would pass the
    // comparison above but show up in the count.
    EXPECT_EQ(box->count(), 1u);
  }
}

// The parsed arguments keep only the last of a repeated member; the call carries where its text
// repeated one, and a record refuses a repeat of a field it reads.
TEST(Arguments, ARecordRefusesAFieldItsTextNamedTwice) {
  auto registry = echo_registry();
  // x is a member the record does not read. It is there so that a repeat of an ignored member can
  // be told from a repeat of run_id or expected_sequence.
  const Json runs = {{"clearId", "k"}, {"runs", {{{"run_id", "s"}, {"expected_sequence", 1}, {"x", 1}}}}};
  struct Row {
    std::vector<std::string> repeated;
    shell::IpcAnswer expected;
  };
  // A path names the argument, the list index and the field. Only the first two rows match a field
  // that is read. A repeated x is harmless, and so are a run_id one level too deep, one under
  // another argument, one without the index, and a repeat of clearId, which is plain text and not
  // a record.
  const Row rows[] = {
      {{"/runs/0/run_id"}, error_text(bad("runs", "needs_stuck_clear", "duplicate field `run_id`"))},
      {{"/runs/0/expected_sequence"},
       error_text(bad("runs", "needs_stuck_clear", "duplicate field `expected_sequence`"))},
      {{"/runs/0/x"}, json_answer(Json::array({Json::array({"s", 1})}))},
      {{"/runs/0/x/run_id", "/other/0/run_id", "/runs/run_id"},
       json_answer(Json::array({Json::array({"s", 1})}))},
      {{"/clearId"}, json_answer(Json::array({Json::array({"s", 1})}))},
  };
  for (const auto& row : rows) {
    ipc_test::Shell shell;
    auto box = std::make_shared<ipc_test::AnswerBox>();
    auto call = box->call("needs_stuck_clear", runs);
    // Set by hand because the Json value holds one entry per key and cannot show a repeat itself.
    call.repeated_keys = row.repeated;
    ASSERT_TRUE(registry->dispatch(std::move(call), shell.app, shell.states));
    auto answer = box->wait();
    ASSERT_TRUE(answer);
    // The first path labels a failure, so each row needs at least one path; front() on an empty
    // vector is undefined.
    EXPECT_EQ(ipc_test::describe(*answer), ipc_test::describe(row.expected)) << row.repeated.front();
  }
}

// The label passed to invoke, and not the default window, must appear on the message, together
// with the number parsed from "__CHANNEL__:42".
TEST(Arguments, ChannelMessagesGoToTheCallingWindow) {
  auto registry = echo_registry();
  ipc_test::Shell shell;
  auto answer = shell.invoke(
      *registry, "voice_request",
      Json{{"id", "v9"}, {"operation", "speech"}, {"payload", {}}, {"onChunk", "__CHANNEL__:42"}},
      "desktop-a1");
  // The handler sends its chunk before it returns, so the message is expected to be recorded once
  // the answer is there.
  ASSERT_TRUE(answer);
  auto messages = shell.app.channel_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].label, "desktop-a1");
  EXPECT_EQ(messages[0].channel_id, 42u);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(messages[0].message, (Json{{"chunk", "v9"}}));
}

}  // namespace
