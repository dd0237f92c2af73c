// The agent drag on a real X server with a window manager: the real shell's pointer and monitors,
// the fake Host listing a real window, the pointer moved and pressed by xdotool.
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "attach/attachments.h"
#include "attach/drag.h"
#include "attach/window_attach.h"
#include "desktop/drag.h"
#include "desktop/states.h"
#include "fakes/fake_host.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/screen_queries.h"
#include "x_window_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The script has to be a module because PAGE_JS uses await at its top level, which a classic
// script does not allow.
constexpr const char* INDEX_HTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/page.js"></script></head><body></body></html>
)";

// The ghost page reports each message it hears.
constexpr const char* PAGE_JS = R"(
const bridge = window.__VANTOR__;
if (bridge.label === 'agent-ghost') {
  await bridge.listen('agent-ghost', (e) => bridge.invoke('seen', {payload: e.payload}));
  await bridge.invoke('ready', {});
}
)";

using Geometry = ext_test::XGeometry;

// Puts the real shell on the display and a fake Host on a socket in the temporary folder. The test
// body runs on the thread that turns the main loop through pump, while the drag's calls run on a
// worker; what the ghost page reports reaches the test through seen_.
class DragOnX : public ext_test::XWindowTest {
 protected:
  // Without a display, a window manager or the X tools the test is skipped, not failed.
  void SetUp() override {
    std::string why;
    if (!ext_test::display(&why)) GTEST_SKIP() << "no display: " << why;
    if (!ext_test::window_manager(&why)) GTEST_SKIP() << why;
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xrandr"}) {
      if (!fs::exists(tool))
        GTEST_SKIP() << "no " << tool << " (packages xdotool, x11-utils, x11-xserver-utils)";
    }
    // The poller and the attach look for the Host here, so a test must start its FakeHost on the
    // same path.
    env_.host = platform::HostSocket{dir_.path() / "host.sock", {}};
  }
  // Also runs after a skip, when app_ may be empty. The drag is ended while the app still exists,
  // and the short pump lets the main loop handle what that posted before the app goes.
  void TearDown() override {
    for (GtkWidget* w : plain_) gtk_widget_destroy(w);
    if (app_) {
      attach::end_agent_drag(*app_, attach_);
      pump([] { return false; }, 100ms);
    }
    app_.reset();
    // Monitors defined with xrandr belong to the X server, not to this process, so they would
    // outlast the test.
    for (const auto& name : monitors_) tool({"/usr/bin/xrandr", "--delmonitor", name}, false);
  }

  // Empty when the shell runs, else why it cannot.
  std::string start_shell() {
    shell::gtk::GtkAppOptions options;
    options.assets = [](std::string_view path) -> std::optional<shell::gtk::Asset> {
      if (path == "/index.html") return shell::gtk::Asset{"text/html", INDEX_HTML, {}};
      if (path == "/page.js") return shell::gtk::Asset{"text/javascript", PAGE_JS, {}};
      return std::nullopt;
    };
    options.handler = [this](shell::IpcCall&& call) {
      // Commands other than these two are left unhandled.
      if (call.command != "seen" && call.command != "ready") return false;
      {
        std::lock_guard lock(mu_);
        if (call.command == "ready") {
          // The page sends this only after its listen call has completed, so from here on no ghost
          // message is missed.
          ready_ = true;
        } else {
          seen_.push_back(std::get<json>(call.payload)["payload"]);
        }
      }
      // Answers outside the lock. The page awaits its ready call, so it needs an answer.
      call.respond({shell::IpcAnswer::Kind::json, "null"});
      return true;
    };
    auto app = shell::gtk::GtkApp::create(std::move(options));
    if (!app) return "GTK does not start: " + app.error().message;
    app_ = std::move(*app);
    return {};
  }

  // Runs fn on a worker, as the drag work runs, while the main loop turns.
  template <class Fn>
  auto on_worker(Fn fn) {
    // The result is made before the thread starts, so the type fn returns must be
    // default-constructible and cannot be void. The flag is set after the result is stored, and
    // the result is read only after the join.
    std::atomic<bool> done{false};
    decltype(fn()) out{};
    std::thread worker([&] {
      out = fn();
      done = true;
    });
    // Turning the loop here serves whatever fn asks of the main thread; joining straight away
    // could leave the two waiting for each other.
    EXPECT_TRUE(pump([&] { return done.load(); })) << "the worker did not come back";
    worker.join();
    return out;
  }

  // The pointer moved there by the person, then one hover for it.
  void hover_at(int x, int y) {
    tool({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    // The hover's outcome is not needed; true is returned only because on_worker has to have a
    // value.
    on_worker([&] {
      attach::drag_hover_target(*app_, attach_);
      return true;
    });
  }

  std::vector<json> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  attach::Attach attach_;
  desktop::AgentDrag agent_drag_;
  attach::DragEnvironment env_;
  std::vector<GtkWidget*> plain_;
  std::vector<std::string> monitors_;
  std::mutex mu_;
  bool ready_ = false;
  std::vector<json> seen_;
};

TEST_F(DragOnX, HoverAndDropOverARealWindow) {
  if (auto why = start_shell(); !why.empty()) GTEST_SKIP() << why;
  // The window the Host lists: a plain one of this process, placed by the manager.
  GtkWidget* files = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  plain_.push_back(files);
  gtk_window_set_default_size(GTK_WINDOW(files), 400, 300);
  gtk_window_move(GTK_WINDOW(files), 200, 150);
  gtk_widget_show(files);
  ASSERT_TRUE(pump([&] { return gtk_widget_get_mapped(files); }));
  std::uint64_t files_id = gdk_x11_window_get_xid(gtk_widget_get_window(files));
  // The window manager may place a new window elsewhere than it was asked to, so the move is
  // repeated once it is mapped.
  tool({"/usr/bin/xdotool", "windowmove", "--sync", std::to_string(files_id), "200", "150"});
  Geometry g;
  // The geometry is read back from the server, and all later points are reckoned from it, not from
  // the 200,150 asked for.
  ASSERT_TRUE(pump([&] {
    g = geometry(files_id);
    return g.viewable && g.width == 400 && g.height == 300;
  }));
  fakes::FakeHost host(dir_.path() / "host.sock");
  host.set_agent("ada");
  const json files_row = {{"id", files_id}, {"app", "Files"}, {"title", "files"}, {"z", 1},
                          {"x", g.x},       {"y", g.y},       {"width", g.width}, {"height", g.height}};
  host.set_windows(json::array({files_row}));

  // The ghost's page listens before the drag starts.
  auto ghost = desktop::build_ghost_window(*app_);
  ASSERT_TRUE(ghost) << ghost.error().message;
  // Waits for the page's ready call, since a message sent before the page listens would be lost to
  // the test.
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(mu_);
    return ready_;
  })) << "the ghost page did not load";

  // The generation ties together the poller, the drop answers and the attach of this one drag.
  std::uint64_t generation =
      desktop::store_dragged_agent(agent_drag_, {"cast", "Ada", std::nullopt, "ada", false});
  attach::start_drag_window_poller(attach_, generation, "ada", false, env_);
  // Hovering before the first listing would find no window under the pointer.
  ASSERT_TRUE(pump([&] {
    return attach_.drag->with([](const attach::DragState& d) { return d.ready && !d.windows.empty(); });
  })) << "the poller listed no window";

  hover_at(g.x + 100, g.y + 100);
  hover_at(g.x + 120, g.y + 110);  // the same window
  hover_at(20, g.y + 100);         // the bare desktop, inside the only monitor
  hover_at(g.x + 50, g.y + 50);
  // Four hovers but three messages: the second hover stays on the same window and is not announced
  // again.
  std::vector<json> want = {{{"phase", "target"}, {"kind", "window"}, {"app", "Files"}},
                            {{"phase", "target"}, {"kind", "screen"}, {"app", ""}},
                            {{"phase", "target"}, {"kind", "window"}, {"app", "Files"}}};
  ASSERT_TRUE(pump([&] { return seen().size() >= want.size(); }));
  // Once three messages have arrived, a little more time lets a surplus one show up and fail the
  // comparison.
  pump([] { return false; }, 300ms);
  EXPECT_EQ(seen(), want);

  // The test never builds this window itself; hovering brought it about.
  std::uint64_t highlight = handle_of("agent-highlight");
  ASSERT_NE(highlight, 0u);
  Geometry framed;
  EXPECT_TRUE(pump([&] {
    framed = geometry(highlight);
    // The frame stands out 6 pixels on each side, so a 400 by 300 window gets a highlight of 412
    // by 312.
    return framed == Geometry{g.x - 6, g.y - 6, g.width + 12, g.height + 12, true};
  })) << "the highlight is at "
      << framed.x << "," << framed.y << " " << framed.width << "x" << framed.height;

  // Let go with the button still held, then for real.
  tool({"/usr/bin/xdotool", "mousedown", "1"});
  auto held = on_worker([&] { return attach::drag_drop_target(*app_, attach_, agent_drag_, env_); });
  tool({"/usr/bin/xdotool", "mouseup", "1"});
  ASSERT_TRUE(held) << held.error().message;
  // While the button is down nothing has been dropped yet, so the answer is "none", still with the
  // drag's generation.
  EXPECT_EQ(*held, (attach::DropAnswer{"none", generation}));
  auto dropped = on_worker([&] { return attach::drag_drop_target(*app_, attach_, agent_drag_, env_); });
  ASSERT_TRUE(dropped) << dropped.error().message;
  EXPECT_EQ(*dropped, (attach::DropAnswer{"window", generation}));
  // Looks at the stored drop without taking it, because the attach further down still needs it.
  auto kept = attach_.pending_drop.with([](const auto& p) { return p; });
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->window.id, files_id);
  // The drop is at the point of the last hover, as the pointer has not moved since.
  EXPECT_EQ(kept->point.x, g.x + 50);
  EXPECT_EQ(kept->point.y, g.y + 50);

  // Listed on top of the drop point, the ghost is passed over: the attach finds the window below.
  ASSERT_TRUE((*ghost)->set_position(g.x + 20, g.y + 20));
  ASSERT_TRUE((*ghost)->show());
  const std::uint64_t ghost_id = handle_of("agent-ghost");
  ASSERT_NE(ghost_id, 0u);
  // The listed ghost covers 100 by 100 pixels from the window's corner and so contains the drop
  // point at 50,50. Its z of 0 puts it in front of the Files window with z 1.
  host.set_windows(json::array({{{"id", ghost_id},
                                 {"app", "Ghost"},
                                 {"title", "ghost"},
                                 {"z", 0},
                                 {"x", g.x},
                                 {"y", g.y},
                                 {"width", 100},
                                 {"height", 100}},
                                files_row}));
  // Without the hardware mark no grant is asked for: this test has no sign-in.
  attach_.pending_drop.with([](auto& p) { p->hardware = false; });
  attach::GrantEnvironment grant_env;
  grant_env.host = env_.host;
  auto attached = on_worker([&] {
    return attach::window_attach(*app_, "main", attach_, generation, "ada", std::nullopt, std::nullopt,
                                 grant_env);
  });
  ASSERT_TRUE(attached) << attached.error().message;
  EXPECT_EQ(attached->window.id, files_id);
  // The attach succeeds without a grant and gives the missing hardware mark as the reason.
  EXPECT_EQ(attached->reason, "not_hardware");
}

