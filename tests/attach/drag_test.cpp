// An agent dragged over the desktop on the fake shell, a scripted screen and the fake Host: what
// the hover shows and tells the ghost, what a drop answers and keeps, the share preparation that
// follows a drop, and the drag lock against the main thread.
#include "attach/drag.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "attach/attachments.h"
#include "attach/share_prepare.h"
#include "desktop/commands.h"
#include "desktop/drag.h"
#include "fakes/fake_host.h"
#include "ipc/harness.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_extensions.h"
#include "shell/fake/fake_main_loop.h"

namespace {

using namespace std::chrono_literals;
using attach::DropAnswer;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The poller's pauses: each one waits until the test lets it go (or the test ends).
class Pauses {
 public:
  // Logs the pause before blocking, so a test that sees the nth pause knows the caller has
  // finished whatever it did before it. The wait then ends by one permit or by the gate being
  // open.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    taken_.push_back(d);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ || allowed_ > 0; });
    // A permit is spent by one pause. Once the gate is open, pauses pass freely and the count no
    // longer matters.
    if (!open_) --allowed_;
  }
  // Permits add up: one given before the poller reaches its pause is kept in the count and lets
  // that pause through at once.
  void allow_one() {
    std::lock_guard lock(mu_);
    ++allowed_;
    // The pausing threads and the test's wait_taken share one condition variable, so waking a
    // single waiter could pick the wrong one.
    cv_.notify_all();
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts pauses since the fixture was built, not since the last call. Answers false if the nth
  // has not begun within ten seconds.
  bool wait_taken(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return taken_.size() >= n; });
  }
  std::vector<std::chrono::milliseconds> taken() const {
    std::lock_guard lock(mu_);
    return taken_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::chrono::milliseconds> taken_;
  int allowed_ = 0;
  bool open_ = false;
};

// Files at (100,100) 400x300; this client's own window lying over Term at (600,100).
json row(std::uint64_t id, std::string app, double x, double y, double w, double h, std::optional<int> z,
         bool vantor = false) {
  // A missing z becomes JSON null rather than being left out, and the title is derived from the
  // app, so "Files" gets "Files title".
  return {{"id", id},
          {"app", app},
          {"title", app + " title"},
          {"z", z ? json(*z) : json()},
          {"vantor", vantor},
          {"x", x},
          {"y", y},
          {"width", w},
          {"height", h}};
}
// A lower z lies nearer the top. Vantor (z 1) covers x 600 to 800 and y 100 to 300 of Term (z 3),
// so (650,150) hits Vantor while (850,350) hits Term. Nothing lies at (50,50).
const json DESKTOP =
    json::array({row(11, "Files", 100, 100, 400, 300, 2), row(12, "Vantor", 600, 100, 200, 200, 1, true),
                 row(13, "Term", 600, 100, 300, 300, 3)});

// Each entry holds the whole monitor first and its work area second. The two differ on both
// monitors, so a test can tell which rectangle was used.
const std::vector<shell::MonitorArea> MONITORS = {
    {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},        // a taskbar along the bottom
    {{1920, 0, 1280, 1024}, {1920, 30, 1280, 994}},  // a panel along the top
};

