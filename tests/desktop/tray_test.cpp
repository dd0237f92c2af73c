// The tray's labels, menu, title and refreshes, and what its menu items do.
#include "desktop/tray.h"

#include "desktop/login_item.h"
#include "desktop_world.h"

namespace {

using desktop::Background;
using desktop::TrayMenuItem;
using desktop_test::world;
using Kind = TrayMenuItem::Kind;

// Each test gets its own `Background` and `FakeApp`. The tests call the tray functions with them,
// then read the outcome from two places: `world().tray` for the icon's menu, tooltip and title,
// and `app_` for the events sent and the exit code.
class Tray : public desktop_test::DesktopTest {
 protected:
  // Separators come out as empty strings, so positions in the list match positions in the menu.
  std::vector<std::string> labels_of(const std::vector<TrayMenuItem>& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item.label);
    return out;
  }
  // Returns a reference into `menu`, or to a static default item after recording a failure, so
  // that callers can read a field without checking first. When `menu` is a temporary, the
  // reference is good only until the end of the full expression; read the field there and do not
  // keep the reference.
  const TrayMenuItem& item(const std::vector<TrayMenuItem>& menu, std::string_view id) {
    for (const auto& i : menu) {
      if (i.id == id) return i;
    }
    static const TrayMenuItem none;
    ADD_FAILURE() << "no item " << id;
    return none;
  }

  Background background_{std::nullopt, {}, false};
  shell::FakeApp app_;
};

TEST(TrayLabel, UsesAUsableLabelElseTheBuiltInText) {
  const std::string ascii_120(120, 'a');
  std::string wide_120;
  for (int i = 0; i < 120; ++i) wide_120 += "é";  // 240 bytes, 120 characters
  struct Case {
    std::string label;
    bool used;
  };
  // The limit is 120 characters, not bytes: 120 é pass with 240 bytes, while 121 of either letter
  // fall back to the built-in text. Control characters are refused beyond ASCII too: `\xc2\x85` is
  // U+0085, a control character, whereas `\xc2\xa0` is U+00A0, a space, and stays.
  const Case cases[] = {
      {"Öffnen", true},
      {ascii_120, true},
      {wide_120, true},
      {std::string(121, 'a'), false},
      {wide_120 + "é", false},
      {"", false},
      {"two\nlines", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"next line\xc2\x85", false},
      {"no-break\xc2\xa0space", true},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> labels{{"settings", c.label}};
    EXPECT_EQ(desktop::tray_label(labels, "settings"), c.used ? c.label : "Preferences…") << c.label;
  }
  EXPECT_EQ(desktop::tray_label({}, "open"), "Open Vantor Chat");
  EXPECT_EQ(desktop::tray_label({}, "quit"), "Quit Vantor Chat");
  EXPECT_EQ(desktop::tray_label({}, "tooltip"), "Vantor Chat");
}

TEST_F(Tray, TheMenuShowsTheCountOnlyAboveZero) {
  auto menu = desktop::build_tray_menu(background_, 0);
  EXPECT_EQ(labels_of(menu),
            (std::vector<std::string>{"Open Vantor Chat", "Nothing needs you", "", "Preferences…",
                                      "Check for updates…", "Open at login", "", "Quit Vantor Chat"}));
  // Same order as the labels above: the empty ones at 2 and 6 are the separators, and the item at
  // 5, the login item, is the one with a check mark.
  const std::vector<Kind> kinds = {Kind::item, Kind::item,  Kind::separator, Kind::item,
                                   Kind::item, Kind::check, Kind::separator, Kind::item};
  for (std::size_t i = 0; i < menu.size(); ++i) EXPECT_EQ(menu[i].kind, kinds[i]) << i;
  EXPECT_FALSE(item(menu, "needs").enabled);
  EXPECT_FALSE(item(menu, "login").checked);
  EXPECT_EQ(item(menu, "quit").accelerator, "CmdOrCtrl+Q");

  menu = desktop::build_tray_menu(background_, 12000);
  EXPECT_EQ(item(menu, "needs").label, "Needs you (12000)") << "the menu never caps the count";
  EXPECT_TRUE(item(menu, "needs").enabled);

  // A translation may place `{count}` where its grammar wants it and more than once; each
  // occurrence is filled in.
  background_.replace_native_labels({{"needs", "{count} brauchen dich, {count}!"}});
  EXPECT_EQ(item(desktop::build_tray_menu(background_, 3), "needs").label, "3 brauchen dich, 3!");
}

TEST_F(Tray, TheLoginItemIsCheckedWhileTheAutostartEntryExists) {
  // `background_` is not told of this change, so the check mark has to come from the entry itself
  // at the time the menu is built.
  ASSERT_TRUE(desktop::set_login_item(true, "/usr/bin/vantor-client"));
  EXPECT_TRUE(item(desktop::build_tray_menu(background_, 0), "login").checked);
}

