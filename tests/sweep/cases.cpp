/*
 * Builds, for one command of the table, the list of calls to make and the argument-reading outcome
 * each must show. read_command_table turns rows into Command values; cases_for walks a command's
 * arguments, swaps one value at a time into an otherwise working argument object, and adds
 * whole-payload, byte-body and calling-window cases. Payloads stay text until through_bridge
 * parses them, so text a parser must refuse can still be described. Argument types are plain
 * strings, so a new one in the table needs an entry in wrong_values and valid_value, and a branch
 * in cases_for if it holds strings or integers.
 */
#include "sweep/cases.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/json.h"
#ifdef VANTOR_SWEEP_GTK_BRIDGE
#include "shell/gtk/bridge.h"
#endif

namespace sweep {
namespace {

// Keeps empty items, which the column count in read_command_table depends on.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  // getline yields nothing after a final separator, so the last empty item is added by hand:
  // "a,b," gives "a", "b" and "".
  if (!text.empty() && text.back() == sep) out.emplace_back();
  return out;
}

// A lone "-" stands for an empty column; without this test it would be read as one item named "-".
std::vector<std::string> list_column(const std::string& field) {
  if (field == "-") return {};
  return split(field, ',');
}

// A value is JSON text, so values no nlohmann value can hold (2^64, raw bytes) fit in too.
using Text = std::string;

// dump() adds the quotes and escapes, and throws on invalid UTF-8, so malformed strings have to be
// written out by hand instead.
Text q(const std::string& s) { return Json(s).dump(); }

// The innermost array is empty, so a depth of 3 gives "[[[]]]".
Text deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string MIB_TEXT = [] {
  // Mostly ASCII with two-byte characters spread through it, so a cut could land mid-character.
  std::string s;
  // Each 64-byte stretch is one two-byte character followed by 62 of "x". The first loop stops
  // when two more bytes might not fit and the second fills the last byte, so the text is exactly
  // 1,048,576 bytes.
  s.reserve(1 << 20);
  while (s.size() + 2 <= (1u << 20)) s += (s.size() % 64 == 0) ? "\xc3\xa9" : "x";
  while (s.size() < (1u << 20)) s += 'x';
  return s;
}();

struct Odd {
  const char* what;
  Text text;
  bool unsendable = false;
};

// Strings of every awkward kind; the bridge refuses the last two (a page cannot send raw invalid
// UTF-8, and a lone surrogate arrives escaped, from a text cut inside a pair).
const std::vector<Odd>& odd_strings() {
  static const std::vector<Odd> all = {
      {"0 bytes", q("")},
      {"1 MiB", q(MIB_TEXT)},
      {"control bytes", q(std::string("\x01\x02\x1b[31m\x7f\r\n\t\x08", 11))},
      {"NUL", q(std::string("sweep\0after", 11))},
      {"path and URL syntax", q("../../etc/passwd?x=1#f %2F..")},
      {"invalid UTF-8", "\"sweep\xff\xfe\xc3(\"", true},
      {"lone surrogate", "\"sweep\\ud800\"", true},
  };
  return all;
}

struct Integer {
  const char* what;
  Text text;
  bool u32, u64, i64;  // accepted by each
};

// The values sit at or just past an edge: 2^32 is the first that u32 cannot hold, 2^53+1 the first
// that a double would round, 2^64-1 the last of u64 and beyond i64, and 2^64 fits none of the
// three.
const std::vector<Integer>& integers() {
  static const std::vector<Integer> all = {
      {"-1", "-1", false, false, true},
      {"0", "0", true, true, true},
      {"2^32", "4294967296", false, true, true},
      {"2^53+1", "9007199254740993", false, true, true},
      {"2^64-1", "18446744073709551615", false, true, false},
      {"2^64", "18446744073709551616", false, false, false},
  };
  return all;
}

// "number" counts here because it is given the same edge integers, although accepts() lets it take
// all of them.
bool is_integer_type(const std::string& type) {
  return type == "u32" || type == "u64" || type == "i64" || type == "number";
}

bool accepts(const std::string& type, const Integer& n) {
  if (type == "u32") return n.u32;
  if (type == "u64") return n.u64;
  if (type == "i64") return n.i64;
  // This covers 2^64 too: nlohmann reads an integer beyond 64 bits as a double.
  return true;  // number: any JSON number
}

const Text S = q(SECRET);

// Values of another JSON kind than the type reads, or of its kind but malformed.
std::vector<Text> wrong_values(const std::string& type) {
  // The string, array and object samples carry SECRET, so an argument error that echoes what it
  // was sent can be found by searching its text.
  const Text t = "true", i = "12", f = "2.5", s = S, a = "[" + S + "]", o = "{\"k\":" + S + "}";
  if (type == "text") return {t, i, f, a, o};
  if (type == "bool") return {i, f, s, a, o, "\"true\"", "1"};
  if (type == "u32" || type == "u64" || type == "i64") return {t, f, s, a, o, "\"12\""};
  // The integer and the fraction are both left out, since both are valid numbers; a number in
  // quotes is not.
  if (type == "number") return {t, s, a, o, "\"1.5\""};
  // A json argument takes any value, so cases_for adds no "wrong type" case for it.
  if (type == "json") return {};
  if (type == "list<text>") return {t, i, f, s, o, "[12]", "[\"a\",null]"};
  if (type == "map<text>") return {t, i, f, s, "[\"a\"]", "{\"k\":12}", "{\"k\":null}"};
  // Besides the other kinds, this covers one number, three numbers and two strings: a pair is
  // exactly two numbers.
  if (type == "pair") return {t, i, f, s, o, "[16]", "[16,9,1]", "[\"a\",\"b\"]"};
  if (type == "channel")
    return {t,
            i,
            f,
            a,
            o,
            "\"__CHANNEL__:\"",
            "\"__CHANNEL__:x\"",
            "\"__CHANNEL__:-1\"",
            "\"__CHANNEL__:4294967296\"",
            "\"word\""};
  if (type == "GhostAgent")
    return {t, i, f, s, "{}", "{\"castId\":\"c\"}", "{\"castId\":12,\"name\":\"n\"}", "[\"c\"]"};
  if (type == "AttachTargetText") return {t, i, f, s, "{\"attach\":12}", "[1]"};
  if (type == "WindowRow") return {t, i, f, s, "{\"id\":-1}", "{\"title\":12}", "{\"width\":\"wide\"}"};
  if (type == "list<StuckRunRef>")
    return {t, i, s, o, "[{\"run_id\":\"r\"}]", "[{\"expected_sequence\":1}]", "[12]"};
  // A type unknown here fails the test, so its cases cannot go missing unnoticed.
  ADD_FAILURE() << "the sweep knows no values of type " << type;
  return {};
}

Text valid_value(const std::string& type) {
  if (type == "text") return q("sweep");
  if (type == "bool") return "true";
  if (type == "u32" || type == "u64" || type == "i64") return "1";
  if (type == "number") return "1.5";
  if (type == "json") return "{}";
  if (type == "list<text>") return "[\"sweep\"]";
  if (type == "map<text>") return "{\"open\":\"Sweep\"}";
  if (type == "pair") return "[16,9]";
  if (type == "channel") return q("__CHANNEL__:7");
  if (type == "GhostAgent") return R"({"castId":"sweep-cast","name":"Sweep"})";
  if (type == "AttachTargetText") return R"({"attach":"Attach","screen":"Screen","colour":"#fff"})";
  if (type == "WindowRow") return R"({"id":7,"app":"sweep","title":"Sweep","width":640,"height":480})";
  if (type == "list<StuckRunRef>") return R"([{"run_id":"sweep-run","expected_sequence":1}])";
  ADD_FAILURE() << "the sweep knows no values of type " << type;
  // The failure is already recorded; "null" only keeps the surrounding argument object parseable.
  return "null";
}

// Values that make a handler do its real work rather than stop at its first check; the first is
// the one every other case uses.
const std::map<std::string, std::vector<Text>>& working_values() {
  // Keys are "command.argument". Each list needs at least one entry, because value_of takes
  // front() without a check; the later entries become extra "valid" cases.
  static const std::map<std::string, std::vector<Text>> all = {
      {"set_background_setting.key",
       {q("keepRunning"), q("dockWhenClosed"), q("shortcut"), q("loginAsked"), q("login")}},
      {"set_background_setting.value", {"true", "false"}},
      {"report_ui_signal.code", {q("client.ui.sweep"), q("client.room.sweep")}},
      {"report_ui_signal.severity", {q("warning"), q("error"), q("fatal")}},
      {"report_ui_signal.frames", {R"([{"file":"src/app/sweep.ts","line":3,"function":"sweep"}])"}},
      {"report_ui_signal.attrs", {R"({"stage":"sweep","attempt":2,"retryable":true})"}},
      {"set_native_copy.labels", {R"({"open":"Open Vantor","quit":"Quit","tooltip":"Vantor"})"}},
      {"set_native_copy.locale", {q("de"), q("pt-BR")}},
      {"set_ui_locale.locale", {q("fr"), q("he")}},
      {"tray_update.needs", {"3", "70000"}},
      {"desktop_set_badge.count", {"70000"}},
      {"set_device_presence.online", {"true", "false"}},
  };
  return all;
}

Text value_of(const Command& c, const ArgSpec& a) {
  auto it = working_values().find(c.name + "." + a.key);
  return it != working_values().end() ? it->second.front() : valid_value(a.type);
}

// The argument object with every argument at its working value, `key` replaced (or, with no
// text, left out) and `extra` members added.
Text args_with(const Command& c, const std::string& key, const std::optional<Text>& replacement,
               const std::vector<std::pair<std::string, Text>>& extra = {}) {
  std::string out = "{";
  auto add = [&](const std::string& k, const Text& v) {
    // A length above 1 means a member already follows the brace. Testing the output rather than
    // the loop position keeps the commas right when the first argument is left out.
    if (out.size() > 1) out += ',';
    out += q(k) + ":" + v;
  };
  for (const ArgSpec& a : c.args) {
    // An empty `key` matches no named argument, which is how cases_for asks for an unchanged
    // object.
    if (a.key == key) {
      if (replacement) add(a.key, *replacement);
    } else {
      add(a.key, value_of(c, a));
    }
  }
  for (const auto& [k, v] : extra) add(k, v);
  return out + "}";
}

// Table order decides which key is reported: with a and b both required, an empty payload must be
// answered with the error for a.
const ArgSpec* first_required(const Command& c) {
  for (const ArgSpec& a : c.args) {
    if (!a.optional) return &a;
  }
  return nullptr;
}

Expect no_members(const Command& c) {
  if (const ArgSpec* a = first_required(c)) return {Expect::Kind::missing, a->key};
  return {};
}

// This only rules out an argument error; the handler may still reject the call for reasons of its
// own.
Expect runs() { return {}; }
Expect refused(const std::string& key) { return {Expect::Kind::refused, key}; }

}  // namespace

