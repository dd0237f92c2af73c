// The tray icon as a status-notifier item (libayatana-appindicator) with a GtkMenu that the
// indicator exports over D-Bus.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "app/gtk/gtk_shell.h"
#include "base/fs.h"

namespace app::gtk {
namespace {

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";

bool watcher_present(std::string& why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", WATCHER), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    why = error ? error->message : "the session bus did not answer";
    if (error) g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) why = "no status notifier host on the session bus";
  return owned;
}

// What a menu item's "activate" needs; freed with the item.
struct ItemData {
  std::string id;
  desktop::TrayMenuListener* listener;
};

class IndicatorTrayHost final : public desktop::TrayHost {
 public:
  explicit IndicatorTrayHost(std::optional<std::filesystem::path> icon_dir)
      : icon_dir_(std::move(icon_dir)) {}

  base::Result<> create(const desktop::TrayIconSpec& spec, desktop::TrayMenuListener listener) override {
    if (indicator_) return {};
    std::string why;
    if (!watcher_present(why)) return base::fail(why);
    if (!icon_dir_) return base::fail("no folder for the tray icon");
    if (auto made = base::ensure_dir(*icon_dir_); !made) return made;
    // The indicator names its icon by file, so the pixels go to a PNG of the icon's id.
    auto pixels = tray_icon_pixels();
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, TRAY_ICON_SIZE,
                                                 TRAY_ICON_SIZE, TRAY_ICON_SIZE * 4, nullptr, nullptr);
    std::string icon = (*icon_dir_ / (spec.id + ".png")).string();
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, icon.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string text = error ? error->message : "cannot write the icon";
      if (error) g_error_free(error);
      return base::fail(text);
    }

    listener_ = std::move(listener);
    indicator_ = app_indicator_new_with_path(spec.id.c_str(), spec.id.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_->c_str());
    app_indicator_set_title(indicator_, spec.tooltip.c_str());
    (void)set_menu(spec.menu);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  base::Result<> set_menu(const std::vector<desktop::TrayMenuItem>& entries) override {
    if (!indicator_) return base::fail("no tray icon");
    if (same_shape(entries)) {
      update_in_place(entries);
      return {};
    }
    // A menu of another shape replaces the old one. The old one is kept, not destroyed: the
    // exporter lets go of the items it made for it only later, and still looks at the widgets then.
    if (menu_) retired_.push_back(menu_);
    menu_ = build_menu(entries);
    g_object_ref_sink(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    return {};
  }

  // Status-notifier hosts show the item's title as its tooltip.
  base::Result<> set_tooltip(std::string_view tooltip) override {
    if (!indicator_) return base::fail("no tray icon");
    app_indicator_set_title(indicator_, std::string(tooltip).c_str());
    return {};
  }

  // The text beside the icon. The guide reserves the room of the widest title.
  base::Result<> set_title(const std::optional<std::string>& title) override {
    if (!indicator_) return base::fail("no tray icon");
    app_indicator_set_label(indicator_, title ? title->c_str() : "", title ? "9999" : "");
    return {};
  }

 private:
  struct Slot {
    desktop::TrayMenuItem::Kind kind;
    std::string id;
    GtkWidget* item;
    gulong handler;  // "activate", 0 for a separator
  };

  bool same_shape(const std::vector<desktop::TrayMenuItem>& entries) const {
    if (!menu_ || entries.size() != slots_.size()) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].kind != slots_[i].kind || entries[i].id != slots_[i].id) return false;
    }
    return true;
  }

  // The exporter follows the widgets' labels, sensitivity and check state.
  void update_in_place(const std::vector<desktop::TrayMenuItem>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& entry = entries[i];
      Slot& slot = slots_[i];
      if (entry.kind == desktop::TrayMenuItem::Kind::separator) continue;
      if (entry.label != gtk_menu_item_get_label(GTK_MENU_ITEM(slot.item))) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(slot.item), entry.label.c_str());
      }
      gtk_widget_set_sensitive(slot.item, entry.enabled);
      if (entry.kind == desktop::TrayMenuItem::Kind::check) {
        // Setting the state activates the item; that is no choice of the user's.
        if (slot.handler) g_signal_handler_block(slot.item, slot.handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(slot.item), entry.checked);
        if (slot.handler) g_signal_handler_unblock(slot.item, slot.handler);
      }
    }
  }

  GtkWidget* build_menu(const std::vector<desktop::TrayMenuItem>& entries) {
    slots_.clear();
    GtkWidget* menu = gtk_menu_new();
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    for (const auto& entry : entries) {
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case desktop::TrayMenuItem::Kind::separator:
          item = gtk_separator_menu_item_new();
          break;
        case desktop::TrayMenuItem::Kind::check:
          item = gtk_check_menu_item_new_with_label(entry.label.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
          break;
        case desktop::TrayMenuItem::Kind::item:
          item = gtk_menu_item_new_with_label(entry.label.c_str());
          break;
      }
      gtk_widget_set_sensitive(item, entry.enabled);
      if (!entry.accelerator.empty()) add_accelerator(item, accels, entry.accelerator);
      gulong handler = 0;
      if (!entry.id.empty() && entry.kind != desktop::TrayMenuItem::Kind::separator) {
        auto* data = new ItemData{entry.id, &listener_};
        handler = g_signal_connect_data(
            item, "activate", G_CALLBACK(&IndicatorTrayHost::activated), data,
            [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags(0));
      }
      slots_.push_back({entry.kind, entry.id, item, handler});
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    g_object_unref(accels);
    gtk_widget_show_all(menu);
    return menu;
  }

  // Shown beside the label (the panel may not act on it: the indicator's menu has no window).
  static void add_accelerator(GtkWidget* item, GtkAccelGroup* accels, const std::string& text) {
    auto accelerator = shell::parse_accelerator(text);
    if (!accelerator) return;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(shell::gtk_accelerator(*accelerator).c_str(), &key, &mods);
    if (key != 0) gtk_widget_add_accelerator(item, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
  }

  // The action runs after the menu's own signal handling, from the main loop: it may change the
  // very item that is emitting.
  static void activated(GtkMenuItem*, gpointer p) {
    auto* d = static_cast<ItemData*>(p);
    auto* call = new std::pair<std::string, desktop::TrayMenuListener*>(d->id, d->listener);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer c) -> gboolean {
          auto* what = static_cast<std::pair<std::string, desktop::TrayMenuListener*>*>(c);
          if (*what->second) (*what->second)(what->first);
          return G_SOURCE_REMOVE;
        },
        call,
        +[](gpointer c) { delete static_cast<std::pair<std::string, desktop::TrayMenuListener*>*>(c); });
  }

  std::optional<std::filesystem::path> icon_dir_;
  desktop::TrayMenuListener listener_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<Slot> slots_;
  std::vector<GtkWidget*> retired_;
};

}  // namespace