TEST_F(DragOnX, MonitorsDefinedBeforeTheShellStartsAreReadInOrder) {
  // Right half first, so the system's order is not the order of position.
  for (auto [name, geometry] : {std::pair{"vantor-right", "640/169x800/211+640+0"},
                                std::pair{"vantor-left", "640/169x800/211+0+0"}}) {
    // The geometry is width and height, each as pixels/millimetres, then the position: 640 by 800
    // pixels, at x 640 for the right half. "none" means that no output is tied to the monitor.
    tool({"/usr/bin/xrandr", "--setmonitor", name, geometry, "none"});
    monitors_.push_back(name);
  }
  // The system's list, in its order: " 0: vantor-right 640/169x800/211+640+0 ".
  std::string listed = tool({"/usr/bin/xrandr", "--listmonitors"});
  std::vector<shell::ScreenArea> want;
  // Captures width, height, x and y in pixels and skips the millimetres. Positions may be
  // negative. The sample line above gives 640, 800, 640 and 0.
  std::regex line(R"(\n\s*\d+: \S+ (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+))");
  for (auto it = std::sregex_iterator(listed.begin(), listed.end(), line); it != std::sregex_iterator();
       ++it) {
    // The position comes first in a ScreenArea, so groups 3 and 4 are used before 1 and 2.
    want.push_back({std::stoi((*it)[3]), std::stoi((*it)[4]),
                    static_cast<std::uint32_t>(std::stoul((*it)[1])),
                    static_cast<std::uint32_t>(std::stoul((*it)[2]))});
  }
  ASSERT_GE(want.size(), 2u) << listed;
  // Makes sure the system really lists the right half first; otherwise the comparison of order
  // below would prove nothing.
  ASSERT_EQ(want[0], (shell::ScreenArea{640, 0, 640, 800})) << listed;

  // Started only now, so the monitors are in place before the shell connects.
  if (auto why = start_shell(); !why.empty()) GTEST_SKIP() << why;
  tool({"/usr/bin/xdotool", "mousemove", "--sync", "700", "30"});
  auto reading = on_worker([&] { return app_->screen_queries()->read(true); });
  ASSERT_TRUE(reading) << reading.error().message;
  // 700 lies in the right half, and the reading is in coordinates of the whole desktop, not
  // relative to that monitor.
  EXPECT_EQ(reading->x, 700);
  EXPECT_EQ(reading->y, 30);
  EXPECT_FALSE(reading->left_button_down);
  ASSERT_TRUE(reading->monitors);
  std::vector<shell::ScreenArea> rects;
  for (const auto& m : *reading->monitors) rects.push_back(m.rect);
  // Compares as ordered lists, so sorting the monitors by position would fail here.
  EXPECT_EQ(rects, want) << listed;
}

}  // namespace