class DragTest : public testing::Test {
 protected:
  // The temp directory is declared before the fake Host and so exists when the socket path is
  // built from it. The environment names the same path, which leads the code under test to this
  // Host.
  DragTest() : host_(dir_.path() / platform::HOST_SOCKET_NAME) {
    env_.host = platform::HostSocket{dir_.path() / platform::HOST_SOCKET_NAME, {}};
    // The lambda holds its own shared pointer, so a poller thread still inside a pause keeps the
    // gate alive.
    env_.sleep = [pauses = pauses_](std::chrono::milliseconds d) { pauses->pause(d); };
  }

  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    app_.set_screen_queries(screen_);
    app_.add_window("main", true);
    host_.set_agent("ada");
    host_.set_windows(DESKTOP);
    screen_->set_monitors(MONITORS);
    attach::register_commands(registry_);
    desktop::register_commands(registry_);
    ASSERT_TRUE(registry_.freeze());
    ASSERT_TRUE(shell_.states.manage<desktop::GhostSupport>());
    // Routes the drag started by "agent_drag_track" to the real poller, but with this test's
    // socket and gated pauses. Without the hook the command would not use env_.
    desktop::install_drag_hooks(
        {.start_drag_window_poller = [this](shell::App&, std::uint64_t g,
                                            const std::optional<std::string>& fleet, bool share) {
          attach::start_drag_window_poller(attach_, g, fleet, share, env_);
        }});
  }

  // The order matters: the hook goes first because it captures the fixture, hanging requests are
  // let go so that their callers can return, and the drag ends before the pauses open. Opened
  // earlier, the gate would let a poller of a live drag loop without any pause.
  void TearDown() override {
    desktop::install_drag_hooks({});
    host_.release_hangs();
    // Every poller of this test ends at its next look.
    attach::end_agent_drag(app_, attach_);
    pauses_->open();
    ASSERT_TRUE(loop_.wait_idle(10s));
  }

  template <class Fn>
  auto drag(Fn fn) {
    // Runs fn under the drag lock and returns its result by value, so no reference into the state
    // outlives the lock. Keep fn short and free of calls that take the same lock.
    return attach_.drag->with([&](const attach::DragState& d) { return fn(d); });
  }

  // Starts a drag as "agent_drag_track" does and waits for the poller's Host-agent check and, for
  // an agent that attaches or shares, its first list.
  std::uint64_t start(std::optional<std::string> fleet, bool share) {
    // The generation returned by the store must be the one given to the poller, since it ties the
    // poller to this drag.
    desktop::GhostAgent agent{"cast", "Ada", std::nullopt, fleet, share};
    std::uint64_t g = desktop::store_dragged_agent(agent_drag_, agent);
    attach::start_drag_window_poller(attach_, g, fleet, share, env_);
    wait_until([&] { return drag([](const attach::DragState& d) { return d.ready; }); });
    // An agent that is neither the Host's nor sharing gets no list, so waiting for a pause would
    // time out. Otherwise one pause is expected per start: pollers of earlier drags stay blocked
    // at their gate, so the second listing start in a test waits for the second pause.
    if (drag([](const attach::DragState& d) { return d.host_agent || d.share; })) {
      EXPECT_TRUE(pauses_->wait_taken(++lists_)) << "the poller fetched no list";
    }
    return g;
  }

  static void wait_until(const std::function<bool()>& done) {
    // Polls for about ten seconds at most, 5000 tries of 2 ms, and then checks the condition once
    // more.
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(done());
  }

  // Calls the drop itself rather than the command, so the check of the calling window's label is
  // not involved.
  base::Result<DropAnswer> drop() { return attach::drag_drop_target(app_, attach_, agent_drag_, env_); }

  // The hover, then everything it posted to the main thread.
  void hover(double x, double y) {
    // The pointer is set first because the hover reads it from the screen. Waiting for the loop
    // afterwards makes the journal complete before seen() looks at it.
    screen_->set_pointer(x, y);
    attach::drag_hover_target(app_, attach_);
    ASSERT_TRUE(loop_.wait_idle(10s));
  }

  // The ghost's target messages and the highlight's calls, in order.
  std::vector<std::string> seen() {
    // Reading also empties the whole journal, filtered entries included, so an empty result means
    // that nothing was sent to the ghost or highlight since the previous call.
    std::vector<std::string> out;
    for (const auto& entry : app_.journal()) {
      if (entry.starts_with("emit_to agent-ghost") || entry.starts_with("emit_to agent-highlight") ||
          entry.starts_with("agent-highlight"))
        out.push_back(entry);
    }
    app_.clear();
    return out;
  }

  // Copies the drop out under its lock without consuming it, so a test may look more than once.
  std::optional<attach::PendingDrop> pending() {
    return attach_.pending_drop.with([](const auto& p) { return p; });
  }

  std::optional<shell::IpcAnswer> invoke(std::string command, json args, std::string label = "main") {
    return shell_.invoke(registry_, std::move(command), std::move(args), std::move(label));
  }

  test_files::TempDir dir_;
  fakes::FakeHost host_;
  std::shared_ptr<Pauses> pauses_ = std::make_shared<Pauses>();
  // Number of first lists that start() has waited for in this test; it is compared with the
  // running total in Pauses.
  std::size_t lists_ = 0;
  attach::DragEnvironment env_;
  // Threaded mode gives the fake main loop a thread of its own, which the lock tests below need in
  // order to have two sides that could block each other.
  shell::FakeMainLoop loop_{shell::FakeMainLoop::Mode::threaded};
  ipc_test::Shell shell_;
  // A reference into shell_, so it has to stay declared after it.
  shell::FakeApp& app_ = shell_.app;
  std::shared_ptr<shell::FakeScreen> screen_ = std::make_shared<shell::FakeScreen>();
  desktop::AgentDrag& agent_drag_ = *shell_.states.manage<desktop::AgentDrag>().value();
  // The test's clock. It stands still unless a test adds to it, so ages and timestamps can be
  // compared exactly.
  Clock::time_point now_ = Clock::now();
  // Attach reads the time through this lambda on demand, so moving now_ takes effect at once. now_
  // is declared earlier and is therefore set before the lambda can run.
  attach::Attach& attach_ = *shell_.states.manage<attach::Attach>([this] { return now_; }).value();
  ipc::Registry registry_;
};

// ---------------------------------------------------------------- the drop

