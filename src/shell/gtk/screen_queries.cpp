/*
 * Answers where the pointer is and how the monitors lie, reading an X11 display through GDK and
 * RandR. GdkScreenQueries carries each request to the main thread, where read_screen takes the
 * pointer and, if asked, adds the list from screen_monitors. That list comes from RandR when the
 * server supports it and from GDK otherwise. GDK's logical values are multiplied by a scale on the
 * way out, while RandR's are already physical and must not be scaled again.
 */
#include "shell/gtk/screen_queries.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "rt/rt.h"

namespace shell::gtk {
namespace {

// Multiplied in 64 bits and then clamped, so a large value stops at the limit instead of wrapping:
// 1920 at scale 2 gives 3840, and 2000000000 at scale 2 gives 2147483647.
std::int32_t physical_position(int logical, int scale) {
  long long v = static_cast<long long>(logical) * scale;
  return static_cast<std::int32_t>(std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
}

// A negative size becomes 0; cast directly to unsigned it would turn into a huge one.
std::uint32_t physical_size(int logical, int scale) {
  long long v = static_cast<long long>(logical) * scale;
  return static_cast<std::uint32_t>(std::clamp<long long>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

ScreenArea physical(const GdkRectangle& r, int scale) {
  return {physical_position(r.x, scale), physical_position(r.y, scale), physical_size(r.width, scale),
          physical_size(r.height, scale)};
}

// Compares edges in 64 bits, since position plus width may not fit in 32. Spans 0 to 1920 and 1900
// to 3000 share x 1900 with width 20. Areas that merely touch count as disjoint and give an
// all-zero result.
ScreenArea intersection(const ScreenArea& a, const ScreenArea& b) {
  long long x0 = std::max<long long>(a.x, b.x), y0 = std::max<long long>(a.y, b.y);
  long long x1 =
      std::min<long long>(a.x + static_cast<long long>(a.width), b.x + static_cast<long long>(b.width));
  long long y1 =
      std::min<long long>(a.y + static_cast<long long>(a.height), b.y + static_cast<long long>(b.height));
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

// GDK's own list, for servers without RandR monitors.
std::vector<MonitorArea> gdk_monitors(GdkDisplay* display) {
  std::vector<MonitorArea> out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle rect{}, work{};
    gdk_monitor_get_geometry(monitor, &rect);
    gdk_monitor_get_workarea(monitor, &work);
    // Each monitor is converted with its own scale factor, kept at 1 or more.
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    out.push_back({physical(rect, scale), physical(work, scale)});
  }
  return out;
}

// The server's monitors in its own order. GDK leaves out monitors that own no output (those
// defined with xrandr --setmonitor on a single output), so the list comes from RandR itself; each
// work area is GDK's for the monitor at the centre, cut to the monitor.
std::optional<std::vector<MonitorArea>> randr_monitors(GdkDisplay* display, GdkWindow* root, int scale) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5, so an older server must be turned away before the call below.
  // Returning nullopt sends screen_monitors to GDK's list.
  if (!XRRQueryExtension(xdisplay, &event_base, &error_base) || !XRRQueryVersion(xdisplay, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5))
    return std::nullopt;
  int n = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(xdisplay, GDK_WINDOW_XID(root), True, &n);
  if (!monitors) return std::nullopt;
  std::vector<MonitorArea> out;
  for (int i = 0; i < n; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    // Negative sizes are cut to 0 before the unsigned cast.
    ScreenArea rect{m.x, m.y, static_cast<std::uint32_t>(std::max(0, m.width)),
                    static_cast<std::uint32_t>(std::max(0, m.height))};
    ScreenArea work = rect;
    // GDK looks up points in logical pixels, so the physical centre is divided by the scale: x
    // 3840 with width 3840 at scale 2 asks for 2880.
    if (GdkMonitor* at = gdk_display_get_monitor_at_point(display, (m.x + m.width / 2) / scale,
                                                          (m.y + m.height / 2) / scale)) {
      GdkRectangle w{};
      gdk_monitor_get_workarea(at, &w);
      // GDK may see one monitor where RandR lists two halves. For a left half of 1920x2160 and a
      // work area of 3840x2128 starting at y 32, the cut is 1920x2128 at y 32.
      ScreenArea cut = intersection(rect, physical(w, std::max(1, gdk_monitor_get_scale_factor(at))));
      // With no overlap the work area stays the whole monitor, so it is never empty merely because
      // GDK's answer lay elsewhere.
      if (cut.width > 0 && cut.height > 0) work = cut;
    }
    out.push_back({rect, work});
  }
  // The entries were copied into `out`, so the server's array can go; the loop has no early exit
  // that would skip this.
  XRRFreeMonitors(monitors);
  if (out.empty()) return std::nullopt;
  return out;
}

class GdkScreenQueries final : public ScreenQueries {
 public:
  base::Result<ScreenReading> read(bool with_monitors) override {
    return rt::call_on_main([with_monitors] { return read_screen(with_monitors); });
  }
  base::Result<FollowReading> follow(std::uint64_t target, const std::vector<std::uint64_t>& own,
                                     std::optional<std::uint64_t> badge,
                                     std::optional<std::uint64_t> panel) override {
    // Capturing by reference works only because the call waits for its result; the arguments live
    // in the caller's frame.
    return rt::call_on_main([&] { return read_followed(target, own, badge, panel); });
  }
  void raise_above(std::uint64_t window, std::uint64_t target) override {
    // Captured by value, so the task does not depend on this frame still being there when it runs.
    rt::run_on_main([window, target] { raise_window_above(window, target); });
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
  // The root window's scale applies to the pointer wherever it is. Multiplying the double position
  // keeps its fraction: 100.5 at scale 2 is 201.
  int scale = std::max(1, gdk_window_get_scale_factor(root));
  ScreenReading reading;
  reading.x = x * scale;
  reading.y = y * scale;
  reading.left_button_down = (mask & GDK_BUTTON1_MASK) != 0;
  if (with_monitors) reading.monitors = screen_monitors(display);
  return reading;
}

std::vector<MonitorArea> screen_monitors(GdkDisplay* display) {
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  if (!root) return {};
  // An empty RandR list arrives here as nullopt too, so it also falls through to GDK.
  if (auto monitors = randr_monitors(display, root, std::max(1, gdk_window_get_scale_factor(root))))
    return *std::move(monitors);
  return gdk_monitors(display);
}

std::shared_ptr<ScreenQueries> make_screen_queries() { return std::make_shared<GdkScreenQueries>(); }

}  // namespace shell::gtk
