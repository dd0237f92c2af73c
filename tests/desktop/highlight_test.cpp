// The drop highlight on the fake shell: its geometry, the order of its payload and its showing,
// the ghost's target message, the payload texts, and the lock window sharing holds around it.
#include "desktop/highlight.h"

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/drag.h"
#include "desktop/states.h"
#include "desktop_world.h"
#include "ipc/harness.h"
#include "shell/fake/fake_main_loop.h"

namespace {

using namespace std::chrono_literals;
using desktop::HighlightGeometry;
using desktop::ScreenRect;
using nlohmann::json;

TEST(HighlightGeometry, GrowsTheTargetByTheScaledMarginAndSaturates) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    ScreenRect target;
    double scale;
    HighlightGeometry expected;
  };
  // The margin is 6 times the scale on each side: at 1.5 it is 9, so x 100 becomes 91 and width
  // 300 becomes 318. Sizes never fall below 1 (-50 + 12 = -38 gives 1), results past the integer
  // range stop at its ends, and fractions are cut after the margin is applied (-0.5 - 6 = -6.5
  // gives -6). A NaN position gives 0, a NaN size 1, and a NaN scale counts as 1.
  const Case cases[] = {
      {"scale 1.5", {100, 200, 300, 150}, 1.5, {91, 191, 318, 168}},
      {"zeros", {0, 0, 0, 0}, 1, {-6, -6, 12, 12}},
      {"negative width", {10, 10, -50, 20}, 1, {4, 4, 1, 32}},
      {"fractions truncate toward zero", {-0.5, 7.9, 10.9, 0.5}, 1, {-6, 1, 22, 12}},
      {"x far right", {3e9, 0, 10, 10}, 1, {2147483647, -6, 22, 22}},
      {"x far left", {-3e9, 0, 10, 10}, 1, {std::numeric_limits<std::int32_t>::min(), -6, 22, 22}},
      {"huge width", {0, 0, 5e9, 1e300}, 1, {-6, -6, 4294967295u, 4294967295u}},
      {"NaN position and size", {nan, nan, nan, nan}, 1, {0, 0, 1, 1}},
      {"no scale to read", {0, 0, 0, 0}, nan, {-6, -6, 12, 12}},
  };
  for (const auto& c : cases) {
    HighlightGeometry g = desktop::highlight_geometry(c.target, c.scale);
    EXPECT_EQ(g, c.expected) << c.name << ": " << g.x << "," << g.y << " " << g.width << "x" << g.height;
  }
}

TEST(DesktopPayloads, AreWrittenByteForByte) {
  // ordered_json keeps members in the order they were written, so these strings pin the member
  // order too; plain json would sort the keys. The id is the largest 64-bit value, which would
  // lose digits if it passed through a double.
  EXPECT_EQ(nlohmann::ordered_json(desktop::DetachPayload{"a-1", 18446744073709551615u}).dump(),
            R"({"agentId":"a-1","windowId":18446744073709551615})");
  EXPECT_EQ(nlohmann::ordered_json(desktop::FrontPayload{true}).dump(), R"({"front":true})");
  EXPECT_EQ(nlohmann::ordered_json(desktop::HighlightPayload{"share", "Files"}).dump(),
            R"({"kind":"share","label":"Files"})");
  // A missing mood is written as null, not left out.
  desktop::GhostAgent agent{"c", "N", std::nullopt, "f", false};
  EXPECT_EQ(nlohmann::ordered_json(agent).dump(),
            R"({"castId":"c","name":"N","mood":null,"fleetName":"f","share":false})");
}

TEST(DesktopPayloads, TheFallbackListIsTheKeptOneWhole) {
  desktop::HostWindows kept;
  kept.order_known = true;
  kept.stale = true;
  kept.windows.push_back({.id = 7,
                          .app = "Files",
                          .title = "t",
                          .z = -3,
                          .vantor = true,
                          .application_id = "f",
                          .x = 1,
                          .y = 2,
                          .width = 3,
                          .height = 4});
  // A second, mostly default row shows that the list is not cut after its first entry.
  kept.windows.push_back({.id = 9, .app = "Term"});
  desktop::HostWindows got = desktop::fallback_host_windows(kept, "the Host didn't answer");
  ASSERT_EQ(got.windows.size(), 2u);
  EXPECT_TRUE(got.order_known && got.stale);
  EXPECT_EQ(got.windows[0].id, 7u);
  EXPECT_EQ(got.windows[0].z, -3);
  EXPECT_TRUE(got.windows[0].vantor);
  EXPECT_EQ(got.windows[0].application_id, "f");
  EXPECT_EQ(
      std::vector<double>({got.windows[0].x, got.windows[0].y, got.windows[0].width, got.windows[0].height}),
      std::vector<double>({1, 2, 3, 4}));
  EXPECT_EQ(got.windows[1].app, "Term");
}