TEST_F(DragTest, ADropFollowsTheDragsLife) {
  EXPECT_EQ(drop(), (DropAnswer{"none", 0})) << "no drag since launch";

  // The Host takes its time over the agent check: the drop cannot tell yet.
  host_.push(fakes::HostAnswer::hang());
  desktop::GhostAgent agent{"cast", "Ada", std::nullopt, "ada", true};
  std::uint64_t g = desktop::store_dragged_agent(agent_drag_, agent);
  attach::start_drag_window_poller(attach_, g, "ada", true, env_);
  // Once the request has arrived and hangs, the agent check is surely under way but unanswered,
  // which is the state the "unknown" answer stands for.
  ASSERT_TRUE(host_.wait_for_requests(1, 10s));
  EXPECT_EQ(drop(), (DropAnswer{"unknown", g}));
  host_.release_hangs();
  wait_until([&] { return drag([](const attach::DragState& d) { return d.ready; }); });

  // The ghost's end: the drag's counter and the drag record both move on.
  agent_drag_.advance();
  // After the end, the drop answers with a generation far above the drag's own: for a g of 1 it is
  // 1000001.
  attach::end_agent_drag(app_, attach_);
  EXPECT_EQ(drop(), (DropAnswer{"none", g + 1'000'000}));
  EXPECT_FALSE(pending());
}

TEST_F(DragTest, ADropLandsByAgentAndWhatLiesUnderThePointer) {
  struct Case {
    std::optional<std::string> fleet;
    bool share;
    double x, y;
    std::string target;
    std::uint64_t kept;  // the window of the pending drop, 0 for none
  };
  // Files spans x 100 to 500 and y 100 to 400, so (150,150) lies in it. The same point gives
  // "window" to the Host's agent, "share" to another agent that shares and "away" to one that does
  // neither. At (50,50) the first gets "screen" and the second "away".
  const Case cases[] = {
      {"ADA", false, 150, 150, "window", 11},  // the Host's agent, letter case aside
      {"ada", true, 150, 150, "window", 11},
      {"bob", true, 150, 150, "share", 11},
      {"ada", false, 50, 50, "screen", 0},
      {"bob", true, 50, 50, "away", 0},
      {"ada", false, 650, 150, "none", 0},  // this client's own window is on top of Term
      {"bob", true, 850, 350, "share", 13},
      {"bob", false, 150, 150, "away", 0},  // neither attaches nor shares
      {std::nullopt, false, 150, 150, "away", 0},
      {"ad", true, 150, 150, "share", 11},  // a prefix of the Host's agent is another agent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fleet.value_or("-") + " " + c.target);
    // Clears what the previous case kept, so a window found below can come from this drop alone.
    attach::set_pending_drop(attach_, std::nullopt);
    std::uint64_t g = start(c.fleet, c.share);
    screen_->set_pointer(c.x, c.y);
    // Moves the clock between cases so that dropped_at has to be this drop's time and not an
    // earlier one.
    now_ += 1s;
    EXPECT_EQ(drop(), (DropAnswer{c.target, g}));
    auto kept = pending();
    EXPECT_EQ(kept ? kept->window.id : 0, c.kept);
    if (kept) {
      EXPECT_EQ(kept->window.app, kept->window.id == 11 ? "Files" : "Term");
      EXPECT_EQ(kept->agent_name, c.fleet);
      EXPECT_EQ(kept->dropped_at, now_);
      EXPECT_EQ(kept->generation, g);
      EXPECT_EQ(kept->point.x, c.x);
      EXPECT_EQ(kept->point.y, c.y);
      EXPECT_TRUE(kept->hardware);
      EXPECT_EQ(kept->share, c.target == "share");
    }
    // The drop forgets the hover whatever it answers, "none" and "away" included.
    EXPECT_EQ(drag([](const attach::DragState& d) { return d.hover_state; }),
              attach::DragState::HOVER_UNSEEN);
  }
}

TEST_F(DragTest, ADropWithTheButtonDownLandsNowhereAndKeepsTheEarlierDrop) {
  std::uint64_t g = start("bob", true);
  screen_->set_pointer(150, 150);
  ASSERT_EQ(drop(), (DropAnswer{"share", g}));
  auto asked = host_.requests().size();
  // The third argument holds the button down. The point itself would hit Term, window 13, so the
  // "none" below is due to the button and not to the place.
  screen_->set_pointer(850, 350, true);
  EXPECT_EQ(drop(), (DropAnswer{"none", g}));
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->window.id, 11u) << "the earlier drop stays";
  EXPECT_EQ(host_.requests().size(), asked) << "the Host is not asked";
}

