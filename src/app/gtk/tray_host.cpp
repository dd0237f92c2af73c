#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/gtk/gtk_shell.h"
#include "base/fs.h"

namespace app::gtk {
namespace {

constexpr int ICON_SIZE = 36;
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";

// A filled disc with a soft edge: the 36 x 36 RGBA pixels of the icon.
std::vector<guint8> icon_pixels() {
  std::vector<guint8> px(ICON_SIZE * ICON_SIZE * 4);
  const double c = (ICON_SIZE - 1) / 2.0, r = ICON_SIZE / 2.0 - 2;
  for (int y = 0; y < ICON_SIZE; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      double d = std::hypot(x - c, y - c);
      double a = std::clamp(r - d + 0.5, 0.0, 1.0);
      guint8* p = &px[(y * ICON_SIZE + x) * 4];
      p[0] = 0x2b;
      p[1] = 0x5b;
      p[2] = 0xe6;
      p[3] = static_cast<guint8>(a * 255);
    }
  }
  return px;
}

bool watcher_present(std::string& why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", WATCHER),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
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

struct ItemData {
  std::string id;
  desktop::TrayMenuListener* listener;
};

class IndicatorTrayHost final : public desktop::TrayHost {
 public:
  explicit IndicatorTrayHost(std::optional<std::filesystem::path> icon_dir) : icon_dir_(std::move(icon_dir)) {}

  base::Result<> create(const desktop::TrayIconSpec& spec, desktop::TrayMenuListener listener) override {
    if (indicator_) return {};
    std::string why;
    if (!watcher_present(why)) return base::fail(why);
    if (!icon_dir_) return base::fail("no folder for the tray icon");
    if (auto made = base::ensure_dir(*icon_dir_); !made) return made;
    auto pixels = icon_pixels();
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE, ICON_SIZE,
                                                 ICON_SIZE * 4, nullptr, nullptr);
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
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : spec.menu) {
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
      if (!entry.id.empty()) {
        auto* data = new ItemData{entry.id, &listener_};
        g_signal_connect_data(
            item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
              auto* d = static_cast<ItemData*>(p);
              if (*d->listener) (*d->listener)(d->id);
            }),
            data, [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags(0));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

    indicator_ = app_indicator_new_with_path(spec.id.c_str(), spec.id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_dir_->c_str());
    app_indicator_set_title(indicator_, spec.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

 private:
  std::optional<std::filesystem::path> icon_dir_;
  desktop::TrayMenuListener listener_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

std::shared_ptr<desktop::TrayHost> make_tray_host(std::optional<std::filesystem::path> icon_dir) {
  return std::make_shared<IndicatorTrayHost>(std::move(icon_dir));
}

}  // namespace app::gtk
