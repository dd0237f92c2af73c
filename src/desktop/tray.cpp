/*
 * Builds the tray icon's menu, tooltip and title from the background state and carries out the
 * chosen menu items. The shell's parts are installed into one place behind a mutex and copied out
 * before use, so no call into them runs under that lock. The icon is built on demand; after that,
 * a changed count, badge or label set leads to a refresh that makes the texts anew. Menu events
 * come back as item ids, which must match those given out when the menu was built.
 */
#include "desktop/tray.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "base/url.h"
#include "context/description.h"
#include "desktop/login_item.h"
#include "desktop/windows.h"

namespace desktop {
namespace {

// The mutex guards the four members below it. Each installer fills an empty slot and leaves a
// filled one alone.
struct TrayPlace {
  std::mutex mu;
  std::shared_ptr<TrayHost> host;
  TrayMenuListener listener;
  std::shared_ptr<shell::Opener> opener;
  std::function<void(std::string_view)> native_language;
};

TrayPlace& tray_place() {
  // Never deleted, so a late call during exit still finds a live mutex.
  static TrayPlace* place = new TrayPlace();
  return *place;
}

std::string builtin_label(std::string_view key) {
  if (key == "open") return fmt::format("Open {}", context::PRODUCT_NAME);
  // The braces here are plain text, not a format field: build_tray_menu puts the number in, and a
  // label handed over by the UI may carry the same mark.
  if (key == "needs") return "Needs you ({count})";
  if (key == "needsNone") return "Nothing needs you";
  if (key == "settings") return "Preferences…";
  if (key == "update") return "Check for updates…";
  if (key == "login") return "Open at login";
  if (key == "quit") return fmt::format("Quit {}", context::PRODUCT_NAME);
  if (key == "tooltip") return std::string(context::PRODUCT_NAME);
  if (key == "helpGuides") return "Help and guides";
  if (key == "helpContact") return "Contact us";
  if (key == "version") return "Version {version}";
  // An unknown key gives an empty text.
  return {};
}

bool usable_label(std::string_view text) {
  if (text.empty()) return false;
  // Decoded first so that the limit counts characters, not bytes: 120 letters of two bytes each
  // still pass.
  std::u32string chars = base::decode_utf8(text);
  if (chars.size() > TRAY_LABEL_MAX) return false;
  for (char32_t c : chars) {
    // Refuses the control ranges 0x00 to 0x1F and 0x7F to 0x9F, so a label with a line break or a
    // tab falls back to the built-in text.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

std::shared_ptr<TrayHost> installed_host() {
  TrayPlace& place = tray_place();
  std::lock_guard lock(place.mu);
  return place.host;
}

void open_page(std::string_view url) {
  std::shared_ptr<shell::Opener> opener = installed_opener();
  // A missing opener becomes an ordinary failure, so both cases end in the same log line.
  auto opened = opener ? opener->open_url(url) : base::fail("this shell has no opener");
  if (!opened) base::log_line("could not open {}: {}", url, opened.error().message);
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // cannot loop. The searched text must not be empty, as it would be found again at each step.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

void install_tray_host(std::shared_ptr<TrayHost> host, TrayMenuListener listener) {
  TrayPlace& place = tray_place();
  std::lock_guard lock(place.mu);
  // Returning before either assignment keeps the host and its listener a pair from the same call.
  if (place.host) return;
  place.host = std::move(host);
  place.listener = std::move(listener);
}

void install_opener(std::shared_ptr<shell::Opener> opener) {
  TrayPlace& place = tray_place();
  std::lock_guard lock(place.mu);
  if (!place.opener) place.opener = std::move(opener);
}

std::shared_ptr<shell::Opener> installed_opener() {
  TrayPlace& place = tray_place();
  std::lock_guard lock(place.mu);
  return place.opener;
}

void install_native_language_sink(std::function<void(std::string_view tag)> sink) {
  TrayPlace& place = tray_place();
  std::lock_guard lock(place.mu);
  if (!place.native_language) place.native_language = std::move(sink);
}

std::string tray_label(const std::map<std::string, std::string>& labels, std::string_view key) {
  if (auto it = labels.find(std::string(key)); it != labels.end() && usable_label(it->second))
    return it->second;
  return builtin_label(key);
}

std::vector<TrayMenuItem> build_tray_menu(const Background& background, std::uint32_t needs) {
  auto labels = background.native_labels_snapshot();
  using Kind = TrayMenuItem::Kind;
  std::vector<TrayMenuItem> menu;
  menu.push_back({Kind::item, "open", tray_label(labels, "open")});
  if (needs > 0) {
    menu.push_back(
        {Kind::item, "needs", replace_all(tray_label(labels, "needs"), "{count}", std::to_string(needs))});
  } else {
    // Keeps the id "needs" but is disabled, so the entry holds its place in the menu when the
    // count is 0.
    menu.push_back({Kind::item, "needs", tray_label(labels, "needsNone"), false});
  }
  menu.push_back({Kind::separator});
  menu.push_back({Kind::item, "settings", tray_label(labels, "settings")});
  menu.push_back({Kind::item, "update", tray_label(labels, "update")});
  // The check mark is read from the entry file at each build of the menu, so it also follows
  // changes made outside this program.
  menu.push_back({Kind::check, "login", tray_label(labels, "login"), true, is_login_item_enabled()});
  menu.push_back({Kind::separator});
  menu.push_back({Kind::item, "quit", tray_label(labels, "quit"), true, false, "CmdOrCtrl+Q"});
  return menu;
}

std::optional<std::string> tray_title(const TrayInfo& info) {
  if (!info.badge || info.needs == 0) return std::nullopt;
  // A count of 12000 shows as "9999", and 7 as "7".
  return std::to_string(std::min(info.needs, TRAY_TITLE_MAX));
}

bool build_tray(Background& background) {
  if (background.tray_built()) return true;
  std::shared_ptr<TrayHost> host;
  TrayMenuListener listener;
  {
    // Copied out so that create runs without the lock; the mutex is not recursive, and a call back
    // into installed_opener would otherwise block.
    TrayPlace& place = tray_place();
    std::lock_guard lock(place.mu);
    host = place.host;
    listener = place.listener;
  }
  if (!host) {
    base::log_line("tray icon unavailable: this shell has no tray");
    return false;
  }
  std::uint32_t needs = background.tray_info().needs;
  TrayIconSpec spec{std::string(TRAY_ICON_ID), tray_label(background.native_labels_snapshot(), "tooltip"),
                    build_tray_menu(background, needs)};
  if (auto made = host->create(spec, std::move(listener)); !made) {
    base::log_line("tray icon unavailable: {}", made.error().message);
    return false;
  }
  // Set only after create succeeded: refresh_tray takes it as proof of an icon, and a failed build
  // stays open to another try.
  background.mark_tray_built();
  return true;
}

void refresh_tray(Background& background) {
  if (!background.tray_built()) return;
  auto host = installed_host();
  if (!host) return;
  // One snapshot serves both menu and title, so the two show the same count.
  TrayInfo info = background.tray_info();
  (void)host->set_menu(build_tray_menu(background, info.needs));
  (void)host->set_tooltip(tray_label(background.native_labels_snapshot(), "tooltip"));
  (void)host->set_title(tray_title(info));
}

void update_tray_info(Background& background, std::uint32_t needs, bool badge) {
  if (background.replace_tray_info({needs, badge})) refresh_tray(background);
}

void set_native_labels(Background& background, std::map<std::string, std::string> labels,
                       const std::optional<std::string>& locale) {
  // The locale is passed on even when the labels turn out unchanged.
  if (locale) {
    std::function<void(std::string_view)> sink;
    {
      TrayPlace& place = tray_place();
      std::lock_guard lock(place.mu);
      sink = place.native_language;
    }
    if (sink) sink(*locale);
  }
  // Unknown keys go before the comparison, so they alone cause no refresh.
  std::erase_if(labels, [](const auto& entry) {
    return std::find(TRAY_LABEL_KEYS.begin(), TRAY_LABEL_KEYS.end(), entry.first) == TRAY_LABEL_KEYS.end();
  });
  if (background.replace_native_labels(std::move(labels))) refresh_tray(background);
}

void handle_tray_menu_event(shell::App& app, Background& background, std::string_view item_id) {
  if (item_id == "open") {
    reveal_main_window(app);
  } else if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "needs" || item_id == "update" || item_id == "settings") {
    reveal_main_window(app);
    app.emit_to(MAIN_WINDOW, "tray://action", {{"kind", item_id}});
  } else if (item_id == "login") {
    // The new state is the opposite of what the file says now, not of the check mark last shown.
    bool enabled = is_login_item_enabled();
    if (auto executable = login_item_command()) (void)set_login_item(!enabled, *executable);
    (void)update_background_settings(background, BackgroundFlag::login_asked, true);
    // Reads the file again, so the check mark shows the real state even when the write failed.
    refresh_tray(background);
    app.emit_to(MAIN_WINDOW, "background://changed", nullptr);
  }
}

void handle_app_menu_event(shell::App& app, std::string_view item_id) {
  if (item_id == "app-update" || item_id == "app-settings") {
    reveal_main_window(app);
    // The ids of this menu are mapped to the kinds the tray sends, so the window handles one event
    // for both menus.
    app.emit_to(MAIN_WINDOW, "tray://action", {{"kind", item_id == "app-update" ? "update" : "settings"}});
  } else if (item_id == "help-guides") {
    open_page(HELP_GUIDES_URL);
  } else if (item_id == "help-contact") {
    open_page(HELP_CONTACT_URL);
  }
}

}  // namespace desktop