TEST_F(DragTest, AFailingHostLeavesTheDropTheKeptListAndOnlyAKnownFreshOrderNamesAWindow) {
  std::uint64_t g = start("bob", true);
  screen_->set_pointer(850, 350);
  // Queued after start(), so the poller already has its list and the failure meets the drop's own
  // request. The drop falls back to the poller's list, whose order is known and fresh, and finds
  // Term.
  host_.push(fakes::HostAnswer::json(503, {{"error", "host_busy"}}));
  EXPECT_EQ(drop(), (DropAnswer{"share", g}));
  EXPECT_EQ(pending()->window.id, 13u);

  struct Case {
    std::string order;
    bool stale;
    double x, y;
    std::string host_agent, share_agent;
  };
  // With an unknown or stale order no window can be named, so a point over Files is treated like
  // bare desktop: "screen" for the Host's agent, "away" for the sharing one. A window of this
  // client under the point still blocks the drop, as it might be on top.
  const Case cases[] = {
      {"unknown", false, 150, 150, "screen", "away"},
      {"known", true, 150, 150, "screen", "away"},
      {"unknown", false, 650, 150, "none", "none"},  // one of ours is under the point
      {"known", true, 650, 150, "none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order + (c.stale ? " stale" : "") + " " + std::to_string(c.x));
    host_.set_windows(DESKTOP, c.order, c.stale);
    for (auto [fleet, want] : {std::pair{"ada", c.host_agent}, std::pair{"bob", c.share_agent}}) {
      attach::set_pending_drop(attach_, std::nullopt);
      // The drag starts after the list was replaced, so the poller's kept list and the one the
      // drop fetches agree in order and staleness.
      std::uint64_t g2 = start(fleet, true);
      screen_->set_pointer(c.x, c.y);
      EXPECT_EQ(drop(), (DropAnswer{want, g2})) << fleet;
      EXPECT_FALSE(pending()) << fleet;
    }
  }
}

TEST_F(DragTest, ADropWithoutAPointerFailsAndLeavesTheHoverAlone) {
  start("ada", false);
  hover(150, 150);
  // The hover has already been shown, so the test can tell a drop that fails before touching it
  // from one that resets it. The error text reaches the caller unchanged.
  screen_->fail_with("no pointer on this display");
  EXPECT_EQ(drop().error().message, "no pointer on this display");
  EXPECT_EQ(drag([](const attach::DragState& d) { return d.hover_state; }), attach::DragState::HOVER_SHOWN);
}

TEST_F(DragTest, TheCommandsAnswerAsTheUiReadsThem) {
  auto refused = invoke("agent_drag_drop", json::object(), "desktop-x");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, shell::IpcAnswer::Kind::error);
  EXPECT_EQ(refused->body, R"("a drop lands only from the main window or a badge")");

  auto track = invoke("agent_drag_track",
                      {{"agent", {{"castId", "c"}, {"name", "Bob"}, {"fleetName", "bob"}, {"share", true}}}},
                      "badge-a-1");
  ASSERT_TRUE(track);
  EXPECT_EQ(track->body, "null");
  wait_until([&] { return drag([](const attach::DragState& d) { return d.ready; }); });
  // This drag was started by the command and not by start(), so the wait for the first list is
  // done by hand here.
  ASSERT_TRUE(pauses_->wait_taken(1));
  screen_->set_pointer(150, 150);
  auto dropped = invoke("agent_drag_drop", json::object(), "badge-a-1");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->body, R"({"target":"share","generation":1})");

  auto hovered = invoke("agent_drag_hover", {{"text", {{"attach", "Attach"}, {"screen", "Screen"}}}});
  ASSERT_TRUE(hovered);
  EXPECT_EQ(hovered->body, "null");
  auto floats = invoke("agent_panel_floats", json::object());
  ASSERT_TRUE(floats);
  EXPECT_EQ(floats->body, "true");
}

// ---------------------------------------------------------------- the poller

TEST_F(DragTest, ThePollerListsAtOnceThenEveryHalfSecondAndKeepsTheLastGoodList) {
  start("bob", true);
  // The single recorded pause comes after the first list has been fetched, so its presence also
  // shows that the list was asked for without waiting.
  EXPECT_EQ(pauses_->taken(), (std::vector<std::chrono::milliseconds>{500ms}))
      << "no pause before the first list";
  EXPECT_EQ(drag([](const attach::DragState& d) { return d.windows.size(); }), 3u);

  // The failure is queued before the permit is given, so the poller's second request gets it. The
  // second pause then shows that the answer has been dealt with.
  host_.push(fakes::HostAnswer::json(500, {{"error", "busy"}}));
  pauses_->allow_one();
  ASSERT_TRUE(pauses_->wait_taken(2));
  EXPECT_EQ(drag([](const attach::DragState& d) { return d.windows.size(); }), 3u)
      << "the failure keeps the list";

  // A successful answer replaces the list even when it is stale and of unknown order; both marks
  // are kept beside it for the drop to judge.
  host_.set_windows(json::array({row(11, "Files", 100, 100, 400, 300, 2)}), "unknown", true);
  pauses_->allow_one();
  ASSERT_TRUE(pauses_->wait_taken(3));
  EXPECT_EQ(drag([](const attach::DragState& d) {
              return std::tuple{d.windows.size(), d.order_known, d.stale};
            }),
            std::tuple(std::size_t{1}, false, true));

  // Once the drag ends the poller stops at its next look.
  attach::end_agent_drag(app_, attach_);
  // Let out of its third pause, the poller still makes one request, then finds the drag ended and
  // returns. With one agent check and three lists so far, that is a fifth request and no fourth
  // pause.
  auto before = host_.requests().size();
  pauses_->allow_one();
  ASSERT_TRUE(host_.wait_for_finished(before + 1, 10s));
  // Gives an unwanted further pause or request time to show up before the counts are checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pauses_->taken().size(), 3u) << "no pause after the drag ended";
  EXPECT_EQ(host_.requests().size(), before + 1);
}

