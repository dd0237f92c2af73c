// Recording stand-ins for the shell's extensions, for handler tests without a display. Each is
// thread-safe and answers on the calling thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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

// What a file dialog of the fake answers: chosen files, a cancel, or nothing at all (the dialog
// went away and its callback is dropped uncalled).
struct FileReply {
  enum class Kind { files, cancel, gone };
  Kind kind = Kind::cancel;
  std::vector<ChosenFile> files;

  static FileReply paths(const std::vector<std::string>& paths);
  // A "file:" URI with an empty or "localhost" host becomes its decoded path, as the platform
  // would; any other URI stays a URI without a path.
  static FileReply uris(const std::vector<std::string>& uris);
  static FileReply cancel() { return {}; }
  static FileReply gone() { return {Kind::gone, {}}; }
};

class FakeDialogs : public Dialogs {
 public:
  void message(MessageDialog dialog, std::optional<std::string> parent, DialogAnswer answer) override;
  // Answered at once from the script, first in first out; without one the dialog stays open
  // until answer_file_dialog().
  void open_files(OpenFilesDialog dialog, FilesAnswer answer) override;
  void save_file(SaveFileDialog dialog, FilesAnswer answer) override;

  void script_file_dialog(FileReply reply);
  // Answers the oldest open file dialog; false when none is open.
  bool answer_file_dialog(FileReply reply);
  std::vector<OpenFilesDialog> opened_file_dialogs() const;
  std::vector<SaveFileDialog> opened_save_dialogs() const;
  std::size_t file_dialog_count() const;
  std::size_t open_file_dialogs() const;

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
  void file_dialog(FilesAnswer answer);
  std::deque<FileReply> file_script_;
  std::deque<FilesAnswer> open_files_;
  std::vector<OpenFilesDialog> opened_;
  std::vector<SaveFileDialog> saved_;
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

// A scripted pointer and monitor list. Answers on the calling thread, or, once told to, carries
// each reading to the main thread and waits for it as the real one does.
class FakeScreen : public ScreenQueries {
 public:
  base::Result<ScreenReading> read(bool with_monitors) override;

  void set_pointer(double x, double y, bool left_button_down = false);
  // None: the monitors cannot be read.
  void set_monitors(std::optional<std::vector<MonitorArea>> monitors);
  // Every later reading fails with this text (none: they succeed again).
  void fail_with(std::optional<std::string> error);
  void carry_to_main(bool carry);
  // Runs inside each later reading, on the thread that makes it (a test holds a reading there).
  void set_probe(std::function<void()> probe);
  // The thread of each reading made, in order.
  std::vector<std::thread::id> reading_threads() const;

 private:
  mutable std::mutex mu_;
  ScreenReading reading_;
  std::optional<std::vector<MonitorArea>> monitors_;
  std::optional<std::string> error_;
  bool carry_ = false;
  std::function<void()> probe_;
  std::vector<std::thread::id> threads_;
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
