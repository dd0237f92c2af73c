/*
 * Keeps the shell's hotkey facility in one slot under a mutex and turns shortcut events into
 * window actions. Until the slot is filled, enabling the show/hide shortcut fails and disabling it
 * succeeds. An event goes to the agent hotkey's code or, on a press, to the toggle.
 */
#include "desktop/shortcuts.h"

#include <mutex>

#include "desktop/tray.h"
#include "desktop/windows.h"

namespace desktop {
namespace {

std::mutex hotkeys_mu;
std::shared_ptr<shell::Hotkeys>& hotkeys_slot() {
  // Never deleted, so the slot stays usable while other statics are destroyed at exit.
  static auto* slot = new std::shared_ptr<shell::Hotkeys>();
  return *slot;
}

}  // namespace

std::shared_ptr<shell::Hotkeys> hotkeys_facility() {
  std::lock_guard lock(hotkeys_mu);
  return hotkeys_slot();
}

void install_hotkeys(std::shared_ptr<shell::Hotkeys> hotkeys) {
  std::lock_guard lock(hotkeys_mu);
  if (!hotkeys_slot()) hotkeys_slot() = std::move(hotkeys);
}

base::Result<> set_show_hide_shortcut(bool enable) {
  auto f = hotkeys_facility();
  if (enable) {
    if (!f) return std::unexpected(shell::shortcut_in_use("no global shortcuts in this session"));
    if (f->is_registered(SHOW_HIDE_SHORTCUT)) return {};
    if (auto made = f->register_shortcut(SHOW_HIDE_SHORTCUT); !made) {
      // Callers get one kind of error: an in-use error passes as it is, another is wrapped with
      // its message.
      if (shell::is_shortcut_in_use(made.error())) return made;
      return std::unexpected(shell::shortcut_in_use(made.error().message));
    }
    return {};
  }
  if (!f || !f->is_registered(SHOW_HIDE_SHORTCUT)) return {};
  return f->unregister_shortcut(SHOW_HIDE_SHORTCUT);
}

void toggle_main_window(shell::App& app, Background& background) {
  auto main = app.window(MAIN_WINDOW);
  // Only the window in front hides; one behind another application's comes to the front. A
  // failed focus query counts as not focused.
  bool in_front = main && main->is_visible() && window_has_focus(MAIN_WINDOW).value_or(false);
  // build_tray may create the icon, so it comes last, once a hide is otherwise due. When it fails,
  // the window is revealed instead.
  if (in_front && background.settings_snapshot().keep_running && build_tray(background)) {
    hide_main_window(app);
    return;
  }
  reveal_main_window(app);
}

void handle_global_shortcut(shell::App& app, Background& background, std::string_view accelerator,
                            shell::ShortcutState state) {
  if (is_agent_hotkey(accelerator)) {
    forward_agent_hotkey(app, state);
    return;
  }
  // Acting on the release too would undo the toggle made by the press.
  if (state == shell::ShortcutState::pressed) toggle_main_window(app, background);
}

}  // namespace desktop
