/*
 * Exercises the agent hotkey's loop, its choice setting and its key events against a fake hotkey
 * backend and a fake Host socket. A test puts Background and Registered into states_, which SetUp
 * has already installed for the module, and may start a Host. The loop then asks the Host for an
 * agent and grabs or gives back the combination, while handle_global_shortcut turns key presses
 * into events on the fake app. Results are read from the backend's log and registrations, the
 * app's events, the settings file and captured stderr.
 */
#include "desktop/agent_hotkey.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/fs.h"
#include "desktop/commands.h"
#include "desktop/states.h"
#include "desktop_world.h"
#include "fakes/fake_host.h"
#include "ipc/harness.h"
#include "ipc/registry.h"

namespace desktop_test {
namespace {

using desktop::AgentHotkeyChoice;
using shell::ShortcutState;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not a failure, so a missing file shows up in
// the caller's comparison.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixed front part of the stderr line; the error code and its message follow it.
constexpr char AGENT_LINE[] = "Agent shortcut Alt+Shift+Space unavailable: ";

class AgentHotkeyTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // The Host probe looks for its socket under XDG_RUNTIME_DIR. Pointing that at the test's own
    // folder means a Host is found only after start_host, whatever runs on the machine.
    runtime_ = dir_ / "run";
    fs::create_directories(runtime_);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    app_.clear();
    app_.add_window("main", true);
    // The module gets the address of states_ while it is still empty; what a test manages in it
    // later is seen through the same pointer. TearDown takes the pointer back before states_ is
    // destroyed.
    desktop::install_agent_hotkey_states(&states_);
  }
  void TearDown() override { desktop::install_agent_hotkey_states(nullptr); }

  // The state with `choice`, its file in a folder of its own.
  desktop::Background& use_background(AgentHotkeyChoice choice) {
    desktop::BackgroundSettings settings;
    settings.agent_hotkey = choice;
    // Only the folder is created, so the settings file appears with the first save.
    fs::create_directories(dir_ / "config");
    states_.try_manage<desktop::Background>(settings_file(), settings, false);
    states_.try_manage<desktop::Registered>();
    return states_.get<desktop::Background>();
  }
  fs::path settings_file() const { return dir_ / "config" / "background.json"; }

  // A Host that reports an installed agent for this person.
  void start_host() {
    // The socket has to sit in the folder that SetUp put in XDG_RUNTIME_DIR, under this name, or
    // the probe will not reach it.
    host_ = std::make_unique<fakes::FakeHost>(runtime_ / "vantor-host-daemon.sock");
    host_->set_agent("scout");
  }

  // `runs` runs of the loop with the real Host probe; the pauses asked for are kept.
  void run_loop(int runs) {
    int done = 0;
    desktop::agent_hotkey_loop(desktop::host_agent_installed,
                               [&](std::chrono::nanoseconds d, std::stop_token) {
                                 pauses_.push_back(d);
                                 return ++done < runs;
                               },
                               {});
  }

  // Reads the module's own record of its grab, while registered() asks the backend; tests check
  // both because the two must agree.
  bool active() const { return states_.get<desktop::Registered>().current().has_value(); }
  std::vector<std::string> registered() const { return world().hotkeys->current()->registered(); }
  fs::path runtime_;
  shell::States states_;
  shell::FakeApp app_;
  std::unique_ptr<fakes::FakeHost> host_;
  std::vector<std::chrono::nanoseconds> pauses_;
};

TEST_F(AgentHotkeyTest, TheLoopRegistersTheChoiceWhileTheHostReportsAnAgent) {
  use_background(AgentHotkeyChoice::alt_shift_space);
  start_host();
  run_loop(1);
  EXPECT_TRUE(active());
  EXPECT_EQ(registered(), std::vector<std::string>{"Alt+Shift+Space"});
  // pauses_ keeps growing across run_loop calls, so this is compared before the second one.
  EXPECT_EQ(pauses_, std::vector<std::chrono::nanoseconds>{desktop::AGENT_HOTKEY_RETRY});
  EXPECT_EQ(nlohmann::ordered_json(desktop::agent_hotkey_settings_reply()).dump(),
            R"({"choice":"Alt+Shift+Space","active":true})");

  // The Host stops reporting the agent: the next run gives the combination back.
  host_.reset();
  run_loop(1);
  EXPECT_FALSE(active());
  EXPECT_TRUE(registered().empty());
}

TEST_F(AgentHotkeyTest, OffOrNoHostRegistersNothing) {
  use_background(AgentHotkeyChoice::alt_shift_space);
  run_loop(3);
  EXPECT_FALSE(active());
  EXPECT_TRUE(world().hotkeys->log().empty());
  // A missing Host does not end the loop: it still pauses and tries again after each of the three
  // runs.
  EXPECT_EQ(pauses_.size(), 3u);

  states_.get<desktop::Background>().change_settings(
      [](desktop::BackgroundSettings& s) { s.agent_hotkey = AgentHotkeyChoice::off; });
  // The Host starts only after the choice is off, so its request list would show a probe made in
  // spite of that.
  start_host();
  run_loop(1);
  EXPECT_FALSE(active());
  EXPECT_TRUE(host_->requests().empty()) << "with the hotkey off the Host is not asked";
  EXPECT_EQ(nlohmann::ordered_json(desktop::agent_hotkey_settings_reply()).dump(),
            R"({"choice":"off","active":false})");
}

