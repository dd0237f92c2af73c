// The ghost and the highlight on a real X server with a window manager: where they land, what the
// manager is told about them, that they take neither the focus nor the pointer, and that the
// highlight's page hears its payload before the window maps and null before it unmaps.
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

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

#include "desktop/drag.h"
#include "desktop/highlight.h"
#include "shell/gtk/gtk_app.h"
#include "x_window_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* INDEX_HTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/page.js"></script></head><body></body></html>
)";

// The highlight page reports each payload with whether the page was visible when it came.
constexpr const char* PAGE_JS = R"(
const bridge = window.__VANTOR__;
if (bridge.label === 'agent-highlight') {
  await bridge.listen('agent-highlight', (e) =>
      bridge.invoke('seen', {payload: e.payload, visibility: document.visibilityState}));
  await bridge.invoke('ready', {});
}
)";

using Geometry = ext_test::XGeometry;

class Overlays : public ext_test::XWindowTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!ext_test::display(&why)) GTEST_SKIP() << "no display: " << why;
    if (!ext_test::window_manager(&why)) GTEST_SKIP() << why;
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xprop"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool << " (packages xdotool, x11-utils)";
    }
    shell::gtk::GtkAppOptions options;
    options.assets = [](std::string_view path) -> std::optional<shell::gtk::Asset> {
      if (path == "/index.html") return shell::gtk::Asset{"text/html", INDEX_HTML, {}};
      if (path == "/page.js") return shell::gtk::Asset{"text/javascript", PAGE_JS, {}};
      return std::nullopt;
    };
    options.handler = [this](shell::IpcCall&& call) {
      if (call.command != "seen" && call.command != "ready") return false;
      {
        std::lock_guard lock(mu_);
        if (call.command == "ready") {
          ready_ = true;
        } else {
          seen_.push_back(std::get<json>(call.payload));
        }
      }
      call.respond({shell::IpcAnswer::Kind::json, "null"});
      return true;
    };
    auto app = shell::gtk::GtkApp::create(std::move(options));
    if (!app) GTEST_SKIP() << "GTK does not start: " << app.error().message;
    app_ = std::move(*app);
  }
  void TearDown() override {
    for (GtkWidget* w : plain_) gtk_widget_destroy(w);
    app_.reset();
  }

  // Pumps until the window is viewable at this place and size.
  bool lands(std::uint64_t id, Geometry want) {
    Geometry got;
    bool ok = pump([&] {
      got = geometry(id);
      return got.viewable && got.x == want.x && got.y == want.y && got.width == want.width &&
             got.height == want.height;
    });
    if (!ok) {
      ADD_FAILURE() << "window " << id << " is at " << got.x << "," << got.y << " " << got.width << "x"
                    << got.height << (got.viewable ? " viewable" : " not viewable");
    }
    return ok;
  }

  std::uint64_t active_window() {
    // Fails until the manager has made a window active.
    std::string out = tool({"/usr/bin/xdotool", "getactivewindow"}, false);
    return out.empty() ? 0 : std::stoull(out);
  }

  std::vector<json> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  std::vector<GtkWidget*> plain_;
  std::mutex mu_;
  bool ready_ = false;
  std::vector<json> seen_;
};