bool Command::takes_window() const {
  for (const auto& c : context) {
    if (c == "window") return true;
  }
  return false;
}

// "json|DesktopError" gives "DesktopError"; an answer without a bar gives the empty string.
std::string Command::error_object() const {
  auto bar = answer.find('|');
  return bar == std::string::npos ? std::string() : answer.substr(bar + 1);
}

// A bad row is reported and skipped while reading goes on, so one run shows all of them. A file
// that cannot be opened gives an empty table.
std::vector<Command> read_command_table(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::vector<Command> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    auto f = split(line, '\t');
    // The column count is checked before f[5] is indexed below.
    if (f.size() != 6) {
      ADD_FAILURE() << "not six columns: " << line;
      continue;
    }
    Command c{f[0], f[1], {}, list_column(f[3]), f[4], f[5]};
    // Commas separate the arguments, so a type name in the table cannot contain one.
    for (const auto& arg : list_column(f[2])) {
      auto colon = arg.find(':');
      if (colon == std::string::npos) {
        ADD_FAILURE() << "no type in " << arg << " of " << c.name;
        continue;
      }
      // For example, "labels:map<text>?" becomes key "labels", type "map<text>" and optional.
      ArgSpec a{arg.substr(0, colon), arg.substr(colon + 1), false};
      if (a.type.ends_with('?')) {
        a.type.pop_back();
        a.optional = true;
      }
      c.args.push_back(std::move(a));
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The sweep compares this text as a whole, so its wording, its quotes and the order of the
// repeated key and command all count.
std::string missing_text(const std::string& command, const std::string& key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                     command, key);
}

std::string bytes_text(const std::string& command, const std::string& key) {
  return fmt::format(
      "invalid args `{}` for command `{}`: command {} expected a value for key {} but the IPC call used a "
      "bytes "
      "payload",
      key, command, command, key);
}

// Ends where the reason begins. A refused case is checked only up to here, because the reason
// varies with the type and value.
std::string invalid_prefix(const std::string& command, const std::string& key) {
  return fmt::format("invalid args `{}` for command `{}`: ", key, command);
}

// `args_text` is spliced in unescaped, so invalid bytes and deep nesting reach the parser exactly
// as the case wrote them.
std::optional<Json> through_bridge(const std::string& command, const std::string& args_text) {
  // The message the page's bridge posts, read by the same parser the shell uses.
  std::string message = R"({"key":"sweep-key","id":1,"cmd":)" + q(command) + R"(,"args":)" + args_text + "}";
#ifdef VANTOR_SWEEP_GTK_BRIDGE
  // The second argument repeats the key written into the message above; change both together.
  auto call = shell::gtk::parse_bridge_message(message, "sweep-key");
  if (!call) return std::nullopt;
  return std::get<Json>(std::move(call->payload));
#else
  // The shell's reader of the message, without the GTK shell around it.
  auto parsed = base::parse_json(message);
  if (!parsed || !parsed->is_object() || !parsed->contains("args")) return std::nullopt;
  return std::move((*parsed)["args"]);
#endif
}

// Searches upward one level at a time, once per process, and keeps the result. The probe puts the
// array in a member of the argument object, where args_with puts it too, so the levels around it
// are the same and the result carries over to real cases. The cap of 100,000 ends the search if no
// refusal comes earlier.
std::size_t deepest_bridge_value() {
  static const std::size_t deepest = [] {
    std::size_t depth = 1;
    while (depth < 100'000 && through_bridge("sweep_probe", "{\"v\":" + deep_array(depth + 1) + "}")) ++depth;
    return depth;
  }();
  return deepest;
}

std::vector<Case> cases_for(const Command& c) {
  std::vector<Case> out;
  auto add = [&](std::string family, std::string what, Text payload, Expect expect, bool unsendable = false) {
    Case k;
    k.family = std::move(family);
    k.what = std::move(what);
    k.payload = std::move(payload);
    k.expect = std::move(expect);
    k.unsendable = unsendable;
    out.push_back(std::move(k));
  };

  // The whole payload.
  add("no arguments", "{}", "{}", no_members(c));
  // These parse, so they do reach the dispatcher, and must be treated like an object with no
  // members.
  for (const char* other : {"null", "[]", "\"sweep\"", "5", "true"}) {
    add("payload not an object", other, other, no_members(c));
  }
  add("valid", "working values", args_with(c, "", std::nullopt), runs());
  for (const ArgSpec& a : c.args) {
    auto it = working_values().find(c.name + "." + a.key);
    if (it == working_values().end()) continue;
    // Starts at 1 because the case above already used the first working value.
    for (std::size_t i = 1; i < it->second.size(); ++i) {
      add("valid", a.key + "=" + it->second[i], args_with(c, a.key, it->second[i]), runs());
    }
  }
  // The parser reads the whole message before any argument is looked up, so nesting under a key
  // that no argument reads must still get the message refused.
  add("deep", "unread key, 10000 levels",
      args_with(c, "", std::nullopt, {{"sweepExtra", deep_array(10'000)}}), runs(), true);
  // The counterpart at the limit: the bridge lets it through, and the unread key must not disturb
  // the call.
  add("deep", "unread key, deepest the bridge passes",
      args_with(c, "", std::nullopt, {{"sweepExtra", deep_array(deepest_bridge_value())}}), runs());

  for (const ArgSpec& a : c.args) {
    const std::string& k = a.key;
    // Leaving out an optional argument must not be an error; for a required one the exact
    // missing-key text is expected.
    add("missing", k, args_with(c, k, std::nullopt), a.optional ? runs() : Expect{Expect::Kind::missing, k});
    // A required JSON argument takes null as its value.
    add("null", k, args_with(c, k, "null"), a.optional || a.type == "json" ? runs() : refused(k));
    for (const Text& wrong : wrong_values(a.type))
      add("wrong type", k + "=" + wrong, args_with(c, k, wrong), refused(k));

    if (a.type == "text") {
      // The sendable strings must all be read, however odd: what a text means is for the handler
      // to decide, not for argument reading.
      for (const Odd& s : odd_strings())
        add("string", k + "=" + s.what, args_with(c, k, s.text), runs(), s.unsendable);
    } else if (a.type == "list<text>") {
      for (const Odd& s : odd_strings()) {
        // The string is sent twice so that a later element is covered as well as the first.
        add("string", k + "[]=" + s.what, args_with(c, k, "[" + s.text + "," + s.text + "]"), runs(),
            s.unsendable);
      }
    } else if (a.type == "map<text>") {
      for (const Odd& s : odd_strings()) {
        add("string", k + "{}=" + s.what, args_with(c, k, "{\"open\":" + s.text + "}"), runs(), s.unsendable);
        // The size limit keeps the 1 MiB text from being used as a key; the other strings are all
        // shorter.
        if (s.text.size() < 64) {
          add("string", k + " key=" + s.what, args_with(c, k, "{" + s.text + ":\"Sweep\"}"), runs(),
              s.unsendable);
        }
      }
    } else if (a.type == "GhostAgent") {
      for (const Odd& s : odd_strings()) {
        add("string", k + ".name=" + s.what,
            args_with(c, k, "{\"castId\":" + s.text + ",\"name\":" + s.text + "}"), runs(), s.unsendable);
      }
    } else if (a.type == "WindowRow") {
      for (const Odd& s : odd_strings()) {
        add("string", k + ".title=" + s.what,
            args_with(c, k, "{\"id\":7,\"title\":" + s.text + ",\"app\":" + s.text + "}"), runs(),
            s.unsendable);
      }
    } else if (a.type == "json") {
      // Passed on unread, so whatever reads it later meets these.
      for (const Odd& s : odd_strings())
        add("string", k + "=" + s.what, args_with(c, k, s.text), runs(), s.unsendable);
      // The same strings again one level down, for readers that look inside an object.
      for (const Odd& s : odd_strings()) {
        add("string", k + ".text=" + s.what,
            args_with(c, k, "{\"text\":" + s.text + ",\"file\":" + s.text + "}"), runs(), s.unsendable);
      }
    } else if (a.type == "channel") {
      // An empty string is of the right JSON kind but lacks the channel prefix, so it must be
      // refused.
      add("string", k + "=0 bytes", args_with(c, k, "\"\""), refused(k));
    }

    if (is_integer_type(a.type) || a.type == "json") {
      // For a u32 argument 2^32 must be refused, while for u64 the same text must run.
      for (const Integer& n : integers()) {
        add("integer", k + "=" + n.what, args_with(c, k, n.text),
            a.type == "json" || accepts(a.type, n) ? runs() : refused(k));
      }
    } else if (a.type == "WindowRow") {
      // `id` is held to the u64 range and `z` to i64, so the outcomes cross over: -1 is refused
      // for `id` but runs for `z`, and 2^64-1 does the opposite.
      for (const Integer& n : integers()) {
        add("integer", k + ".id=" + n.what, args_with(c, k, "{\"id\":" + n.text + "}"),
            n.u64 ? runs() : refused(k));
        add("integer", k + ".z=" + n.what, args_with(c, k, "{\"z\":" + n.text + "}"),
            n.i64 ? runs() : refused(k));
      }
    } else if (a.type == "list<StuckRunRef>") {
      // `run_id` stays valid, so a refusal can only come from the number.
      for (const Integer& n : integers()) {
        add("integer", k + "[].expected_sequence=" + n.what,
            args_with(c, k, "[{\"run_id\":\"r\",\"expected_sequence\":" + n.text + "}]"),
            n.u64 ? runs() : refused(k));
      }
    }

    // The expectation matters only if the message gets through, which is itself reported because
    // the case is marked unsendable.
    add("deep", k + "=10000 levels", args_with(c, k, deep_array(10'000)),
        a.type == "json" ? runs() : refused(k), true);
    // Even list<text> refuses this as long as the bridge passes two levels or more, since the
    // outer array then holds an array instead of a text.
    add("deep", k + "=deepest the bridge passes", args_with(c, k, deep_array(deepest_bridge_value())),
        a.type == "json" ? runs() : refused(k));
  }

  // A byte body: every payload argument fails at the first one; a command that reads none runs.
  Expect on_bytes = c.args.empty() ? runs() : Expect{Expect::Kind::bytes, c.args.front().key};
  {
    Case k;
    k.family = "bytes";
    k.what = "NUL and invalid UTF-8 with transfer headers";
    // The explicit length is needed because the body starts with NUL, where a plain C string would
    // end.
    k.payload = std::string("\0\xff\xfe sweep \xc3\x28\n", 12);
    k.bytes = true;
    k.headers = {{"x-vantor-id", "sweep-transfer"},
                 {"x-vantor-path", "sweep%2Ffile.txt"},
                 {"x-vantor-first", "1"},
                 {"x-vantor-last", "1"}};
    k.expect = on_bytes;
    out.push_back(k);
    // Reuses the case just stored as a copy: family, `bytes` and the expectation carry over, while
    // the payload and headers are cleared.
    k.what = "empty, no headers";
    k.payload.clear();
    k.headers.clear();
    out.push_back(std::move(k));
  }

  if (c.takes_window()) {
    // Windows that are not the main one; the handlers decide, argument reading is unchanged.
    for (const char* label : {"badge-sweep-7", "desktop-sweep", "panel-sweep", "agent-ghost", "", "main "}) {
      // The arguments are all valid here, so any argument error would have to come from the label.
      // The last label, "main " with a trailing space, is a near miss of the real one.
      Case k;
      k.family = "calling window";
      k.what = std::string("label `") + label + "`";
      k.label = label;
      k.payload = args_with(c, "", std::nullopt);
      k.expect = runs();
      out.push_back(std::move(k));
    }
  }
  return out;
}

}  // namespace sweep
