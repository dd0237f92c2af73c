/*
 * Imitates the shell's shortcuts, opener, dialogs, notifications, clipboard and screen in memory,
 * so that a test can set the answers and read back what was asked for. Calls leave their traces in
 * members guarded by the object's own mutex, and the getters hand out copies. Callbacks are taken
 * or copied under that mutex but run after it is released, because it is not recursive and a
 * callback may call into the same object. File dialogs are answered from a script or, without one,
 * by answer_file_dialog(); message dialogs wait for choose().
 */
#include "shell/fake/fake_extensions.h"

#include <algorithm>

#include "base/url.h"
#include "rt/rt.h"

namespace shell {

// ---------------------------------------------------------------- hotkeys

base::Result<void> FakeHotkeys::register_shortcut(std::string_view accelerator) {
  // Shortcuts are compared in parsed form, so two spellings that parse equal count as one. A text
  // that does not parse is returned as the error before any state changes.
  auto a = TRY(parse_accelerator(accelerator));
  std::lock_guard lock(mu_);
  auto same = [&](const auto& r) { return r.first == a; };
  // Registering again succeeds without a second entry and keeps the first text. This comes before
  // the check of held_, so a shortcut registered before hold_elsewhere() named it stays registered
  // and can be registered again.
  if (std::any_of(registered_.begin(), registered_.end(), same)) return {};
  if (std::find(held_.begin(), held_.end(), a) != held_.end()) {
    return std::unexpected(shortcut_in_use("another program holds it"));
  }
  // The caller's spelling is kept beside the parsed form, since press() and registered() report
  // that text.
  registered_.emplace_back(std::move(a), std::string(accelerator));
  return {};
}

base::Result<void> FakeHotkeys::unregister_shortcut(std::string_view accelerator) {
  auto a = TRY(parse_accelerator(accelerator));
  std::lock_guard lock(mu_);
  // Removing a shortcut that was not registered changes nothing and still succeeds; only a text
  // that does not parse fails.
  std::erase_if(registered_, [&](const auto& r) { return r.first == a; });
  return {};
}

bool FakeHotkeys::is_registered(std::string_view accelerator) const {
  auto a = parse_accelerator(accelerator);
  // A text that does not parse counts as not registered, since a bool has no room for the error.
  if (!a) return false;
  std::lock_guard lock(mu_);
  return std::any_of(registered_.begin(), registered_.end(), [&](const auto& r) { return r.first == *a; });
}

void FakeHotkeys::hold_elsewhere(std::string_view accelerator) {
  if (auto a = parse_accelerator(accelerator)) {
    std::lock_guard lock(mu_);
    held_.push_back(std::move(*a));
  }
}

// Looks the shortcut up under the lock and calls the handler after it. The handler gets the text
// used at registration, which may be spelled differently from the one passed here.
void FakeHotkeys::press(std::string_view accelerator, ShortcutState state) {
  auto a = parse_accelerator(accelerator);
  if (!a) return;
  std::string text;
  {
    std::lock_guard lock(mu_);
    auto it =
        std::find_if(registered_.begin(), registered_.end(), [&](const auto& r) { return r.first == *a; });
    if (it == registered_.end()) return;
    // Copied because the entry may be gone by the time the handler runs: another thread can
    // unregister it once the lock is released.
    text = it->second;
  }
  // No lock is needed to read handler_, which is set in the constructor and not changed
  // afterwards. With the lock released, the handler may register or unregister shortcuts itself.
  if (handler_) handler_(text, state);
}

std::vector<std::string> FakeHotkeys::registered() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : registered_) out.push_back(r.second);
  return out;
}

// ---------------------------------------------------------------- opener

base::Result<void> FakeOpener::record(std::string call) {
  std::lock_guard lock(mu_);
  // Recorded before the error is looked at, so that calls() also shows the attempts that failed.
  calls_.push_back(std::move(call));
  if (error_) return base::fail(*error_);
  return {};
}

base::Result<void> FakeOpener::open_url(std::string_view url) { return record(fmt::format("url:{}", url)); }

base::Result<void> FakeOpener::open_path(const std::filesystem::path& path) {
  return record("path:" + path.string());
}

