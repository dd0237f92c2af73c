// The tray icon in the notification area. The desktop shell provides the icon itself (a
// TrayHost); this module decides what it shows and what its menu does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/background.h"
#include "shell/extensions.h"
#include "shell/shell.h"

namespace desktop {

inline constexpr std::string_view TRAY_ICON_ID = "vantor-chat";
inline constexpr std::size_t TRAY_LABEL_MAX = 120;
// Above this the icon's title shows this.
inline constexpr std::uint32_t TRAY_TITLE_MAX = 9999;

// The label keys the UI may hand over; entries under any other key are dropped.
inline constexpr std::array<std::string_view, 11> TRAY_LABEL_KEYS = {
    "open", "needs",   "needsNone",  "settings",    "update", "login",
    "quit", "tooltip", "helpGuides", "helpContact", "version"};

// The maker's pages behind the application menu's help items (build-time settings).
inline constexpr std::string_view HELP_GUIDES_URL = "https://vantor.app/help";
inline constexpr std::string_view HELP_CONTACT_URL = "https://vantor.app/contact";

struct TrayMenuItem {
  enum class Kind { item, check, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  bool operator==(const TrayMenuItem&) const = default;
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
  // Updates of the existing icon, on the main thread. A title of none shows no text beside it.
  virtual base::Result<> set_menu(const std::vector<TrayMenuItem>&) { return {}; }
  virtual base::Result<> set_tooltip(std::string_view) { return {}; }
  virtual base::Result<> set_title(const std::optional<std::string>&) { return {}; }
};

// Start-up hands over the shell's tray and the menu listener, once. Without a host every build
// fails, so the client never hides into a tray that does not exist.
void install_tray_host(std::shared_ptr<TrayHost> host, TrayMenuListener listener);
// The opener of the application menu's help pages, once.
void install_opener(std::shared_ptr<shell::Opener> opener);
// The installed opener; none before start-up hands one over.
std::shared_ptr<shell::Opener> installed_opener();
// Where "set_native_copy" hands its locale (the native language of the application), once.
void install_native_language_sink(std::function<void(std::string_view tag)> sink);

// The label map's text for `key` when it is usable (non-empty, at most 120 characters, no control
// characters), else the built-in English text.
std::string tray_label(const std::map<std::string, std::string>& labels, std::string_view key);

// The eight entries of the tray menu for `needs` items that need the user.
std::vector<TrayMenuItem> build_tray_menu(const Background& background, std::uint32_t needs);

// The icon's title: the count (at most 9999) when the badge is on and something needs the user.
std::optional<std::string> tray_title(const TrayInfo& info);

// Builds the icon at most once; true when it exists afterwards. A failure writes
// "tray icon unavailable: {}" and the next call tries again.
bool build_tray(Background& background);
// Brings an existing icon's menu, tooltip and title up to date; nothing before it is built.
void refresh_tray(Background& background);

// "tray_update": stores the count and the badge flag; refreshes the icon only when they changed.
void update_tray_info(Background& background, std::uint32_t needs, bool badge);
// "set_native_copy": the locale goes to the native language; of the labels only the known keys
// are kept, and the icon is refreshed when they changed.
void set_native_labels(Background& background, std::map<std::string, std::string> labels,
                       const std::optional<std::string>& locale);

// The tray menu's actions; "quit" ends the application with exit code 0.
void handle_tray_menu_event(shell::App& app, Background& background, std::string_view item_id);
// The application-wide menu's actions.
void handle_app_menu_event(shell::App& app, std::string_view item_id);

}  // namespace desktop
