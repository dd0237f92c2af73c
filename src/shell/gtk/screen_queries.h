// The pointer and the monitors as GDK's X11 display reports them, in physical pixels: GDK's
// logical values times the scale, the monitors as RandR lists them on that display. Other GDK
// backends answer SCREEN_UNAVAILABLE.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "shell/extensions.h"

namespace shell::gtk {

// On the main thread only.
base::Result<ScreenReading> read_screen(bool with_monitors);
// The monitors in the server's order, as read_screen(true) lists them.
std::vector<MonitorArea> screen_monitors(GdkDisplay* display);

// Another client's window and two of ours, read on the X server in one go (followed_window.cpp);
// a window that vanishes meanwhile is an answer, never an X error. On the main thread only.
base::Result<FollowReading> read_followed(std::uint64_t target, const std::vector<std::uint64_t>& own,
                                          std::optional<std::uint64_t> badge,
                                          std::optional<std::uint64_t> panel);
// Restacks our window just above `target` through the window manager, or asks the server itself
// where the manager offers no restack. On the main thread only.
void raise_window_above(std::uint64_t window, std::uint64_t target);

// read_screen() from any thread: the call is carried to the main thread and awaited.
std::shared_ptr<ScreenQueries> make_screen_queries();

}  // namespace shell::gtk
