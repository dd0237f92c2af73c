// Which of our windows the user is working in, for the show/hide shortcut. A global shortcut
// arrives through a keyboard grab, and X reports a grab to the focused window as a focus loss, so
// GTK's own focus state is wrong at that moment; the window manager's active window is not.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "app/gtk/gtk_shell.h"
#include "shell/gtk/gtk_app.h"

namespace app::gtk {

base::Result<bool> window_has_focus(std::string_view label) {
  GtkWindow* window = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l && !window; l = l->next) {
    auto* of = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), shell::gtk::WINDOW_LABEL_KEY));
    if (of && label == of) window = GTK_WINDOW(l->data);
  }
  g_list_free(toplevels);
  if (!window) return base::failf("no window labelled {}", label);
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  if (!own || !gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
  if (!GDK_IS_X11_WINDOW(own)) return static_cast<bool>(gtk_window_is_active(window));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkWindow* active = gdk_screen_get_active_window(gtk_widget_get_screen(GTK_WIDGET(window)));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (active) {
    bool same = gdk_x11_window_get_xid(active) == gdk_x11_window_get_xid(own);
    g_object_unref(active);
    return same;
  }
  // No EWMH manager: the X input focus, which a grab leaves where it was.
  Display* display = GDK_WINDOW_XDISPLAY(own);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus == gdk_x11_window_get_xid(own);
}

}  // namespace app::gtk
