#include <thread>

#include "desktop/background.h"
#include "desktop/login_item.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using desktop::AgentHotkeyChoice;
using desktop::BackgroundSettings;

BackgroundSettings with(bool keep, bool dock, bool shortcut, bool asked, bool legacy,
                        AgentHotkeyChoice hotkey) {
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
  EXPECT_FALSE(
      desktop::has_background_arg({"vantor-client", "--background=1", "--Background", "-background"}));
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
  EXPECT_EQ(desktop::login_item_exec("/opt/Vantor Chat/vantor-client"),
            "\"/opt/Vantor Chat/vantor-client\" --background");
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
  test_files::write_file(
      entry_, "[Desktop Entry]\nType=Application\nExec=\"/old/place/vantor-client\" --background\n");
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

namespace {

using desktop::Background;
using desktop::BackgroundFlag;

const char* const DEFAULTS_TEXT =
    "{\n  \"keepRunning\": true,\n  \"dockWhenClosed\": false,\n  \"shortcut\": false,\n  \"loginAsked\": "
    "false,\n"
    "  \"legacyCopyKept\": false,\n  \"agentHotkey\": \"Alt+Shift+Space\"\n}";

TEST(BackgroundSettingsSave, TheFirstUpdateWritesAllSixKeysInOrderWithoutAFinalNewline) {
  test_files::TempDir folder;
  const fs::path config = folder.path() / "not" / "there";
  auto loaded = desktop::load_background_settings(config);
  ASSERT_EQ(loaded.path, config / "background.json");
  EXPECT_EQ(loaded.settings, BackgroundSettings{});
  EXPECT_FALSE(fs::exists(config)) << "loading creates nothing";

  Background background(loaded.path, loaded.settings, false);
  auto updated = desktop::update_background_settings(background, AgentHotkeyChoice::control_shift_space);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->agent_hotkey, AgentHotkeyChoice::control_shift_space);
  std::string expected = DEFAULTS_TEXT;
  expected.replace(expected.find("Alt+Shift+Space"), 15, "Control+Shift+Space");
  EXPECT_EQ(test_files::read_file(*loaded.path), expected);
  EXPECT_FALSE(fs::exists(config / "background.json.tmp"))
      << "the temporary file was renamed over the target";
}

TEST(BackgroundSettingsSave, KeepsTheLegacyFlagAndReplacesAnUnreadableFile) {
  test_files::TempDir folder;
  const fs::path file = folder.path() / "background.json";
  struct Case {
    const char* before;
    BackgroundFlag flag;
    bool value;
    const char* after;
  };
  const Case cases[] = {
      {R"({"legacyCopyKept": true, "extra": [1]})", BackgroundFlag::keep_running, false,
       "{\n  \"keepRunning\": false,\n  \"dockWhenClosed\": false,\n  \"shortcut\": false,\n  "
       "\"loginAsked\": false,\n"
       "  \"legacyCopyKept\": true,\n  \"agentHotkey\": \"Alt+Shift+Space\"\n}"},
      // The defaults plus the one change, not what the broken file held before its fault.
      {R"({"keepRunning": false, "shortcut": true, "agentHotkey": "OFF"})", BackgroundFlag::dock_when_closed,
       true,
       "{\n  \"keepRunning\": true,\n  \"dockWhenClosed\": true,\n  \"shortcut\": false,\n  \"loginAsked\": "
       "false,\n"
       "  \"legacyCopyKept\": false,\n  \"agentHotkey\": \"Alt+Shift+Space\"\n}"},
  };
  for (const auto& c : cases) {
    test_files::write_file(file, c.before);
    auto loaded = desktop::load_background_settings(folder.path());
    Background background(loaded.path, loaded.settings, false);
    ASSERT_TRUE(desktop::update_background_settings(background, c.flag, c.value)) << c.before;
    EXPECT_EQ(test_files::read_file(file), c.after) << c.before;
    EXPECT_EQ(desktop::read_background_settings(c.after), background.settings_snapshot()) << "it reads back";
  }
}

TEST(BackgroundSettingsSave, AFailedSaveReportsTheBareSystemErrorAndKeepsTheChange) {
  test_files::TempDir folder;
  const fs::path file = folder.path() / "background.json";
  fs::create_directory(file);  // nothing can be renamed over a folder
  Background background(file, {}, false);
  auto updated = desktop::update_background_settings(background, BackgroundFlag::shortcut, true);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message, "Is a directory");
  EXPECT_TRUE(background.settings_snapshot().shortcut) << "the change stays in memory";
  EXPECT_EQ(test_files::read_file(folder.path() / "background.json.tmp"),
            desktop::background_settings_text(
                with(true, false, true, false, false, AgentHotkeyChoice::alt_shift_space)))
      << "the temporary file stays behind";
}