TEST_F(DragTest, AnAgentThatNeitherAttachesNorSharesNeedsNoList) {
  start("bob", false);
  EXPECT_TRUE(drag([](const attach::DragState& d) { return d.ready && !d.host_agent; }));
  // An absent request cannot be waited for, so the test allows a short while for one to appear.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(host_.requests().size(), 1u);
  EXPECT_EQ(host_.requests()[0].path, "/host-agent");
}

// ---------------------------------------------------------------- the hover

const std::string GHOST = "emit_to agent-ghost agent-ghost ";

TEST_F(DragTest, TheHoverTellsTheGhostOncePerChangeAndFramesTheTarget) {
  start("ada", false);
  hover(150, 150);
  // The frame stands 6 pixels outside the window on each side: 400x300 becomes 412x312, and the
  // corner (100,100) becomes (94,94). The highlight is sized, placed and labelled before it is
  // shown.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        "agent-highlight physical_size 412,312",
                        "agent-highlight physical_position 94,94",
                        R"(emit_to agent-highlight agent-highlight {"kind":"window","label":"Files"})",
                        "agent-highlight show",
                        GHOST + R"({"app":"Files","kind":"window","phase":"target"})",
                    }));
  hover(151, 152);
  EXPECT_EQ(seen(), std::vector<std::string>{}) << "the same window again";

  // The bare desktop, in the taskbar strip of the first monitor: framed by its work area.
  hover(50, 1060);
  // At y 1060 the point is below the work area, which ends at 1040, but inside the monitor, which
  // ends at 1080. The monitor is thus found by its full bounds and framed by its work area:
  // 1920x1040 becomes 1932x1052 at (-6,-6).
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        "agent-highlight physical_size 1932,1052",
                        "agent-highlight physical_position -6,-6",
                        R"(emit_to agent-highlight agent-highlight {"kind":"screen","label":""})",
                        "agent-highlight show",
                        GHOST + R"({"app":"","kind":"screen","phase":"target"})",
                    }));
  hover(60, 1070);
  EXPECT_EQ(seen(), std::vector<std::string>{});
  // The kind stays "screen", so a comparison of kind and app alone would miss this change. The
  // work area starts at (1920,30), which puts the frame at (1914,24).
  hover(2000, 10);  // the second monitor: another rectangle, so not a repeat
  auto second = seen();
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[1], "agent-highlight physical_position 1914,24");

  hover(150, 150);
  EXPECT_EQ(seen().back(), GHOST + R"({"app":"Files","kind":"window","phase":"target"})");

  // Our own window on top, and then beyond every monitor.
  hover(650, 150);
  // With no target to frame, the label is cleared and the highlight hidden before the ghost is
  // told.
  EXPECT_EQ(seen(),
            (std::vector<std::string>{"emit_to agent-highlight agent-highlight null", "agent-highlight hide",
                                      GHOST + R"({"app":"","kind":"none","phase":"target"})"}));
  hover(5000, 5000);
  EXPECT_EQ(seen().back(), GHOST + R"({"app":"","kind":"remote","phase":"target"})");
  hover(5001, 5000);
  EXPECT_EQ(seen(), std::vector<std::string>{});
  // With the list present (50,50) would be "screen". Without it the result is "remote" again,
  // equal to the last message, so nothing is sent.
  screen_->set_monitors(std::nullopt);
  hover(50, 50);
  EXPECT_EQ(seen(), std::vector<std::string>{}) << "no monitor list: outside every monitor, as before";
}

