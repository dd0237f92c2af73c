// Helpers shared by the extension backends; internal to shell/gtk.
#pragma once

#include <gtk/gtk.h>

#include <future>
#include <string_view>
#include <utility>

#include "rt/rt.h"

namespace shell::gtk {

// Runs fn on the main thread and waits for its value: inline when already there.
template <class Fn>
auto on_main_wait(Fn fn) -> decltype(fn()) {
  if (rt::on_main_thread()) return fn();
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  rt::run_on_main([&task] { task(); });
  return result.get();
}

// Our window with this label (main thread), null when there is none.
GtkWindow* toplevel_by_label(std::string_view label);

}  // namespace shell::gtk
