// The attachment follower on a real X server with a window manager: the badge and the panel of
// the real shell following a window of another process (xev), moved, minimised, covered and
// killed with xdotool. Run once as it is and once under GDK_SCALE=2 (the ctest "..._scale2").
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "attach/attachments.h"
#include "attach/follower.h"
#include "shell/gtk/gtk_app.h"
#include "x_window_test.h"

// POSIX leaves this declaration to the program. posix_spawn gets it below, so that xev inherits
// DISPLAY and opens its window on the same server.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* INDEX_HTML = "<!doctype html><html><body></body></html>";
const std::string AGENT = "ada.one";

// The real shell, with every event sent to one window written down first.
class Recording : public shell::App {
 public:
  explicit Recording(shell::App& real) : real_(real) {}
  void emit(std::string_view event, const json& payload) override { real_.emit(event, payload); }
  // The event is noted before it is passed on, so its time is never later than the delivery. The
  // inner block releases the lock before the real shell is called, which keeps that call from
  // running with mu_ held.
  void emit_to(std::string_view label, std::string_view event, const json& payload) override {
    {
      std::lock_guard lock(mu_);
      sent_.push_back({fmt::format("{} {} {}", label, event, payload.dump()), Clock::now()});
    }
    real_.emit_to(label, event, payload);
  }
  std::shared_ptr<shell::Window> window(std::string_view label) override { return real_.window(label); }
  std::vector<std::string> window_labels() override { return real_.window_labels(); }
  bool channel_send(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                    const json& message) override {
    return real_.channel_send(label, page, channel_id, message);
  }
  void exit(int code) override { real_.exit(code); }
  std::shared_ptr<shell::ScreenQueries> screen_queries() override { return real_.screen_queries(); }

  // Returns copies, so a caller can search and filter them without holding the lock.
  std::vector<std::string> sent() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& s : sent_) out.push_back(s.text);
    return out;
  }
  // Finds the first event whose whole text, "label event payload", is equal, and gives nullopt if
  // there is none.
  std::optional<Clock::time_point> sent_at(const std::string& text) const {
    std::lock_guard lock(mu_);
    for (const auto& s : sent_)
      if (s.text == text) return s.at;
    return std::nullopt;
  }

 private:
  struct Sent {
    std::string text;
    Clock::time_point at;
  };
  // A reference and not an owner: the real shell has to outlive this object, which is why TearDown
  // resets recording_ before app_.
  shell::App& real_;
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
};

