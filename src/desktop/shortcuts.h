// The global shortcuts: the show/hide shortcut of the main window and the agent hotkey, through
// the shell's hotkey extension.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/agent_hotkey.h"
#include "desktop/background.h"
#include "shell/extensions.h"
#include "shell/shell.h"

namespace desktop {

inline constexpr std::string_view SHOW_HIDE_SHORTCUT = "Alt+Shift+G";

// Start-up hands over the shell's hotkeys, once.
void install_hotkeys(std::shared_ptr<shell::Hotkeys> hotkeys);
// The installed hotkeys; none before start-up handed them over.
std::shared_ptr<shell::Hotkeys> hotkeys_facility();

// Registers or unregisters "Alt+Shift+G"; registering it twice succeeds. Fails with
// "shortcut.in_use: That shortcut is already used by another app ({})." when it is taken.
base::Result<> set_show_hide_shortcut(bool enable);

// The show/hide shortcut's action: hides the main window when it is visible and focused (with
// keepRunning on and a tray), shows and focuses it otherwise.
void toggle_main_window(shell::App& app, Background& background);

// The handler of every registered shortcut, on the main thread: the agent hotkey goes to its
// window, any other shortcut toggles the main window on its press.
void handle_global_shortcut(shell::App& app, Background& background, std::string_view accelerator,
                            shell::ShortcutState state);

}  // namespace desktop