TEST(TrayTitle, IsTheCappedCountWhileTheBadgeIsOn) {
  struct Case {
    std::uint32_t needs;
    bool badge;
    std::optional<std::string> title;
  };
  // The cap is 9999 itself, so 9999, 10000 and 12000 all read the same. With the badge off or the
  // count at zero there is no title at all, which is different from an empty one.
  const Case cases[] = {{12000, true, "9999"}, {10000, true, "9999"},        {9999, true, "9999"},
                        {7, true, "7"},        {12000, false, std::nullopt}, {0, true, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(desktop::tray_title({c.needs, c.badge}), c.title) << c.needs << c.badge;
}

TEST_F(Tray, BuildsOnceAndRetriesAfterAFailure) {
  world().tray->set_works(false);
  // Capturing has to start before the failing call, and `GetCapturedStderr` ends it, so the later
  // builds print as usual.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(desktop::build_tray(background_));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tray icon unavailable: no status notifier host on the session bus\n");
  // A failed attempt must leave this false, or the build further down would take the icon as
  // present and create nothing.
  EXPECT_FALSE(background_.tray_built());

  // What changed before the icon existed shows when it is built.
  background_.replace_tray_info({4, true});
  // Stored straight on `background_`, without a refresh, so the tooltip and count seen later can
  // only come from the build.
  background_.replace_native_labels({{"tooltip", "Vantor (4)"}});
  world().tray->set_works(true);
  EXPECT_TRUE(desktop::build_tray(background_));
  // With the icon in place, a second call reports success again but creates nothing, hence the
  // count of one.
  EXPECT_TRUE(desktop::build_tray(background_));
  EXPECT_EQ(world().tray->created(), 1);
  EXPECT_EQ(world().tray->tooltip(), "Vantor (4)");
  EXPECT_EQ(item(world().tray->menu(), "needs").label, "Needs you (4)");
  EXPECT_EQ(world().tray->title(), std::nullopt) << "the first refresh sets the title";
}

TEST_F(Tray, UpdatesRefreshOnlyWhatChanged) {
  // The values are stored even without an icon. That is why the identical call after the build
  // counts as no change, and why the build itself already has the right count to show.
  // `menus_set()` counts refreshes only, not the menu the icon is built with.
  desktop::update_tray_info(background_, 2, true);
  EXPECT_EQ(world().tray->menus_set(), 0) << "no icon yet, nothing to refresh";
  ASSERT_TRUE(desktop::build_tray(background_));

  desktop::update_tray_info(background_, 2, true);
  EXPECT_EQ(world().tray->menus_set(), 0) << "the same count and badge rebuild nothing";
  desktop::update_tray_info(background_, 12000, true);
  EXPECT_EQ(world().tray->menus_set(), 1);
  EXPECT_EQ(item(world().tray->menu(), "needs").label, "Needs you (12000)");
  EXPECT_EQ(world().tray->title(), "9999");
  // Only the badge changes here. The title disappears, while the menu keeps the full count because
  // it does not depend on the badge.
  desktop::update_tray_info(background_, 12000, false);
  EXPECT_EQ(world().tray->title(), std::nullopt);
  EXPECT_EQ(item(world().tray->menu(), "needs").label, "Needs you (12000)");
}

TEST_F(Tray, NativeLabelsKeepOnlyTheKnownKeys) {
  ASSERT_TRUE(desktop::build_tray(background_));
  // Storing filters by key alone, and `Open` is not `open`. Values are judged later, when a label
  // is looked up: the 121 characters for `quit` stay in the snapshot, yet the menu shows the
  // built-in text because they exceed the limit of 120.
  const std::map<std::string, std::string> labels = {{"open", "Öffnen"},
                                                     {"Open", "dropped"},
                                                     {"quit", std::string(121, 'q')},
                                                     {"tooltip", "Vantor DE"},
                                                     {"version", "Version {version}"}};
  desktop::set_native_labels(background_, labels, "de-CH");
  // Without a language nothing is passed on, so the list checked below holds a single `de-CH`
  // after two calls.
  desktop::set_native_labels(background_, labels, std::nullopt);
  EXPECT_EQ(world().tray->menus_set(), 1) << "the same labels twice refresh once";
  EXPECT_EQ(background_.native_labels_snapshot(),
            (std::map<std::string, std::string>{{"open", "Öffnen"},
                                                {"quit", std::string(121, 'q')},
                                                {"tooltip", "Vantor DE"},
                                                {"version", "Version {version}"}}));
  auto menu = world().tray->menu();
  EXPECT_EQ(item(menu, "open").label, "Öffnen");
  EXPECT_EQ(item(menu, "quit").label, "Quit Vantor Chat");
  EXPECT_EQ(world().tray->tooltip(), "Vantor DE");
  {
    // `languages` is read under the world's mutex; the enclosing braces release it before the next
    // call into the tray code.
    std::lock_guard lock(world().mu);
    EXPECT_EQ(world().languages, std::vector<std::string>{"de-CH"});
  }

  desktop::set_native_labels(background_, {}, std::nullopt);
  EXPECT_EQ(item(world().tray->menu(), "open").label, "Open Vantor Chat")
      << "an empty map restores every text";
  EXPECT_EQ(world().tray->tooltip(), "Vantor Chat");
}

TEST_F(Tray, TheLoginItemTogglesTheEntryAndTellsTheUi) {
  auto main = app_.add_window("main", false);
  ASSERT_TRUE(desktop::build_tray(background_));
  // One event has to move four things together: the autostart entry, the stored `login_asked`
  // flag, the check mark in the menu and a notice to main. The notice carries null, so it says
  // that something changed but not what.
  desktop::handle_tray_menu_event(app_, background_, "login");
  EXPECT_TRUE(std::filesystem::exists(autostart_entry()));
  EXPECT_TRUE(background_.settings_snapshot().login_asked);
  EXPECT_TRUE(item(world().tray->menu(), "login").checked);
  ASSERT_EQ(app_.events().size(), 1u);
  EXPECT_EQ(app_.events()[0].target, "main");
  EXPECT_EQ(app_.events()[0].event, "background://changed");
  EXPECT_TRUE(app_.events()[0].payload.is_null());

  // The id names no direction. The same event now removes the entry, and main is told a second
  // time.
  desktop::handle_tray_menu_event(app_, background_, "login");
  EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
  EXPECT_FALSE(item(world().tray->menu(), "login").checked);
  EXPECT_EQ(app_.events_named("background://changed").size(), 2u);
  EXPECT_TRUE(main->calls().empty()) << "the login item leaves the window alone";
}

TEST_F(Tray, MenuItemsRevealMainAndNameTheAction) {
  auto main = app_.add_window("main", false);
  // Each of the three ids reveals main with a show followed by a focus and sends one action, so
  // the window records six calls and the app three events, in this order.
  for (const char* id : {"needs", "update", "settings"})
    desktop::handle_tray_menu_event(app_, background_, id);
  auto actions = app_.events_named("tray://action");
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].payload, nlohmann::json({{"kind", "needs"}}));
  EXPECT_EQ(actions[2].payload, nlohmann::json({{"kind", "settings"}}));
  EXPECT_EQ(actions[1].target, "main");
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"show", "focus", "show", "focus", "show", "focus"}));

  desktop::handle_tray_menu_event(app_, background_, "open");
  // Ids match by exact case. If `Quit` were taken for `quit`, the exit code would already be set
  // two lines below.
  desktop::handle_tray_menu_event(app_, background_, "Quit");
  EXPECT_EQ(app_.events().size(), 3u) << "open sends nothing, an unknown id does nothing";
  EXPECT_FALSE(app_.exit_code());
  main->hide();
  desktop::handle_tray_menu_event(app_, background_, "quit");
  EXPECT_EQ(app_.exit_code(), 0) << "quit ends the process while main is hidden";
}

