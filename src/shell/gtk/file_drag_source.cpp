// Files dragged out of a window into other applications: a GTK drag with the window as its
// source, offering the files as a URI list, copy only. The drag runs on the main loop, which goes
// on as usual; the caller hears when it is over.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rt/rt.h"
#include "shell/gtk/core.h"

namespace shell::gtk {
namespace {

// One drag out, from its start until its source widget has let go of its handlers. The handlers
// see every drag of that widget, so each answers only its own context.
struct OutboundDrag {
  GdkDragContext* context = nullptr;
  std::vector<std::string> uris;
  std::function<void()> ended;
  gulong on_get = 0, on_failed = 0, on_end = 0;

  void finish() {
    if (auto done = std::exchange(ended, nullptr)) done();
  }
  // A widget destroyed mid-drag drops its handlers, and with them this: the caller still hears.
  ~OutboundDrag() { finish(); }
};

void send_uris(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint, gpointer self) {
  auto* drag = static_cast<OutboundDrag*>(self);
  if (context != drag->context) return;
  std::vector<gchar*> list;
  for (auto& uri : drag->uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

gboolean drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult, gpointer self) {
  auto* drag = static_cast<OutboundDrag*>(self);
  if (context == drag->context) drag->finish();
  return FALSE;  // GTK shows the icon going back
}

void disconnect(GtkWidget* widget, gulong id) {
  if (id != 0 && g_signal_handler_is_connected(widget, id)) g_signal_handler_disconnect(widget, id);
}

// The handlers go after the emission that ended the drag; the "drag-end" one last, since it owns
// the drag.
void release_later(GtkWidget* widget, const OutboundDrag& drag) {
  g_object_ref(widget);
  post_to_main([widget, get = drag.on_get, failed = drag.on_failed, end = drag.on_end] {
    disconnect(widget, get);
    disconnect(widget, failed);
    disconnect(widget, end);
    g_object_unref(widget);
  });
}

void drag_ended(GtkWidget* widget, GdkDragContext* context, gpointer self) {
  auto* drag = static_cast<OutboundDrag*>(self);
  if (context != drag->context) return;
  drag->finish();
  release_later(widget, *drag);
}

void delete_drag(gpointer self, GClosure*) { delete static_cast<OutboundDrag*>(self); }

class GtkFileDrags final : public FileDrags {
 public:
  explicit GtkFileDrags(std::weak_ptr<GtkApp::Core> core) : core_(std::move(core)) {}

  base::Result<void> drag_files(std::string_view label, const std::vector<std::filesystem::path>& paths,
                                std::function<void()> ended) override {
    if (!rt::on_main_thread()) return base::fail("a drag starts on the main thread");
    auto core = core_.lock();
    if (!core) return base::fail("the shell has ended");
    auto window = core->find(label);
    GtkWindow* gtk_window = window ? window->gtk_window() : nullptr;
    if (!gtk_window) return base::failf("no window {}", label);
    GtkWidget* widget = GTK_WIDGET(gtk_window);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window) return base::failf("window {} is not on the screen", label);

    // The drag goes on from the press the page saw; without a button held there is none to follow.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
    GdkModifierType state{};
    gdk_device_get_state(pointer, gdk_window, nullptr, &state);
    if ((state & GDK_BUTTON1_MASK) == 0) return base::fail("the primary button is not held");

    auto* drag = new OutboundDrag();
    for (const auto& path : paths) {
      gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      if (!uri) {
        delete drag;
        return base::failf("no URI for {}", path.string());
      }
      drag->uris.emplace_back(uri);
      g_free(uri);
    }
    drag->on_get = g_signal_connect(widget, "drag-data-get", G_CALLBACK(send_uris), drag);
    drag->on_failed = g_signal_connect(widget, "drag-failed", G_CALLBACK(drag_failed), drag);
    drag->on_end = g_signal_connect_data(widget, "drag-end", G_CALLBACK(drag_ended), drag, delete_drag,
                                         GConnectFlags(0));

    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    GdkDragContext* context =
        gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
    gtk_target_list_unref(targets);
    if (!context) {
      release_later(widget, *drag);
      return base::fail("GTK did not start the drag");
    }
    drag->context = context;
    drag->ended = std::move(ended);
    set_icon(*core, context);
    return {};
  }

 private:
  static void set_icon(const GtkApp::Core& core, GdkDragContext* context) {
    const auto& pixels = core.options.drag_icon;
    const int size = core.options.drag_icon_size;
    if (size <= 0 || pixels.size() != static_cast<std::size_t>(size) * size * 4) return;
    // GTK keeps its own reference for the drag; the pixels live as long as the shell.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                               size * 4, nullptr, nullptr);
    gtk_drag_set_icon_pixbuf(context, icon, size / 2, size / 2);
    g_object_unref(icon);
  }

  std::weak_ptr<GtkApp::Core> core_;
};

}  // namespace

std::shared_ptr<FileDrags> GtkApp::file_drags() { return std::make_shared<GtkFileDrags>(core_); }

}  // namespace shell::gtk