class Highlight : public testing::Test {
 protected:
  // Generous: the stress case leaves thousands of posted shows and hides for the loop to run.
  void TearDown() override { ASSERT_TRUE(loop_.wait_idle(60s)); }
  // From a worker, as window sharing calls it; then lets the posted work run.
  template <class Fn>
  void from_worker(Fn fn) {
    // The join comes first, so whatever fn posted is already queued when wait_idle starts; idle
    // then means that work has run.
    std::thread(fn).join();
    ASSERT_TRUE(loop_.wait_idle(10s));
  }
  // Keeps the journal's order, which is what the tests compare. The label is matched anywhere in
  // an entry, so events sent to the window are found as well as calls made on it.
  std::vector<std::string> journal_of(std::string_view label) {
    std::vector<std::string> out;
    for (const auto& e : app_.journal()) {
      if (e.find(label) != std::string::npos) out.push_back(e);
    }
    return out;
  }

  // The loop goes first: it runs what is still queued, which reaches the app.
  shell::FakeApp app_;
  // In threaded mode the loop has a thread of its own, so the test body itself runs off the main
  // thread.
  shell::FakeMainLoop loop_{shell::FakeMainLoop::Mode::threaded};
};

TEST_F(Highlight, TheFirstShowMakesItHiddenPlacesItSendsThePayloadThenShows) {
  from_worker([&] { desktop::hide_agent_highlight(app_); });
  EXPECT_TRUE(app_.journal().empty()) << "no highlight yet: nothing sent, nothing made";

  from_worker([&] { desktop::show_agent_highlight(app_, {100, 200, 300, 150}, {"window", "Files"}); });
  auto created = app_.created_windows();
  ASSERT_EQ(created.size(), 1u);
  const shell::WindowOptions& o = created[0].options;
  // The request came from a worker, yet the window has to be built on the loop's thread.
  EXPECT_EQ(created[0].thread, loop_.main_thread());
  EXPECT_EQ(o.label, "agent-highlight");
  EXPECT_EQ(o.url, "index.html#agent-highlight");
  // 100 by 100 is just the size at creation. The window starts hidden, and the real size and place
  // follow as separate calls before it is shown.
  EXPECT_EQ(std::pair(o.width, o.height), std::pair(100, 100));
  EXPECT_FALSE(o.visible || o.focus || o.focusable || o.decorations || o.resizable || o.x || o.y);
  EXPECT_TRUE(o.transparent && o.always_on_top && o.skip_taskbar && o.skip_pager && o.sticky &&
              o.click_through);
  // At scale 1 the margin is 6: 300 + 12 = 312 wide, and x is 100 - 6 = 94. The show comes last,
  // so the window does not appear at an old place or with an old label.
  EXPECT_EQ(journal_of("agent-highlight"),
            (std::vector<std::string>{
                "agent-highlight physical_size 312,162", "agent-highlight physical_position 94,194",
                R"(emit_to agent-highlight agent-highlight {"kind":"window","label":"Files"})",
                "agent-highlight show"}));

  // The margin follows the scale of the monitor the highlight is on now.
  app_.fake_window("agent-highlight")->set_scale_factor(1.5);
  app_.clear();
  from_worker([&] { desktop::show_agent_highlight(app_, {100, 200, 300, 150}, {"screen", ""}); });
  from_worker([&] { desktop::hide_agent_highlight(app_); });
  // Now the margin is 6 * 1.5 = 9, giving 318 by 168 at 91,191. Hiding first sends a null payload,
  // which clears the label, and then hides the window.
  EXPECT_EQ(
      journal_of("agent-highlight"),
      (std::vector<std::string>{
          "agent-highlight physical_size 318,168", "agent-highlight physical_position 91,191",
          R"(emit_to agent-highlight agent-highlight {"kind":"screen","label":""})", "agent-highlight show",
          "emit_to agent-highlight agent-highlight null", "agent-highlight hide"}));
  EXPECT_EQ(app_.created_windows().size(), 1u) << "made once, then reused";
}

