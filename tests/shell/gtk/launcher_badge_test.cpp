// The launcher badge on a private session bus, seen by a second connection as a dock would see it.
#include "shell/gtk/launcher_badge.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_env.h"

namespace {

using shell::gtk::LauncherBadge;

// A session bus of the test's own, stopped by its pid.
class PrivateBus {
 public:
  // The child turns the pipe's write end into its standard output and becomes the daemon, which
  // prints its address there; the parent reads that one line. If the program cannot be started,
  // the child exits, the pipe closes and the address stays empty, which the test takes as a reason
  // to skip.
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      // Leaves without running the exit handlers or flushing the stdio buffers copied from the
      // test process.
      _exit(127);
    }
    // The parent has to drop its own write end, or the read loop would never see the end of the
    // pipe when the child dies without printing a line.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    address_ = line;
  }
  ~PrivateBus() {
    // The guard matters because pid_ is -1 when no child was made, and kill(-1, ...) would signal
    // every process the user may signal. The wait then reaps the daemon so that no zombie is left.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

using test_files::ScopedEnv;

// One received update. An optional stays empty when the signal lacks that property or carries it
// with another type.
struct Seen {
  std::string app;
  std::optional<std::int64_t> count;
  std::optional<bool> visible;
  std::string path;
};

void on_update(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
               GVariant* parameters, gpointer data) {
  auto* seen = static_cast<std::vector<Seen>*>(data);
  const gchar* app = nullptr;
  GVariant* properties = nullptr;
  // "&s" borrows the string from the parameters, so it is not freed here, while "@a{sv}" hands
  // over a new reference, which is released below.
  g_variant_get(parameters, "(&s@a{sv})", &app, &properties);
  Seen s{app, std::nullopt, std::nullopt, path};
  std::int64_t count = 0;
  gboolean visible = FALSE;
  // The lookup also checks the type: "x" matches a 64-bit signed integer only, so a count sent as
  // a 32-bit one would leave the field empty.
  if (g_variant_lookup(properties, "count", "x", &count)) s.count = count;
  if (g_variant_lookup(properties, "count-visible", "b", &visible)) s.visible = visible;
  g_variant_unref(properties);
  seen->push_back(std::move(s));
}

TEST(LauncherBadge, ADockOnTheSessionBusSeesTheCountAndItsClearing) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());

  // GDBus delivers a signal in the context that was the thread default when the subscription was
  // made. The push must therefore come before the subscription, and the loop below must turn this
  // same context.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* dock =
      g_dbus_connection_new_for_address_sync(bus.address().c_str(), flags, nullptr, nullptr, &error);
  ASSERT_TRUE(dock) << (error ? error->message : "");
  std::vector<Seen> seen;
  guint subscription = g_dbus_connection_signal_subscribe(
      dock, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_update, &seen, nullptr);
  // The subscription's match rule reaches the bus before anything is published.
  GVariant* ping = g_dbus_connection_call_sync(dock, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (ping) g_variant_unref(ping);

  LauncherBadge badge("app.vantor.ombrelclient.desktop");
  EXPECT_TRUE(badge.publish(12));
  EXPECT_TRUE(badge.publish(std::nullopt));
  // The iteration does not block, so the deadline is checked even when no signal ever arrives.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(context, FALSE);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].app, "application://app.vantor.ombrelclient.desktop");
  EXPECT_EQ(seen[0].path, "/app/vantor/ombrelclient");
  EXPECT_EQ(seen[0].count, 12);
  EXPECT_EQ(seen[0].visible, true);
  EXPECT_EQ(seen[1].visible, false) << "a cleared badge is hidden";

  g_dbus_connection_signal_unsubscribe(dock, subscription);
  g_object_unref(dock);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

TEST(LauncherBadge, WithoutASessionBusNothingIsSentAndNoneIsStarted) {
  auto empty = std::filesystem::temp_directory_path() / ("vantor-badge-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  // Without an address, GDBus can still fall back to a socket named "bus" in XDG_RUNTIME_DIR.
  // Pointing that variable at an empty folder closes this way to the real session bus.
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", empty.c_str());
  LauncherBadge badge("app.vantor.ombrelclient.desktop");
  EXPECT_FALSE(badge.publish(3));
  EXPECT_FALSE(badge.publish(std::nullopt));
  EXPECT_FALSE(LauncherBadge("").publish(3)) << "no entry, no badge";
  std::filesystem::remove_all(empty);
}

TEST(LauncherBadge, ObjectPathsAreValidForAnyEntryName) {
  // The .desktop ending is dropped, dots separate the path elements, and a dash, not allowed in an
  // object path, becomes an underscore. Empty elements vanish, so ".a..b." gives "/a/b", and an
  // empty name gives the root path.
  const std::pair<const char*, const char*> cases[] = {
      {"app.vantor.ombrelclient.desktop", "/app/vantor/ombrelclient"},
      {"my-app.desktop", "/my_app"},
      {".a..b.", "/a/b"},
      {"", "/"},
  };
  for (const auto& [entry, path] : cases) {
    EXPECT_EQ(shell::gtk::launcher_object_path(entry), path) << entry;
    EXPECT_TRUE(g_variant_is_object_path(shell::gtk::launcher_object_path(entry).c_str())) << entry;
  }
}

}  // namespace
