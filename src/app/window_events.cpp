/*
 * Routes what the window shell reports to the desktop and attach modules, and writes decisions
 * back into the event for the shell to act on. Closing and destruction are settled by window label
 * first; dropped files are then handled for whichever window received them, the main one included.
 * A second launch is reduced to its deep links and the one argument that keeps the main window as
 * it is.
 */
#include "app/window_events.h"

#include <algorithm>

#include "attach/drops.h"
#include "attach/grants.h"
#include "context/description.h"
#include "desktop/background.h"
#include "desktop/tray.h"
#include "desktop/windows.h"

namespace app {

void on_window_event(Application& app, const std::string& label, WindowEvent& event) {
  shell::App& shell = *app.shell;
  if (label == desktop::MAIN_WINDOW) {
    if (event.kind == WindowEvent::Kind::close_requested) {
      auto* background = app.states.find<desktop::Background>();
      // With no registered background state, or when it declines the tray, prevent_close is left
      // untouched and the close goes ahead.
      if (background && desktop::keep_running_in_tray(*background)) {
        event.prevent_close = true;
        desktop::hide_main_window(shell);
      }
      return;
    }
    if (event.kind == WindowEvent::Kind::destroyed) {
      desktop::close_auxiliary_windows(shell);
      return;
    }
  } else if (label.starts_with("desktop-") && event.kind == WindowEvent::Kind::destroyed) {
    desktop::close_desktop_companions(shell, label);
    return;
  }
  if (event.kind == WindowEvent::Kind::files_dropped) {
    // Recorded before the paths are narrowed, so the record holds what was dropped, not what was
    // granted.
    attach::record_dropped_files(app.states.get<attach::DropGrants>(), app.dirs.log, label, event.paths);
    // The page is told only of what a send may read.
    event.paths = attach::grant_attachment_paths(app.states.get<attach::AttachmentGrants>(), event.paths);
  }
}

std::vector<std::string> deep_link_args(const std::vector<std::string>& args) {
  std::string prefix = std::string(context::DEEP_LINK_SCHEME) + "://";
  std::vector<std::string> links;
  std::copy_if(args.begin(), args.end(), std::back_inserter(links),
               [&](const std::string& a) { return a.starts_with(prefix); });
  return links;
}

void on_second_instance(Application& app, const std::vector<std::string>& args, const std::string&) {
  bool background = std::find(args.begin(), args.end(), desktop::BACKGROUND_ARG) != args.end();
  auto urls = deep_link_args(args);
  if (!background) desktop::reveal_main_window(*app.shell);
  // Links go out even when "--background" left the window unrevealed.
  if (!urls.empty()) app.shell->emit("single-instance://urls", urls);
}

void on_menu_event(Application& app, std::string_view item_id) {
  desktop::handle_app_menu_event(*app.shell, item_id);
}

void on_tray_menu_event(Application& app, std::string_view item_id) {
  // The tray is built only once setup has registered the background state.
  if (auto* background = app.states.find<desktop::Background>()) {
    desktop::handle_tray_menu_event(*app.shell, *background, item_id);
  }
}

}  // namespace app
