// The background settings, tray and main-window commands through the dispatcher.
#include "desktop/commands.h"

#include "desktop/login_item.h"
#include "desktop_world.h"
#include "ipc/harness.h"

namespace {

using desktop::Background;
using desktop_test::world;
using nlohmann::json;

const char* const FIRST_START_REPLY =
    R"({"keepRunning":true,"dockWhenClosed":false,"shortcut":false,"loginAsked":false,"legacyCopyKept":false,)"
    R"("agentHotkey":"Alt+Shift+Space","available":true,"loginSupported":true,"login":false,)"
    R"("shortcutSupported":true,"shortcutKeys":"Alt+Shift+G"})";

class Commands : public desktop_test::DesktopTest {
 protected:
  Commands() {
    desktop::register_commands(registry_);
    EXPECT_TRUE(registry_.freeze());
  }
  void SetUp() override {
    DesktopTest::SetUp();
    settings_path_ = dir_ / "config" / "app.vantor.ombrelclient" / "background.json";
    ASSERT_TRUE(shell_.states.manage<Background>(settings_path_, desktop::BackgroundSettings{}, false));
  }
  Background& background() { return shell_.states.get<Background>(); }

  std::string call(const std::string& command, const json& args = json::object()) {
    auto answer = shell_.invoke(registry_, command, args);
    return answer ? ipc_test::describe(*answer) : "declined";
  }
  std::string set(const std::string& key, bool value) {
    return call("set_background_setting", {{"key", key}, {"value", value}});
  }
  json reply_of(const std::string& answer) {
    EXPECT_EQ(answer.rfind("json ", 0), 0u) << answer;
    return json::parse(answer.substr(5));
  }

  ipc::Registry registry_;
  ipc_test::Shell shell_;
  std::filesystem::path settings_path_;
};

TEST_F(Commands, AFirstStartReadsTheDefaultsByteForByte) {
  EXPECT_EQ(call("background_settings"), std::string("json ") + FIRST_START_REPLY);
  EXPECT_FALSE(std::filesystem::exists(settings_path_)) << "reading writes nothing";
}

TEST_F(Commands, EachKeyChangesItsSettingAndAnswersTheSettingsAfterIt) {
  struct Case {
    const char* key;
    bool value;
    const char* field;
  };
  const Case cases[] = {{"keepRunning", false, "keepRunning"},
                        {"dockWhenClosed", true, "dockWhenClosed"},
                        {"loginAsked", true, "loginAsked"},
                        {"shortcut", true, "shortcut"}};
  for (const auto& c : cases) {
    json reply = reply_of(set(c.key, c.value));
    EXPECT_EQ(reply[c.field], c.value) << c.key;
    EXPECT_EQ(desktop::read_background_settings(test_files::read_file(settings_path_)),
              background().settings_snapshot())
        << c.key << ": saved";
  }
  EXPECT_TRUE(world().hotkeys->current()->is_registered("Alt+Shift+G"));
  EXPECT_EQ(reply_of(set("shortcut", false))["shortcut"], false);
  EXPECT_FALSE(world().hotkeys->current()->is_registered("Alt+Shift+G"));
}

TEST_F(Commands, UnknownKeysAreRefusedByName) {
  for (const char* key : {"Login", "legacyCopyKept", "agentHotkey", "", "keeprunning"}) {
    EXPECT_EQ(set(key, true), "error " + json(std::string("unknown background setting: ") + key).dump())
        << key;
  }
  EXPECT_EQ(background().settings_snapshot(), desktop::BackgroundSettings{});
}

TEST_F(Commands, ATakenShortcutFailsButStaysWanted) {
  world().hotkeys->current()->hold_elsewhere("Alt+Shift+G");
  EXPECT_EQ(
      set("shortcut", true),
      "error \"shortcut.in_use: That shortcut is already used by another app (another program holds it).\"");
  EXPECT_EQ(reply_of(call("background_settings"))["shortcut"], true);
  EXPECT_TRUE(desktop::read_background_settings(test_files::read_file(settings_path_)).shortcut)
      << "the next start tries again";
}

TEST_F(Commands, LoginWritesOrRemovesTheEntryAndRecordsTheChoice) {
  ASSERT_TRUE(desktop::build_tray(background()));
  json reply = reply_of(set("login", false));
  EXPECT_EQ(reply["login"], false);
  EXPECT_EQ(reply["loginAsked"], true);
  EXPECT_FALSE(std::filesystem::exists(autostart_entry()));

  reply = reply_of(set("login", true));
  EXPECT_EQ(reply["login"], true);
  auto exe = desktop::login_item_command();
  ASSERT_TRUE(exe);
  EXPECT_EQ(desktop::login_item_value(autostart_entry()), desktop::login_item_exec(*exe));
  bool checked = false;
  for (const auto& item : world().tray->menu()) {
    if (item.id == "login") checked = item.checked;
  }
  EXPECT_TRUE(checked) << "the tray's check item follows";
  EXPECT_TRUE(shell_.app.events().empty()) << "the UI asked, so it is not told";
}

TEST_F(Commands, KeepRunningOffLetsTheNextCloseGoAhead) {
  shell_.app.add_window("main", true);
  EXPECT_TRUE(desktop::keep_running_in_tray(background()));
  reply_of(set("keepRunning", false));
  EXPECT_TRUE(shell_.app.fake_window("main")->calls().empty()) << "no window changes";
  EXPECT_FALSE(desktop::keep_running_in_tray(background()));
}

TEST_F(Commands, TrayUpdateNativeCopyAndShowMainWindow) {
  ASSERT_TRUE(desktop::build_tray(background()));
  EXPECT_EQ(call("tray_update", {{"needs", 12000}, {"badge", true}}), "json null");
  EXPECT_EQ(world().tray->title(), "9999");
  EXPECT_EQ(call("tray_update", {{"needs", -1}, {"badge", true}}).rfind("error \"invalid args `needs`", 0),
            0u);
  EXPECT_EQ(background().tray_info().needs, 12000u);

  EXPECT_EQ(call("set_native_copy", {{"labels", {{"open", "Öffnen"}, {"Open", "x"}}}, {"locale", "de"}}),
            "json null");
  EXPECT_EQ(background().native_labels_snapshot(), (std::map<std::string, std::string>{{"open", "Öffnen"}}));
  {
    std::lock_guard lock(world().mu);
    EXPECT_EQ(world().languages, std::vector<std::string>{"de"});
  }
  EXPECT_EQ(call("set_native_copy", {{"labels", {{"open", 1}}}}).rfind("error \"invalid args `labels`", 0),
            0u);

  auto main = shell_.app.add_window("main", false);
  EXPECT_EQ(call("show_main_window"), "json null");
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"show", "focus"}));
}

