// Helpers shared by the extension backends; internal to shell/gtk.
#pragma once

#include <gtk/gtk.h>

#include <string_view>
#include <utility>

#include "rt/rt.h"

namespace shell::gtk {

// Runs fn on the main thread and waits for its value: inline when already there.
template <class Fn>
auto on_main_wait(Fn fn) -> decltype(fn()) {
  return rt::call_on_main(std::move(fn));
}

// Our window with this label (main thread), null when there is none.
GtkWindow* toplevel_by_label(std::string_view label);

}  // namespace shell::gtk