base::Result<void> FakeOpener::reveal_item_in_dir(const std::filesystem::path& path) {
  return record("reveal:" + path.string());
}

std::vector<std::string> FakeOpener::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeOpener::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  error_ = std::move(error);
}

// ---------------------------------------------------------------- dialogs

void FakeDialogs::message(MessageDialog dialog, std::optional<std::string> parent, DialogAnswer answer) {
  std::lock_guard lock(mu_);
  // The buttons are read here, before the next line moves the dialog away. They stay with the
  // callback because choose() needs them to turn yes or no into a choice.
  open_.emplace_back(dialog.buttons, std::move(answer));
  shown_.push_back({std::move(dialog), std::move(parent)});
}

std::vector<FakeDialogs::Shown> FakeDialogs::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

std::size_t FakeDialogs::open_count() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

bool FakeDialogs::choose(bool affirmative) {
  std::pair<DialogButtons, DialogAnswer> front;
  {
    std::lock_guard lock(mu_);
    if (open_.empty()) return false;
    // Taken off the queue before the callback runs, so a callback that opens another message
    // dialog adds a new entry and is not answered twice. The entry in shown_ stays.
    front = std::move(open_.front());
    open_.pop_front();
  }
  if (front.second) front.second(dialog_choice(front.first, affirmative));
  return true;
}

// ---------------------------------------------------------------- file dialogs

FileReply FileReply::paths(const std::vector<std::string>& paths) {
  FileReply reply{Kind::files, {}};
  // The URI is left empty: these files are known by path alone.
  for (const auto& p : paths) reply.files.push_back({p, ""});
  return reply;
}

FileReply FileReply::uris(const std::vector<std::string>& uris) {
  FileReply reply{Kind::files, {}};
  for (const auto& uri : uris) {
    ChosenFile file{std::nullopt, uri};
    std::string_view rest(uri);
    if (rest.starts_with("file://")) {
      rest.remove_prefix(7);
      const auto slash = rest.find('/');
      const auto host = rest.substr(0, slash);
      if (slash != std::string_view::npos && (host.empty() || host == "localhost")) {
        file.path = base::percent_decode(rest.substr(slash));
      }
    }
    reply.files.push_back(std::move(file));
  }
  return reply;
}

// Shared by open and save dialogs, which therefore draw on one script and wait in one queue. Each
// dialog uses up one scripted reply.
void FakeDialogs::file_dialog(FilesAnswer answer) {
  std::unique_lock lock(mu_);
  if (file_script_.empty()) {
    open_files_.push_back(std::move(answer));
    return;
  }
  FileReply reply = std::move(file_script_.front());
  file_script_.pop_front();
  // Released before answering, so the callback may open the next file dialog, which takes this
  // lock again.
  lock.unlock();
  if (reply.kind == FileReply::Kind::files) {
    answer(std::move(reply.files));
  } else if (reply.kind == FileReply::Kind::cancel) {
    // A cancel calls back with no list at all, unlike a files reply whose list is empty. A "gone"
    // reply matches neither branch, and the callback is destroyed uncalled on return.
    answer(std::nullopt);
  }
}

void FakeDialogs::open_files(OpenFilesDialog dialog, FilesAnswer answer) {
  {
    std::lock_guard lock(mu_);
    // Recorded before the answer, so a callback already finds its own dialog in the list. The
    // inner scope ends the lock because file_dialog() takes it again.
    opened_.push_back(std::move(dialog));
  }
  file_dialog(std::move(answer));
}

void FakeDialogs::save_file(SaveFileDialog dialog, FilesAnswer answer) {
  {
    std::lock_guard lock(mu_);
    saved_.push_back(std::move(dialog));
  }
  file_dialog(std::move(answer));
}

void FakeDialogs::script_file_dialog(FileReply reply) {
  std::lock_guard lock(mu_);
  // Serves dialogs opened from now on; one that is already open still needs answer_file_dialog().
  file_script_.push_back(std::move(reply));
}

