// What the UI may learn about the person at the desktop: whether the client has the keyboard
// focus, and whether they could be authenticated here (this build has no prompt of its own).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/shell.h"

namespace desktop {

// Written as its JSON string. This build answers only denied and unavailable.
enum class DesktopAuthResult { ok, denied, unavailable };

NLOHMANN_JSON_SERIALIZE_ENUM(DesktopAuthResult, {{DesktopAuthResult::ok, "ok"},
                                                 {DesktopAuthResult::denied, "denied"},
                                                 {DesktopAuthResult::unavailable, "unavailable"}})

inline constexpr std::size_t AUTH_REASON_CHARS = 160;

// True at the first window, of any label, that has the focus. Each query runs on the main thread
// and is waited for; a window whose query fails is passed over. Not on the main thread itself.
bool desktop_app_focused(shell::App& app);

// "denied" for a reason with nothing visible in it, else "unavailable".
DesktopAuthResult desktop_authenticate(std::string_view reason);

}  // namespace desktop
