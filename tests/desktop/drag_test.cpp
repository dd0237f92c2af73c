// The agent drag through the dispatcher on the fake shell: the dragged agent and its generation,
// the ghost window's life, the label checks, and the hooks into window sharing.
#include "desktop/drag.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/highlight.h"
#include "desktop_world.h"
#include "fakes/fake_host.h"
#include "ipc/harness.h"
#include "shell/fake/fake_main_loop.h"

namespace {

using namespace std::chrono_literals;
using desktop::AgentDrag;
using desktop::GhostSupport;
using nlohmann::json;

// A gate a test opens once: whoever waits at it stays until then.
class Gate {
 public:
  // Counts the arrival before it blocks, so that wait_for_waiters can see this thread is at the
  // gate. Once the gate is open the predicate already holds and later callers pass straight
  // through.
  void wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Gives up after ten seconds and then returns false. The count of waiters never goes down, so n
  // means arrivals so far and not threads blocked at this moment.
  bool wait_for_waiters(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    // Both kinds of waiter share one condition variable, so all are woken; waking a single one
    // could pick a thread whose condition still does not hold.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// ADA has a fleet name and shares, BOB has neither, so the log tells them apart: the poller hook
// writes "ada true" for the one and "- false" for the other.
const json ADA = {
    {"castId", "cast-ada"}, {"name", "Ada"}, {"mood", "calm"}, {"fleetName", "ada"}, {"share", true}};
const json BOB = {{"castId", "cast-bob"}, {"name", "Bob"}};
// ADA as agent_ghost_agent writes it, members in their fixed order.
const std::string ADA_TEXT =
    R"({"castId":"cast-ada","name":"Ada","mood":"calm","fleetName":"ada","share":true})";

// Runs the drag commands against a fake shell whose main loop has its own thread. The installed
// hooks write to one log, which the tests compare to see both which hooks ran and in what order.
// The burst timer waits at a gate instead of for real time, so a test decides when it wakes.
class Drag : public desktop_test::DesktopTest {
 protected:
  // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow.
  Drag() {
    desktop::register_commands(registry_);
    EXPECT_TRUE(registry_.freeze());
  }
  // The base class comes first: it sets the private folders and resets the shared world. The ghost
  // is marked as supported here, so a test of the unsupported case has to turn it off itself.
  void SetUp() override {
    DesktopTest::SetUp();
    ASSERT_TRUE(shell_.states.manage<AgentDrag>());
    ASSERT_TRUE(shell_.states.manage<GhostSupport>());
    support().set(true);
    shell_.app.add_window("main", true);
    // The hooks are installed process-wide and capture this fixture, so TearDown has to take them
    // out again before the fixture is destroyed.
    desktop::install_drag_hooks({
        .start_drag_window_poller =
            [this](shell::App&, std::uint64_t g, const std::optional<std::string>& fleet, bool share) {
              // The entry is written, and the log's mutex released, before on_poller_ runs. A
              // callback that ends the drag therefore logs its "end" after this entry and does not
              // deadlock on the mutex.
              note(fmt::format("poller {} {} {}", g, fleet.value_or("-"), share));
              if (on_poller_) on_poller_(g);
            },
        .drag_hover_target = [this](shell::App&) { note("hover"); },
        .end_agent_drag = [this](shell::App&) { note("end"); },
        .sleep =
            [this](std::chrono::milliseconds d) {
              // Records the requested delay and then blocks until the test opens the gate. The
              // "woke" entry pairs with this one, which is how hooks_done knows that no timer is
              // still inside the hook.
              note(fmt::format("sleep {}", d.count()));
              timer_.wait();
              note("woke");
            },
    });
  }
  void TearDown() override {
    // The gate must open first, or a burst timer the test left waiting would stay in the hook, and
    // the loop below would run out its 500 rounds of 2 ms, about one second.
    timer_.open();
    ASSERT_TRUE(loop_.wait_idle(10s));
    // A hide timer may still be on its way out.
    for (int i = 0; i < 500 && !hooks_done(); ++i) std::this_thread::sleep_for(2ms);
    desktop::install_drag_hooks({});
  }

  // True when there are as many "woke" entries as "sleep" entries. A test that started no timer
  // has none of either and is done at once.
  bool hooks_done() {
    std::lock_guard lock(mu_);
    return std::count(log_.begin(), log_.end(), "woke") ==
           std::count_if(log_.begin(), log_.end(), [](auto& e) { return e.starts_with("sleep"); });
  }
  void note(std::string entry) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(entry));
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  // Polls for up to about ten seconds and returns false if the entry does not come. It searches
  // the whole log, so an entry from an earlier step of the same test also counts.
  bool wait_log(const std::string& entry) {
    for (int i = 0; i < 5000; ++i) {
      {
        // The lock is held for the search alone and dropped before the sleep, so that the hooks
        // can add entries in the meantime.
        std::lock_guard lock(mu_);
        if (std::find(log_.begin(), log_.end(), entry) != log_.end()) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  AgentDrag& drag() { return shell_.states.get<AgentDrag>(); }
  GhostSupport& support() { return shell_.states.get<GhostSupport>(); }

  // Returns the answer as text, "json ..." or "error ...", or "declined" if the shell gave no
  // answer. A command of another kind than quick runs on the calling thread, which lets two test
  // threads be inside such a command at once.
  std::string call(const std::string& command, const json& args = json::object(),
                   const std::string& label = "main") {
    // Quick commands run on the main thread, as the shell calls them.
    std::optional<shell::IpcAnswer> answer;
    if (registry_.find(command) && registry_.find(command)->kind == ipc::Kind::quick) {
      std::promise<std::optional<shell::IpcAnswer>> done;
      // The posted function refers to locals of this call; blocking on the future keeps them alive
      // until the answer is set.
      loop_.post([&] { done.set_value(shell_.invoke(registry_, command, args, label)); });
      answer = done.get_future().get();
    } else {
      answer = shell_.invoke(registry_, command, args, label);
    }
    return answer ? ipc_test::describe(*answer) : "declined";
  }
  // Lets everything posted so far run.
  void settle() { ASSERT_TRUE(loop_.wait_idle(10s)); }

  // Null until the ghost has been built. After the window is closed the object is still returned,
  // so tests can ask a closed ghost whether it is visible.
  std::shared_ptr<shell::FakeWindow> ghost() { return shell_.app.fake_window(desktop::GHOST_WINDOW); }
  // The payloads sent to the ghost so far, oldest first. It also checks on the way that each was
  // addressed to the ghost window and not broadcast.
  std::vector<json> ghost_events() {
    std::vector<json> out;
    for (const auto& e : shell_.app.events_named("agent-ghost")) {
      EXPECT_EQ(e.target, std::string(desktop::GHOST_WINDOW));
      out.push_back(e.payload);
    }
    return out;
  }

  // Declared before the shell and registry, so it is constructed before them and destroyed after
  // them.
  shell::FakeMainLoop loop_{shell::FakeMainLoop::Mode::threaded};
  ipc::Registry registry_;
  ipc_test::Shell shell_;
  // Guards log_, which is written from the test's threads, the loop's thread and the burst timer's
  // thread.
  std::mutex mu_;
  std::vector<std::string> log_;
  // Runs inside the poller hook, which places it after the ghost was built and before it is shown.
  // Tests use it to interfere at that point. It has no lock, so set it only while no command is
  // running.
  std::function<void(std::uint64_t)> on_poller_;
  // One gate for all timers of a test: once opened, later bursts in that test no longer wait.
  Gate timer_;
};

// An agent may come as an object or as a list in the order castId, name, mood, fleetName, share.
// The list may leave out share, which then is false, but nothing else: four or five values pass,
// three or six are refused.
TEST_F(Drag, TheAgentIsReadInEveryFormAndWrittenWithNulls) {
  struct Case {
    const char* name;
    json agent;
    const char* stored;  // the answer of agent_ghost_agent afterwards; null: refused
  };
  const Case cases[] = {
      {"only castId and name", BOB,
       R"({"castId":"cast-bob","name":"Bob","mood":null,"fleetName":null,"share":false})"},
      {"members in any order, unknown ones ignored",
       {{"share", true}, {"x", 1}, {"fleetName", nullptr}, {"name", "N"}, {"castId", "c"}},
       R"({"castId":"c","name":"N","mood":null,"fleetName":null,"share":true})"},
      {"four values",
       {"c", "N", nullptr, "fleet"},
       R"({"castId":"c","name":"N","mood":null,"fleetName":"fleet","share":false})"},
      {"five values",
       {"c", "N", "m", nullptr, true},
       R"({"castId":"c","name":"N","mood":"m","fleetName":null,"share":true})"},
      {"three values", {"c", "N", "m"}, nullptr},
      {"six values", {"c", "N", "m", "f", true, 1}, nullptr},
      {"no name", {{"castId", "c"}}, nullptr},
      {"no castId", {{"name", "N"}}, nullptr},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, because accepted cases change both. When the refused ones run, the
    // stored agent is still that of the "five values" case and the generation is 4, and both must
    // stay so.
    std::string before = call("agent_ghost_agent");
    std::uint64_t generation = drag().generation();
    std::string answer = call("agent_drag_track", {{"agent", c.agent}});
    if (!c.stored) {
      // Compares just the start of the message, up to the command's name; the decoder's own
      // wording after it is left open.
      EXPECT_TRUE(answer.starts_with("error \"invalid args `agent` for command `agent_drag_track`: "))
          << c.name << answer;
      EXPECT_EQ(call("agent_ghost_agent"), before) << c.name << ": nothing stored";
      EXPECT_EQ(drag().generation(), generation) << c.name;
      continue;
    }
    EXPECT_EQ(answer, "json null") << c.name;
    EXPECT_EQ(call("agent_ghost_agent"), std::string("json ") + c.stored) << c.name;
  }
}

// A drag may start from the label "main" exactly or from one beginning with "badge-", even with
// nothing after the dash. The match is case-sensitive, so "Main" is refused, as are "badge" and
// "main2".
TEST_F(Drag, OnlyMainAndBadgesStartADragEachCommandWithItsOwnText) {
  const std::string no_ghost = "error " + json(desktop::NO_GHOST_WINDOW).dump();
  const std::string no_track = "error " + json(desktop::DRAG_START_REFUSED).dump();
  const std::string no_begin = "error " + json(desktop::AGENT_DRAG_REFUSED).dump();
  const std::string macos = "error " + json(desktop::NATIVE_DRAG_UNAVAILABLE).dump();
  for (const char* label : {"badge", "Main", "desktop-a", "panel-a", "main2", "agent-ghost"}) {
    EXPECT_EQ(call("agent_ghost_show", {{"agent", ADA}}, label), no_ghost) << label;
    EXPECT_EQ(call("agent_drag_track", {{"agent", ADA}}, label), no_track) << label;
    EXPECT_EQ(call("agent_drag_begin", {{"agent", ADA}}, label), no_begin) << label;
  }
  EXPECT_EQ(drag().generation(), 0u);
  EXPECT_EQ(call("agent_ghost_agent"), "json null") << "nothing stored";
  EXPECT_TRUE(shell_.app.created_windows().empty());
  EXPECT_TRUE(log().empty());

  for (const char* label : {"main", "badge-", "badge-a-17"}) {
    // With an allowed label agent_drag_begin gets past the label check and fails with a different
    // text, that of the missing native drag.
    EXPECT_EQ(call("agent_drag_begin", {{"agent", ADA}}, label), macos) << label;
    EXPECT_EQ(call("agent_drag_track", {{"agent", ADA}}, label), "json null") << label;
    EXPECT_EQ(call("agent_ghost_show", {{"agent", ADA}}, label), "json null") << label;
  }
  // Three labels with one track and one show each make 3 x 2 = 6; the refused begins add nothing.
  EXPECT_EQ(drag().generation(), 6u);
}

TEST_F(Drag, BeforeSetupTheGhostIsRefusedButTrackingWorks) {
  support().set(false);
  EXPECT_EQ(call("agent_ghost_supported"), "json false");
  // The refusal comes before the drag is counted, so the generation stays at 0 and the track below
  // becomes drag 1.
  EXPECT_EQ(call("agent_ghost_show", {{"agent", ADA}}), "error " + json(desktop::NO_GHOST_WINDOW).dump());
  EXPECT_EQ(drag().generation(), 0u);
  EXPECT_EQ(call("agent_drag_track", {{"agent", ADA}}), "json null");
  EXPECT_EQ(drag().generation(), 1u);
  EXPECT_EQ(log(), (std::vector<std::string>{"poller 1 ada true"}));
  EXPECT_TRUE(shell_.app.created_windows().empty()) << "tracking makes no ghost";
  EXPECT_TRUE(ghost_events().empty());
  support().set(true);
  EXPECT_EQ(call("agent_ghost_supported"), "json true");
}

// The generation also advances on an end or a cancel, so work left over from an earlier drag can
// tell that it is out of date. The refused agent_drag_begin leaves it at 4.
TEST_F(Drag, EachStartEndAndCancelAdvancesTheGenerationByOne) {
  struct Step {
    const char* command;
    json args;
    std::uint64_t after;
  };
  const Step steps[] = {
      {"agent_ghost_show", {{"agent", ADA}}, 1}, {"agent_ghost_end", json::object(), 2},
      {"agent_drag_cancel", json::object(), 3},  {"agent_drag_track", {{"agent", BOB}}, 4},
      {"agent_drag_begin", {{"agent", ADA}}, 4}, {"agent_ghost_end", {{"outcome", "burst"}}, 5},
      {"agent_drag_track", {{"agent", ADA}}, 6},
  };
  for (const auto& s : steps) {
    call(s.command, s.args);
    EXPECT_EQ(drag().generation(), s.after) << s.command;
  }
  settle();
  std::vector<std::string> calls;
  for (const auto& e : log()) {
    if (!e.starts_with("sleep")) calls.push_back(e);  // the burst's timer, on its own thread
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"poller 1 ada true", "end", "poller 4 - false", "end",
                                             "poller 6 ada true"}))
      << "end only from agent_ghost_end; the window list follows each start";
  EXPECT_EQ(call("agent_ghost_agent"), "json " + ADA_TEXT) << "the last agent stays after the drag";
}

TEST_F(Drag, ShowMakesTheGhostOnceOnTheMainThreadCarriesTheAgentAndShowsIt) {
  EXPECT_EQ(call("agent_ghost_show", {{"agent", BOB}}), "json null");
  settle();
  auto created = shell_.app.created_windows();
  ASSERT_EQ(created.size(), 1u);
  const shell::WindowOptions& o = created[0].options;
  // The command itself was called on the test's thread, so this shows that the build was handed
  // over to the main thread.
  EXPECT_EQ(created[0].thread, loop_.main_thread());
  EXPECT_EQ(o.label, "agent-ghost");
  EXPECT_EQ(o.url, "index.html#agent-ghost");
  EXPECT_EQ(o.title, "");
  EXPECT_EQ(std::pair(o.width, o.height), std::pair(180, 180));
  // The ghost is centred on the pointer during a drag, so it must not take the focus and has to
  // let clicks through. It is built hidden and without a position.
  EXPECT_FALSE(o.visible || o.focus || o.focusable || o.decorations || o.resizable || o.x || o.y || o.center);
  EXPECT_TRUE(o.transparent && o.always_on_top && o.skip_taskbar && o.skip_pager && o.sticky &&
              o.click_through);
  // Members that BOB lacks are sent as explicit nulls, and share as false, not left out.
  EXPECT_EQ(ghost_events(), (std::vector<json>{{{"phase", "carry"},
                                                {"agent",
                                                 {{"castId", "cast-bob"},
                                                  {"name", "Bob"},
                                                  {"mood", nullptr},
                                                  {"fleetName", nullptr},
                                                  {"share", false}}}}}));
  EXPECT_TRUE(ghost()->is_visible());
  EXPECT_EQ(log(), (std::vector<std::string>{"poller 1 - false"}));

  // The next drag reuses the window as it is.
  EXPECT_EQ(call("agent_ghost_end"), "json null");
  EXPECT_EQ(call("agent_ghost_show", {{"agent", ADA}}), "json null");
  settle();
  EXPECT_EQ(shell_.app.created_windows().size(), 1u);
  // The calls of both drags are on the same window object. An end without an outcome hides it
  // directly, with no timer.
  EXPECT_EQ(ghost()->calls(), (std::vector<std::string>{"show", "hide", "show"}));
}

// Shows the order inside a show: the agent is stored and the generation raised first, then the
// window is built, and the carry event and the window list come after that.
TEST_F(Drag, AFailedBuildFailsTheShowButKeepsTheAgentAndGeneration) {
  shell_.app.set_window_builder(
      [](const shell::WindowOptions&) -> base::Result<void> { return base::fail("no GPU"); });
  EXPECT_EQ(call("agent_ghost_show", {{"agent", ADA}}), "error \"no GPU\"");
  EXPECT_EQ(drag().generation(), 1u);
  EXPECT_EQ(call("agent_ghost_agent"), "json " + ADA_TEXT);
  EXPECT_TRUE(ghost_events().empty());
  EXPECT_TRUE(log().empty()) << "no window list without a ghost";
}

TEST_F(Drag, AGhostThatCannotBeShownFailsTheShow) {
  // The ghost window goes (its owner closed it) after it was built, before it is shown.
  on_poller_ = [&](std::uint64_t) { ghost()->close(); };
  // The poller hook has closed the window by now, so the show meets a window that is gone and
  // passes that error on. The drag stays counted.
  EXPECT_EQ(call("agent_ghost_show", {{"agent", ADA}}), "error \"window `agent-ghost` is gone\"");
  EXPECT_EQ(drag().generation(), 1u);
  EXPECT_FALSE(ghost()->is_visible());
}

// The first show is held in the window build while the second starts. When the build finishes, the
// first finds that generation 2 has replaced its own, so it sends no carry, starts no window list
// and shows nothing, yet still answers null.
TEST_F(Drag, OfTwoQuickShowsOnlyTheSecondCarriesAndShows) {
  Gate build;
  shell_.app.set_window_builder([&](const shell::WindowOptions&) -> base::Result<void> {
    build.wait();
    return {};
  });
  std::string first;
  std::thread a([&] { first = call("agent_ghost_show", {{"agent", ADA}}); });
  ASSERT_TRUE(build.wait_for_waiters(1));
  std::string second;
  std::thread b([&] { second = call("agent_ghost_show", {{"agent", BOB}}); });
  // The build blocks the loop's thread, so the second show can raise the generation only from its
  // own thread. This relies on agent_ghost_show not being a quick command.
  for (int i = 0; i < 5000 && drag().generation() < 2; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(drag().generation(), 2u);
  build.open();
  a.join();
  b.join();
  settle();
  EXPECT_EQ(first, "json null");
  EXPECT_EQ(second, "json null");
  auto events = ghost_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["agent"]["name"], "Bob");
  EXPECT_EQ(log(), (std::vector<std::string>{"poller 2 - false"}));
  EXPECT_EQ(ghost()->calls(), (std::vector<std::string>{"show"}));
}

TEST_F(Drag, AnEndDuringTheShowLeavesTheGhostHidden) {
  // The end lands after the carry was sent: no window list for that drag, and the ghost stays
  // hidden.
  shell_.app.set_event_observer([&](const shell::EmittedEvent& e) {
    // The event name is tested first, since reading a missing key from a const json object is
    // undefined and other payloads may have no phase.
    if (e.event == "agent-ghost" && e.payload["phase"] == "carry")
      desktop::agent_ghost_end(shell_.app, drag(), {});
  });
  EXPECT_EQ(call("agent_ghost_show", {{"agent", ADA}}), "json null");
  settle();
  // The end made it generation 2 while the show was still at work for 1, so the show stopped
  // before the window list.
  EXPECT_EQ(log(), (std::vector<std::string>{"end"}));
  EXPECT_FALSE(ghost()->is_visible());
  EXPECT_EQ(ghost()->calls(), (std::vector<std::string>{"hide"}));

  // The end lands after the window list started, before the posted show ran.
  shell_.app.set_event_observer(nullptr);
  on_poller_ = [&](std::uint64_t) { desktop::agent_ghost_end(shell_.app, drag(), {}); };
  EXPECT_EQ(call("agent_ghost_show", {{"agent", ADA}}), "json null");
  settle();
  // The first show and end used generations 1 and 2, so this show is 3. Its window list starts,
  // the end raises the generation to 4, and the posted show then does nothing.
  EXPECT_EQ(log(), (std::vector<std::string>{"end", "poller 3 ada true", "end"}));
  EXPECT_FALSE(ghost()->is_visible());
  EXPECT_EQ(ghost()->calls(), (std::vector<std::string>{"hide", "hide"}));
}

TEST_F(Drag, ABurstHidesTheGhostAfterTheDelayUnlessANewerDragOwnsIt) {
  // Burst alone: shown until the timer wakes, then hidden.
  call("agent_ghost_show", {{"agent", ADA}});
  settle();
  // Answers while the timer is still held at the gate, so the delay does not block the caller.
  EXPECT_EQ(call("agent_ghost_end", {{"outcome", "burst"}}), "json null");
  ASSERT_TRUE(wait_log("sleep 1050"));
  EXPECT_EQ(ghost_events().back(), json({{"phase", "burst"}}));
  EXPECT_TRUE(ghost()->is_visible());
  timer_.open();
  ASSERT_TRUE(wait_log("woke"));
  // "woke" is logged inside the sleep hook, before the hide that follows it, so the hide has to be
  // waited for separately.
  for (int i = 0; i < 5000 && ghost()->is_visible(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(ghost()->is_visible());
}

TEST_F(Drag, ABurstFollowedByAShowKeepsTheNewGhostVisible) {
  call("agent_ghost_show", {{"agent", ADA}});
  settle();
  call("agent_ghost_end", {{"outcome", "burst"}});
  ASSERT_TRUE(wait_log("sleep 1050"));
  call("agent_ghost_show", {{"agent", BOB}});
  settle();
  timer_.open();
  ASSERT_TRUE(wait_log("woke"));
  // A hide that must not happen gives no signal to wait for, so the timer gets a short while in
  // which a wrong one would show up.
  std::this_thread::sleep_for(50ms);
  settle();
  EXPECT_TRUE(ghost()->is_visible());
  // The burst took generation 2 and the new show 3, so the timer that wakes no longer owns the
  // window, and no hide stands between or after the two shows.
  EXPECT_EQ(ghost()->calls(), (std::vector<std::string>{"show", "show"}));
}

TEST_F(Drag, ABurstFollowedByACancelIsHiddenOnceByTheCancel) {
  call("agent_ghost_show", {{"agent", ADA}});
  settle();
  call("agent_ghost_end", {{"outcome", "burst"}});
  ASSERT_TRUE(wait_log("sleep 1050"));
  EXPECT_EQ(call("agent_drag_cancel"), "json null");
  // Checked without settling the loop: the ghost is already hidden when the cancel returns.
  EXPECT_FALSE(ghost()->is_visible());
  timer_.open();
  ASSERT_TRUE(wait_log("woke"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ghost()->calls(), (std::vector<std::string>{"show", "hide"}));
  auto entries = log();
  // The one "end" comes from the burst's agent_ghost_end.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "end"), 1)
      << "the cancel ends nothing in window sharing";
}

TEST_F(Drag, AnyOutcomeButBurstExactlyHidesAtOnce) {
  call("agent_ghost_show", {{"agent", ADA}});
  settle();
  // Another case, a trailing space, null, a missing member and an empty text are all accepted as
  // an end without a burst. The first pass hides the ghost; the later ones check that no burst
  // event or timer appears.
  for (const json& args : {json{{"outcome", "Burst"}}, json{{"outcome", "burst "}},
                           json{{"outcome", nullptr}}, json::object(), json{{"outcome", ""}}}) {
    EXPECT_EQ(call("agent_ghost_end", args), "json null") << args;
    EXPECT_FALSE(ghost()->is_visible()) << args;
  }
  EXPECT_EQ(ghost_events().size(), 1u) << "only the carry";
  for (const auto& e : log()) EXPECT_FALSE(e.starts_with("sleep")) << "no timer";
}

TEST_F(Drag, TheEndReachesWindowSharingEvenWithoutAGhost) {
  EXPECT_EQ(call("agent_ghost_end", {{"outcome", "burst"}}), "json null");
  EXPECT_EQ(call("agent_drag_cancel"), "json null");
  // Although the outcome was "burst", there is no "sleep" entry: without a ghost window no timer
  // is started.
  EXPECT_EQ(log(), (std::vector<std::string>{"end"}));
  EXPECT_TRUE(ghost_events().empty());
  EXPECT_EQ(ghost(), nullptr);
}

TEST_F(Drag, MoveCentresTheGhostOnThePointerAndThenAsksForTheHover) {
  EXPECT_EQ(call("agent_ghost_move", {{"x", 100}, {"y", 50}}), "json null");
  EXPECT_TRUE(log().empty()) << "no hover before the first show";
  call("agent_ghost_show", {{"agent", ADA}});
  settle();
  EXPECT_EQ(call("agent_ghost_move", {{"x", 100}, {"y", 50}}), "json null");
  EXPECT_EQ(call("agent_ghost_move", {{"x", -0.5}, {"y", 90.25}}), "json null");
  // The ghost is 180 by 180, so 90 is taken from each coordinate: 100,50 gives 10,-40, and
  // -0.5,90.25 gives -90.5,0.25. Negative and fractional positions pass through unrounded and
  // unclamped.
  EXPECT_EQ(ghost()->calls(), (std::vector<std::string>{"show", "position 10,-40", "position -90.5,0.25"}));
  EXPECT_EQ(log(), (std::vector<std::string>{"poller 1 ada true", "hover", "hover"}));
  EXPECT_TRUE(call("agent_ghost_move", {{"x", "1"}, {"y", 2}}).starts_with("error \"invalid args `x`"));

  ghost()->close();
  EXPECT_EQ(call("agent_ghost_move", {{"x", 1}, {"y", 2}}), "json null")
      << "a ghost that went: nothing to move";
  // The three entries are the poller and the two hovers from the moves above.
  EXPECT_EQ(log().size(), 3u) << "and no hover";
}

TEST_F(Drag, TheHostAgentIsAnsweredTrimmedOrNull) {
  test_files::TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("local_host_agent"), "json null") << "no Host";
  // With no socket in the runtime folder the answer must come at once, not after the 1500 ms that
  // a silent Host is given below.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);

  fakes::FakeHost host(runtime.path() / "vantor-host-daemon.sock");
  host.set_agent("  ada  ");
  EXPECT_EQ(call("local_host_agent"), "json \"ada\"");
  // The same name, now with the flag false: the name alone is not enough for an answer.
  host.set_agent("ada", false);
  EXPECT_EQ(call("local_host_agent"), "json null") << "not acting as the person";

  // Makes the next request hang, so that the command has to give up by itself.
  host.push(fakes::HostAnswer::hang());
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("local_host_agent"), "json null");
  auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the command really waited for the Host; the upper one is wide so
  // that a slow machine does not fail the test.
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 10s);
  host.release_hangs();
}

}  // namespace
