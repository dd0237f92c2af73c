// The pointer and the monitors as GDK's X11 display reports them, in physical pixels: GDK's
// logical values times the scale, the monitors as RandR lists them on that display. Other GDK
// backends answer SCREEN_UNAVAILABLE.
#pragma once

#include <memory>

#include "base/result.h"
#include "shell/extensions.h"

namespace shell::gtk {

// On the main thread only.
base::Result<ScreenReading> read_screen(bool with_monitors);

// read_screen() from any thread: the call is carried to the main thread and awaited.
std::shared_ptr<ScreenQueries> make_screen_queries();

}  // namespace shell::gtk
