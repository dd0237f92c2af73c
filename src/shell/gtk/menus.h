// Native popup menus for pages: a menu is described once ("plugin:menu|new"), kept as a resource
// and built afresh for each popup. Internal to shell/gtk.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

typedef struct _GtkWindow GtkWindow;

namespace shell::gtk {

struct MenuEntry {
  enum class Kind { normal, check, separator, submenu };
  Kind kind = Kind::normal;
  std::string id;    // what the popup answers when the entry is chosen; none for separators
  std::string text;  // plain text, shown as written
  bool checked = false;
  bool enabled = true;
  std::vector<MenuEntry> items;  // submenu
};

// The `items` argument: [{id, text, kind, checked?, enabled?, items?}]; the error is the cause
// for the argument error text.
base::Result<std::vector<MenuEntry>> read_menu_items(const nlohmann::json& items);

// Shows the menu with its top-left corner at (x, y), logical pixels of the window's content. `done`
// runs once, on the main thread: with the chosen entry's id, or nullopt when the menu went away
// without a choice. Fails, without calling `done`, when the menu cannot be shown.
base::Result<void> popup_menu(GtkWindow* window, const std::vector<MenuEntry>& entries, int x, int y,
                              std::function<void(std::optional<std::string>)> done);

}  // namespace shell::gtk