TEST_F(DragTest, TheHoverOfAShareAgentAndOfAnAgentThatCanDoNeither) {
  start("bob", true);
  hover(850, 350);
  EXPECT_EQ(seen().back(), GHOST + R"({"app":"Term","kind":"share","phase":"target"})");
  hover(50, 50);
  EXPECT_EQ(seen(),
            (std::vector<std::string>{"emit_to agent-highlight agent-highlight null", "agent-highlight hide",
                                      GHOST + R"({"app":"","kind":"remote","phase":"target"})"}));
  // The last message was already "remote". That it is sent again below shows that a new drag
  // starts with no remembered hover.
  start("bob", false);
  hover(150, 150);
  EXPECT_EQ(seen().back(), GHOST + R"({"app":"","kind":"remote","phase":"target"})");
  hover(850, 350);
  EXPECT_EQ(seen(), std::vector<std::string>{});
}

TEST_F(DragTest, NoHoverActsBeforeTheAgentCheckOrWithoutAPointer) {
  host_.push(fakes::HostAnswer::hang());
  desktop::GhostAgent agent{"cast", "Ada", std::nullopt, "ada", false};
  std::uint64_t g = desktop::store_dragged_agent(agent_drag_, agent);
  attach::start_drag_window_poller(attach_, g, "ada", false, env_);
  ASSERT_TRUE(host_.wait_for_requests(1, 10s));
  // Until the agent check is answered, the hover cannot tell whether Files means attach, share or
  // neither, so it stays silent.
  hover(150, 150);
  EXPECT_EQ(seen(), std::vector<std::string>{});
  host_.release_hangs();
  wait_until([&] { return drag([](const attach::DragState& d) { return d.ready; }); });

  screen_->fail_with("no pointer on this display");
  hover(150, 150);
  EXPECT_EQ(seen(), std::vector<std::string>{});
  // Neither silent hover left a mark, so the next one that can read the pointer still counts as
  // the first.
  EXPECT_EQ(drag([](const attach::DragState& d) { return d.hover_state; }), attach::DragState::HOVER_UNSEEN);
}

// ---------------------------------------------------------------- the drag lock and the main thread

// Runs fn on a thread of its own; false when it has not returned within the bound (it is left
// behind rather than hanging the test).
bool returns(std::function<void()> fn, std::chrono::seconds bound = 10s) {
  // Shared with the detached thread, which may still be running when this function gives up and
  // returns.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([fn = std::move(fn), done] {
    fn();
    done->store(true);
  }).detach();
  for (auto until = Clock::now() + bound; Clock::now() < until && !done->load();)
    std::this_thread::sleep_for(2ms);
  return done->load();
}

TEST_F(DragTest, AHoverCompletesWhileTheMainThreadStartsADrag) {
  start("ada", false);
  // Pointer readings are now answered on the main thread, so a hover on another thread has to wait
  // for that thread.
  screen_->carry_to_main(true);
  screen_->set_pointer(150, 150);
  // The main thread answers the reading and, right then, starts a drag: it takes the drag lock.
  auto track = std::make_shared<std::optional<shell::IpcAnswer>>();
  // A later reading would run the probe again; the flag keeps it to a single new drag.
  std::atomic<bool> once{false};
  // Runs on the main thread in the middle of the hover's reading. If the hover held the drag lock
  // while waiting for that reading, "agent_drag_track" would block on the lock and neither side
  // could go on.
  screen_->set_probe([&, track] {
    if (once.exchange(true)) return;
    *track =
        invoke("agent_drag_track", {{"agent", {{"castId", "c"}, {"name", "Ada"}, {"fleetName", "ada"}}}});
  });
  EXPECT_TRUE(returns([&] { attach::drag_hover_target(app_, attach_); }))
      << "the hover and the main thread wait for each other";
  EXPECT_EQ(screen_->reading_threads().at(0), loop_.main_thread());
  ASSERT_TRUE(loop_.wait_idle(10s));
  ASSERT_TRUE(*track);
  EXPECT_EQ((*track)->body, "null");
}

TEST_F(DragTest, ADragStartsWhileADropWaitsForAHangingHost) {
  std::uint64_t g = start("bob", true);
  screen_->set_pointer(150, 150);
  // Pushed after start(), so the poller's check and list are already answered and the hang is left
  // for the drop.
  host_.push(fakes::HostAnswer::hang());
  auto dropped = std::make_shared<std::optional<shell::IpcAnswer>>();
  std::atomic<bool> drop_done{false};
  std::thread dropper([&, dropped] {
    *dropped = invoke("agent_drag_drop", json::object());
    drop_done = true;
  });
  // The third request is the drop's: the agent check was the first and the poller's list the
  // second.
  ASSERT_TRUE(host_.wait_for_requests(3, 10s)) << "the drop asks the Host for a fresh list";

  std::optional<shell::IpcAnswer> track;
  loop_.post([&] {
    track = invoke("agent_drag_track", {{"agent", {{"castId", "c"}, {"name", "Bob"}, {"fleetName", "bob"}}}});
  });
  // Runs out after ten seconds if the main thread is stuck, which would mean that the drop holds
  // the drag lock while it waits for the Host.
  ASSERT_TRUE(loop_.wait_idle(10s));
  ASSERT_TRUE(track) << "agent_drag_track waited for the drop";
  EXPECT_EQ(track->body, "null");
  EXPECT_FALSE(drop_done.load());

  host_.release_hangs();
  dropper.join();
  ASSERT_TRUE(*dropped);
  // The pointer is over Files, yet the late list is not used: the drop answers "none" under its
  // own old generation and keeps nothing, because the drag it belongs to has been replaced.
  EXPECT_EQ((*dropped)->body, fmt::format(R"({{"target":"none","generation":{}}})", g))
      << "a new drag came meanwhile";
  EXPECT_FALSE(pending());
}

