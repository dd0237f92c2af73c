#include "desktop/background.h"
#include "desktop/login_item.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using desktop::AgentHotkeyChoice;
using desktop::BackgroundSettings;

BackgroundSettings with(bool keep, bool dock, bool shortcut, bool asked, bool legacy, AgentHotkeyChoice hotkey) {
  return {keep, dock, shortcut, asked, legacy, hotkey};
}

TEST(BackgroundSettingsFile, AnythingButAWellFormedFileGivesTheDefaults) {
  const BackgroundSettings defaults;
  struct Case {
    const char* text;
    BackgroundSettings expected;
  };
  const Case cases[] = {
      {R"({"keepRunning": false, "comment": {"any": [1, 2]}})",
       with(false, false, false, false, false, AgentHotkeyChoice::alt_shift_space)},
      {" \n{\"shortcut\": true, \"agentHotkey\": \"off\"}\r\n\t",
       with(true, false, true, false, false, AgentHotkeyChoice::off)},
      {R"([false, true, false, true, true, "Control+Alt+Space"])",
       with(false, true, false, true, true, AgentHotkeyChoice::control_alt_space)},
      {R"([false, true])", with(false, true, false, false, false, AgentHotkeyChoice::alt_shift_space)},
      // Each of these counts as no file at all, also where other keys were valid.
      {R"({"keepRunning": false, "keepRunning": false})", defaults},
      {R"({"keepRunning": false,})", defaults},
      {R"({"keepRunning": false} x)", defaults},
      {R"({"keepRunning": false, "shortcut": null})", defaults},
      {R"({"keepRunning": false, "dockWhenClosed": 1})", defaults},
      {R"({"keepRunning": false, "agentHotkey": "alt+shift+space"})", defaults},
      {R"([false, false, false, false, false, "off", true])", defaults},
      {"", defaults},
      {"  \n", defaults},
      {"null", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::read_background_settings(c.text), c.expected) << c.text;
  EXPECT_TRUE(defaults.keep_running);
  EXPECT_EQ(defaults.agent_hotkey, AgentHotkeyChoice::alt_shift_space);
}

TEST(BackgroundSettingsFile, TheBackgroundArgumentMatchesExactlyAfterTheProgram) {
  EXPECT_TRUE(desktop::has_background_arg({"vantor-client", "x", "--background"}));
  EXPECT_FALSE(desktop::has_background_arg({"--background"}));
  EXPECT_FALSE(desktop::has_background_arg({"vantor-client", "--background=1", "--Background", "-background"}));
}

class LoginItem : public testing::Test {
 protected:
  void SetUp() override {
    env_ = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "XDG_CONFIG_HOME") return dir_.string();
      return std::nullopt;
    };
    entry_ = dir_ / "autostart" / "app.vantor.ombrelclient.desktop";
  }
  test_files::TempDir folder_;
  const fs::path dir_ = folder_.path();
  fs::path entry_;
  desktop::EnvLookup env_;
};

TEST_F(LoginItem, ExecQuotesThePathByTheDesktopEntryRules) {
  EXPECT_EQ(desktop::login_item_exec("/opt/Vantor Chat/vantor-client"), "\"/opt/Vantor Chat/vantor-client\" --background");
  // '"', '`', '$' and '\' are escaped inside the quotes, the backslash once more for the value,
  // and '%' is no field code.
  EXPECT_EQ(desktop::login_item_exec("/a\"b`c$d\\e%f"), "\"/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f\" --background");
}

TEST_F(LoginItem, RepairRewritesOnlyAStaleEntry) {
  auto exe = desktop::login_item_command();
  ASSERT_TRUE(exe);

  desktop::refresh_login_item(env_);
  EXPECT_FALSE(fs::exists(entry_)) << "repair never creates the entry";

  fs::create_directories(entry_.parent_path());
  test_files::write_file(entry_, "[Desktop Entry]\nType=Application\nExec=\"/old/place/vantor-client\" --background\n");
  EXPECT_TRUE(desktop::is_login_item_enabled(env_));
  desktop::refresh_login_item(env_);
  EXPECT_EQ(desktop::login_item_value(entry_), desktop::login_item_exec(*exe));

  // An entry that already matches is left as it is.
  std::string current = "[Desktop Entry]\nName=mine\nExec=" + desktop::login_item_exec(*exe) + "\n";
  test_files::write_file(entry_, current);
  desktop::refresh_login_item(env_);
  EXPECT_EQ(test_files::read_file(entry_), current);

  ASSERT_TRUE(desktop::set_login_item(entry_, false, *exe));
  EXPECT_FALSE(desktop::is_login_item_enabled(env_));
  EXPECT_TRUE(desktop::set_login_item(entry_, false, *exe)) << "disabling what is not there succeeds";
}

}  // namespace
