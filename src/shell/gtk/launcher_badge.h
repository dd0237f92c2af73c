// The count docks and launchers show on the application's launcher entry: a signal on the session
// bus that names the desktop entry. Not for use outside shell/gtk.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace shell::gtk {

class LauncherBadge {
 public:
  // `desktop_entry`: the entry's file name ("{id}.desktop"); empty publishes nothing.
  explicit LauncherBadge(std::string desktop_entry);
  ~LauncherBadge();
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;

  // From any thread; true when the signal went out. The bus is looked for once (without starting
  // one) and kept; without it every call is false.
  bool publish(std::optional<std::uint32_t> count);

 private:
  GDBusConnection* bus();

  const std::string entry_;
  std::mutex mu_;
  bool looked_ = false;
  GDBusConnection* bus_ = nullptr;
};

// The signal's object path for an entry: its name without ".desktop", "." as "/", anything else
// outside [A-Za-z0-9_] as "_".
std::string launcher_object_path(std::string_view desktop_entry);

}  // namespace shell::gtk