TEST_F(AgentHotkeyTest, ACombinationHeldElsewhereIsReportedOnEveryRun) {
  use_background(AgentHotkeyChoice::alt_shift_space);
  start_host();
  // The backend will now refuse this combination, as if another program had grabbed it.
  world().hotkeys->current()->hold_elsewhere("Alt+Shift+Space");
  testing::internal::CaptureStderr();
  run_loop(2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(active());
  std::size_t lines = 0;
  // Searching on from at + 1 steps past the match just counted; starting at the same place would
  // find it forever.
  for (auto at = err.find(AGENT_LINE); at != std::string::npos; at = err.find(AGENT_LINE, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << err;
  EXPECT_NE(err.find(std::string(AGENT_LINE) + "shortcut.in_use: "), std::string::npos) << err;
}

TEST_F(AgentHotkeyTest, AStopEndsTheLoopAndNoStateMeansNoHotkey) {
  std::stop_source stop;
  stop.request_stop();
  int runs = 0;
  // The comma expression counts the probe and then reports an agent. Since the pause always asks
  // for another run, only the stop requested beforehand can end this loop, and it does so before
  // the first probe.
  desktop::agent_hotkey_loop([&] { return ++runs, true; },
                             [](std::chrono::nanoseconds, std::stop_token) { return true; },
                             stop.get_token());
  EXPECT_EQ(runs, 0);

  // Without a Background the Host is never asked.
  desktop::register_agent_hotkey([&] { return ++runs, true; });
  EXPECT_EQ(runs, 0);
  // Without a managed Background the reply falls back to Alt+Shift+Space and reports it as
  // inactive.
  EXPECT_EQ(nlohmann::ordered_json(desktop::agent_hotkey_settings_reply()).dump(),
            R"({"choice":"Alt+Shift+Space","active":false})");
}

TEST_F(AgentHotkeyTest, ChangingTheChoiceSwapsTheGrabsOldFirst) {
  use_background(AgentHotkeyChoice::alt_shift_space);
  start_host();
  run_loop(1);
  ASSERT_EQ(registered(), std::vector<std::string>{"Alt+Shift+Space"});
  // Drops the loop's own register entry, so the log compared below holds only what the change did.
  world().hotkeys->clear_log();

  auto settings = desktop::set_agent_hotkey("Control+Shift+Space", desktop::host_agent_installed);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(nlohmann::ordered_json(*settings).dump(), R"({"choice":"Control+Shift+Space","active":true})");
  // The old combination is given up before the new one is taken, so the two are never held
  // together.
  EXPECT_EQ(world().hotkeys->log(),
            (std::vector<std::string>{"unregister Alt+Shift+Space", "register Control+Shift+Space"}));
  EXPECT_EQ(registered(), std::vector<std::string>{"Control+Shift+Space"});
  const std::string saved = file_text(settings_file());
  EXPECT_NE(saved.find(R"("agentHotkey": "Control+Shift+Space")"), std::string::npos) << saved;

  // Only the new combination is the agent hotkey now.
  desktop::handle_global_shortcut(app_, states_.get<desktop::Background>(), "Alt+Shift+Space",
                                  ShortcutState::pressed);
  EXPECT_TRUE(app_.events_named("agent-hotkey").empty());
  // Key events are matched without regard to case: this spelling still counts as
  // Control+Shift+Space. The names accepted by set_agent_hotkey are stricter.
  desktop::handle_global_shortcut(app_, states_.get<desktop::Background>(), "control+shift+SPACE",
                                  ShortcutState::pressed);
  EXPECT_EQ(app_.events_named("agent-hotkey").size(), 1u);
}

TEST_F(AgentHotkeyTest, AnUnknownChoiceChangesNothing) {
  use_background(AgentHotkeyChoice::alt_shift_space);
  start_host();
  run_loop(1);
  // Marker content that no save would produce; if a refused choice were written anyway, the file
  // would no longer read [true].
  ASSERT_TRUE(base::write_file_atomic(settings_file(), "[true]"));
  world().hotkeys->reset();
  // Names must match exactly: the first has the right keys in the wrong case, the second is a
  // different shortcut, and the last is off with a trailing space.
  for (const char* bad : {"control+alt+space", "Alt+Shift+G", "", "off "}) {
    auto settings = desktop::set_agent_hotkey(bad, desktop::host_agent_installed);
    ASSERT_FALSE(settings) << bad;
    EXPECT_EQ(settings.error().message, "unknown shortcut");
  }
  EXPECT_EQ(file_text(settings_file()), "[true]");
  EXPECT_TRUE(world().hotkeys->log().empty());
  EXPECT_EQ(states_.get<desktop::Background>().settings_snapshot().agent_hotkey,
            AgentHotkeyChoice::alt_shift_space);
}

TEST_F(AgentHotkeyTest, ASaveThatFailsKeepsTheChoiceInMemoryAndRegistersNothing) {
  desktop::BackgroundSettings settings;
  // A folder where the file should be: the replacing rename fails.
  fs::create_directories(settings_file());
  states_.try_manage<desktop::Background>(settings_file(), settings, false);
  states_.try_manage<desktop::Registered>();
  start_host();
  auto changed = desktop::set_agent_hotkey("Control+Alt+Space", desktop::host_agent_installed);
  ASSERT_FALSE(changed);
  EXPECT_FALSE(changed.error().message.empty());
  // The new choice is already in memory when the save fails and is not rolled back. The empty log
  // below shows that the failure is returned before any combination is registered.
  EXPECT_EQ(states_.get<desktop::Background>().settings_snapshot().agent_hotkey,
            AgentHotkeyChoice::control_alt_space);
  EXPECT_TRUE(world().hotkeys->log().empty());
  EXPECT_FALSE(active());
}

TEST_F(AgentHotkeyTest, PressesGoToTheFocusedAgentWindowAndReleasesFollowThem) {
  desktop::Background& background = use_background(AgentHotkeyChoice::alt_shift_space);
  start_host();
  run_loop(1);
  app_.add_window("desktop-a1", true);
  app_.add_window("desktop-b2", true);
  app_.add_window("panel-b2", true);
  const auto key = [&](ShortcutState state) {
    desktop::handle_global_shortcut(app_, background, "Alt+Shift+Space", state);
  };
  // Reading also clears the app's record, so each call returns only the events since the one
  // before.
  const auto events = [&] {
    std::vector<std::string> out;
    for (const auto& e : app_.events_named("agent-hotkey")) {
      out.push_back(e.target.value_or("(all)") + " " + e.payload.dump());
    }
    app_.clear();
    return out;
  };

  // A focused agent window takes the press; the release follows it after the focus moved on.
  // A window that cannot tell its focus is passed over.
  world().focus_fails_for = {"desktop-a1"};
  // panel-b2 has the focus as well, but it is not an agent window, so the press goes to
  // desktop-b2.
  world().focused_labels = std::set<std::string, std::less<>>{"desktop-b2", "panel-b2"};
  key(ShortcutState::pressed);
  world().focused_labels = std::set<std::string, std::less<>>{"main"};
  key(ShortcutState::released);
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(desktop-b2 {"down":true})", R"(desktop-b2 {"down":false})"}));

  // No agent window focused: main. A second press replaces the target; a lone release is silent.
  key(ShortcutState::pressed);
  world().focused_labels = std::set<std::string, std::less<>>{"desktop-b2"};
  key(ShortcutState::pressed);
  // The first press made main the target and the second replaced it with desktop-b2, so this
  // release goes there and main gets none. It also clears the target, which leaves the next
  // release with nowhere to go.
  key(ShortcutState::released);
  key(ShortcutState::released);
  EXPECT_EQ(events(), (std::vector<std::string>{R"(main {"down":true})", R"(desktop-b2 {"down":true})",
                                                R"(desktop-b2 {"down":false})"}));
  EXPECT_EQ(app_.fake_window("main")->calls().size(), 0u) << "the agent hotkey never toggles main";

  // Another shortcut toggles main on its press only.
  world().focused_labels = std::set<std::string, std::less<>>{"main"};
  desktop::handle_global_shortcut(app_, background, "Alt+Shift+G", ShortcutState::released);
  EXPECT_TRUE(app_.fake_window("main")->calls().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(AgentHotkeyTest, TheCommandsAnswerTheSettings) {
  use_background(AgentHotkeyChoice::control_alt_space);
  ipc::Registry r;
  r.set_owner("desktop");
  desktop::register_commands(r);
  ASSERT_TRUE(r.freeze());
  // Left empty on purpose of the check: the commands answer from the states installed in SetUp,
  // not from the ones passed to dispatch.
  shell::States call_states;
  const auto call = [&](std::string name, nlohmann::json args) {
    auto box = std::make_shared<ipc_test::AnswerBox>();
    EXPECT_TRUE(r.dispatch(box->call(name, std::move(args)), app_, call_states));
    auto answer = box->wait();
    return answer ? ipc_test::describe(*answer) : std::string("(no answer)");
  };
  // The loop has not run in this test, so the choice is known but no combination is held.
  EXPECT_EQ(call("agent_hotkey_settings", nlohmann::json::object()),
            R"(json {"choice":"Control+Alt+Space","active":false})");
  // Only the lower-case alt differs from an accepted name, and that is enough for a refusal.
  EXPECT_EQ(call("set_agent_hotkey", {{"choice", "Control+alt+Space"}}), R"(error "unknown shortcut")");
  EXPECT_EQ(call("set_agent_hotkey", {{"choice", "off"}}), R"(json {"choice":"off","active":false})");
}

}  // namespace
}  // namespace desktop_test
