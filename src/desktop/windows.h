// The main window's visibility, the background start, and the auxiliary windows that must not
// outlive their owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "desktop/background.h"
#include "ipc/args.h"
#include "shell/shell.h"

namespace desktop {

inline constexpr std::string_view MAIN_WINDOW = "main";
// Between a background start's failed tray and its one retry.
inline constexpr std::chrono::milliseconds BACKGROUND_WAIT{750};

// Whether the window with this label has the keyboard focus; the shell answers it, on the main
// thread.
using WindowFocusQuery = std::function<base::Result<bool>(std::string_view label)>;
// Start-up hands over the shell's query, once. Without one no window counts as focused.
void install_window_focus_query(WindowFocusQuery query);
base::Result<bool> window_has_focus(std::string_view label);

// Shows, restores and focuses "main", when it exists.
void reveal_main_window(shell::App& app);

inline constexpr std::uint32_t BADGE_COUNT_MAX = 9'999;
// "desktop_set_badge": false without a main window; 0 clears its badge, larger counts show at
// most BADGE_COUNT_MAX; true when the shell took the request.
bool set_main_window_badge(shell::App& app, std::uint32_t count);
// Hides "main", when it exists.
void hide_main_window(shell::App& app);

// True when closing "main" should only hide it: keepRunning is on and the tray exists (built
// on demand).
bool keep_running_in_tray(Background& background);

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The last background step of setup: builds the tray and shows "main" unless the process was
// started with "--background"; with no tray in a background start, a thread waits 750 ms (through
// `sleep`, a real sleep when empty) and the main thread then tries the tray once more and shows
// "main" when there is still none.
void start_background_mode(shell::App& app, Background& background, Sleeper sleep = {});

// Every "desktop-*" (8 characters or more), "panel-*" and "badge-*" window, "agent-ghost" and
// "agent-highlight"; asked to close as the user would.
void close_auxiliary_windows(shell::App& app);
// For "desktop-" plus a rest: the window "panel-" plus the same rest.
void close_desktop_companions(shell::App& app, std::string_view label);

inline constexpr std::string_view RESTYLE_REFUSED = "only a popped-out desktop window can restyle itself";

// A popped-out agent window asking for its own style: accepted, and nothing changes on this
// platform (the aspect is read and not used). Any other window is refused.
base::Result<void> desktop_window_style(const ipc::CallingWindow& window,
                                        const std::optional<std::pair<double, double>>& aspect);

}  // namespace desktop
