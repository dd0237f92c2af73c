// The main window's visibility: the show/hide shortcut, its registration and the background start.
#include "desktop/windows.h"

#include <chrono>
#include <future>

#include "desktop_world.h"
#include "shell/fake/fake_main_loop.h"

namespace {

using namespace std::chrono_literals;
using desktop::Background;
using desktop_test::world;

// Fixture for the window tests. `app_` starts without a window, so a test adds the one it needs
// and then reads back the calls the fake window recorded.
class MainWindow : public desktop_test::DesktopTest {
 protected:
  // Sets what the next focus query finds. Both fields are written under `world().mu`, and `fails`
  // goes back to false unless it is passed, so an earlier failure does not linger.
  void focus(bool focused, bool fails = false) {
    std::lock_guard lock(world().mu);
    world().focused = focused;
    world().focus_fails = fails;
  }

  shell::FakeApp app_;
};

// Hiding needs five things at once: a visible window, focus, a focus query that works, the
// keep-running setting and a tray. The other rows each lack something and must end in show and
// focus, so the window cannot vanish with no way back.
TEST_F(MainWindow, TheShortcutHidesOnlyTheWindowInFront) {
  struct Case {
    const char* name;
    bool visible, focused, focus_fails, keep_running, tray;
    bool hidden;
  };
  const Case cases[] = {
      {"focused, kept running, tray", true, true, false, true, true, true},
      {"behind another application", true, false, false, true, true, false},
      {"focus query failed", true, true, true, true, true, false},
      {"not kept running", true, true, false, false, true, false},
      {"no tray", true, true, false, true, false, false},
      {"hidden", false, false, false, true, true, false},
  };
  for (const auto& c : cases) {
    // A new app for each row, so the recorded calls hold this row's press alone.
    shell::FakeApp app;
    auto main = app.add_window("main", c.visible);
    desktop::BackgroundSettings settings;
    settings.keep_running = c.keep_running;
    Background background(std::nullopt, settings, false);
    world().tray->set_works(c.tray);
    focus(c.focused, c.focus_fails);
    // Captured and dropped: this test does not judge what is written to stderr.
    testing::internal::CaptureStderr();
    desktop::handle_global_shortcut(app, background, "Alt+Shift+G", shell::ShortcutState::pressed);
    testing::internal::GetCapturedStderr();
    // The whole call list is compared. A window that is already visible but behind another
    // application still gets both show and focus.
    auto expected = c.hidden ? std::vector<std::string>{"hide"} : std::vector<std::string>{"show", "focus"};
    EXPECT_EQ(main->calls(), expected) << c.name;
    EXPECT_EQ(main->is_visible(), !c.hidden) << c.name;
  }
}

TEST_F(MainWindow, PressedTwiceTheWindowComesBackAndReleasesDoNothing) {
  auto main = app_.add_window("main", true);
  Background background(std::nullopt, {}, false);
  desktop::handle_global_shortcut(app_, background, "Alt+Shift+G", shell::ShortcutState::pressed);
  // Were the release handled like a press, it would bring the window back and the next check would
  // fail.
  desktop::handle_global_shortcut(app_, background, "Alt+Shift+G", shell::ShortcutState::released);
  EXPECT_FALSE(main->is_visible());
  desktop::handle_global_shortcut(app_, background, "Alt+Shift+G", shell::ShortcutState::pressed);
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"hide", "show", "focus"}));

  shell::FakeApp empty;
  desktop::toggle_main_window(empty, background);  // no window: nothing to do, nothing fails
  EXPECT_TRUE(empty.window_labels().empty());
}

TEST_F(MainWindow, TheShortcutRegistersOnceAndReportsATakenCombination) {
  auto& hotkeys = *world().hotkeys;
  // Enabling twice must succeed both times and still leave a single entry in the registered list.
  ASSERT_TRUE(desktop::set_show_hide_shortcut(true));
  ASSERT_TRUE(desktop::set_show_hide_shortcut(true));
  EXPECT_EQ(hotkeys.current()->registered(), std::vector<std::string>{"Alt+Shift+G"});
  ASSERT_TRUE(desktop::set_show_hide_shortcut(false));
  ASSERT_TRUE(desktop::set_show_hide_shortcut(false)) << "disabling what is not registered";
  EXPECT_TRUE(hotkeys.current()->registered().empty());

  // The other holder's combination is in lower case while the app registers "Alt+Shift+G", so the
  // clash must be found whatever the case.
  hotkeys.current()->hold_elsewhere("alt+shift+g");
  auto taken = desktop::set_show_hide_shortcut(true);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message,
            "shortcut.in_use: That shortcut is already used by another app (another program holds it).");
}

// Unit tests see the background start's wait through the injected sleeper, and its retry on the
// stand-in main loop.
class BackgroundStart : public MainWindow {
 protected:
  // The main window starts hidden, so a recorded show comes from the code under test.
  BackgroundStart() { main_ = app_.add_window("main", false); }

  std::shared_ptr<shell::FakeWindow> main_;
  shell::FakeMainLoop loop_;
};

TEST_F(BackgroundStart, AForegroundStartShowsMainEvenWithoutATray) {
  world().tray->set_works(false);
  Background background(std::nullopt, {}, false);
  testing::internal::CaptureStderr();
  desktop::start_background_mode(app_, background,
                                 [](auto) { ADD_FAILURE() << "no wait in a foreground start"; });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(main_->calls(), (std::vector<std::string>{"show", "focus"}));
}

TEST_F(BackgroundStart, ABackgroundStartWithATrayShowsNothing) {
  Background background(std::nullopt, {}, true);
  desktop::start_background_mode(app_, background, [](auto) { ADD_FAILURE() << "no wait with a tray"; });
  EXPECT_TRUE(background.tray_built());
  EXPECT_TRUE(main_->calls().empty());
}

TEST_F(BackgroundStart, WithoutATrayItTriesOnceMoreAfterTheWaitThenShowsMain) {
  // The failing retry must end with the window shown, the working one with the tray built and no
  // window call.
  for (bool retry_works : {false, true}) {
    shell::FakeApp app;
    auto window = app.add_window("main", false);
    world().tray->reset(false);
    Background background(std::nullopt, {}, true);
    std::promise<std::chrono::milliseconds> waited;
    testing::internal::CaptureStderr();
    // The tray is switched before the promise is set, so the retry meets the new state. A second
    // wait would throw, since a promise takes one value.
    desktop::start_background_mode(app, background, [&, retry_works](std::chrono::milliseconds d) {
      world().tray->set_works(retry_works);
      waited.set_value(d);
    });
    auto future = waited.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), 750ms);
    EXPECT_TRUE(window->calls().empty()) << "the wait thread touches no window";
    // The retry is posted to the main loop; wait for it to arrive there.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (loop_.pending() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    // Runs the posted retry on this thread. The count of 1 shows that a single task was queued.
    EXPECT_EQ(loop_.drain(), 1u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(background.tray_built(), retry_works);
    const std::vector<std::string> shown = {"show", "focus"};
    EXPECT_EQ(window->calls(), retry_works ? std::vector<std::string>() : shown)
        << "retry works: " << retry_works;
    // `rfind` with position 0 tests the start of the text: the first failure is reported even when
    // the retry works.
    EXPECT_EQ(err.rfind("tray icon unavailable: ", 0), 0u) << err;
  }
}

}  // namespace
