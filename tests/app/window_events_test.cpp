/*
 * Fires window events and second launches at the application's handlers and checks what they do to
 * windows, grants, the log and emitted events. The fixture joins a fake shell with an application
 * holding the grant states; fire passes an event by reference and returns it as the handler left
 * it, so prevent_close and the remaining paths are the handler's answer. Tests of closing must
 * register the background state before they fire. The tray host is shared by the whole process, so
 * its state carries over from test to test.
 */
#include "app/window_events.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "attach/drops.h"
#include "attach/grants.h"
#include "desktop/background.h"
#include "desktop/tray.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"

namespace {

namespace fs = std::filesystem;
using app::WindowEvent;

// A tray that can be told to fail; the process has one tray host, as the executable has.
struct TestTray : desktop::TrayHost {
  std::atomic<bool> works{true};
  std::atomic<int> made{0};
  // Failing here stands for a desktop without a tray; only successful calls are counted.
  base::Result<> create(const desktop::TrayIconSpec&, desktop::TrayMenuListener) override {
    if (!works) return base::fail("no tray in this test");
    ++made;
    return {};
  }
};

// The static runs the installation once, on first use, and every later call returns the same host.
TestTray& tray() {
  static auto* t = [] {
    auto host = std::make_shared<TestTray>();
    desktop::install_tray_host(host, nullptr);
    return host.get();
  }();
  return *t;
}

class WindowEvents : public testing::Test {
 protected:
  void SetUp() override {
    // Nothing here may look at the user's own folders.
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    app_.shell = &fake_;
    app_.dirs.log = dir_ / "logs";
    ASSERT_TRUE(app_.states.manage<attach::DropGrants>());
    ASSERT_TRUE(app_.states.manage<attach::AttachmentGrants>());
    // An earlier test may have left the shared tray failing.
    tray().works = true;
  }
  // The settings are handed over when the state is registered, so this has to come before the
  // event under test.
  void with_background(bool keep_running) {
    desktop::BackgroundSettings settings;
    settings.keep_running = keep_running;
    ASSERT_TRUE(app_.states.manage<desktop::Background>(std::nullopt, settings, false));
  }

  // The event starts with prevent_close false, so a true value in the result can only come from
  // the handler.
  WindowEvent fire(const std::string& label, WindowEvent::Kind kind, std::vector<std::string> paths = {}) {
    WindowEvent e{kind, std::move(paths), false};
    app::on_window_event(app_, label, e);
    return e;
  }

