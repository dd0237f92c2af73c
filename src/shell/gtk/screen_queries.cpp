#include "shell/gtk/screen_queries.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "rt/rt.h"

namespace shell::gtk {
namespace {

std::int32_t physical_position(int logical, int scale) {
  long long v = static_cast<long long>(logical) * scale;
  return static_cast<std::int32_t>(std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t physical_size(int logical, int scale) {
  long long v = static_cast<long long>(logical) * scale;
  return static_cast<std::uint32_t>(std::clamp<long long>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

ScreenArea physical(const GdkRectangle& r, int scale) {
  return {physical_position(r.x, scale), physical_position(r.y, scale), physical_size(r.width, scale),
          physical_size(r.height, scale)};
}

std::vector<MonitorArea> monitors_of(GdkDisplay* display) {
  std::vector<MonitorArea> out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle rect{}, work{};
    gdk_monitor_get_geometry(monitor, &rect);
    gdk_monitor_get_workarea(monitor, &work);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    out.push_back({physical(rect, scale), physical(work, scale)});
  }
  return out;
}

class GdkScreenQueries final : public ScreenQueries {
 public:
  base::Result<ScreenReading> read(bool with_monitors) override {
    return rt::call_on_main([with_monitors] { return read_screen(with_monitors); });
  }
};

}  // namespace

base::Result<ScreenReading> read_screen(bool with_monitors) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return base::fail(std::string(SCREEN_UNAVAILABLE));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  if (!pointer || !root) return base::fail("no pointer on this display");
  double x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position_double(root, pointer, &x, &y, &mask);
  int scale = std::max(1, gdk_window_get_scale_factor(root));
  ScreenReading reading;
  reading.x = x * scale;
  reading.y = y * scale;
  reading.left_button_down = (mask & GDK_BUTTON1_MASK) != 0;
  if (with_monitors) reading.monitors = monitors_of(display);
  return reading;
}

std::shared_ptr<ScreenQueries> make_screen_queries() { return std::make_shared<GdkScreenQueries>(); }

}  // namespace shell::gtk
