// The callbacks that connect the window shell to the rest of the client: window events, the
// command line of a second launch, and the menus.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"

namespace app {

struct WindowEvent {
  enum class Kind { close_requested, destroyed, files_dropped };
  Kind kind = Kind::close_requested;
  std::vector<std::string> paths;  // files_dropped; afterwards the granted ones
  bool prevent_close = false;      // close_requested: set to keep the window
};

// On the main thread, for every event of every window.
void on_window_event(Application& app, const std::string& label, WindowEvent& event);

// The arguments, in order, that begin with "ombrelclient://".
std::vector<std::string> deep_link_args(const std::vector<std::string>& args);

// A second launch handed over its command line: shows "main" unless an argument is exactly
// "--background", and sends its deep links to every window as one "single-instance://urls".
void on_second_instance(Application& app, const std::vector<std::string>& args, const std::string& cwd);

void on_menu_event(Application& app, std::string_view item_id);
void on_tray_menu_event(Application& app, std::string_view item_id);

}  // namespace app