std::vector<std::uint8_t> app_icon_pixels(int size) {
  // A blue disc with a soft edge and a white "V" across it, drawn for 36 pixels and scaled.
  const int N = size;
  const double s = N / static_cast<double>(TRAY_ICON_SIZE);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(N) * N * 4);
  const double c = (N - 1) / 2.0, r = N / 2.0 - 1.5 * s;
  // The two strokes of the V: from the top corners down to the bottom point.
  const double ax = 10.5 * s, ay = 11 * s, bx = 17.5 * s, by = 25.5 * s, cx = 24.5 * s, cy = 11 * s,
               half_width = 2.2 * s;
  auto stroke = [&](double x, double y, double x0, double y0, double x1, double y1) {
    double dx = x1 - x0, dy = y1 - y0;
    double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::clamp(half_width - std::hypot(x - (x0 + t * dx), y - (y0 + t * dy)) + 0.5, 0.0, 1.0);
  };
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      double disc = std::clamp(r - std::hypot(x - c, y - c) + 0.5, 0.0, 1.0);
      double mark = std::max(stroke(x, y, ax, ay, bx, by), stroke(x, y, bx, by, cx, cy)) * disc;
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * N + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(0x2b + (0xff - 0x2b) * mark));
      p[1] = static_cast<std::uint8_t>(std::lround(0x5b + (0xff - 0x5b) * mark));
      p[2] = static_cast<std::uint8_t>(std::lround(0xe6 + (0xff - 0xe6) * mark));
      p[3] = static_cast<std::uint8_t>(std::lround(disc * 255));
    }
  }
  return px;
}

std::vector<std::uint8_t> tray_icon_pixels() { return app_icon_pixels(TRAY_ICON_SIZE); }

std::shared_ptr<desktop::TrayHost> make_tray_host(std::optional<std::filesystem::path> icon_dir) {
  return std::make_shared<IndicatorTrayHost>(std::move(icon_dir));
}

}  // namespace app::gtk
