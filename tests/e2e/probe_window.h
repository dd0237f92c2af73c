// The window of the small GTK programs the end-to-end drag cases run beside the client.
#pragma once

#include <gtk/gtk.h>

#include <cstdio>

namespace probe_window {

inline gboolean report_ready(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

// An undecorated window with its top-left corner at (x, y) holding `child`; "ready" on standard
// output once it is mapped, and the program's loop ends with it.
inline GtkWidget* make(const char* title, int x, int y, int width, int height, GtkWidget* child) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_container_add(GTK_CONTAINER(window), child);
  g_signal_connect(window, "map-event", G_CALLBACK(report_ready), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

}  // namespace probe_window
