// Saves a PNG of the whole X display named by $DISPLAY:  vantor_screenshot OUT.png
#include <gtk/gtk.h>

#include <cstdio>

// Copies the root window at its full size into a pixbuf and writes that to the given path. A wrong
// argument count exits with 64, a failed display, capture or save with 1; a failed capture sets no
// GError, hence the "no picture" text.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantor_screenshot OUT.png\n");
    return 64;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "vantor_screenshot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* error = nullptr;
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "vantor_screenshot: %s\n", error ? error->message : "no picture");
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
