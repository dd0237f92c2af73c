/*
 * Parses a JSON menu description into entries and shows such entries as a GTK popup that reports
 * one choice. Parsing recurses through submenus and stops at the first error, prefixed with the
 * item's place. Showing builds the widgets around one shared Popup record: activating an item
 * stores its id there, and the closing of the menu delivers it through an idle callback. The top
 * menu owns that record, so it lives as long as the widget.
 */
#include "shell/gtk/menus.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "base/json.h"

namespace shell::gtk {

namespace {

using nlohmann::json;

// Deeper menus are nobody's menu; the limit keeps the recursion bounded.
constexpr int MAX_DEPTH = 8;

// `where` is the place of the enclosing item, empty at the top, and `depth` starts at 1, so eight
// levels pass and a ninth fails. Places count from 1: the third item in the submenu of the second
// is "item 2.3".
base::Result<std::vector<MenuEntry>> read_level(const json& items, const std::string& where, int depth) {
  auto list = base::as_array(items);
  if (!list) return base::failf("{}{}", where.empty() ? "" : where + ": ", list.error().message);
  if (depth > MAX_DEPTH) return base::failf("{}: submenus nest deeper than {} levels", where, MAX_DEPTH);
  std::vector<MenuEntry> out;
  std::size_t index = 0;
  for (const json& item : **list) {
    ++index;
    std::string at = where.empty() ? fmt::format("item {}", index) : fmt::format("{}.{}", where, index);
    // The lambda gives TRY something to return from, so a failure inside it still reaches the code
    // below, which adds the place.
    auto entry = [&]() -> base::Result<MenuEntry> {
      MenuEntry e;
      std::string kind = TRY(base::opt_text(item, "kind")).value_or("normal");
      // A separator returns before text and id are read, so neither is required of it.
      if (kind == "separator") {
        e.kind = MenuEntry::Kind::separator;
        return e;
      }
      if (kind == "normal") {
        e.kind = MenuEntry::Kind::normal;
      } else if (kind == "check") {
        e.kind = MenuEntry::Kind::check;
      } else if (kind == "submenu") {
        e.kind = MenuEntry::Kind::submenu;
      } else {
        return base::fail("kind: expected one of `normal`, `check`, `separator`, `submenu`");
      }
      e.text = TRY(base::req_text(item, "text"));
      e.enabled = TRY(base::opt_bool(item, "enabled")).value_or(true);
      // A submenu may omit its id, since choosing it opens a level instead of answering; the other
      // kinds below must have one.
      if (e.kind == MenuEntry::Kind::submenu) {
        e.id = TRY(base::opt_text(item, "id")).value_or("");
        const json* sub = TRY(base::req_array(item, "items"));
        e.items = TRY(read_level(*sub, at, depth + 1));
        return e;
      }
      e.id = TRY(base::req_text(item, "id"));
      e.checked = TRY(base::opt_bool(item, "checked")).value_or(false);
      return e;
    }();
    // When item 2.3 has a bad kind, the inner call returns "item 2.3: kind: ...". That starts with
    // "item 2", so the outer level passes it on unchanged.
    if (!entry) {
      // Errors of nested items carry their own place already.
      if (entry.error().message.starts_with(at)) return std::unexpected(entry.error());
      return base::failf("{}: {}", at, entry.error().message);
    }
    out.push_back(std::move(*entry));
  }
  return out;
}

constexpr char ID_KEY[] = "vantor-menu-id";
constexpr char POPUP_KEY[] = "vantor-popup";

struct Popup {
  std::function<void(std::optional<std::string>)> done;
  std::optional<std::string> chosen;
  bool settling = false;  // the answer is on its way
  bool finished = false;

  // Both the idle callback and the "destroy" handler end here; the flag lets the first one answer
  // and turns the other into a no-op.
  void finish() {
    if (finished) return;
    finished = true;
    done(chosen);
  }
};

// Submenus are built recursively with the same popup pointer, so an item at any depth records its
// choice in the one record.
GtkWidget* build(const std::vector<MenuEntry>& entries, Popup* popup) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& e : entries) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::check:
        // Labels are plain text: no mnemonic underscores, no markup.
        item = gtk_check_menu_item_new_with_label(e.text.c_str());
        // Setting the state can itself emit "activate". It happens before the handler is connected
        // below, or an entry that starts checked would be recorded as chosen.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
        break;
      case MenuEntry::Kind::normal:
      case MenuEntry::Kind::submenu:
        item = gtk_menu_item_new_with_label(e.text.c_str());
        break;
    }
    if (e.kind == MenuEntry::Kind::submenu) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build(e.items, popup));
    } else if (e.kind != MenuEntry::Kind::separator) {
      // The item keeps its own copy of the id, freed with it, so the handler does not depend on
      // `entries` outliving this call.
      g_object_set_data_full(G_OBJECT(item), ID_KEY, g_strdup(e.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                         static_cast<Popup*>(data)->chosen =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(item), ID_KEY));
                       }),
                       popup);
    }
    gtk_widget_set_sensitive(item, e.enabled);
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

}  // namespace

base::Result<std::vector<MenuEntry>> read_menu_items(const nlohmann::json& items) {
  return read_level(items, "", 1);
}

base::Result<void> popup_menu(GtkWindow* window, const std::vector<MenuEntry>& entries, int x, int y,
                              std::function<void(std::optional<std::string>)> done) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return base::fail("the window is not shown");
  auto* popup = new Popup{std::move(done)};
  GtkWidget* menu = build(entries, popup);
  // From here the menu owns the Popup and deletes it when the widget is finalized, so code that
  // still needs the record must hold a reference to the menu.
  g_object_set_data_full(G_OBJECT(menu), POPUP_KEY, popup, [](gpointer p) { delete static_cast<Popup*>(p); });
  // The menu closes before the chosen item activates, so the answer waits for the loop to come
  // round. A choice in a submenu ends in "selection-done" on this one.
  auto settle = +[](GtkMenuShell* menu, gpointer data) {
    auto* popup = static_cast<Popup*>(data);
    // One closing can emit both "deactivate" and "selection-done"; only the first schedules the
    // idle callback.
    if (popup->settling) return;
    popup->settling = true;
    g_idle_add(
        [](gpointer data) -> gboolean {
          // The reference taken when this was scheduled keeps the menu and its Popup alive until
          // now. The answer goes out before the destroy, and the unref comes last because it may
          // free both.
          auto* menu = static_cast<GtkWidget*>(data);
          static_cast<Popup*>(g_object_get_data(G_OBJECT(menu), POPUP_KEY))->finish();
          gtk_widget_destroy(menu);
          g_object_unref(menu);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(menu));
  };
  g_signal_connect(menu, "deactivate", G_CALLBACK(settle), popup);
  g_signal_connect(menu, "selection-done", G_CALLBACK(settle), popup);
  // Covers a menu destroyed before its idle callback has run, so the caller still gets an answer.
  g_signal_connect(menu, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Popup*>(data)->finish(); }),
                   popup);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  if (!gtk_widget_get_visible(menu)) {
    // No grab, no menu: it would never close, so it never opens.
    popup->finished = true;
    gtk_widget_destroy(menu);
    return base::fail("the menu could not be shown");
  }
  return {};
}

}  // namespace shell::gtk
