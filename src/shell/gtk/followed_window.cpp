// Another client's top-level window as our badge and panel follow it, read straight from the X
// server through GDK's own connection, and our windows restacked next to it. All of it inside
// GDK's error trap: the window may vanish between any two requests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "shell/gtk/screen_queries.h"

// Xlib last: its macros (None, Success, Above) must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace shell::gtk {
namespace {

Atom atom(GdkDisplay* display, const char* name) {
  return gdk_x11_get_xatom_by_name_for_display(display, name);
}

// The 32-bit items of a property (longs, as Xlib hands them out); empty when it is not set or has
// another type, none when the window is gone.
std::optional<std::vector<long>> property(Display* x, ::Window w, Atom name, Atom type) {
  // Xlib reports a property of another type as Success with no items, and a failed request, such
  // as one for a window that is gone, as another status. That is why an empty list and nullopt
  // mean different things to the callers.
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads at most 1024 items of 32 bits, from the start of the property.
  if (XGetWindowProperty(x, w, name, 0, 1024, False, type, &actual, &format, &count, &after, &data) !=
      Success)
    return std::nullopt;
  std::vector<long> out;
  if (data && actual == type && format == 32) {
    // Format 32 means an array of long, which is 8 bytes an item on 64-bit systems, so the items
    // must not be read as 32-bit integers.
    const long* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// Left, right, top, bottom; zero where the property is missing.
struct Extents {
  long left = 0, right = 0, top = 0, bottom = 0;
};

Extents extents(const std::vector<long>& items) {
  // A missing or short property counts as no border at all, so it leaves the frame arithmetic
  // unchanged.
  if (items.size() < 4) return {};
  return {items[0], items[1], items[2], items[3]};
}

// The shared area, or 0 when the rectangles only touch or lie apart. A frame at 1800,100 of 800 x
// 600 shares 120 x 600 = 72000 with a 1920 x 1080 monitor at 0,0, and 680 x 600 = 408000 with an
// equal one at 1920,0. Both differences must be positive, since two negative ones would multiply
// to a positive area.
double overlap(const ScreenArea& a, double x, double y, double w, double h) {
  double dx = std::min<double>(a.x + static_cast<double>(a.width), x + w) - std::max<double>(a.x, x);
  double dy = std::min<double>(a.y + static_cast<double>(a.height), y + h) - std::max<double>(a.y, y);
  return dx > 0 && dy > 0 ? dx * dy : 0;
}

// The monitor the frame lies on most; the one whose centre is nearest the frame's when it lies on
// none. None without monitors.
const MonitorArea* home_monitor(const std::vector<MonitorArea>& monitors, const TargetGeometry& g) {
  const MonitorArea* best = nullptr;
  double most = 0;
  for (const auto& m : monitors) {
    double o = overlap(m.rect, g.x, g.y, g.width, g.height);
    // Strictly greater, so of two monitors with equal shares the first in the list wins.
    if (o > most) most = o, best = &m;
  }
  if (best) return best;
  double cx = g.x + g.width / 2, cy = g.y + g.height / 2, nearest = INFINITY;
  for (const auto& m : monitors) {
    double mx = m.rect.x + m.rect.width / 2.0, my = m.rect.y + m.rect.height / 2.0;
    double d = std::hypot(mx - cx, my - cy);
    if (d < nearest) nearest = d, best = &m;
  }
  return best;
}

// Works in stages: the kind is "gone" if the first request fails, then "hidden" until every
// reading needed for the frame has succeeded, and "visible" only after that. An early return
// therefore hands back a valid answer, with the geometry still at its defaults.
TargetGeometry target_geometry(GdkDisplay* display, Display* x, ::Window root, ::Window target,
                               const std::vector<std::uint64_t>& own) {
  TargetGeometry g;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x, target, &attributes)) return {.kind = TargetGeometry::Kind::gone};
  g.kind = TargetGeometry::Kind::hidden;
  auto wm_state = property(x, target, atom(display, "WM_STATE"), atom(display, "WM_STATE"));
  // A missing WM_STATE does not count as hidden, but a failed read does, since the window may have
  // gone in the meantime.
  if (!wm_state || (!wm_state->empty() && (*wm_state)[0] == IconicState)) return g;
  auto net_state = property(x, target, atom(display, "_NET_WM_STATE"), XA_ATOM);
  if (!net_state) return g;
  Atom hidden = atom(display, "_NET_WM_STATE_HIDDEN");
  if (std::find(net_state->begin(), net_state->end(), static_cast<long>(hidden)) != net_state->end())
    return g;
  int rx = 0, ry = 0;
  ::Window child = 0;
  // Gives the top left corner of the client area in root coordinates; attributes.x and y would be
  // relative to the parent, which may be the manager's frame.
  if (!XTranslateCoordinates(x, target, root, 0, 0, &rx, &ry, &child)) return g;
  auto manager = property(x, target, atom(display, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
  auto client = property(x, target, atom(display, "_GTK_FRAME_EXTENTS"), XA_CARDINAL);
  if (!manager || !client) return g;
  Extents m = extents(*manager), c = extents(*client);
  g.kind = TargetGeometry::Kind::visible;
  // The manager's borders lie outside the client area and are added; the client's own invisible
  // margins lie inside it and are taken off. A client at 110,140 of 800 x 600 with borders 5, 5,
  // 30, 5 gives 105,110 and 810 x 635. One at 100,100 of 840 x 640 with margins of 20 gives
  // 120,120 and 800 x 600.
  g.x = static_cast<double>(rx - m.left + c.left);
  g.y = static_cast<double>(ry - m.top + c.top);
  g.width = static_cast<double>(attributes.width + m.left + m.right - c.left - c.right);
  g.height = static_cast<double>(attributes.height + m.top + m.bottom - c.top - c.bottom);
  if (const MonitorArea* home = home_monitor(screen_monitors(display), g)) {
    g.work_x = home->work_area.x;
    g.work_y = home->work_area.y;
    g.work_width = home->work_area.width;
    g.work_height = home->work_area.height;
  } else {
    // Without monitors the frame serves as its own work area, so the fields still describe a real
    // rectangle.
    g.work_x = g.x, g.work_y = g.y, g.work_width = g.width, g.work_height = g.height;
  }
  auto active = property(x, root, atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (active && !active->empty()) {
    auto id = static_cast<std::uint64_t>(static_cast<unsigned long>((*active)[0]));
    // Focus on one of our own windows also counts as the target being in front.
    g.front = id == target || std::find(own.begin(), own.end(), id) != own.end();
  }
  return g;
}

OwnWindowReading own_window(GdkDisplay* display, std::optional<std::uint64_t> handle) {
  if (!handle) return {};
  // Finds only windows that GDK knows in this process; another handle gives the default reading,
  // as no handle does.
  GdkWindow* gdk = gdk_x11_window_lookup_for_display(display, static_cast<::Window>(*handle));
  if (!gdk) return {};
  OwnWindowReading r;
  int scale = std::max(1, gdk_window_get_scale_factor(gdk));
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  r.scale = scale;
  // GDK measures in logical pixels: a width of 400 at scale 2 is 800 on the X server, the unit the
  // target's geometry is in.
  r.outer_width = static_cast<double>(frame.width) * scale;
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdk, &widget);
  // The widget's own flag decides where a widget owns the window; GDK's state is the fallback.
  r.visible = widget && GTK_IS_WIDGET(widget) ? gtk_widget_get_visible(GTK_WIDGET(widget))
                                              : gdk_window_is_visible(gdk);
  return r;
}

}  // namespace

base::Result<FollowReading> read_followed(std::uint64_t target, const std::vector<std::uint64_t>& own,
                                          std::optional<std::uint64_t> badge,
                                          std::optional<std::uint64_t> panel) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return base::fail(std::string(SCREEN_UNAVAILABLE));
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  FollowReading reading;
  // Without the trap, GDK's handler would end the process on an X error such as BadWindow. Each
  // push needs its pop.
  gdk_x11_display_error_trap_push(display);
  reading.target = target_geometry(display, x, DefaultRootWindow(x), static_cast<::Window>(target), own);
  gdk_x11_display_error_trap_pop_ignored(display);
  reading.badge = own_window(display, badge);
  reading.panel = own_window(display, panel);
  return reading;
}

void raise_window_above(std::uint64_t window, std::uint64_t target) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  ::Window root = DefaultRootWindow(x);
  gdk_x11_display_error_trap_push(display);
  Atom restack = atom(display, "_NET_RESTACK_WINDOW");
  auto supported = property(x, root, atom(display, "_NET_SUPPORTED"), XA_ATOM);
  // The message is used only if the manager lists it among its supported hints; a manager that
  // does not know it would ignore it without a sign.
  if (supported &&
      std::find(supported->begin(), supported->end(), static_cast<long>(restack)) != supported->end()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<::Window>(window);
    event.xclient.message_type = restack;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the manager does as it is told
    event.xclient.data.l[1] = static_cast<long>(target);
    event.xclient.data.l[2] = Above;
    // Sent to the root window with the substructure masks, which is how a client message reaches
    // the window manager.
    XSendEvent(x, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    // Where a manager redirects such requests, it receives this one and decides; otherwise the X
    // server restacks the window itself and needs the two to be siblings.
    XWindowChanges changes{};
    changes.sibling = static_cast<::Window>(target);
    changes.stack_mode = Above;
    XConfigureWindow(x, static_cast<::Window>(window), CWSibling | CWStackMode, &changes);
  }
  // Neither request has a reply to wait for, so without the flush it could sit in Xlib's buffer.
  XFlush(x);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace shell::gtk
