/*
 * Decides which commands a window may call and which URLs may be opened. A window's label is
 * matched against glob patterns to find its family, and the family selects the list in which the
 * command key must appear word for word. Labels outside both families are refused everything. URLs
 * go through the same glob matcher, with one extra pattern that the caller must switch on.
 */
#include "shell/gtk/acl.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace shell::gtk {

namespace {

// A "*" also matches nothing, so "desktop-" belongs to this family while "desktop" does not.
constexpr std::array<std::string_view, 4> APPLICATION_PATTERNS = {"main", "desktop-*", "panel-*", "badge-*"};
constexpr std::array<std::string_view, 2> OVERLAY_PATTERNS = {"agent-ghost", "agent-highlight"};

// The resolved allow list for the application windows, sorted for binary search. The overlay
// windows get the event group alone.
constexpr auto APPLICATION_KEYS = [] {
  // The size must equal the number of keys. One key too many does not compile, and one too few
  // leaves an empty entry that the assertion below catches, so change the number along with the
  // list.
  std::array<std::string_view, 125> keys = {
      // app
      "plugin:app|bundle_type",
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      "plugin:app|supports_multiple_windows",
      "plugin:app|shell_version",
      "plugin:app|version",
      // clipboard-manager
      "plugin:clipboard-manager|read_text",
      "plugin:clipboard-manager|write_text",
      // deep-link
      "plugin:deep-link|get_current",
      // dialog
      "plugin:dialog|message",
      // event
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      // image
      "plugin:image|from_bytes",
      "plugin:image|from_path",
      "plugin:image|new",
      "plugin:image|rgba",
      "plugin:image|size",
      // menu
      "plugin:menu|append",
      "plugin:menu|create_default",
      "plugin:menu|get",
      "plugin:menu|insert",
      "plugin:menu|is_checked",
      "plugin:menu|is_enabled",
      "plugin:menu|items",
      "plugin:menu|new",
      "plugin:menu|popup",
      "plugin:menu|prepend",
      "plugin:menu|remove",
      "plugin:menu|remove_at",
      "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked",
      "plugin:menu|set_enabled",
      "plugin:menu|set_icon",
      "plugin:menu|set_text",
      "plugin:menu|text",
      // notification
      "plugin:notification|batch",
      "plugin:notification|cancel",
      "plugin:notification|check_permissions",
      "plugin:notification|create_channel",
      "plugin:notification|delete_channel",
      "plugin:notification|get_active",
      "plugin:notification|get_pending",
      "plugin:notification|is_permission_granted",
      "plugin:notification|list_channels",
      "plugin:notification|notify",
      "plugin:notification|permission_state",
      "plugin:notification|register_action_types",
      "plugin:notification|register_listener",
      "plugin:notification|remove_active",
      "plugin:notification|remove_listener",
      "plugin:notification|request_permission",
      "plugin:notification|show",
      // opener
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      // path
      "plugin:path|basename",
      "plugin:path|dirname",
      "plugin:path|extname",
      "plugin:path|is_absolute",
      "plugin:path|join",
      "plugin:path|normalize",
      "plugin:path|resolve",
      "plugin:path|resolve_directory",
      // resources
      "plugin:resources|close",
      // tray
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      // webview
      "plugin:webview|create_webview_window",
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      // window
      "plugin:window|activity_name",
      "plugin:window|available_monitors",
      "plugin:window|close",
      "plugin:window|current_monitor",
      "plugin:window|cursor_position",
      "plugin:window|get_all_windows",
      "plugin:window|hide",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|is_always_on_top",
      "plugin:window|is_closable",
      "plugin:window|is_decorated",
      "plugin:window|is_enabled",
      "plugin:window|is_focused",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable",
      "plugin:window|is_maximized",
      "plugin:window|is_minimizable",
      "plugin:window|is_minimized",
      "plugin:window|is_resizable",
      "plugin:window|is_visible",
      "plugin:window|monitor_from_point",
      "plugin:window|outer_position",
      "plugin:window|outer_size",
      "plugin:window|primary_monitor",
      "plugin:window|scale_factor",
      "plugin:window|scene_identifier",
      "plugin:window|set_focus",
      "plugin:window|set_position",
      "plugin:window|set_size",
      "plugin:window|set_title",
      "plugin:window|show",
      "plugin:window|start_dragging",
      "plugin:window|theme",
      "plugin:window|title",
      "plugin:window|unminimize",
  };
  // Sorted at compile time, so keys can be added anywhere in the list. The order as written would
  // not do for a binary search: "supports_multiple_windows" stands before "shell_version".
  std::sort(keys.begin(), keys.end());
  return keys;
}();

// Searched from front to back, so the order here is free.
constexpr std::array<std::string_view, 4> OVERLAY_KEYS = {
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
};

// A list that came out shorter than its array would hold empty keys, which sort first.
static_assert(!APPLICATION_KEYS.front().empty());

template <std::size_t N>
bool matches_any(const std::array<std::string_view, N>& patterns, std::string_view text) {
  // One matching pattern is enough. The pattern has to cover the whole text, not just a part of
  // it.
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view p) { return glob_match(p, text); });
}

