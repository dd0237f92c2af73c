/*
 * Registers global shortcuts through the shell and plays the rest of the desktop over a second X
 * connection, which either holds a competing key grab or sends fake key presses. The handler given
 * to the hotkeys object appends to a list, and the tests pump the main loop until the expected
 * entries are there.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "gtk_support.h"
#include "shell/gtk/extensions.h"

namespace {

using shell::ShortcutState;
using Heard = std::vector<std::pair<std::string, ShortcutState>>;

class Hotkeys : public ext_test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before a display is opened.
    if (IsSkipped()) return;
    other_ = XOpenDisplay(nullptr);
    ASSERT_TRUE(other_);
    hotkeys_ = shell::gtk::make_hotkeys(
        [this](const std::string& s, ShortcutState st) { heard_.emplace_back(s, st); });
  }
  void TearDown() override {
    // The handler captures this fixture, so the hotkeys go first. TearDown also runs after a
    // skipped SetUp, hence the null check on the display.
    hotkeys_.reset();
    if (other_) XCloseDisplay(other_);
    GtkTest::TearDown();
  }

  // Another X client: the grab another program would hold, and the keys a person would press.
  KeyCode key(KeySym sym) const { return XKeysymToKeycode(other_, sym); }
  // Modifiers go down first so that the last key arrives with their state set. XSync returns once
  // the server has processed all the events.
  void type(std::initializer_list<KeySym> held, KeySym last) {
    for (KeySym k : held) XTestFakeKeyEvent(other_, key(k), True, 0);
    XTestFakeKeyEvent(other_, key(last), True, 0);
    XTestFakeKeyEvent(other_, key(last), False, 0);
    for (KeySym k : held) XTestFakeKeyEvent(other_, key(k), False, 0);
    XSync(other_, False);
  }

  Display* other_ = nullptr;
  std::shared_ptr<shell::Hotkeys> hotkeys_;
  Heard heard_;
};

TEST_F(Hotkeys, AShortcutAnotherProgramHoldsIsInUse) {
  Window root = DefaultRootWindow(other_);
  XGrabKey(other_, key(XK_g), Mod1Mask | ShiftMask, root, True, GrabModeAsync, GrabModeAsync);
  // Requests on two connections have no order between them; without this sync the registration
  // below could reach the server before the competing grab.
  XSync(other_, False);

  auto r = hotkeys_->register_shortcut("Alt+Shift+G");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "shortcut.in_use: That shortcut is already used by another app (the X server refused to grab "
            "<Alt><Shift>g).");
  EXPECT_FALSE(hotkeys_->is_registered("Alt+Shift+G"));

  // Free again, it can be had.
  XUngrabKey(other_, key(XK_g), Mod1Mask | ShiftMask, root);
  XSync(other_, False);
  ASSERT_TRUE(hotkeys_->register_shortcut("Alt+Shift+G"));
  EXPECT_TRUE(hotkeys_->is_registered("alt+shift+g"));
}

TEST_F(Hotkeys, PressAndReleaseReachTheHandlerOnce) {
  ASSERT_TRUE(hotkeys_->register_shortcut("Alt+Shift+G"));
  ASSERT_TRUE(hotkeys_->register_shortcut("Shift+Alt+g")) << "registering a registered shortcut succeeds";
  type({XK_Alt_L, XK_Shift_L}, XK_g);
  ASSERT_TRUE(pump([&] { return heard_.size() >= 2; }));
  // The predicate is never true, so this keeps pumping for a while to let a surplus event from the
  // double registration show up.
  pump([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(heard_,
            (Heard{{"Alt+Shift+G", ShortcutState::pressed}, {"Alt+Shift+G", ShortcutState::released}}));

  // Unregistered, the keys go by; so do other combinations.
  heard_.clear();
  ASSERT_TRUE(hotkeys_->unregister_shortcut("Alt+Shift+G"));
  EXPECT_TRUE(hotkeys_->unregister_shortcut("Alt+Shift+G")) << "unregistering twice succeeds";
  type({XK_Alt_L, XK_Shift_L}, XK_g);
  type({XK_Control_L}, XK_g);
  pump([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(heard_.empty());
}

TEST_F(Hotkeys, RegistersFromAnotherThread) {
  // The agent-hotkey thread registers while the main loop runs.
  std::optional<base::Result<void>> result;
  std::thread worker([&] { result = hotkeys_->register_shortcut("Control+Alt+Space"); });
  bool done = pump([&] { return result.has_value(); });
  // Join before any ASSERT: an early return would destroy a joinable thread and terminate the
  // process.
  worker.join();
  ASSERT_TRUE(done);
  ASSERT_TRUE(*result) << result->error().message;
  type({XK_Control_L, XK_Alt_L}, XK_space);
  ASSERT_TRUE(pump([&] { return heard_.size() >= 2; }));
  EXPECT_EQ(heard_.front(),
            (std::pair<std::string, ShortcutState>{"Control+Alt+Space", ShortcutState::pressed}));

  auto bad = hotkeys_->register_shortcut("Control+Alt");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(shell::is_shortcut_in_use(bad.error())) << bad.error().message;
}

}  // namespace
