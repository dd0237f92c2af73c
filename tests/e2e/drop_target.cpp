// A small window that takes dropped files, as a file manager would, for the end-to-end case of
// files dragged out of a client window.
//
//   vantor_drop_target X Y     the window's top-left corner at (X, Y); "ready" on stdout once it
//                              is mapped, then "drop {uri}" per URI of each drop and "dropped"
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "probe_window.h"

namespace {

// "dropped" only once the source has been told the drop is finished: the test ends this program
// right after it, and a source never told waits for its answer for good.
gboolean report_dropped(gpointer) {
  gdk_display_sync(gdk_display_get_default());
  std::printf("dropped\n");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

// GTK_DEST_DEFAULT_ALL finishes the drop once this returns.
void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) std::printf("drop %s\n", *u);
  g_strfreev(uris);
  g_idle_add(report_dropped, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantor_drop_target X Y\n");
    return 64;
  }
  GtkWidget* window = probe_window::make("drop target", std::atoi(argv[1]), std::atoi(argv[2]), 200, 160,
                                         gtk_label_new("drop here"));

  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