// One "[...]" set at pattern[pos] (pos at "["). Sets the index after "]" and whether c is in it;
// false when the set has no closing bracket.
bool match_set(std::string_view pattern, std::size_t& pos, char c, bool& in_set) {
  // Traced with "[2-9]" at position 0: i starts at 1, the range "2" to "9" moves it to 4, where
  // "]" ends the loop, and pos becomes 5.
  std::size_t i = pos + 1;
  in_set = false;
  bool first = true;
  // The first character is taken as a member even when it is "]", so "[]a]" holds "]" and "a".
  // There is no negation: a leading "!" is an ordinary member.
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    char lo = pattern[i];
    char hi = lo;
    // A "-" makes a range only with a character other than "]" after it. In "[a-]" the "a" and the
    // "-" are therefore two single members.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      i += 3;
    } else {
      i += 1;
    }
    if (c >= lo && c <= hi) in_set = true;
  }
  // On failure pos is left as it was, but in_set may already be true, so the caller has to test
  // the return value first.
  if (i >= pattern.size()) return false;
  pos = i + 1;
  return true;
}

}  // namespace

// A label matching neither list becomes "other", which acl_allows() refuses outright. A new kind
// of window therefore has no commands until a pattern covers it.
WindowFamily window_family(std::string_view label) {
  if (matches_any(APPLICATION_PATTERNS, label)) return WindowFamily::application;
  if (matches_any(OVERLAY_PATTERNS, label)) return WindowFamily::overlay;
  return WindowFamily::other;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point for the last "*" seen.
  std::size_t p = 0, t = 0;
  // npos means that no "*" was met yet. Otherwise star is its index in the pattern, and star_text
  // is where the text after its current share begins.
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The "*" takes nothing at first and grows only when a later mismatch comes back to it. A
      // second "*" replaces the first as the place to return to.
      star = p++;
      star_text = t;
      continue;
    }
    if (p < pattern.size()) {
      if (pattern[p] == '[') {
        std::size_t next = p;
        bool in_set = false;
        // A closed set consumes exactly one character. If the character is not in it, control
        // falls through to the backtracking below, just as for a literal that differs.
        if (match_set(pattern, next, text[t], in_set)) {
          if (in_set) {
            p = next;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {  // an unclosed "[" is a literal
          ++p;
          ++t;
          continue;
        }
      } else if (pattern[p] == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    // Without an earlier "*" nothing can be stretched, so the mismatch is final.
    if (star == std::string_view::npos) return false;
    // Lets the last "*" take one more character and tries the rest again. For "a*bc" on "abbc",
    // "b" matches at 1 but "c" fails at 2; the "*" then takes the first "b", and "bc" matches from
    // 2. Since star_text grows each time, the loop ends.
    p = star + 1;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so anything other than "*" left in the pattern means the text was too
  // short: "desktop-*" fails on "desktop" at the "-".
  return p == pattern.size();
}

bool acl_allows(std::string_view key, std::string_view label) {
  // For "plugin:window|show", the label "main" gets true, while "agent-ghost" gets false because
  // its family has the event keys alone.
  switch (window_family(label)) {
    case WindowFamily::application:
      // Keys are compared exactly and not as patterns, so a new command stays refused until its
      // full key is listed.
      return std::binary_search(APPLICATION_KEYS.begin(), APPLICATION_KEYS.end(), key);
    case WindowFamily::overlay:
      return std::find(OVERLAY_KEYS.begin(), OVERLAY_KEYS.end(), key) != OVERLAY_KEYS.end();
    case WindowFamily::other:
      return false;
  }
  return false;
}

std::string acl_refusal(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

bool opener_url_allowed(std::string_view url, bool command_scope) {
  constexpr std::array<std::string_view, 4> GLOBAL = {"mailto:*", "tel:*", "http://*", "https://*"};
  // These schemes are allowed whatever command_scope says. The comparison is case-sensitive, and
  // the "*" accepts any remainder, including none.
  if (matches_any(GLOBAL, url)) return true;
  // Takes "sms:+1" and exactly ten digits, of which the first and the fourth must be 2 to 9. Since
  // the whole URL has to match, anything after the number, such as "?body=hi", makes it fail.
  return command_scope && glob_match("sms:+1[2-9][0-9][0-9][2-9][0-9][0-9][0-9][0-9][0-9][0-9]", url);
}

}  // namespace shell::gtk
