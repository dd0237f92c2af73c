// Window geometry in logical and physical pixels, the scale factor and the native id, and the
// window options of the click-through overlays (outside the pager, on every workspace, never
// focused, pointer input passing through).
#include <gdk/gdkx.h>

#include <cmath>

#include "rt/rt.h"
#include "shell/gtk/core.h"

namespace shell::gtk {

namespace {

// GTK takes whole logical pixels.
int whole(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(std::lround(v), -1'000'000L, 1'000'000L));
}

void make_click_through(GtkWidget* window) {
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(window, none);
  cairo_region_destroy(none);
}

void fix_size(GtkWindow* win, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

void GtkWindowImpl::apply_desktop_options(const WindowOptions& o) {
  GtkWindow* win = GTK_WINDOW(window_);
  if (!o.resizable) {
    // A window GTK may not resize grows to its content's natural size; one the person cannot
    // resize keeps exactly the size it is given.
    gtk_window_set_resizable(win, TRUE);
    fix_size(win, std::max(1, o.width), std::max(1, o.height));
  }
  gtk_window_set_skip_pager_hint(win, o.skip_pager);
  if (o.sticky) gtk_window_stick(win);
  gtk_window_set_accept_focus(win, o.focusable);
  click_through_ = o.click_through;
  fixed_size_ = !o.resizable;
  scale_ = gtk_widget_get_scale_factor(window_);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realized), this);
  if (o.click_through) {
    // Again once mapped: the window manager's frame takes its input shape from the mapped client.
    g_signal_connect(window_, "map-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                       if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
                         cairo_region_t* none = cairo_region_create();
                         gdk_window_input_shape_combine_region(gdk, none, 0, 0);
                         cairo_region_destroy(none);
                       }
                       return FALSE;
                     }),
                     nullptr);
  }
}

void GtkWindowImpl::on_scale_changed(GtkWidget* widget, GParamSpec*, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->scale_ = gtk_widget_get_scale_factor(widget);
}

void GtkWindowImpl::on_realized(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) w->native_ = gdk_x11_window_get_xid(gdk);
  w->scale_ = gtk_widget_get_scale_factor(widget);
  // An empty input shape; where the display has no shape support it simply takes no effect.
  if (w->click_through_) make_click_through(widget);
}

std::optional<std::uint64_t> GtkWindowImpl::native_handle() const {
  std::uint64_t id = native_.load();
  if (id == 0) return std::nullopt;
  return id;
}

base::Result<void> GtkWindowImpl::on_window(std::function<void(GtkWindow*)> fn) {
  auto core = core_.lock();
  if (!core || core->find(label_).get() != this) return base::failf("window `{}` is gone", label_);
  rt::run_on_main([self = shared_from_this(), fn = std::move(fn)] {
    if (self->window_) fn(GTK_WINDOW(self->window_));
  });
  return {};
}

base::Result<void> GtkWindowImpl::set_position(double x, double y) {
  return on_window([x = whole(x), y = whole(y)](GtkWindow* w) { gtk_window_move(w, x, y); });
}

base::Result<void> GtkWindowImpl::set_size(double width, double height) {
  return on_window(
      [fixed = fixed_size_, w = std::max(1, whole(width)), h = std::max(1, whole(height))](GtkWindow* win) {
        if (fixed) fix_size(win, w, h);
        gtk_window_resize(win, w, h);
      });
}

base::Result<void> GtkWindowImpl::set_physical_position(std::int32_t x, std::int32_t y) {
  double scale = std::max(1.0, scale_factor());
  return set_position(x / scale, y / scale);
}

base::Result<void> GtkWindowImpl::set_physical_size(std::uint32_t width, std::uint32_t height) {
  double scale = std::max(1.0, scale_factor());
  return set_size(width / scale, height / scale);
}

}  // namespace shell::gtk