class FollowOnX : public ext_test::XWindowTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!ext_test::display(&why)) GTEST_SKIP() << "no display: " << why;
    // Minimising, activating, frame extents and the stacking list are all the window manager's
    // work, so a bare X server isn't enough.
    if (!ext_test::window_manager(&why)) GTEST_SKIP() << why;
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xprop", "/usr/bin/xev"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool << " (packages xdotool, x11-utils)";
    }
    shell::gtk::GtkAppOptions options;
    options.assets = [](std::string_view path) -> std::optional<shell::gtk::Asset> {
      if (path == "/index.html") return shell::gtk::Asset{"text/html", INDEX_HTML, {}};
      return std::nullopt;
    };
    auto app = shell::gtk::GtkApp::create(std::move(options));
    if (!app) GTEST_SKIP() << "GTK does not start: " << app.error().message;
    app_ = std::move(*app);
    recording_ = std::make_unique<Recording>(*app_);
    // Called when the follower has finished. The flag is atomic, so it may be set from another
    // thread while the test polls it.
    env_.ended = [this] { ended_ = true; };
  }

  void TearDown() override {
    if (app_) {
      attach::stop_follower(attach_, key_);
      // The follower works with recording_ and attach_, so it must have ended before they go.
      // Pumping instead of blocking keeps the GTK loop serving it meanwhile. If it was never
      // started, the condition holds at once.
      pump([&] { return ended_.load() || !started_; }, 20s);
    }
    if (other_) gtk_widget_destroy(other_);
    // The check matters: kill with -1 would signal every process this user may signal, and -1 is
    // the value both before the start and after the test has reaped xev.
    if (xev_ > 0) {
      ::kill(xev_, SIGKILL);
      ::waitpid(xev_, nullptr, 0);
    }
    recording_.reset();
    app_.reset();
  }

  // A window of another process, placed at (x, y) by the manager; its id.
  std::uint64_t start_target(int x, int y) {
    // The process id makes the title unique, so two runs on one display don't pick up each other's
    // window.
    std::string name = fmt::format("vantor-target-{}", ::getpid());
    std::vector<std::string> args = {
        "/usr/bin/xev", "-name",    name, "-geometry", fmt::format("400x300+{}+{}", x, y),
        "-event",       "structure"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // xev prints each event it receives; descriptor 1 goes to /dev/null to keep that out of the
    // test's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns the error number itself and doesn't use errno, so anything but 0 is a
    // failure.
    int rc = posix_spawn(&xev_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 0;
    // --sync waits until a matching window exists. The pattern is anchored at both ends, so a
    // title that merely contains the name doesn't match.
    std::string found = tool({"/usr/bin/xdotool", "search", "--sync", "--name", "^" + name + "$"});
    return found.empty() ? 0 : std::stoull(found);
  }

  // Without decorations the window's own position is also its outer position, which lets the tests
  // compare it directly. focus = false asks that opening it not take the focus from the target.
  shell::WindowOptions own_window(std::string label, int width, int height) {
    shell::WindowOptions o;
    o.label = std::move(label);
    o.width = width;
    o.height = height;
    o.decorations = false;
    o.resizable = false;
    o.focus = false;
    return o;
  }

  // The frame as the manager draws it around the client, from the X tools.
  attach::TargetGeometry expected_target() {
    auto g = geometry(target_);
    // The property lists left, right, top and bottom in that order. If it isn't set, the regex
    // finds nothing and the extents stay 0.
    std::string extents = tool({"/usr/bin/xprop", "-id", std::to_string(target_), "_NET_FRAME_EXTENTS"});
    std::smatch m;
    int left = 0, right = 0, top = 0, bottom = 0;
    if (std::regex_search(extents, m, std::regex(R"((\d+), (\d+), (\d+), (\d+))")))
      left = std::stoi(m[1]), right = std::stoi(m[2]), top = std::stoi(m[3]), bottom = std::stoi(m[4]);
    std::string work = tool({"/usr/bin/xprop", "-root", "_NET_WORKAREA"});
    attach::TargetGeometry t;
    t.kind = attach::TargetGeometry::Kind::visible;
    // Grows the client area to the outer frame. A 400x300 client at 300,200 with extents 1, 1, 20,
    // 1 becomes a 402x321 frame at 299,180.
    t.x = g.x - left, t.y = g.y - top, t.width = g.width + left + right, t.height = g.height + top + bottom;
    // _NET_WORKAREA holds four numbers for each desktop; the search stops at the first four, which
    // belong to the first desktop.
    if (std::regex_search(work, m, std::regex(R"((\d+), (\d+), (\d+), (\d+))")))
      t.work_x = std::stoi(m[1]), t.work_y = std::stoi(m[2]), t.work_width = std::stoi(m[3]),
      t.work_height = std::stoi(m[4]);
    return t;
  }

  // Whether the badge (and, when it shows, the panel) sit where the target's frame puts them.
  bool placed_by_target() {
    // The wanted place is computed afresh at every poll, because the manager may still be moving
    // the target. The badge size is multiplied by the scale, as the X tools report physical
    // pixels.
    auto want = attach::place_attachment(expected_target(), scale_, attach::BADGE_SIZE * scale_, 0);
    auto badge = geometry(badge_id_), panel = geometry(panel_id_);
    // Kept for the failure message: after a timeout it shows the positions from the last poll.
    last_ = fmt::format("badge at {},{} panel at {},{}; wanted {},{} and {},{}", badge.x, badge.y, panel.x,
                        panel.y, want.badge_x, want.badge_y, want.panel_x, want.panel_y);
    return badge.x == want.badge_x && badge.y == want.badge_y &&
           (!panel.viewable || (panel.x == want.panel_x && panel.y == want.panel_y));
  }

  // The list runs from the bottom window to the top one, so the entry after a window is the one
  // directly above it. Ids are printed in hexadecimal, hence base 16.
  std::vector<std::uint64_t> stacking() {
    std::string text = tool({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<std::uint64_t> out;
    std::regex id("0x[0-9a-f]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
      out.push_back(std::stoull(it->str(), nullptr, 16));
    return out;
  }

  // Compares the whole text, so label, event and payload must all match.
  bool sent(const std::string& text) {
    auto all = recording_->sent();
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  std::unique_ptr<Recording> recording_;
  attach::Attach attach_;
  attach::FollowerEnvironment env_;
  std::atomic<bool> ended_{false};
  bool started_ = false;
  std::string key_;
  pid_t xev_ = -1;
  GtkWidget* other_ = nullptr;
  std::uint64_t target_ = 0, badge_id_ = 0, panel_id_ = 0;
  double scale_ = 1;
  std::string last_;
};

TEST_F(FollowOnX, FollowsAWindowOfAnotherProcessUntilItsProcessDies) {
  target_ = start_target(300, 200);
  ASSERT_NE(target_, 0u) << "xev's window did not appear";
  ASSERT_TRUE(pump([&] { return geometry(target_).viewable; }));
  // The key is part of both window labels below and is also the key of the follower's maps, so
  // everything here must use the same one.
  key_ = attach::attachment_key(AGENT, target_);
  auto main = app_->create_window(own_window("main", 200, 100));
  auto badge = app_->create_window(own_window("badge-" + key_, 48, 48));
  auto panel = app_->create_window(own_window("panel-attached-" + key_, 360, 400));
  ASSERT_TRUE(main && badge && panel);
  badge_id_ = handle_of("badge-" + key_);
  panel_id_ = handle_of("panel-attached-" + key_);
  ASSERT_TRUE(badge_id_ && panel_id_);
  // The panel is visible from the start, so the first placement checks cover it as well as the
  // badge.
  ASSERT_TRUE(pump([&] { return geometry(badge_id_).viewable && geometry(panel_id_).viewable; }));
  scale_ = (*badge)->scale_factor();
  // The run under GDK_SCALE=2 is there to tell physical from logical pixels.
  if (const char* forced = std::getenv("GDK_SCALE")) {
    EXPECT_EQ(scale_, std::atof(forced));
  }
  attach::mark_attached(attach_, key_, target_);
  // Puts the target in front before the follower starts, which is why the first front events
  // expected below say true.
  tool({"/usr/bin/xdotool", "windowactivate", "--sync", std::to_string(target_)});

  ASSERT_TRUE(attach::attachment_follow(*recording_, attach_, AGENT, target_, env_));
  started_ = true;
  EXPECT_TRUE(pump([&] { return placed_by_target(); }, 20s)) << last_;

  // Moved by the person: both windows follow.
  auto g = geometry(target_);
  // The two offsets differ, so a mix-up of x and y would show in the placement.
  tool({"/usr/bin/xdotool", "windowmove", "--sync", std::to_string(target_), std::to_string(g.x + 37),
        std::to_string(g.y + 21)});
  EXPECT_TRUE(pump([&] { return placed_by_target(); }, 20s)) << last_;

  // Minimised: both go; restored: the badge comes back in place, the panel waits for the UI.
  tool({"/usr/bin/xdotool", "windowminimize", "--sync", std::to_string(target_)});
  EXPECT_TRUE(pump([&] { return !geometry(badge_id_).viewable && !geometry(panel_id_).viewable; }, 20s));
  tool({"/usr/bin/xdotool", "windowactivate", "--sync", std::to_string(target_)});
  EXPECT_TRUE(pump([&] { return geometry(badge_id_).viewable && placed_by_target(); }, 20s)) << last_;
  // That something doesn't happen can't be waited for. The loop runs 300 ms longer to give the
  // panel a chance to appear before its absence is checked.
  pump([] { return false; }, 300ms);
  EXPECT_FALSE(geometry(panel_id_).viewable);

  // Another window in front: the badge, then the panel, hear it once.
  other_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(other_), 200, 200);
  gtk_widget_show(other_);
  ASSERT_TRUE(pump([&] { return gtk_widget_get_mapped(other_); }));
  std::uint64_t other_id = gdk_x11_window_get_xid(gtk_widget_get_window(other_));
  // Not awaited by xdotool: our window answers the manager only while the loop turns.
  tool({"/usr/bin/xdotool", "windowactivate", std::to_string(other_id)});
  std::string front_false = R"({"front":false})";
  // The panel is told after the badge, so once this event is there the badge's has been recorded
  // too.
  EXPECT_TRUE(pump([&] { return sent("panel-attached-" + key_ + " attachment-front " + front_false); }, 20s));
  auto fronts = recording_->sent();
  std::erase_if(fronts, [](const std::string& s) { return s.find("attachment-front") == std::string::npos; });
  // Compares the full list in order, so a repeated event fails the test. It also shows that
  // minimising and restoring the target sent no front events of their own.
  EXPECT_EQ(fronts, (std::vector<std::string>{
                        "badge-" + key_ + " attachment-front {\"front\":true}",
                        "panel-attached-" + key_ + " attachment-front {\"front\":true}",
                        "badge-" + key_ + " attachment-front " + front_false,
                        "panel-attached-" + key_ + " attachment-front " + front_false,
                    }));

  // The target in front again: the badge goes directly above it.
  tool({"/usr/bin/xdotool", "windowactivate", "--sync", std::to_string(target_)});
  std::vector<std::uint64_t> order;
  EXPECT_TRUE(pump(
      [&] {
        order = stacking();
        auto at = std::find(order.begin(), order.end(), target_);
        // The target may be missing from the list or be its last entry, so both are ruled out
        // before at[1] is read.
        return at != order.end() && at + 1 != order.end() && at[1] == badge_id_;
      },
      20s))
      << "stacking " << fmt::format("{}", fmt::join(order, " ")) << ", target " << target_ << ", badge "
      << badge_id_;

  // The target's process dies: "main" hears it with the agent id as sent, the badge gets null,
  // and both windows close after the pause.
  ::kill(xev_, SIGKILL);
  ::waitpid(xev_, nullptr, 0);
  // Tells TearDown that the process has been reaped. Its number may already belong to another
  // process, which must not be killed.
  xev_ = -1;
  // Doubled braces are fmt's way to write a single one. The keys are in alphabetical order because
  // json sorts them when it is dumped.
  std::string gone = fmt::format(R"(main attachment-gone {{"agentId":"ada.one","windowId":{}}})", target_);
  ASSERT_TRUE(pump([&] { return sent(gone); }, 20s));
  ASSERT_TRUE(pump([&] { return ended_.load(); }, 20s));
  // Taken after the end was noticed, so the measured pause can be somewhat longer than the real
  // one. For that reason just the lower bound of 600 ms is checked.
  auto closed_at = Clock::now();
  EXPECT_TRUE(sent("badge-" + key_ + " attachment-gone null"));
  // Dereferencing is fine here because the event was asserted to have been sent.
  EXPECT_GE(closed_at - *recording_->sent_at(gone), 600ms);
  // Asks the real shell whether the labels are gone, and pumps because the windows may need
  // further turns of the loop to close.
  EXPECT_TRUE(
      pump([&] { return !app_->window("badge-" + key_) && !app_->window("panel-attached-" + key_); }));
  // The end of the follower must also clear its key from all four maps.
  EXPECT_FALSE(attach_.followers.with([&](const auto& m) { return m.contains(key_); }));
  EXPECT_FALSE(attach_.attached.with([&](const auto& m) { return m.contains(key_); }));
  EXPECT_FALSE(attach_.shared_agents.with([&](const auto& m) { return m.contains(key_); }));
  EXPECT_FALSE(attach_.share_records.with([&](const auto& m) { return m.contains(key_); }));
}

}  // namespace
