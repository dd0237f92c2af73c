// Recording stand-ins for the shell's extensions, for handler tests without a display. Each is
// thread-safe and answers on the calling thread.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/extensions.h"

namespace shell {

class FakeHotkeys : public Hotkeys {
 public:
  explicit FakeHotkeys(ShortcutHandler handler = {}) : handler_(std::move(handler)) {}

  base::Result<void> register_shortcut(std::string_view accelerator) override;
  base::Result<void> unregister_shortcut(std::string_view accelerator) override;
  bool is_registered(std::string_view accelerator) const override;

  // Another program holds this shortcut from now on: registering it fails as "in use".
  void hold_elsewhere(std::string_view accelerator);
  // The person presses or releases a shortcut; the handler hears it only while registered.
  void press(std::string_view accelerator, ShortcutState state = ShortcutState::pressed);
  // The registered shortcuts' texts, in registration order.
  std::vector<std::string> registered() const;

 private:
  ShortcutHandler handler_;
  mutable std::mutex mu_;
  std::vector<std::pair<Accelerator, std::string>> registered_;
  std::vector<Accelerator> held_;
};

class FakeOpener : public Opener {
 public:
  base::Result<void> open_url(std::string_view url) override;
  base::Result<void> open_path(const std::filesystem::path& path) override;
  base::Result<void> reveal_item_in_dir(const std::filesystem::path& path) override;

  // "url:…", "path:…", "reveal:…" in call order, failed calls included.
  std::vector<std::string> calls() const;
  // Every later call fails with this text (none: they succeed again).
  void fail_with(std::optional<std::string> error);

 private:
  base::Result<void> record(std::string call);
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::optional<std::string> error_;
};

class FakeDialogs : public Dialogs {
 public:
  void message(MessageDialog dialog, std::optional<std::string> parent, DialogAnswer answer) override;

  struct Shown {
    MessageDialog dialog;
    std::optional<std::string> parent;
  };
  std::vector<Shown> shown() const;
  std::size_t open_count() const;
  // Answers the oldest open dialog as the person would; false when none is open.
  bool choose(bool affirmative);

 private:
  mutable std::mutex mu_;
  std::vector<Shown> shown_;
  std::deque<std::pair<DialogButtons, DialogAnswer>> open_;
};

class FakeNotifier : public Notifier {
 public:
  base::Result<void> notify(const Notification& notification) override;
  std::vector<Notification> notifications() const;
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mu_;
  std::vector<Notification> notifications_;
  std::optional<std::string> error_;
};

class FakeClipboard : public Clipboard {
 public:
  void read_text(std::function<void(base::Result<std::string>)> done) override;
  base::Result<void> write_text(std::string_view text) override;
  std::string text() const;
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mu_;
  std::string text_;
  std::optional<std::string> error_;
};

}  // namespace shell
