/*
 * Pins down, table by table, which commands and URLs a window may use. A window's label decides
 * its family, and the family decides which command keys acl_allows grants; the opener checks then
 * narrow the URLs by scope, and the last test covers the glob matcher by itself. Each table row is
 * one independent case, and a failing row prints its input, so a rule change should show up as a
 * changed or added row.
 */
#include "shell/gtk/acl.h"

#include <gtest/gtest.h>

namespace {

using shell::gtk::acl_allows;
using shell::gtk::WindowFamily;

// Labels are matched in two ways. main, agent-ghost and agent-highlight must match in full, so
// mainx and agent-ghost-2 fall to other. The desktop-, panel- and badge- labels match by prefix
// with the dash included, so desktop- counts as an application window but desktop does not. Case
// matters as well: Main is other.
TEST(Acl, WindowFamiliesByLabel) {
  struct Case {
    const char* label;
    WindowFamily family;
  };
  const Case cases[] = {
      {"main", WindowFamily::application},
      {"desktop-a1", WindowFamily::application},
      {"desktop-", WindowFamily::application},  // nothing after the prefix still counts
      {"panel-a1", WindowFamily::application},
      {"panel-local-a1", WindowFamily::application},
      {"panel-attached-a1-77", WindowFamily::application},
      {"badge-a1-77", WindowFamily::application},
      {"agent-ghost", WindowFamily::overlay},
      {"agent-highlight", WindowFamily::overlay},
      {"console-sheet", WindowFamily::other},
      {"mainx", WindowFamily::other},
      {"Main", WindowFamily::other},
      {"agent-ghost-2", WindowFamily::other},
      {"desktop", WindowFamily::other},
      {"", WindowFamily::other},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::gtk::window_family(c.label), c.family) << c.label;
}

// The verdict depends on key and label together: plugin:window|show is granted to desktop-a1, yet
// refused to agent-ghost and to mainx. A key that no family lists is refused, so a new command
// stays blocked until it is added.
TEST(Acl, AllowListPerFamily) {
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  const Case cases[] = {
      // application windows: the read-only queries and the nine window mutations
      {"plugin:window|set_position", "desktop-a1", true},
      {"plugin:window|set_size", "desktop-a1", true},
      {"plugin:window|set_focus", "desktop-a1", true},
      {"plugin:window|show", "desktop-a1", true},
      {"plugin:window|hide", "desktop-a1", true},
      {"plugin:window|close", "desktop-a1", true},
      {"plugin:webview|create_webview_window", "desktop-a1", true},
      {"plugin:window|available_monitors", "main", true},
      {"plugin:event|listen", "main", true},
      {"plugin:opener|open_url", "panel-local-a1", true},
      {"plugin:clipboard-manager|write_text", "badge-a1-2", true},
      {"plugin:notification|is_permission_granted", "main", true},
      {"plugin:app|shell_version", "main", true},
      // never granted
      {"plugin:app|exit", "main", false},
      {"plugin:window|set_always_on_top", "main", false},
      {"plugin:window|set_background_color", "main", false},
      {"plugin:window|set_min_size", "main", false},
      {"plugin:dialog|open", "main", false},
      {"plugin:dialog|save", "main", false},
      {"plugin:opener|open_path", "main", false},
      {"plugin:clipboard-manager|read_image", "main", false},
      {"plugin:deep-link|register", "main", false},
      {"plugin:updater|check", "main", false},
      {"plugin:global-shortcut|register", "main", false},
      {"plugin:device|haptics", "main", false},
      {"plugin:recorder|start", "main", false},
      // exact keys only
      {"plugin:Window|show", "main", false},
      {"plugin:window|show ", "main", false},
      {"window|show", "main", false},
      // overlay windows: the event group alone
      {"plugin:event|emit", "agent-ghost", true},
      {"plugin:event|emit_to", "agent-highlight", true},
      {"plugin:event|listen", "agent-ghost", true},
      {"plugin:event|unlisten", "agent-ghost", true},
      {"plugin:window|show", "agent-ghost", false},
      {"plugin:window|get_all_windows", "agent-highlight", false},
      // any other label: nothing at all
      {"plugin:event|listen", "console-sheet", false},
      {"plugin:window|show", "mainx", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acl_allows(c.key, c.label), c.allowed) << c.key << " from " << c.label;
  // The refusal carries the full key, plugin prefix included, and the wording is compared exactly.
  EXPECT_EQ(shell::gtk::acl_refusal("plugin:window|show"), "Command plugin:window|show not allowed by ACL");
}

TEST(Acl, OpenerScopes) {
  struct Case {
    const char* url;
    // Result when the flag passed to opener_url_allowed is false.
    bool global;
    // Result when the flag is true. In this table it adds the sms numbers and takes nothing away.
    bool with_command_scope;
  };
  // An accepted sms number is +1 and ten digits, where the area code and the exchange each begin
  // with 2 to 9. In +12025550123 these are 202 and 555, so it passes; +12021550123 has exchange
  // 155 and fails.
  const Case cases[] = {
      {"https://example.invalid/a?b", true, true},
      {"http://127.0.0.1:8080/", true, true},
      {"mailto:someone@example.invalid", true, true},
      {"tel:+15555550123", true, true},
      {"sms:+12025550123", false, true},
      {"sms:+19995550123", false, true},
      {"sms:+10255501234", false, false},   // area code begins with 0
      {"sms:+11025550123", false, false},   // area code begins with 1
      {"sms:+12021550123", false, false},   // exchange begins with 1
      {"sms:+442025550123", false, false},  // another country code
      {"sms:+1202555012", false, false},    // nine digits
      {"sms:+120255501234", false, false},  // eleven digits
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"vantor://localhost/index.html", false, false},
      {"ftp://example.invalid/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::gtk::opener_url_allowed(c.url, false), c.global) << c.url;
    EXPECT_EQ(shell::gtk::opener_url_allowed(c.url, true), c.with_command_scope) << c.url;
  }
}

// The pattern must cover the whole text: a*c rejects abbbd, and ab rejects abc. A star may match
// nothing, as in a* against a, or a longer run: for a*b*c against axbxbxc, the first star can take
// x and the second xbx.
TEST(Acl, GlobMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // clang-format off
  const Case cases[] = {
      {"*", "", true},
      {"a*", "a", true},
      {"a*c", "abbbc", true},
      {"a*c", "abbbd", false},
      {"*b*", "aaba", true},
      {"a*b*c", "axbxbxc", true},
      {"[2-9]x", "5x", true},
      {"[2-9]x", "1x", false},
      {"[ab]", "b", true},
      {"[ab]", "c", false},
      {"[a", "[a", true},  // an unclosed set is literal text
      {"abc", "ab", false},
      {"ab", "abc", false},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_EQ(shell::gtk::glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

}  // namespace
