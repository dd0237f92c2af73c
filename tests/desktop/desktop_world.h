// The process-wide stand-ins the desktop module is handed once, as the executable hands over its
// shell's tray, hotkeys, focus query, opener and native language; each test steers them and puts
// the user's folders into a private one.
#pragma once

#include <stdlib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/background.h"
#include "desktop/shortcuts.h"
#include "desktop/tray.h"
#include "desktop/windows.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"
#include "shell/fake/fake_extensions.h"

namespace desktop_test {

// A tray that can be told to fail, recording what the icon shows.
class TestTray : public desktop::TrayHost {
 public:
  base::Result<> create(const desktop::TrayIconSpec& spec, desktop::TrayMenuListener listener) override {
    std::lock_guard lock(mu_);
    if (!works_) return base::fail("no status notifier host on the session bus");
    ++created_;
    spec_ = spec;
    menu_ = spec.menu;
    tooltip_ = spec.tooltip;
    listener_ = std::move(listener);
    return {};
  }
  base::Result<> set_menu(const std::vector<desktop::TrayMenuItem>& menu) override {
    std::lock_guard lock(mu_);
    ++menus_set_;
    menu_ = menu;
    return {};
  }
  base::Result<> set_tooltip(std::string_view tooltip) override {
    std::lock_guard lock(mu_);
    tooltip_ = tooltip;
    return {};
  }
  base::Result<> set_title(const std::optional<std::string>& title) override {
    std::lock_guard lock(mu_);
    title_ = title;
    return {};
  }

  void reset(bool works) {
    std::lock_guard lock(mu_);
    works_ = works;
    created_ = menus_set_ = 0;
    menu_.clear();
    tooltip_.clear();
    title_.reset();
  }
  void set_works(bool works) {
    std::lock_guard lock(mu_);
    works_ = works;
  }
  int created() const {
    std::lock_guard lock(mu_);
    return created_;
  }
  int menus_set() const {
    std::lock_guard lock(mu_);
    return menus_set_;
  }
  std::vector<desktop::TrayMenuItem> menu() const {
    std::lock_guard lock(mu_);
    return menu_;
  }
  std::string tooltip() const {
    std::lock_guard lock(mu_);
    return tooltip_;
  }
  std::optional<std::string> title() const {
    std::lock_guard lock(mu_);
    return title_;
  }

 private:
  mutable std::mutex mu_;
  bool works_ = true;
  int created_ = 0;
  int menus_set_ = 0;
  desktop::TrayIconSpec spec_;
  std::vector<desktop::TrayMenuItem> menu_;
  std::string tooltip_;
  std::optional<std::string> title_;
  desktop::TrayMenuListener listener_;
};

// Hotkeys whose recording stand-in each test replaces, so what one test held stays with it.
class SwitchableHotkeys : public shell::Hotkeys {
 public:
  base::Result<void> register_shortcut(std::string_view a) override {
    note("register", a);
    return target()->register_shortcut(a);
  }
  base::Result<void> unregister_shortcut(std::string_view a) override {
    note("unregister", a);
    return target()->unregister_shortcut(a);
  }
  bool is_registered(std::string_view a) const override { return target()->is_registered(a); }

  // Real hotkeys in place of the recording ones, until the next reset.
  void use(std::shared_ptr<shell::Hotkeys> hotkeys) {
    std::lock_guard lock(mu_);
    other_ = std::move(hotkeys);
  }

  std::shared_ptr<shell::FakeHotkeys> current() const {
    std::lock_guard lock(mu_);
    return fake_;
  }
  void reset() {
    std::lock_guard lock(mu_);
    fake_ = std::make_shared<shell::FakeHotkeys>();
    other_.reset();
    log_.clear();
  }
  // "register {text}" and "unregister {text}", in call order.
  std::vector<std::string> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mu_);
    log_.clear();
  }

 private:
  void note(const char* what, std::string_view a) {
    std::lock_guard lock(mu_);
    log_.push_back(std::string(what) + " " + std::string(a));
  }

  std::shared_ptr<shell::Hotkeys> target() const {
    std::lock_guard lock(mu_);
    if (other_) return other_;
    return fake_;
  }

  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::shared_ptr<shell::Hotkeys> other_;
  std::shared_ptr<shell::FakeHotkeys> fake_ = std::make_shared<shell::FakeHotkeys>();
};

struct World {
  std::shared_ptr<TestTray> tray = std::make_shared<TestTray>();
  std::shared_ptr<SwitchableHotkeys> hotkeys = std::make_shared<SwitchableHotkeys>();
  std::shared_ptr<shell::FakeOpener> opener = std::make_shared<shell::FakeOpener>();
  std::mutex mu;
  bool focused = true;
  bool focus_fails = false;
  // When set, only these windows have the focus, and those in `focus_fails_for` cannot tell.
  std::optional<std::set<std::string, std::less<>>> focused_labels;
  std::set<std::string, std::less<>> focus_fails_for;
  // When set, the focus is asked of it (a shell's own query) instead.
  desktop::WindowFocusQuery real_focus;
  // The label and thread of every focus query, in order.
  std::vector<std::pair<std::string, std::thread::id>> focus_asked;
  std::vector<std::string> languages;
};

inline World& world() {
  static World* w = [] {
    auto* made = new World();
    desktop::install_tray_host(made->tray, nullptr);
    desktop::install_hotkeys(made->hotkeys);
    desktop::install_opener(made->opener);
    desktop::install_window_focus_query([made](std::string_view label) -> base::Result<bool> {
      std::lock_guard lock(made->mu);
      made->focus_asked.emplace_back(std::string(label), std::this_thread::get_id());
      if (made->real_focus) return made->real_focus(label);
      if (made->focus_fails || made->focus_fails_for.contains(label)) return base::fail("no answer");
      if (made->focused_labels) return made->focused_labels->contains(label);
      return made->focused;
    });
    desktop::install_native_language_sink([made](std::string_view tag) {
      std::lock_guard lock(made->mu);
      made->languages.emplace_back(tag);
    });
    return made;
  }();
  return *w;
}

// A private HOME and XDG_CONFIG_HOME, a working tray, fresh hotkeys and a focused window.
class DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    World& w = world();
    w.tray->reset(true);
    w.hotkeys->reset();
    w.opener->fail_with(std::nullopt);
    std::lock_guard lock(w.mu);
    w.focused = true;
    w.focus_fails = false;
    w.focused_labels.reset();
    w.focus_fails_for.clear();
    w.focus_asked.clear();
    w.real_focus = nullptr;
    w.languages.clear();
  }

  std::filesystem::path autostart_entry() const {
    return dir_ / "config" / "autostart" / "app.vantor.ombrelclient.desktop";
  }

  test_files::TempDir folder_;
  const std::filesystem::path dir_ = folder_.path();
};

}  // namespace desktop_test
