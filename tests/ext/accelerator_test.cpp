/*
 * Turns shortcut texts into GTK accelerators and back into exact error messages, and checks the
 * labels a dialog answer carries. Most tests are tables: a text goes through parse_accelerator,
 * then either gtk_accelerator gives the spelling to compare or the error's message is compared
 * whole. The last test instead runs a single FakeHotkeys through register, press and unregister,
 * where each step depends on the state left by the steps before it.
 */
#include <gtest/gtest.h>

#include "shell/extensions.h"
#include "shell/fake/fake_extensions.h"

namespace {

TEST(Accelerator, TextsOfTheSettingsBecomeGtkAccelerators) {
  struct Case {
    const char* text;
    const char* gtk;
  };
  // Modifiers come out in one order, whatever the order in the text: `Shift+Alt+Control+Super+F12`
  // gives `<Control><Alt><Shift><Super>F12`. Letters become lower case, and keys such as `Enter`
  // and `-` take GTK's names, `Return` and `minus`.
  const Case cases[] = {
      {"Alt+Shift+G", "<Alt><Shift>g"},
      {"Alt+Shift+Space", "<Alt><Shift>space"},
      {"Control+Alt+Space", "<Control><Alt>space"},
      {"Control+Shift+Space", "<Control><Shift>space"},
      {"ctrl + shift + g", "<Control><Shift>g"},
      {"CommandOrControl+Q", "<Control>q"},
      {"Shift+Alt+Control+Super+F12", "<Control><Alt><Shift><Super>F12"},
      {"F5", "F5"},
      {"Alt+7", "<Alt>7"},
      {"Control+PageDown", "<Control>Page_Down"},
      {"Control+Enter", "<Control>Return"},
      {"Alt+-", "<Alt>minus"},
  };
  for (const auto& c : cases) {
    auto a = shell::parse_accelerator(c.text);
    // Stops the test on a refused text, because `*a` below needs a parsed value.
    ASSERT_TRUE(a) << c.text << ": " << a.error().message;
    EXPECT_EQ(shell::gtk_accelerator(*a), c.gtk) << c.text;
  }
}

TEST(Accelerator, MalformedTextsAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The message quotes the text as given. `Alt++` is refused for its empty part; it is not read as
  // Alt with a plus key.
  const Case cases[] = {
      {"", "invalid shortcut ``: empty"},
      {"Alt+Shift", "invalid shortcut `Alt+Shift`: no key after the modifiers"},
      {"Alt+Alt+G", "invalid shortcut `Alt+Alt+G`: Alt twice"},
      {"Alt+G+H", "invalid shortcut `Alt+G+H`: more than one key"},
      {"Alt++", "invalid shortcut `Alt++`: an empty part"},
      {"Alt+Shift+Pause", "invalid shortcut `Alt+Shift+Pause`: unknown key `Pause`"},
      {"Hyper+G", "invalid shortcut `Hyper+G`: unknown modifier `Hyper`"},
      {"F25", "invalid shortcut `F25`: unknown key `F25`"},
      {"F0", "invalid shortcut `F0`: unknown key `F0`"},
  };
  for (const auto& c : cases) {
    auto a = shell::parse_accelerator(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error().message, c.error);
  }
}

TEST(Accelerator, InUseTextIsTheSettingsError) {
  auto text = shell::shortcut_in_use_text("BadAccess");
  EXPECT_EQ(text, "shortcut.in_use: That shortcut is already used by another app (BadAccess).");
  const base::Error held = shell::shortcut_in_use("BadAccess");
  EXPECT_EQ(held.message, text);
  EXPECT_TRUE(shell::is_shortcut_in_use(held));
  // The kind decides, never the text.
  EXPECT_FALSE(shell::is_shortcut_in_use(base::Error(text)));
  EXPECT_FALSE(shell::is_shortcut_in_use(base::Error("invalid shortcut `x`: unknown key `x`")));
}

TEST(DialogChoice, ButtonLabelsOfEachSet) {
  using Set = shell::DialogButtons::Set;
  struct Case {
    shell::DialogButtons buttons;
    bool affirmative;
    shell::DialogChoice want;
  };
  // With a single button both outcomes carry the same label, so only the flag tells them apart:
  // `Got it` is also the label when the answer is negative.
  const Case cases[] = {
      {{Set::ok, "", {}}, true, {true, "Ok"}},
      {{Set::ok, "", {}}, false, {false, "Ok"}},
      {{Set::ok_cancel, "", {}}, false, {false, "Cancel"}},
      {{Set::yes_no, "", {}}, true, {true, "Yes"}},
      {{Set::yes_no, "", {}}, false, {false, "No"}},
      {{Set::custom, "Install", "Later"}, true, {true, "Install"}},
      {{Set::custom, "Install", "Later"}, false, {false, "Later"}},
      {{Set::custom, "Got it", {}}, false, {false, "Got it"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::dialog_choice(c.buttons, c.affirmative), c.want);
}

// The fake keeps the contract the core relies on: same shortcut, other spelling, is one shortcut.
TEST(FakeHotkeys, RegisteringTwiceSucceedsAndHeldOnesAreInUse) {
  std::vector<std::pair<std::string, shell::ShortcutState>> heard;
  shell::FakeHotkeys hotkeys(
      [&](const std::string& s, shell::ShortcutState st) { heard.emplace_back(s, st); });
  hotkeys.hold_elsewhere("Control+Alt+Space");
  ASSERT_TRUE(hotkeys.register_shortcut("Alt+Shift+G"));
  ASSERT_TRUE(hotkeys.register_shortcut("alt+shift+g"));
  // The first spelling is the one kept, and later events report it: pressing `Shift+Alt+G` is
  // heard as `Alt+Shift+G`.
  EXPECT_EQ(hotkeys.registered(), std::vector<std::string>{"Alt+Shift+G"});
  auto held = hotkeys.register_shortcut("Ctrl+Alt+Space");
  ASSERT_FALSE(held);
  EXPECT_TRUE(shell::is_shortcut_in_use(held.error()));
  hotkeys.press("Shift+Alt+G");
  ASSERT_TRUE(hotkeys.unregister_shortcut("Alt+Shift+G"));
  // This press comes after the unregistering and must add nothing, which leaves one entry in
  // `heard`.
  hotkeys.press("Alt+Shift+G");
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, shell::ShortcutState>>{
                       {"Alt+Shift+G", shell::ShortcutState::pressed}}));
}

}  // namespace
