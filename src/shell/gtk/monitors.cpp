/*
 * Reads monitor geometry and the pointer position from GDK and converts both to physical pixels by
 * multiplying with a monitor's scale factor. The search for the monitor at a point works on those
 * converted values alone, so its point must be in physical pixels too.
 */
#include "shell/gtk/monitors.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace shell::gtk {

namespace {

PhysicalRect scaled(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

// Squared distance from the point to the nearest pixel of the rectangle.
std::int64_t distance2(const PhysicalRect& r, PhysicalPoint p) {
  // The last pixel is lo + size - 1: for a span from 0 of width 1920, v = 1930 is 11 away from
  // 1919. An empty span counts as one pixel.
  auto axis = [](int v, int lo, int size) -> std::int64_t {
    if (v < lo) return std::int64_t(lo) - v;
    int hi = lo + std::max(size, 1) - 1;
    return v > hi ? std::int64_t(v) - hi : 0;
  };
  std::int64_t dx = axis(p.x, r.x, r.width), dy = axis(p.y, r.y, r.height);
  // Computed in 64 bits, since a gap of 50000 pixels already squares to 2,500,000,000, more than a
  // 32-bit int holds.
  return dx * dx + dy * dy;
}

}  // namespace

MonitorFacts monitor_facts(GdkMonitor* monitor) {
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  return {model ? std::optional<std::string>(model) : std::nullopt, scaled(geometry, scale),
          scaled(work, scale), scale};
}

std::vector<MonitorFacts> all_monitors(GdkDisplay* display) {
  std::vector<MonitorFacts> out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_facts(m));
  }
  return out;
}

std::optional<std::size_t> monitor_at(const std::vector<MonitorFacts>& monitors, PhysicalPoint point) {
  std::optional<std::size_t> best;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    std::int64_t d = distance2(monitors[i].geometry, point);
    // A monitor holding the point has distance 0. The strict comparison lets the earlier monitor
    // win a tie, as with mirrored screens.
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

PhysicalPoint pointer_position(GdkDisplay* display) {
  int x = 0, y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // The scale comes from the monitor at the pointer: (700, 400) on a monitor of scale 2 gives
  // (1400, 800).
  int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return {x * scale, y * scale};
}

}  // namespace shell::gtk