TEST_F(DragTest, ADropEndsWithTheHighlightHiddenWhateverHoveredWhileTheHostWasAsked) {
  std::uint64_t g = start("ada", false);
  hover(150, 150);
  // Drops the first hover's entries, so what is read later comes from the hover made during the
  // drop.
  seen();
  host_.push(fakes::HostAnswer::hang());
  std::optional<base::Result<DropAnswer>> dropped;
  std::thread dropper([&] { dropped = drop(); });
  ASSERT_TRUE(host_.wait_for_requests(3, 10s)) << "the drop asks the Host for a fresh list";
  // The pointer is still over Files and the drop forgot the hover: this one shows it again.
  hover(150, 150);
  ASSERT_EQ(seen().back(), GHOST + R"({"app":"Files","kind":"window","phase":"target"})");

  host_.release_hangs();
  dropper.join();
  // The hiding may still be queued on the main thread when the drop returns, so the journal and
  // the hover are read after the loop is idle.
  ASSERT_TRUE(loop_.wait_idle(10s));
  ASSERT_TRUE(dropped && *dropped);
  EXPECT_EQ(**dropped, (DropAnswer{"window", g}));
  EXPECT_EQ(drag([](const attach::DragState& d) { return d.hover_state; }), attach::DragState::HOVER_UNSEEN);
  auto after = seen();
  ASSERT_FALSE(after.empty()) << "the highlight stays shown";
  EXPECT_EQ(after.back(), "agent-highlight hide");
  EXPECT_FALSE(app_.fake_window("agent-highlight")->is_visible());
}

// ---------------------------------------------------------------- share preparation

class ShareTest : public DragTest {
 protected:
  // A share agent's drop on Files at (150,150), made now.
  std::uint64_t dropped_on_files(std::optional<std::string> fleet = "ada.one") {
    // Plants the drop directly, with no drag or poller. The window carries just its id and app, so
    // a title seen later must come from the Host's list.
    std::uint64_t g = agent_drag_.generation() + 1;
    attach::PendingDrop drop{.window = {.id = 11, .app = "Files"},
                             .agent_name = std::move(fleet),
                             .dropped_at = now_,
                             .generation = g,
                             .point = {150, 150},
                             .hardware = true,
                             .share = true};
    attach::set_pending_drop(attach_, drop);
    return g;
  }

  // The agent id holds a dot on purpose: the keys and panel names expected below carry it as
  // "agent_one".
  std::optional<shell::IpcAnswer> prepare(std::uint64_t g, std::string label = "main") {
    return invoke("window_share_prepare", {{"generation", g}, {"agentId", "agent.one"}}, std::move(label));
  }
  // The error body is a JSON string, so parsing removes its quotes. A missing or successful answer
  // gives a marker text, which makes a comparison fail readably.
  static std::string error_of(const std::optional<shell::IpcAnswer>& a) {
    if (!a || a->kind != shell::IpcAnswer::Kind::error) return "(no error)";
    return json::parse(a->body).get<std::string>();
  }
};

