// The tray icon in the notification area. The desktop shell provides the icon itself (a
// TrayHost); this module decides what it shows and what its menu does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/background.h"
#include "shell/shell.h"

namespace desktop {

inline constexpr std::string_view TRAY_ICON_ID = "vantor-chat";
inline constexpr std::size_t TRAY_LABEL_MAX = 120;

struct TrayMenuItem {
  enum class Kind { item, check, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};

// Called on the main thread with the id of the chosen menu item.
using TrayMenuListener = std::function<void(std::string_view item_id)>;

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Creates the icon once, on the main thread; the error text when there can be no icon.
  virtual base::Result<> create(const TrayIconSpec& spec, TrayMenuListener listener) = 0;
};

// Start-up hands over the shell's tray and the menu listener, once. Without a host every build
// fails, so the client never hides into a tray that does not exist.
void install_tray_host(std::shared_ptr<TrayHost> host, TrayMenuListener listener);

// The label map's text for `key` when it is usable (non-empty, at most 120 characters, no control
// characters), else the built-in English text.
std::string tray_label(const std::map<std::string, std::string>& labels, std::string_view key);

// The eight entries of the tray menu for `needs` items that need the user.
std::vector<TrayMenuItem> build_tray_menu(const Background& background, std::uint32_t needs);

// Builds the icon at most once; true when it exists afterwards. A failure writes
// "tray icon unavailable: {}" and the next call tries again.
bool build_tray(Background& background);

// The tray menu's actions; "quit" ends the application with exit code 0.
void handle_tray_menu_event(shell::App& app, std::string_view item_id);
// The application-wide menu's actions.
void handle_app_menu_event(shell::App& app, std::string_view item_id);

}  // namespace desktop
