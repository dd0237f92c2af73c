// Start at login: the XDG autostart entry $XDG_CONFIG_HOME/autostart/<identifier>.desktop, whose
// Exec line starts this executable with "--background".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace desktop {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> process_env(const char* name);

// The entry's path, or none when neither XDG_CONFIG_HOME nor HOME names an absolute folder.
std::optional<std::filesystem::path> login_item_path(const EnvLookup& env = process_env);

// The full path of the running executable, as UTF-8 (invalid sequences read as U+FFFD).
base::Result<std::string> login_item_command();

// The Exec value for `executable`: the path quoted and escaped by the Desktop Entry rules, then
// " --background".
std::string login_item_exec(std::string_view executable);
// The whole entry file for `executable`.
std::string login_item_entry(std::string_view executable);

// The raw Exec value of the entry at `path`, or none when there is no readable entry.
std::optional<std::string> login_item_value(const std::filesystem::path& path);
bool is_login_item_enabled(const EnvLookup& env = process_env);

// Writes the entry for `executable` (replacing it), or removes it. Disabling leaves a file without
// an Exec line alone. Errors are the system's own message.
base::Result<> set_login_item(const std::filesystem::path& path, bool enable, std::string_view executable);
// The same at the entry's place in this environment.
base::Result<> set_login_item(bool enable, std::string_view executable, const EnvLookup& env = process_env);

// Rewrites an existing entry whose Exec line is not this executable's; never creates one, never
// reports.
void refresh_login_item(const EnvLookup& env = process_env);

}  // namespace desktop
