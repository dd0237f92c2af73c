// The main window's visibility, the background start, and the auxiliary windows that must not
// outlive their owner.
#pragma once

#include <string_view>

#include "desktop/background.h"
#include "shell/shell.h"

namespace desktop {

inline constexpr std::string_view MAIN_WINDOW = "main";

// Shows, restores and focuses "main", when it exists.
void reveal_main_window(shell::App& app);
// Hides "main", when it exists.
void hide_main_window(shell::App& app);

// True when closing "main" should only hide it: keepRunning is on and the tray exists (built
// on demand).
bool keep_running_in_tray(Background& background);

// The last background step of setup: builds the tray and shows "main" unless the process was
// started with "--background"; with no tray in a background start, tries once more after 750 ms
// and then shows "main" when there is still no tray.
void start_background_mode(shell::App& app, Background& background);

// Every "desktop-*" (8 characters or more), "panel-*" and "badge-*" window, "agent-ghost" and
// "agent-highlight"; asked to close as the user would.
void close_auxiliary_windows(shell::App& app);
// For "desktop-" plus a rest: the window "panel-" plus the same rest.
void close_desktop_companions(shell::App& app, std::string_view label);

}  // namespace desktop
