/*
 * Broadcasts an application's badge count as a D-Bus signal. A publish finds the session bus on
 * first use, turns the desktop entry's name into an object path and emits the count with a
 * visibility flag. The connection and the note that it was looked for are shared between calls, so
 * publishing holds the mutex from the lookup to the emit.
 */
#include "shell/gtk/launcher_badge.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "base/log.h"

namespace shell::gtk {
namespace {

constexpr const char* INTERFACE = "com.canonical.Unity.LauncherEntry";

// The session bus's address, or none. GIO would start a bus of its own (autolaunch) when it finds
// none; a badge never should.
std::optional<std::string> session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::string(address);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  // A leftover plain file or a missing path counts as no bus, which spares a connection attempt
  // that could not succeed.
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  // Commas and semicolons are separators in a D-Bus address, so the path must be escaped;
  // "/run/user/1000/bus" passes unchanged and gives "unix:path=/run/user/1000/bus".
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string out = std::string("unix:path=") + escaped;
  g_free(escaped);
  return out;
}

}  // namespace

// "org.example.My-App.desktop" becomes "/org/example/My_App". An empty name gives "/", and a
// character of several UTF-8 bytes gives one "_" per byte.
std::string launcher_object_path(std::string_view desktop_entry) {
  std::string_view id = desktop_entry;
  if (id.ends_with(".desktop")) id.remove_suffix(8);
  std::string path = "/";
  for (char c : id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    path += c == '.' ? '/' : plain ? c : '_';
  }
  // No empty elements: "a..b", a leading or trailing ".".
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  // The size check keeps the bare root "/", which is a valid path although it ends in a slash.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

LauncherBadge::LauncherBadge(std::string desktop_entry) : entry_(std::move(desktop_entry)) {}

LauncherBadge::~LauncherBadge() {
  if (bus_) g_object_unref(bus_);
}

// The caller must hold mu_. The flag is set before the attempt, so a failure is remembered as well
// and later calls return null at once.
GDBusConnection* LauncherBadge::bus() {
  if (looked_) return bus_;
  looked_ = true;
  std::optional<std::string> address = session_bus_address();
  if (!address) return nullptr;
  // A connection of our own, not GIO's shared one, so nothing else's use of the bus decides ours.
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  bus_ = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, &error);
  if (!bus_) {
    base::log_line("launcher badge unavailable: {}", error ? error->message : "no session bus");
    if (error) g_error_free(error);
  }
  return bus_;
}

bool LauncherBadge::publish(std::optional<std::uint32_t> count) {
  if (entry_.empty()) return false;
  std::lock_guard lock(mu_);
  GDBusConnection* connection = bus();
  if (!connection || g_dbus_connection_is_closed(connection)) return false;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // No count is sent as 0 with "count-visible" false, while a count of 0 is sent as visible.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  std::string app_uri = "application://" + entry_;
  std::string path = launcher_object_path(entry_);
  GError* error = nullptr;
  // The null destination makes this a broadcast. Building the value consumes the builder, and
  // emitting consumes the value, so neither is freed here.
  gboolean sent =
      g_dbus_connection_emit_signal(connection, nullptr, path.c_str(), INTERFACE, "Update",
                                    g_variant_new("(sa{sv})", app_uri.c_str(), &properties), &error);
  if (error) g_error_free(error);
  return sent;
}

}  // namespace shell::gtk