TEST_F(Tray, TheApplicationMenuLeadsToSettingsUpdatesAndTheHelpPages) {
  app_.add_window("main", false);
  desktop::handle_app_menu_event(app_, "app-update");
  desktop::handle_app_menu_event(app_, "app-settings");
  desktop::handle_app_menu_event(app_, "help-guides");
  // `settings` is an id of the tray menu; the application menu spells it `app-settings`. Of these
  // four events, then, only the first two send an action, and the help page remains the opener's
  // last call.
  desktop::handle_app_menu_event(app_, "settings");
  auto actions = app_.events_named("tray://action");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].payload, nlohmann::json({{"kind", "update"}}));
  EXPECT_EQ(actions[1].payload, nlohmann::json({{"kind", "settings"}}));
  EXPECT_TRUE(app_.fake_window("main")->is_visible());
  EXPECT_EQ(world().opener->calls().back(), "url:https://vantor.app/help");

  // A browser that cannot be opened must not stop the client: the handler returns nothing to
  // check, and the failure shows only as a line on stderr with the address and the reason.
  world().opener->fail_with("no browser");
  testing::internal::CaptureStderr();
  desktop::handle_app_menu_event(app_, "help-contact");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "could not open https://vantor.app/contact: no browser\n");
}

}  // namespace