TEST_F(Commands, TheBadgeGoesToMainCappedAndZeroClears) {
  EXPECT_EQ(call("desktop_set_badge", {{"count", 3}}), "json false") << "no main window";
  auto main = shell_.app.add_window("main", true);
  const std::pair<json, const char*> cases[] = {
      {0, "badge cleared"}, {12000, "badge 9999"}, {9999, "badge 9999"}, {1, "badge 1"}};
  for (const auto& [count, seen] : cases) {
    EXPECT_EQ(call("desktop_set_badge", {{"count", count}}), "json true") << count;
    EXPECT_EQ(main->calls().back(), seen) << count;
  }
  for (const json& count : {json(-1), json(1.5), json(4294967296LL), json("3")}) {
    EXPECT_EQ(call("desktop_set_badge", {{"count", count}}).rfind("error \"invalid args `count`", 0), 0u)
        << count;
  }
  EXPECT_EQ(main->calls().size(), std::size(cases)) << "a refused argument reaches no window";
  main->refuse_badges(true);
  EXPECT_EQ(call("desktop_set_badge", {{"count", 2}}), "json false") << "the shell refused";
}

TEST_F(Commands, TrayAndLabelsRefreshOnlyOnAChange) {
  ASSERT_TRUE(desktop::build_tray(background()));
  int before = world().tray->menus_set();
  EXPECT_EQ(call("tray_update", {{"needs", 3}, {"badge", true}}), "json null");
  EXPECT_EQ(call("tray_update", {{"needs", 3}, {"badge", true}}), "json null");
  EXPECT_EQ(world().tray->menus_set(), before + 1);
  EXPECT_EQ(call("tray_update", {{"needs", 1.5}, {"badge", false}}).rfind("error \"invalid args `needs`", 0),
            0u);
  EXPECT_EQ(background().tray_info().needs, 3u);
  EXPECT_TRUE(background().tray_info().badge);

  before = world().tray->menus_set();
  const json labels = {{"open", "Öffnen"}};
  EXPECT_EQ(call("set_native_copy", {{"labels", labels}, {"locale", nullptr}}), "json null");
  EXPECT_EQ(call("set_native_copy", {{"labels", labels}, {"locale", nullptr}}), "json null");
  EXPECT_EQ(world().tray->menus_set(), before + 1);
  std::lock_guard lock(world().mu);
  EXPECT_TRUE(world().languages.empty()) << "a null locale leaves the native language alone";
}

TEST(CommandsBeforeSetUp, TrayCommandsNeedTheBackgroundState) {
  ipc::Registry registry;
  desktop::register_commands(registry);
  ASSERT_TRUE(registry.freeze());
  ipc_test::Shell shell;
  for (const auto& [command, args] :
       {std::pair<const char*, json>{"tray_update", {{"needs", 1}, {"badge", true}}},
        {"set_native_copy", {{"labels", json::object()}}}}) {
    auto answer = shell.invoke(registry, command, args);
    ASSERT_TRUE(answer) << command;
    EXPECT_EQ(ipc_test::describe(*answer),
              fmt::format("error \"{}: state Background is not registered yet\"", command));
  }
}

}  // namespace
