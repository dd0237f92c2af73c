// "desktop_app_focused" with the executable's own focus query, on a real X server with a window
// manager: the manager's active window decides.
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/gtk/gtk_shell.h"
#include "desktop/commands.h"
#include "desktop/windows.h"
#include "desktop_world.h"
#include "ipc/harness.h"
#include "shell/gtk/gtk_app.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Turns the default GLib main context on the calling thread until done() holds; false means the
// time ran out. The condition is tested before the clock, so one that already holds succeeds even
// with a zero timeout. Iterations do not block, and the 2 ms sleep comes when nothing was
// dispatched, so the deadline is still checked on a quiet loop.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

class AppFocusedX11 : public desktop_test::DesktopTest {
 protected:
  // real_focus sits in a world shared between tests, so a query left there would send later tests
  // to the real X server.
  void TearDown() override {
    std::lock_guard lock(desktop_test::world().mu);
    desktop_test::world().real_focus = nullptr;
  }
};

TEST_F(AppFocusedX11, FollowsTheWindowManagersActiveWindow) {
  std::string why;
  if (!ext_test::display(&why)) GTEST_SKIP() << "no display: " << why;
  if (!ext_test::window_manager(&why)) GTEST_SKIP() << why;
  if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "no xdotool (package xdotool)";
  auto made = shell::gtk::GtkApp::create({});
  if (!made) GTEST_SKIP() << "GTK does not start: " << made.error().message;
  auto& app = **made;
  {
    std::lock_guard lock(desktop_test::world().mu);
    desktop_test::world().real_focus = &app::gtk::window_has_focus;
  }
  ipc::Registry registry;
  desktop::register_commands(registry);
  ASSERT_TRUE(registry.freeze());
  shell::States states;
  ext_test::TempDir dir;

  // The answer needs the main loop, which is this very thread: waiting on the box without pumping
  // first would block the work it waits for.
  auto focused = [&]() -> std::string {
    auto box = std::make_shared<ipc_test::AnswerBox>();
    EXPECT_TRUE(registry.dispatch(box->call("desktop_app_focused", nlohmann::json::object()), app, states));
    // The task asks the main thread, window by window.
    EXPECT_TRUE(pump([&] { return box->count() == 1; }));
    auto answer = box->wait(1s);
    return answer ? ipc_test::describe(*answer) : "no answer";
  };
  // --sync makes xdotool wait for the activation, but this thread handles no GDK events meanwhile;
  // hence becomes() afterwards.
  auto activate = [&](std::uint64_t id) {
    auto done =
        ext_test::run({"/usr/bin/xdotool", "windowactivate", "--sync", std::to_string(id)}, dir.path());
    EXPECT_EQ(done.exit_code, 0) << done.err;
  };
  // GDK hears of the manager's new active window through the loop; the answer follows it then.
  auto becomes = [&](const std::string& want) {
    std::string got;
    // The last answer is returned rather than a success flag, so a failed expectation shows what
    // was really said.
    pump([&] { return (got = focused()) == want; }, 5s);
    return got;
  };

  EXPECT_EQ(focused(), "json false") << "no window at all";
  ASSERT_TRUE(app.create_window({.label = "main", .width = 300, .height = 200}));
  std::uint64_t main = 0;
  ASSERT_TRUE(pump([&] {
    auto w = app.window("main");
    // Zero means not ready yet: the id is taken once the window has a native handle and is
    // visible, since xdotool needs a window it can activate.
    main = w && w->native_handle() && w->is_visible() ? *w->native_handle() : 0;
    return main != 0;
  }));
  activate(main);
  EXPECT_EQ(becomes("json true"), "json true");

  // Another client's window in front.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(other), 200, 200);
  gtk_widget_show(other);
  // The GdkWindow, and with it the X id read below, exists once the widget is realized.
  ASSERT_TRUE(pump([&] { return gtk_widget_get_realized(other) && gtk_widget_get_mapped(other); }));
  // This window was made with plain GTK and not through app.create_window, so having it active
  // must answer false although the same process owns it.
  activate(gdk_x11_window_get_xid(gtk_widget_get_window(other)));
  EXPECT_EQ(becomes("json false"), "json false");
  activate(main);
  EXPECT_EQ(becomes("json true"), "json true");
  gtk_widget_destroy(other);
}

}  // namespace
