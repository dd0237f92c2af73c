/*
 * Binds the command names called by the UI to the functions that carry them out. Each registration
 * lists a name, a handler and then extractors, whose results become the handler's arguments in the
 * same order. The two lists must therefore agree in number, order and type. Lambdas stand in where
 * a handler takes other arguments than the operation behind it, while the rest are passed by
 * address.
 */
#include "desktop/commands.h"

#include "desktop/agent_hotkey.h"
#include "desktop/attention.h"
#include "desktop/background.h"
#include "desktop/console_sheet.h"
#include "desktop/drag.h"
#include "desktop/tray.h"
#include "desktop/windows.h"

namespace desktop {

void register_commands(ipc::Registry& r) {
  using ipc::Json;
  // Only the calling window is used. The unnamed parameters must stay as long as their extractors
  // are listed, and they keep `agent` among the command's arguments, as in agent_drag_track.
  r.task(
      "agent_drag_begin",
      [](const ipc::CallingWindow& caller, AgentDrag&, GhostAgent) { return agent_drag_begin(caller); },
      ipc::calling_window, ipc::state<AgentDrag>("AgentDrag"), ipc::record<GhostAgent>("agent"));
  r.task(
      "agent_drag_cancel", [](shell::App& app, AgentDrag& drag) { agent_drag_cancel(app, drag); },
      ipc::app_handle, ipc::state<AgentDrag>("AgentDrag"));
  r.quick("agent_drag_track", &agent_drag_track, ipc::app_handle, ipc::calling_window,
          ipc::state<AgentDrag>("AgentDrag"), ipc::record<GhostAgent>("agent"));
  r.quick(
      "agent_ghost_agent", [](AgentDrag& drag) { return current_ghost_agent(drag); },
      ipc::state<AgentDrag>("AgentDrag"));
  r.task("agent_ghost_end", &agent_ghost_end, ipc::app_handle, ipc::state<AgentDrag>("AgentDrag"),
         ipc::opt_text("outcome"));
  r.task("agent_ghost_move", &agent_ghost_move, ipc::app_handle, ipc::number("x"), ipc::number("y"));
  r.task("agent_ghost_show", &agent_ghost_show, ipc::app_handle, ipc::calling_window,
         ipc::state<AgentDrag>("AgentDrag"), ipc::state<GhostSupport>("GhostSupport"),
         ipc::record<GhostAgent>("agent"));
  r.quick(
      "agent_ghost_supported", [](GhostSupport& support) { return support.get(); },
      ipc::state<GhostSupport>("GhostSupport"));
  r.quick("agent_hotkey_settings", [] { return agent_hotkey_settings_reply(); });
  // The answer is fixed and does not depend on the state it receives.
  r.quick(
      "agent_panel_floats", [](GhostSupport&) { return true; }, ipc::state<GhostSupport>("GhostSupport"));
  r.quick(
      "background_settings", [](Background& b) { return background_settings_reply(b); },
      ipc::state<Background>("Background"));
  r.quick("console_sheet_claim", &claim_console_sheet, ipc::app_handle, ipc::text("claim"));
  r.task(
      "desktop_app_focused", [](shell::App& app) { return desktop_app_focused(app); }, ipc::app_handle);
  r.task(
      "desktop_authenticate", [](const std::string& reason) { return desktop_authenticate(reason); },
      ipc::text("reason"));
  r.quick("desktop_set_badge", &set_main_window_badge, ipc::app_handle, ipc::u32("count"));
  r.task("desktop_window_style", &desktop_window_style, ipc::calling_window, ipc::opt_pair("aspect"));
  r.task("local_host_agent", &local_host_agent);
  // With the sheet in a window, this handler blocks until that window is destroyed and needs the
  // main thread to create it, so it must not run on that thread.
  r.task("open_console_sheet", &open_console_sheet, ipc::app_handle, ipc::text("path"),
         ipc::opt_text("place"));
  // host_agent_installed is passed as a function, not called here, which leaves it to
  // set_agent_hotkey whether and when to ask.
  r.task(
      "set_agent_hotkey",
      [](const std::string& choice) { return set_agent_hotkey(choice, host_agent_installed); },
      ipc::text("choice"));
  // Takes booleans only; the agent hotkey is a text choice and goes through set_agent_hotkey
  // instead.
  r.quick(
      "set_background_setting",
      [](Background& b, const std::string& key, bool value) { return set_background_setting(b, key, value); },
      ipc::state<Background>("Background"), ipc::text("key"), ipc::flag("value"));
  r.quick(
      "set_native_copy",
      [](Background& b, std::map<std::string, std::string> labels, const std::optional<std::string>& locale) {
        set_native_labels(b, std::move(labels), locale);
      },
      ipc::state<Background>("Background"), ipc::text_map("labels"), ipc::opt_text("locale"));
  r.quick(
      "show_main_window", [](shell::App& app) { reveal_main_window(app); }, ipc::app_handle);
  r.quick(
      "tray_update",
      [](Background& b, std::uint32_t needs, bool badge) { update_tray_info(b, needs, badge); },
      ipc::state<Background>("Background"), ipc::u32("needs"), ipc::flag("badge"));
}

}  // namespace desktop