TEST_F(Highlight, WithoutAWindowNothingIsShownAndThePayloadIsDropped) {
  // The builder fails as it would without a display. The show must then send no payload, and the
  // later hide must cope with a window that was never made.
  app_.set_window_builder(
      [](const shell::WindowOptions&) -> base::Result<void> { return base::fail("no display"); });
  from_worker([&] { desktop::show_agent_highlight(app_, {0, 0, 10, 10}, {"window", "X"}); });
  from_worker([&] { desktop::hide_agent_highlight(app_); });
  EXPECT_TRUE(app_.journal().empty());
}

TEST_F(Highlight, TheGhostIsToldWhatLiesUnderThePointer) {
  from_worker([&] { desktop::emit_agent_ghost_event(app_, "none", ""); });
  desktop::emit_agent_ghost_event(app_, "share", "Files");  // off the main thread too
  // The event is posted to the loop, not sent within the call, so the list is complete once the
  // loop is idle.
  ASSERT_TRUE(loop_.wait_idle(10s));
  auto events = app_.events_named("agent-ghost");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "agent-ghost");
  EXPECT_EQ(events[0].payload, json({{"phase", "target"}, {"kind", "none"}, {"app", ""}}));
  EXPECT_EQ(events[1].payload, json({{"phase", "target"}, {"kind", "share"}, {"app", "Files"}}));
}

// If a highlight call waited for the main thread while its caller held drag_lock, and the main
// thread was waiting for that lock in the drag start, neither could go on. The highlight calls
// therefore have to post their work and return. The test makes three threads fight the main thread
// for the lock to provoke exactly that.
TEST_F(Highlight, ADragStartOnTheMainThreadNeverWaitsOnWorkersThatHoldItsLockWhileHighlighting) {
  // Window sharing's drag lock: its hover holds it around the highlight calls, and the drag start
  // takes it on the main thread.
  std::mutex drag_lock;
  // The hook captures the local drag_lock by reference, so it has to be taken out again before
  // this test returns.
  desktop::install_drag_hooks(
      {.start_drag_window_poller = [&](shell::App&, std::uint64_t, const std::optional<std::string>&, bool) {
        std::lock_guard lock(drag_lock);
      }});
  ipc::Registry registry;
  desktop::register_commands(registry);
  ASSERT_TRUE(registry.freeze());
  shell::States states;
  ASSERT_TRUE(states.manage<desktop::AgentDrag>());
  ASSERT_TRUE(states.manage<desktop::GhostSupport>());

  constexpr int ROUNDS = 300;
  std::atomic<bool> stop{false};
  std::vector<std::thread> hovers;
  for (int t = 0; t < 3; ++t) {
    hovers.emplace_back([&, t] {
      // The cap bounds the work piled up on the loop, which cannot run while the main thread is
      // busy with its rounds.
      for (int i = 0; !stop && i < 20'000; ++i) {
        std::lock_guard lock(drag_lock);
        desktop::show_agent_highlight(app_, {double(i), double(t), 50, 50}, {"window", "W"});
        desktop::emit_agent_ghost_event(app_, "window", "W");
        desktop::hide_agent_highlight(app_);
      }
    });
  }
  std::promise<int> tracked;
  // The rounds run as one task on the main thread, so posted highlight work gets no turn between
  // them. A count of 1 straight after dispatch means the command answered before dispatch
  // returned.
  loop_.post([&] {
    int answered = 0;
    for (int i = 0; i < ROUNDS; ++i) {
      auto box = std::make_shared<ipc_test::AnswerBox>();
      registry.dispatch(box->call("agent_drag_track", json{{"agent", {{"castId", "c"}, {"name", "n"}}}}),
                        app_, states);
      if (box->count() == 1) ++answered;
    }
    tracked.set_value(answered);
  });
  auto result = tracked.get_future();
  bool finished = result.wait_for(60s) == std::future_status::ready;
  stop = true;
  // The threads use locals of this test, and destroying a joinable std::thread ends the process,
  // so they are joined before an assertion can leave the function.
  for (auto& h : hovers) h.join();
  desktop::install_drag_hooks({});
  ASSERT_TRUE(finished) << "the drag start waited on the hovers";
  EXPECT_EQ(result.get(), ROUNDS);
  // Each tracked drag moves the generation on by one, so 300 rounds end at 300.
  EXPECT_EQ(states.get<desktop::AgentDrag>().generation(), std::uint64_t(ROUNDS));
}

}  // namespace