TEST_F(ShareTest, ASharePreparedFromMainRegistersThePanelAndKeepsOneRecord) {
  // Stands for a follower already running for the same agent and window; preparing the share must
  // raise its stop flag.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  attach_.followers.with([&](auto& f) { f["agent_one-11"] = stopped; });

  std::uint64_t g = dropped_on_files();
  // The refusal by window label comes before the drop is taken, so the same generation still works
  // from the main window on the next line.
  EXPECT_EQ(error_of(prepare(g, "desktop-ada")), "a share starts only in the main window");
  auto answer = prepare(g);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind, shell::IpcAnswer::Kind::json) << answer->body;
  EXPECT_EQ(
      answer->body,
      R"({"window":{"id":11,"app":"Files","title":"Files title","z":2,"vantor":false,"application_id":"",)"
      R"("x":100.0,"y":100.0,"width":400.0,"height":300.0}})");
  EXPECT_TRUE(stopped->load());
  EXPECT_TRUE(attach::is_attached_panel(attach_, "panel-attached-agent_one-11"));
  EXPECT_EQ(attach::shared_panel_agent(attach_, "panel-attached-agent_one-11"), "ada.one");
  EXPECT_EQ(error_of(prepare(g)), "drop_expired") << "the first call took the drop";

  // A second share of the same window by the same agent replaces the record: the count stays at
  // one and prepared_at moves on by five seconds.
  now_ += 5s;
  ASSERT_EQ(prepare(dropped_on_files())->kind, shell::IpcAnswer::Kind::json);
  attach_.share_records.with([&](const auto& records) {
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.at("agent_one-11").prepared_at, now_);
    EXPECT_EQ(records.at("agent_one-11").agent_name, "ada.one");
    EXPECT_EQ(records.at("agent_one-11").window.title, "Files title") << "the Host's current row";
  });
  EXPECT_EQ(attach_.attached.with([](const auto& a) { return a.size(); }), 1u);
  EXPECT_EQ(attach_.shared_agents.with([](const auto& s) { return s.size(); }), 1u);
}

TEST_F(ShareTest, AStaleOrUnusableDropIsExpired) {
  std::uint64_t g = dropped_on_files();
  // 1900 ms after the drop is still in time, while exactly 2000 ms, tried next, is too late.
  now_ += 1900ms;
  EXPECT_EQ(prepare(g)->kind, shell::IpcAnswer::Kind::json);

  g = dropped_on_files();
  now_ += 2000ms;
  EXPECT_EQ(error_of(prepare(g)), "drop_expired");

  // The stored agent name is checked too: a leading dash, 129 characters or no name at all each
  // make the drop unusable.
  for (std::optional<std::string> fleet :
       {std::optional<std::string>("-ada"), std::optional(std::string(129, 'a')),
        std::optional<std::string>()}) {
    EXPECT_EQ(error_of(prepare(dropped_on_files(fleet))), "drop_expired") << fleet.value_or("(none)");
  }
  g = dropped_on_files();
  attach_.pending_drop.with([](auto& p) { p->share = false; });
  EXPECT_EQ(error_of(prepare(g)), "drop_expired") << "the host agent's drop";
  g = dropped_on_files();
  // A call with the wrong generation also takes the drop away, so the right one fails straight
  // after it.
  EXPECT_EQ(error_of(prepare(g + 1)), "drop_expired") << "another generation";
  EXPECT_EQ(error_of(prepare(g)), "drop_expired") << "consumed all the same";
}

TEST_F(ShareTest, TheWindowMustStillBeUnderThePointAndShowNoSecrets) {
  struct Case {
    json windows;
    std::string order;
    bool stale;
    std::string error;
  };
  // The point is (150,150). The first row has Files moved to start at (300,300); the next two have
  // it covered by a window of z 1, foreign and then ours. A stale or unknown order cannot prove
  // that Files is on top. The last row is in place, but its name makes it sensitive.
  const Case cases[] = {
      {json::array({row(11, "Files", 300, 300, 400, 300, 2)}), "known", false, "window_moved"},
      {json::array({row(11, "Files", 100, 100, 400, 300, 2), row(14, "Top", 0, 0, 500, 500, 1)}), "known",
       false, "window_moved"},
      {json::array({row(11, "Files", 100, 100, 400, 300, 2), row(12, "Vantor", 0, 0, 500, 500, 1, true)}),
       "known", false, "window_moved"},
      {DESKTOP, "known", true, "window_moved"},
      {DESKTOP, "unknown", false, "window_moved"},
      {json::array({row(11, "My Password Vault", 100, 100, 400, 300, 2)}), "known", false, "sensitive"},
  };
  for (const auto& c : cases) {
    host_.set_windows(c.windows, c.order, c.stale);
    EXPECT_EQ(error_of(prepare(dropped_on_files())), c.error) << c.windows.dump();
  }
  // Brings back a good list, so the next failure can come from the hardware flag alone.
  host_.set_windows(DESKTOP);
  std::uint64_t g = dropped_on_files();
  attach_.pending_drop.with([](auto& p) { p->hardware = false; });
  EXPECT_EQ(error_of(prepare(g)), "not_hardware");

  // The Host's own error code becomes the command's error. Unlike the drop, preparation has no
  // kept list to fall back on here.
  host_.push(fakes::HostAnswer::json(503, {{"error", "host_unavailable"}}));
  EXPECT_EQ(error_of(prepare(dropped_on_files())), "host_unavailable");
  // Nothing was registered by any failure.
  EXPECT_EQ(attach_.attached.with([](const auto& a) { return a.size(); }), 0u);
  // Checked after all the failures together, so one that registered a panel or record before
  // giving up would show here.
  EXPECT_EQ(attach_.share_records.with([](const auto& r) { return r.size(); }), 0u);
}

}  // namespace
