// A small window that takes dropped files, as a file manager would, for the end-to-end case of
// files dragged out of a client window.
//
//   vantor_drop_target X Y     the window's top-left corner at (X, Y); "ready" on stdout once it
//                              is mapped, then "drop {uri}" per URI of each drop and "dropped"
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

// GTK_DEST_DEFAULT_ALL finishes the drop once this returns.
void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) std::printf("drop %s\n", *u);
  std::printf("dropped\n");
  std::fflush(stdout);
  g_strfreev(uris);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantor_drop_target X Y\n");
    return 64;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drop target");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 160);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* label = gtk_label_new("drop here");
  gtk_container_add(GTK_CONTAINER(window), label);

  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
