// A small window that offers files as a drag, as a file manager would, for the end-to-end drop
// cases: a real pointer (xdotool) picks them up here and lets go over a client window.
//
//   vantor_drag_source X Y FILE...     the window's top-left corner at (X, Y); "ready" on stdout
//                                      once it is mapped, then one line per drag that ends
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe_window.h"

namespace {

std::vector<std::string> g_uris;

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<char*> list;
  for (auto& u : g_uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("drag ended\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: vantor_drag_source X Y FILE...\n");
    return 64;
  }
  for (int i = 3; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) {
      std::fprintf(stderr, "vantor_drag_source: not an absolute path: %s\n", argv[i]);
      return 64;
    }
    g_uris.emplace_back(uri);
    g_free(uri);
  }

  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
  GtkWidget* window =
      probe_window::make("drag source", std::atoi(argv[1]), std::atoi(argv[2]), 160, 100, box);

  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
