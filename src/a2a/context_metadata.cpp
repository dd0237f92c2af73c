/*
 * Rebuilds view and voice context from loosely typed JSON, copying only known members into a fresh
 * object. A few members decide whether there is a result at all; elsewhere a bad value becomes
 * null, a default or an omitted key. The small readers at the top return null or none for a wrong
 * type, which lets the two builders chain lookups without testing each level. Texts are cut to
 * fixed character limits and lists to fixed lengths, so unknown members and excess entries do not
 * reach the output.
 */
#include "a2a/context_metadata.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "a2a/text.h"
#include "base/text.h"

namespace a2a {

namespace {

constexpr std::size_t MAX_PINS = 9;
constexpr std::size_t MAX_SPOKEN_LINES = 40;
constexpr std::size_t TARGET_TEXT_CHARS = 200;
constexpr std::size_t LAST_HEARD_CHARS = 512;
constexpr std::size_t TALKER_SAID_CHARS = 500;
constexpr std::size_t SESSION_CHARS = 100;
constexpr std::size_t SPOKEN_TEXT_CHARS = 600;

// The pointer refers into `object` and lasts only as long as that value stays unchanged. A member
// holding JSON null still gives a pointer; nullptr means no such key or no object.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// True also means that text_member finds the string, which is why callers dereference its result
// without a test after this check.
bool text_is_one_of(const Json& object, std::string_view key,
                    std::initializer_list<std::string_view> allowed) {
  const std::string* v = text_member(object, key);
  if (!v) return false;
  for (std::string_view a : allowed) {
    if (*v == a) return true;
  }
  return false;
}

// An integer written without fraction, exponent or sign, within [lo, hi]; lo is at least 1, so a
// parsed "-0" never passes.
std::optional<std::uint64_t> unsigned_in(const Json* v, std::uint64_t lo, std::uint64_t hi) {
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  // The parser stores non-negative integers as unsigned, but a Json built from a signed C++
  // integer holds a signed one, hence the second branch. 1.0 is a float and is refused by both.
  if (v->is_number_unsigned()) {
    n = v->get<std::uint64_t>();
  } else if (v->is_number_integer() && v->get<std::int64_t>() > 0) {
    n = static_cast<std::uint64_t>(v->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

// Clamped to [0, 1] and rounded to four places, halves away from zero.
std::optional<double> unit_coordinate(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double x = v->get<double>();
  if (!std::isfinite(x)) return std::nullopt;
  const double clamped = x < 0 ? 0.0 : x > 1 ? 1.0 : x + 0.0;  // + 0.0 turns -0 into 0
  // 0.33333 becomes 3333.3, then 3333, then 0.3333; 1.7 has already been clamped to 1.
  return std::round(clamped * 10000.0) / 10000.0;
}

Json bounded_target_text(const Json& target, std::string_view key) {
  const std::string* v = text_member(target, key);
  if (!v) return nullptr;
  // Trimming before the cut keeps leading white space from using up the 200 characters. Text that
  // is only white space gives null, the same as a missing one.
  const std::string_view trimmed = base::trim_unicode_white_space(*v);
  if (trimmed.empty()) return nullptr;
  return std::string(first_chars(trimmed, TARGET_TEXT_CHARS));
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

Json pins_of(const Json* pins) {
  Json out = Json::array();
  if (!pins || !pins->is_array()) return out;
  for (const Json& pin : *pins) {
    // The limit counts pins kept, not pins read: of ten pins whose first is malformed, the other
    // nine all get in. Repeated numbers are not merged.
    if (out.size() == MAX_PINS) break;
    const auto n = unsigned_in(member(pin, "n"), 1, 9);
    const auto x = unit_coordinate(member(pin, "x"));
    const auto y = unit_coordinate(member(pin, "y"));
    if (!n || !x || !y) continue;
    Json p = {{"n", *n}, {"x", *x}, {"y", *y}};
    // The radius is optional, and a bad one does not cost the pin. Since the test follows the
    // rounding, 0.00004 becomes 0 and is left out, as is a negative value.
    if (auto r = unit_coordinate(member(pin, "r")); r && *r > 0) p["r"] = *r;
    out.push_back(std::move(p));
  }
  return out;
}

Json spoken_lines(const Json& spoken) {
  Json out = Json::array();
  // Keeps the newest end of the list: of 45 lines the first 5 are skipped. The window is set
  // before the filter below, so a malformed line inside it is not replaced by an earlier one.
  const std::size_t skip = spoken.size() > MAX_SPOKEN_LINES ? spoken.size() - MAX_SPOKEN_LINES : 0;
  for (std::size_t i = skip; i < spoken.size(); ++i) {
    const Json& line = spoken[i];
    const std::string* text = text_member(line, "text");
    if (!text || !text_is_one_of(line, "who", {"agent", "caller"})) continue;
    out.push_back(
        {{"who", *text_member(line, "who")}, {"text", std::string(first_chars(*text, SPOKEN_TEXT_CHARS))}});
  }
  return out;
}

}  // namespace

bool is_view_frame_name(std::string_view name) {
  constexpr std::string_view prefix = "view-frame-", suffix = ".jpg";
  // Prefix and suffix take 15 bytes, so 16 to 79 leaves 1 to 64 for the middle. The length test
  // also keeps the subtraction below from wrapping around.
  if (name.size() < 16 || name.size() > 79 || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  for (char c : middle) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return !middle.empty();
}

bool is_window_grant_token(std::string_view token) {
  // The exact length is required as well as the prefix, so the loop below sees a fixed number of
  // digits; upper-case hex is refused.
  if (token.size() != WINDOW_GRANT_TOKEN_BYTES || !token.starts_with(WINDOW_GRANT_PREFIX)) return false;
  for (char c : token.substr(WINDOW_GRANT_PREFIX.size())) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

std::optional<Json> view_context_json(const Json& input) {
  // An empty optional differs from 1, so this one comparison rejects a missing "v", a wrong type
  // and any other version.
  if (!input.is_object() || unsigned_in(member(input, "v"), 1, 1) != 1u) return std::nullopt;
  if (!text_is_one_of(input, "anchor",
                      {"attached-window", "agent-desktop", "this-computer", "shared-window"})) {
    return std::nullopt;
  }
  const std::string& anchor = *text_member(input, "anchor");
  const Json* target = member(input, "target");
  if (!target || !text_is_one_of(*target, "kind", {"tool", "screen", "window"})) return std::nullopt;
  const std::string& target_kind = *text_member(*target, "kind");

  Json window_id = nullptr;
  // A shared window reports a null id even when the input gives one. For other anchors an id of 0,
  // or one above the limit, becomes null without rejecting the context.
  if (anchor != "shared-window") {
    if (auto id = unsigned_in(member(*target, "window_id"), 1, 4294967295u)) window_id = *id;
  }
  const std::string mode = text_is_one_of(input, "mode", {"watching", "driving"})
                               ? *text_member(input, "mode")
                               : std::string("watching");
  Json pointer = nullptr;
  if (const Json* p = member(input, "pointer")) {
    auto x = unit_coordinate(member(*p, "x"));
    auto y = unit_coordinate(member(*p, "y"));
    // Both coordinates or nothing: one bad value makes the whole pointer null.
    if (x && y) pointer = {{"x", *x}, {"y", *y}};
  }
  Json frame = nullptr;
  if (const std::string* f = text_member(input, "frame"); f && is_view_frame_name(*f)) frame = *f;
  Json frame_missing = nullptr;
  // A reason is looked at only when no frame was accepted, so the output never holds both. A frame
  // name that fails its check leaves room for the reason.
  if (frame.is_null() && text_is_one_of(input, "frame_missing", {"webview", "mid-task"})) {
    frame_missing = *text_member(input, "frame_missing");
  }
  Json grant = nullptr;
  // The token must be well formed and belong to a window target under one of these two anchors.
  // Otherwise the grant becomes null and the rest of the context still goes out.
  if (const std::string* g = text_member(input, "grant");
      g && is_window_grant_token(*g) && (anchor == "attached-window" || anchor == "this-computer") &&
      target_kind == "window") {
    grant = *g;
  }

  // The top-level keys are all written every time, with null for what is absent and [] for no
  // pins, so a reader need not test for their presence.
  Json out = Json::object();
  out["v"] = 1;
  out["anchor"] = anchor;
  out["target"] = {{"kind", target_kind},
                   {"app", bounded_target_text(*target, "app")},
                   {"title", bounded_target_text(*target, "title")},
                   {"window_id", window_id},
                   {"tool", bounded_target_text(*target, "tool")}};
  out["mode"] = mode;
  out["pointer"] = std::move(pointer);
  out["pins"] = pins_of(member(input, "pins"));
  out["frame"] = std::move(frame);
  out["frame_missing"] = std::move(frame_missing);
  out["grant"] = std::move(grant);
  return out;
}

std::optional<Json> voice_context_json(const Json& input) {
  if (!text_is_one_of(input, "mode", {"live", "conversation"})) return std::nullopt;
  const std::string& mode = *text_member(input, "mode");

  Json out = Json::object();
  out["mode"] = mode;
  const std::string* heard = text_member(input, "last_heard");
  out["last_heard"] = heard ? std::string(first_chars(*heard, LAST_HEARD_CHARS)) : std::string();
  const Json* interrupted = member(input, "interrupted");
  out["interrupted"] = interrupted && interrupted->is_boolean() ? interrupted->get<bool>() : false;
  // Conversation mode ends with the three members above; live-only members in its input are
  // ignored.
  if (mode != "live") return out;

  const std::string* said = text_member(input, "talker_said");
  out["talker_said"] = said ? std::string(first_chars(*said, TALKER_SAID_CHARS)) : std::string();
  // Unlike "talker_said", which falls back to an empty string, this key is left out when the input
  // has no such text.
  if (const std::string* t = text_member(input, "talker_said_this_turn")) {
    out["talker_said_this_turn"] = std::string(first_chars(*t, TALKER_SAID_CHARS));
  }
  if (const Json* h = member(input, "handoff"); h && h->is_boolean()) out["handoff"] = h->get<bool>();
  if (const std::string* s = text_member(input, "session"); s && !s->empty()) {
    out["session"] = std::string(first_chars(*s, SESSION_CHARS));
  }
  // These flags are written only when true, so false and absent look the same in the output,
  // whereas "handoff" keeps an explicit false.
  for (const char* flag : {"front_answers", "words_missing", "began_before_line"}) {
    if (const Json* f = member(input, flag); f && f->is_boolean() && f->get<bool>()) out[flag] = true;
  }
  // An empty array still writes "spoken" as [], while any other type leaves the key out.
  if (const Json* spoken = member(input, "spoken"); spoken && spoken->is_array()) {
    out["spoken"] = spoken_lines(*spoken);
  }
  return out;
}

}  // namespace a2a