bool FakeDialogs::answer_file_dialog(FileReply reply) {
  FilesAnswer answer;
  {
    std::lock_guard lock(mu_);
    if (open_files_.empty()) return false;
    answer = std::move(open_files_.front());
    open_files_.pop_front();
  }
  if (reply.kind == FileReply::Kind::files) {
    answer(std::move(reply.files));
  } else if (reply.kind == FileReply::Kind::cancel) {
    answer(std::nullopt);
  }
  // True means that a dialog was waiting and has been removed, even when the reply was "gone" and
  // nothing was called.
  return true;
}

std::vector<OpenFilesDialog> FakeDialogs::opened_file_dialogs() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::vector<SaveFileDialog> FakeDialogs::opened_save_dialogs() const {
  std::lock_guard lock(mu_);
  return saved_;
}

std::size_t FakeDialogs::file_dialog_count() const {
  std::lock_guard lock(mu_);
  // Counts the dialogs ever asked for, answered or not, while open_file_dialogs() counts those
  // still waiting.
  return opened_.size() + saved_.size();
}

std::size_t FakeDialogs::open_file_dialogs() const {
  std::lock_guard lock(mu_);
  return open_files_.size();
}

// ---------------------------------------------------------------- notifications

base::Result<void> FakeNotifier::notify(const Notification& notification) {
  std::lock_guard lock(mu_);
  // Checked before recording, so a failed notification leaves no entry, unlike a failed opener
  // call.
  if (error_) return base::fail(*error_);
  notifications_.push_back(notification);
  return {};
}

std::vector<Notification> FakeNotifier::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

void FakeNotifier::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  error_ = std::move(error);
}

// ---------------------------------------------------------------- clipboard

void FakeClipboard::read_text(std::function<void(base::Result<std::string>)> done) {
  base::Result<std::string> r;
  {
    std::lock_guard lock(mu_);
    r = error_ ? base::Result<std::string>(base::fail(*error_)) : base::Result<std::string>(text_);
  }
  // Called before read_text() returns, with the lock released, so that the callback may use the
  // clipboard again.
  done(std::move(r));
}

base::Result<void> FakeClipboard::write_text(std::string_view text) {
  std::lock_guard lock(mu_);
  // A failing write leaves the earlier text in place, which text() still returns because it
  // ignores the error.
  if (error_) return base::fail(*error_);
  text_ = std::string(text);
  return {};
}

std::string FakeClipboard::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

void FakeClipboard::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  error_ = std::move(error);
}

// ---------------------------------------------------------------- screen

base::Result<ScreenReading> FakeScreen::read(bool with_monitors) {
  // One reading, run here or on the main thread. It takes the lock twice, with the probe between,
  // so the setters can still be called while a probe blocks.
  auto answer = [this, with_monitors]() -> base::Result<ScreenReading> {
    std::function<void()> probe;
    {
      std::lock_guard lock(mu_);
      // Noted before the probe and the error check, so a reading that is being held or that fails
      // is listed too.
      threads_.push_back(std::this_thread::get_id());
      probe = probe_;
    }
    if (probe) probe();
    std::lock_guard lock(mu_);
    if (error_) return base::fail(*error_);
    // Copied after the probe, so changes made while it ran show up in this reading.
    ScreenReading out = reading_;
    if (with_monitors) out.monitors = monitors_;
    return out;
  };
  bool carry = false;
  {
    std::lock_guard lock(mu_);
    // The flag is copied and the lock dropped before the reading starts, since the reading locks
    // mu_ itself; holding it across a wait for the main thread would block both.
    carry = carry_;
  }
  return carry ? rt::call_on_main(answer) : answer();
}

void FakeScreen::set_pointer(double x, double y, bool left_button_down) {
  std::lock_guard lock(mu_);
  reading_.x = x;
  reading_.y = y;
  reading_.left_button_down = left_button_down;
}

void FakeScreen::set_monitors(std::optional<std::vector<MonitorArea>> monitors) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
}

void FakeScreen::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  error_ = std::move(error);
}

void FakeScreen::carry_to_main(bool carry) {
  std::lock_guard lock(mu_);
  carry_ = carry;
}

void FakeScreen::set_probe(std::function<void()> probe) {
  std::lock_guard lock(mu_);
  probe_ = std::move(probe);
}

std::vector<std::thread::id> FakeScreen::reading_threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

}  // namespace shell
