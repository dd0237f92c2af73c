/*
 * Turns shortcut texts into Accelerator values and those into GTK's notation, and builds the
 * shared results for taken shortcuts and for message dialogs. Parsing splits the text at each "+",
 * sets a flag for each modifier and passes the last part to key_name(), which looks for letters,
 * digits and function keys before it turns to the table. The functions keep no state, so they can
 * be called in any order and from any thread.
 */
#include "shell/extensions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/ascii.h"

namespace shell {

namespace {

// The parameter is unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be as plain char.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Key names (lower case) and the X key names they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 41> NAMED_KEYS = {{
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"plus", "plus"},
    {"minus", "minus"},
    {"-", "minus"},
    {"=", "equal"},
    {"equal", "equal"},
    {",", "comma"},
    {"comma", "comma"},
    {".", "period"},
    {"period", "period"},
    {"/", "slash"},
    {"slash", "slash"},
    {";", "semicolon"},
    {"semicolon", "semicolon"},
    {"'", "apostrophe"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"\\", "backslash"},
    {"`", "grave"},
    {"backquote", "grave"},
}};

std::optional<std::string> key_name(std::string_view part) {
  std::string l = lower(part);
  if (l.size() == 1 && ((l[0] >= 'a' && l[0] <= 'z') || (l[0] >= '0' && l[0] <= '9'))) return l;
  // "f12" gives "F12". The test for a leading zero turns away "f0" and "f01", and "f25" passes
  // here but fails the range below, so it ends as no key.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
      std::all_of(l.begin() + 1, l.end(), [](char c) { return c >= '0' && c <= '9'; }) && l[1] != '0') {
    int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24) return "F" + l.substr(1);
  }
  for (const auto& [name, x] : NAMED_KEYS) {
    if (name == l) return std::string(x);
  }
  return std::nullopt;
}

}  // namespace

base::Result<Accelerator> parse_accelerator(std::string_view text) {
  auto invalid = [&](std::string_view why) { return base::failf("invalid shortcut `{}`: {}", text, why); };
  Accelerator a;
  std::vector<std::string_view> parts;
  // "Ctrl++" splits into "Ctrl" and two empty parts and is refused; the plus key has to be written
  // "plus".
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    parts.push_back(
        base::trim_blanks(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.empty()) return invalid(parts.size() == 1 ? "empty" : "an empty part");
    std::string l = lower(part);
    // Points at the flag in `a` that the name stands for, so aliases share one flag and
    // "Ctrl+Control+g" is refused as a repeat.
    bool* modifier = l == "control" || l == "ctrl" || l == "commandorcontrol" || l == "cmdorctrl" ? &a.control
                     : l == "alt" || l == "option"                                                ? &a.alt
                     : l == "shift"                                                               ? &a.shift
                     : l == "super" || l == "meta" || l == "command" || l == "cmd"                ? &a.super
                                                                                                  : nullptr;
    bool last = i + 1 == parts.size();
    // A modifier in last place is not set but falls through to key_name(), which knows none of
    // them. "Ctrl+Shift" therefore fails with "no key after the modifiers".
    if (modifier && !last) {
      if (*modifier) return invalid(fmt::format("{} twice", part));
      *modifier = true;
      continue;
    }
    // Picks the message by what the misplaced part is: "g+h" has more than one key, while "foo+h"
    // has an unknown modifier.
    if (!last)
      return invalid(key_name(part) ? std::string("more than one key")
                                    : fmt::format("unknown modifier `{}`", part));
    auto key = key_name(part);
    if (!key) return invalid(modifier ? "no key after the modifiers" : fmt::format("unknown key `{}`", part));
    a.key = std::move(*key);
  }
  return a;
}

// The modifiers come out in a fixed order whatever order the text had: "Shift+Alt+G" becomes
// "<Alt><Shift>g".
std::string gtk_accelerator(const Accelerator& a) {
  std::string out;
  if (a.control) out += "<Control>";
  if (a.alt) out += "<Alt>";
  if (a.shift) out += "<Shift>";
  if (a.super) out += "<Super>";
  return out + a.key;
}

std::string shortcut_in_use_text(std::string_view platform_error) {
  return fmt::format("shortcut.in_use: That shortcut is already used by another app ({}).", platform_error);
}

base::Error shortcut_in_use(std::string_view platform_error) {
  return base::Error(shortcut_in_use_text(platform_error), base::ErrorKind::InUse);
}

// Goes by the error's kind, not its text, so an error built from shortcut_in_use_text() alone is
// recognised only if it also carries InUse.
bool is_shortcut_in_use(const base::Error& error) { return error.is(base::ErrorKind::InUse); }

// `confirmed` is the caller's `affirmative` unchanged. With a single button the negative answer
// still carries that button's label, so callers must read `confirmed` to tell the two apart.
DialogChoice dialog_choice(const DialogButtons& buttons, bool affirmative) {
  switch (buttons.set) {
    case DialogButtons::Set::ok:
      return {affirmative, "Ok"};
    case DialogButtons::Set::ok_cancel:
      return {affirmative, affirmative ? "Ok" : "Cancel"};
    case DialogButtons::Set::yes_no:
      return {affirmative, affirmative ? "Yes" : "No"};
    case DialogButtons::Set::custom:
      // The cancel label is read only when there is one; a negative answer without it gives
      // ok_label.
      return {affirmative, affirmative || !buttons.cancel_label ? buttons.ok_label : *buttons.cancel_label};
  }
  // Reached only if `set` holds a value outside the enumeration.
  return {affirmative, "Ok"};
}

}  // namespace shell
