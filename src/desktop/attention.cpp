#include "desktop/attention.h"

#include <exception>

#include "desktop/windows.h"
#include "device/text.h"
#include "rt/rt.h"

namespace desktop {

bool desktop_app_focused(shell::App& app) {
  for (const std::string& label : app.window_labels()) {
    base::Result<bool> focused = base::fail("no answer from the main thread");
    try {
      focused = rt::call_on_main([&label] { return window_has_focus(label); });
    } catch (const std::exception&) {
      // The loop dropped the query on its way out: no answer, like a window that went.
    }
    if (focused && *focused) return true;
  }
  return false;
}

DesktopAuthResult desktop_authenticate(std::string_view reason) {
  return device::clean_text(reason, AUTH_REASON_CHARS) ? DesktopAuthResult::unavailable
                                                       : DesktopAuthResult::denied;
}

}  // namespace desktop