TEST_F(Overlays, LandWhereToldAboveEverythingWithoutTakingFocusOrClicks) {
  ASSERT_TRUE(app_->create_window(
      {.label = "main", .url = "index.html", .width = 300, .height = 200, .x = 20, .y = 20}));
  std::uint64_t main = handle_of("main");
  ASSERT_NE(main, 0u);
  tool({"/usr/bin/xdotool", "windowactivate", "--sync", std::to_string(main)});
  ASSERT_TRUE(pump([&] { return active_window() == main; })) << "main did not take the focus";

  desktop::show_agent_highlight(*app_, {100, 200, 300, 150}, {"window", "Files"});
  auto ghost = desktop::build_ghost_window(*app_);
  ASSERT_TRUE(ghost) << ghost.error().message;
  ASSERT_TRUE(desktop::agent_ghost_move(*app_, 650, 450));
  ASSERT_TRUE((*ghost)->show());

  std::uint64_t highlight = handle_of("agent-highlight");
  std::uint64_t ghost_id = handle_of("agent-ghost");
  ASSERT_NE(highlight, 0u);
  ASSERT_NE(ghost_id, 0u);
  EXPECT_TRUE(lands(highlight, {94, 194, 312, 162, true}));
  EXPECT_TRUE(lands(ghost_id, {560, 360, 180, 180, true}));

  std::string clients = tool({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST"});
  // A manager without the sticky state (openbox) keeps a window on every workspace by its desktop
  // number alone.
  bool sticky_state =
      tool({"/usr/bin/xprop", "-root", "_NET_SUPPORTED"}).find("_NET_WM_STATE_STICKY") != std::string::npos;
  for (std::uint64_t id : {highlight, ghost_id}) {
    std::string state = tool({"/usr/bin/xprop", "-id", std::to_string(id), "_NET_WM_STATE"});
    for (const char* flag :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
      EXPECT_NE(state.find(flag), std::string::npos) << id << " lacks " << flag << ": " << state;
    }
    if (sticky_state) {
      EXPECT_NE(state.find("_NET_WM_STATE_STICKY"), std::string::npos) << id << ": " << state;
    } else {
      std::string desktop = tool({"/usr/bin/xprop", "-id", std::to_string(id), "_NET_WM_DESKTOP"});
      EXPECT_NE(desktop.find("= 4294967295"), std::string::npos)
          << id << " is not on every workspace: " << desktop;
    }
    EXPECT_NE(clients.find(fmt::format("0x{:x}", id)), std::string::npos)
        << "the native handle " << id << " is the managed window: " << clients;
  }
  // Give the manager a moment to misbehave: the focus stays where it was.
  pump([] { return false; }, 300ms);
  std::uint64_t active = active_window();
  EXPECT_EQ(active, main) << "highlight " << highlight << ", ghost " << ghost_id;

  // A plain window under the ghost's centre, counting the clicks it gets.
  GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  plain_.push_back(below);
  gtk_window_set_default_size(GTK_WINDOW(below), 400, 300);
  gtk_window_move(GTK_WINDOW(below), 450, 300);
  gtk_widget_add_events(below, GDK_BUTTON_PRESS_MASK);
  int clicks = 0;
  g_signal_connect(below, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                     ++*static_cast<int*>(n);
                     return TRUE;
                   }),
                   &clicks);
  gtk_widget_show(below);
  ASSERT_TRUE(pump([&] { return gtk_widget_get_mapped(below); }));
  std::uint64_t below_id = gdk_x11_window_get_xid(gtk_widget_get_window(below));
  tool({"/usr/bin/xdotool", "windowmove", "--sync", std::to_string(below_id), "450", "300"});
  // Its frame may offset it a little; it has to lie under the ghost's centre.
  ASSERT_TRUE(pump([&] {
    Geometry g = geometry(below_id);
    return g.viewable && g.x <= 650 && 650 < g.x + g.width && g.y <= 450 && 450 < g.y + g.height;
  }));

  // A click on the ghost's centre reaches the window below it.
  tool({"/usr/bin/xdotool", "mousemove", "--sync", "650", "450", "click", "1"});
  EXPECT_TRUE(pump([&] { return clicks > 0; }))
      << "the ghost took the click: "
      << tool({"/usr/bin/xwininfo", "-shape", "-id", std::to_string(ghost_id)});
}

TEST_F(Overlays, TheHighlightPageHearsItsPayloadBeforeTheMapAndNullBeforeTheUnmap) {
  desktop::show_agent_highlight(*app_, {100, 100, 50, 50}, {"window", "Files"});
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(mu_);
    return ready_;
  })) << "the highlight page did not load";
  ASSERT_TRUE(lands(handle_of("agent-highlight"), {94, 94, 62, 62, true}));

  desktop::hide_agent_highlight(*app_);
  ASSERT_TRUE(pump([&] { return seen().size() >= 1; }));
  pump([] { return false; }, 300ms);
  desktop::show_agent_highlight(*app_, {200, 100, 50, 50}, {"share", "Term"});
  ASSERT_TRUE(pump([&] { return seen().size() >= 2; }));
  pump([] { return false; }, 300ms);
  desktop::hide_agent_highlight(*app_);
  ASSERT_TRUE(pump([&] { return seen().size() >= 3; }));
  EXPECT_EQ(seen(), (std::vector<json>{
                        {{"payload", nullptr}, {"visibility", "visible"}},
                        {{"payload", {{"kind", "share"}, {"label", "Term"}}}, {"visibility", "hidden"}},
                        {{"payload", nullptr}, {"visibility", "visible"}}}));
}

}  // namespace
