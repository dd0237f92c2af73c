// The agent hotkey on a real X server: the keys a person holds, through the shell's key grabs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/agent_hotkey.h"
#include "desktop/states.h"
#include "desktop_world.h"
#include "fakes/fake_host.h"
#include "gtk_support.h"
#include "shell/gtk/extensions.h"

namespace desktop_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AgentHotkeyX11 : public ext_test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to check for it
    // and stop too.
    if (IsSkipped()) return;
    xdotool_ = "/usr/bin/xdotool";
    if (!fs::exists(xdotool_)) GTEST_SKIP() << "no xdotool (package xdotool)";
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    host_ = std::make_unique<fakes::FakeHost>(dir_.path() / "vantor-host-daemon.sock");
    host_->set_agent("scout");

    world().hotkeys->reset();
    // An empty set means no window has the focus, which is why the events below are addressed to
    // main.
    world().focused_labels = std::set<std::string, std::less<>>{};
    states_.try_manage<desktop::Background>(std::nullopt, desktop::BackgroundSettings{}, false);
    states_.try_manage<desktop::Registered>();
    desktop::install_agent_hotkey_states(&states_);
    app_.add_window("main", true);
    // The callback captures the fixture and looks up Background at each key event, so it may only
    // fire while states_ holds one.
    hotkeys_ = shell::gtk::make_hotkeys([this](const std::string& s, shell::ShortcutState st) {
      desktop::handle_global_shortcut(app_, states_.get<desktop::Background>(), s, st);
    });
    world().hotkeys->use(hotkeys_);
  }
  void TearDown() override {
    // The module keeps a pointer to states_, so it is cleared before the fixture's members are
    // destroyed. This also runs after a skip, when hotkeys_ may still be null; resetting a null
    // pointer does nothing.
    desktop::install_agent_hotkey_states(nullptr);
    if (!IsSkipped()) world().hotkeys->reset();
    hotkeys_.reset();
    GtkTest::TearDown();
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_);
    auto done = ext_test::run(args, dir_.path());
    ASSERT_EQ(done.exit_code, 0) << done.err;
  }

  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : app_.events_named("agent-hotkey")) {
      out.push_back(e.target.value_or("(all)") + " " + e.payload.dump());
    }
    return out;
  }

  ext_test::TempDir dir_;
  std::string xdotool_;
  std::unique_ptr<fakes::FakeHost> host_;
  shell::States states_;
  shell::FakeApp app_;
  std::shared_ptr<shell::Hotkeys> hotkeys_;
};

TEST_F(AgentHotkeyX11, HoldingTheKeysSendsOnePressAndOneRelease) {
  int runs = 0;
  // The pause callback makes runs 1 and returns 1 < 1, which is false, so the loop ends after one
  // run.
  desktop::agent_hotkey_loop(desktop::host_agent_installed,
                             [&](std::chrono::nanoseconds, std::stop_token) { return ++runs < 1; }, {});
  ASSERT_TRUE(hotkeys_->is_registered("Alt+Shift+Space"));
  ASSERT_TRUE(states_.get<desktop::Registered>().current());

  // Held well past the server's auto-repeat delay before letting go.
  xdotool({"keydown", "alt+shift+space"});
  // The condition is never true, so pump keeps handling events for the full 1.5 seconds and
  // repeated presses would have time to show up.
  pump([] { return false; }, 1500ms);
  EXPECT_EQ(events(), std::vector<std::string>{R"(main {"down":true})"});
  // Space goes up while the modifiers are still held; letting go of those afterwards must not add
  // another event.
  xdotool({"keyup", "space"});
  xdotool({"keyup", "shift+alt"});
  ASSERT_TRUE(pump([&] { return events().size() >= 2; }));
  // The wait above ends at the second event; this extra time would let a surplus release arrive
  // before the exact comparison.
  pump([] { return false; }, 200ms);
  EXPECT_EQ(events(), (std::vector<std::string>{R"(main {"down":true})", R"(main {"down":false})"}));
}

}  // namespace
}  // namespace desktop_test
