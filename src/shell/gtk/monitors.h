// The monitors and the pointer in physical pixels, the units the Host reports windows in. GDK
// speaks application pixels (physical ÷ the scale factor); the one read of it is here.
// Internal to shell/gtk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkMonitor GdkMonitor;

namespace shell::gtk {

struct PhysicalPoint {
  int x = 0;
  int y = 0;
};

struct PhysicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(PhysicalPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

struct MonitorFacts {
  std::optional<std::string> name;
  PhysicalRect geometry;
  PhysicalRect work_area;
  int scale_factor = 1;
};

MonitorFacts monitor_facts(GdkMonitor* monitor);
// In the display's order.
std::vector<MonitorFacts> all_monitors(GdkDisplay* display);

// The monitor whose geometry holds the point, else the nearest one; none without monitors.
std::optional<std::size_t> monitor_at(const std::vector<MonitorFacts>& monitors, PhysicalPoint point);

PhysicalPoint pointer_position(GdkDisplay* display);

}  // namespace shell::gtk