TEST(BackgroundSettingsSave, WithoutAConfigurationFolderUpdatesStayInMemory) {
  Background background(desktop::load_background_settings(std::nullopt).path, {}, false);
  auto updated = desktop::update_background_settings(background, BackgroundFlag::login_asked, true);
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->login_asked);
  EXPECT_TRUE(background.settings_snapshot().login_asked);
}

TEST(BackgroundSettingsSave, RacingUpdatesLeaveAValidFileWithTheNewestSettings) {
  test_files::TempDir folder;
  const fs::path file = folder.path() / "background.json";
  Background background(file, {}, false);
  const BackgroundFlag flags[] = {BackgroundFlag::keep_running, BackgroundFlag::dock_when_closed,
                                  BackgroundFlag::shortcut, BackgroundFlag::login_asked};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        auto updated =
            desktop::update_background_settings(background, flags[(t + i) % 4], (t * 7 + i) % 3 == 0);
        EXPECT_TRUE(updated) << updated.error().message;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(test_files::read_file(file), desktop::background_settings_text(background.settings_snapshot()));
  EXPECT_FALSE(fs::exists(folder.path() / "background.json.tmp"));
}

TEST_F(LoginItem, TheEntryQuotesAPathWithSpacesAndQuotes) {
  const std::string exe = "/opt/My \"Apps\"/vantor client";
  const std::string entry =
      "[Desktop Entry]\nType=Application\nName=Vantor Chat\n"
      "Exec=\"/opt/My \\\\\"Apps\\\\\"/vantor client\" --background\n"
      "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  ASSERT_TRUE(desktop::set_login_item(true, exe, env_));
  ASSERT_TRUE(desktop::set_login_item(true, exe, env_)) << "enabling twice";
  EXPECT_EQ(test_files::read_file(entry_), entry);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry_.parent_path()), fs::directory_iterator()), 1)
      << "one entry, no temporary file";
  EXPECT_EQ(desktop::login_item_value(entry_), "\"/opt/My \\\\\"Apps\\\\\"/vantor client\" --background");
}

TEST_F(LoginItem, DisablingLeavesAFileWithoutAnExecLineAlone) {
  fs::create_directories(entry_.parent_path());
  const std::string other = "[Desktop Entry]\nType=Application\n[Other]\nExec=x\n";
  test_files::write_file(entry_, other);
  EXPECT_FALSE(desktop::is_login_item_enabled(env_));
  EXPECT_TRUE(desktop::set_login_item(false, "/usr/bin/vantor-client", env_));
  EXPECT_EQ(test_files::read_file(entry_), other);
}

TEST(LoginItemPath, ComesFromAnAbsoluteConfigHomeOrHome) {
  struct Case {
    std::optional<std::string> config_home, home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/x/config", "/home/u", fs::path("/x/config/autostart/app.vantor.ombrelclient.desktop")},
      {"relative/config", "/home/u", fs::path("/home/u/.config/autostart/app.vantor.ombrelclient.desktop")},
      {"", "/home/u", fs::path("/home/u/.config/autostart/app.vantor.ombrelclient.desktop")},
      {std::nullopt, "relative", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    desktop::EnvLookup env = [&](const char* name) {
      return std::string_view(name) == "XDG_CONFIG_HOME" ? c.config_home : c.home;
    };
    EXPECT_EQ(desktop::login_item_path(env), c.expected)
        << c.config_home.value_or("-") << " " << c.home.value_or("-");
  }
  desktop::EnvLookup none = [](const char*) { return std::optional<std::string>(); };
  EXPECT_FALSE(desktop::set_login_item(true, "/usr/bin/vantor-client", none)) << "no place for the entry";
}

}  // namespace