  test_files::TempDir folder_;
  const fs::path dir_ = folder_.path();
  shell::FakeApp fake_;
  // Declared after fake_, so the application goes first while the shell it points to is still
  // alive.
  app::Application app_;
};

TEST_F(WindowEvents, ClosingMainHidesItOnlyWithKeepRunningAndATray) {
  with_background(true);
  auto main = fake_.add_window("main", true);
  // Both halves are needed: the close is held back and the window hidden instead.
  EXPECT_TRUE(fire("main", WindowEvent::Kind::close_requested).prevent_close);
  EXPECT_FALSE(main->is_visible());

  // Other labels that only look like it get no close-to-tray handling.
  for (const char* label : {"mainx", "Main", "main-2"}) {
    // The label must match "main" as a whole and in case; a shared prefix is not enough.
    fake_.add_window(label, true);
    EXPECT_FALSE(fire(label, WindowEvent::Kind::close_requested).prevent_close) << label;
  }
}

TEST_F(WindowEvents, ClosingMainGoesAheadWithoutATray) {
  with_background(true);
  tray().works = false;
  auto main = fake_.add_window("main", true);
  // Keep-running is on, but a hidden window with no tray icon would leave the user no icon to
  // bring it back with, so the close is let through.
  EXPECT_FALSE(fire("main", WindowEvent::Kind::close_requested).prevent_close);
  EXPECT_TRUE(main->is_visible());
}

TEST_F(WindowEvents, ClosingMainGoesAheadWhenTheUserDoesNotKeepItRunning) {
  with_background(false);
  // The counter runs for the whole process, so only its change during this test says anything.
  int made = tray().made;
  fake_.add_window("main", true);
  EXPECT_FALSE(fire("main", WindowEvent::Kind::close_requested).prevent_close);
  EXPECT_EQ(tray().made, made) << "no tray is built for a close that goes ahead";
}

TEST_F(WindowEvents, AuxiliaryWindowsCloseWithTheirOwner) {
  // A prefix with nothing after it, as in "desktop-", still counts as an auxiliary window, while
  // "desktop" without the dash does not.
  const std::vector<std::string> owned = {"desktop-a", "panel-a",     "panel-local-a",  "badge-a-17",
                                          "desktop-",  "agent-ghost", "agent-highlight"};
  const std::vector<std::string> kept = {"console-sheet", "desktop", "mainx"};
  for (const auto& l : owned) fake_.add_window(l, true);
  for (const auto& l : kept) fake_.add_window(l, true);
  // No window called "main" was ever added to the fake shell: the handler works from the label of
  // the event.
  fire("main", WindowEvent::Kind::destroyed);
  for (const auto& l : owned) EXPECT_TRUE(fake_.fake_window(l)->is_closed()) << l;
  for (const auto& l : kept) EXPECT_FALSE(fake_.fake_window(l)->is_closed()) << l;
}

TEST_F(WindowEvents, APoppedOutWindowTakesOnlyItsOwnPanel) {
  for (const char* l : {"panel-a", "panel-local-a", "badge-a-1", "panel-b", "panel-"})
    fake_.add_window(l, true);
  // The part after "desktop-" picks the panel, so "desktop-a" closes "panel-a" and leaves even the
  // badge and local panel of the same name open.
  fire("desktop-a", WindowEvent::Kind::destroyed);
  EXPECT_TRUE(fake_.fake_window("panel-a")->is_closed());
  for (const char* l : {"panel-local-a", "badge-a-1", "panel-b", "panel-"}) {
    EXPECT_FALSE(fake_.fake_window(l)->is_closed()) << l;
  }
  // An empty rest is matched like any other: "desktop-" belongs to "panel-".
  fire("desktop-", WindowEvent::Kind::destroyed);
  EXPECT_TRUE(fake_.fake_window("panel-")->is_closed());
}

TEST_F(WindowEvents, DroppedFilesAreRecordedAndGrantedForAnyWindow) {
  const fs::path there = dir_ / "there.txt";
  test_files::write_file(there, "x");
  const std::string gone = (dir_ / "gone.txt").string();
  auto event = fire("badge-a-1", WindowEvent::Kind::files_dropped, {there.string(), gone});
  EXPECT_EQ(event.paths, std::vector<std::string>{there.string()}) << "the page hears only of granted paths";

  auto granted = attach::lookup_drop_grant(app_.states.get<attach::DropGrants>(), "badge-a-1");
  // The grant holds the canonical path, while the event keeps the path in the form it was dropped
  // in.
  EXPECT_EQ(granted, std::vector<fs::path>{fs::canonical(there)});
  // The drop grant is kept per window label, whereas the attachment grant checked next takes no
  // label at all.
  EXPECT_TRUE(attach::lookup_drop_grant(app_.states.get<attach::DropGrants>(), "main").empty());
  EXPECT_TRUE(app_.states.get<attach::AttachmentGrants>().is_granted(there.string()));

  std::ifstream log(dir_ / "logs" / "desktop-files.log");
  std::string first, second;
  std::getline(log, first);
  std::getline(log, second);
  // Error 2 is ENOENT. This line comes before the summary although the missing file was dropped
  // second.
  EXPECT_NE(first.find("grant window=badge-a-1 unreadable kind=NotFound os=Some(2)"), std::string::npos)
      << first;
  EXPECT_EQ(first.find("gone.txt"), std::string::npos) << "the log never names a path";
  EXPECT_NE(second.find("grant window=badge-a-1 dropped=2 readable=1"), std::string::npos) << second;
}

TEST(DeepLinks, KeepsTheLinksOfTheSchemeInOrder) {
  EXPECT_EQ(app::deep_link_args({"/usr/bin/vantor-client", "ombrelclient://auth?code=1", "--x",
                                 "ombrelclient:/now", "OMBRELCLIENT://rooms", "ombrelclient://now"}),
            (std::vector<std::string>{"ombrelclient://auth?code=1", "ombrelclient://now"}));
}

// Only the exact argument "--background" keeps the window hidden; "--background=1" and
// "--Background" reveal it. Links are forwarded in either case.
TEST(SecondLaunch, RevealsMainUnlessBackgroundAndForwardsLinksOnce) {
  struct Case {
    std::vector<std::string> args;
    bool revealed;
    std::optional<std::vector<std::string>> urls;
  };
  const Case cases[] = {
      {{"vantor-client"}, true, std::nullopt},
      {{"vantor-client", "--background", "ombrelclient://now"},
       false,
       std::vector<std::string>{"ombrelclient://now"}},
      {{"vantor-client", "--background=1"}, true, std::nullopt},
      {{"vantor-client", "--Background"}, true, std::nullopt},
      {{"vantor-client", "ombrelclient:/now"}, true, std::nullopt},
      {{"vantor-client", "ombrelclient://a", "x", "ombrelclient://b"},
       true,
       std::vector<std::string>{"ombrelclient://a", "ombrelclient://b"}},
  };
  for (const auto& c : cases) {
    // A fresh shell for each case, so neither visibility nor recorded events carry over.
    shell::FakeApp fake;
    auto main = fake.add_window("main", false);
    app::Application application;
    application.shell = &fake;
    app::on_second_instance(application, c.args, "/tmp");
    EXPECT_EQ(main->is_visible(), c.revealed) << c.args.back();
    auto events = fake.events_named("single-instance://urls");
    if (!c.urls) {
      EXPECT_TRUE(events.empty()) << c.args.back();
      continue;
    }
    // All links travel together in one event, as a JSON array in the order of the arguments, and
    // the event names no target window.
    ASSERT_EQ(events.size(), 1u) << c.args.back();
    EXPECT_EQ(events[0].target, std::nullopt);
    EXPECT_EQ(events[0].payload, nlohmann::json(*c.urls));
  }
}

}  // namespace
