// The permission lists of the shell's own extension commands ("plugin:{extension}|{command}"):
// which window families may call which command, and the URL scopes of the opener. Pure data and
// matching, no GTK.
#pragma once

#include <string>
#include <string_view>

namespace shell::gtk {

enum class WindowFamily {
  application,  // "main", "desktop-*", "panel-*", "badge-*"
  overlay,      // "agent-ghost", "agent-highlight"
  other,        // anything else (the console sheet): no extension command at all
};

WindowFamily window_family(std::string_view label);

// Glob match: "*" matches any run of characters, "[...]" one character of a set or range
// ("[2-9]"); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a window with `label`, showing a page of the embedded assets, may call `key`.
bool acl_allows(std::string_view key, std::string_view label);

// "Command {key} not allowed by ACL".
std::string acl_refusal(std::string_view key);

// The opener's URL scopes: the global scope (mailto, tel, http, https) and, with
// `command_scope`, the sms pattern of the one open_url entry that carries it.
bool opener_url_allowed(std::string_view url, bool command_scope);

}  // namespace shell::gtk
