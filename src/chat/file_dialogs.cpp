/*
 * Turns the shell's callback-style file dialogs into blocking calls. wait_for_files hands the
 * shell a callback and sleeps on a Slot until it is answered or its last copy is destroyed; the
 * save and attachment functions both wait through it. A suggested name is sanitized before the
 * save dialog sees it.
 */
#include "chat/file_dialogs.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "base/url.h"
#include "coordinator/readers.h"

namespace chat {
namespace {

constexpr std::string_view NO_DIALOGS = "no file dialogs in this shell";

// Covers the C0 controls, DEL and the C1 range, so U+0085 is dropped while U+00A0 is kept.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// One answer, or the news that none will come.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::vector<shell::ChosenFile>> files;

  void finish(std::optional<std::vector<shell::ChosenFile>> value) {
    std::lock_guard lock(mu);
    // The first call wins: ~Sender calls finish again after a real answer and must not replace it
    // with none.
    if (done) return;
    done = true;
    files = std::move(value);
    cv.notify_all();
  }
};

// Held by every copy of the callback; the last copy gone without an answer closes the slot.
struct Sender {
  explicit Sender(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { slot->finish(std::nullopt); }
  std::shared_ptr<Slot> slot;
};

}  // namespace

namespace detail {

std::optional<std::vector<shell::ChosenFile>> wait_for_files(
    const std::function<void(shell::FilesAnswer)>& show) {
  auto slot = std::make_shared<Slot>();
  {
    // This local reference has to go before the wait below. If it lived on, a callback dropped
    // uncalled would never run ~Sender, and the wait would not end.
    auto sender = std::make_shared<Sender>(slot);
    show([sender](std::optional<std::vector<shell::ChosenFile>> files) {
      sender->slot->finish(std::move(files));
    });
  }
  std::unique_lock lock(slot->mu);
  slot->cv.wait(lock, [&] { return slot->done; });
  return std::move(slot->files);
}

}  // namespace detail

std::string sanitize_download_name(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string kept;
  std::size_t count = 0;
  for (char32_t c : base::decode_utf8(name)) {
    if (is_control(c)) continue;
    // Control characters are skipped before this count, so they use up none of the 200 places; the
    // loop stops at the 201st kept character.
    if (count++ == SUGGESTED_NAME_MAX_CHARS) break;
    base::append_utf8(kept, c);
  }
  std::string out(base::trim_unicode_white_space(kept));
  // Tested after trimming, so a name of only spaces also becomes "download", as does "docs/",
  // whose last part is empty.
  if (out.empty() || out == "." || out == "..") return "download";
  return out;
}

base::Result<std::optional<std::filesystem::path>> save_location_dialog(shell::App& app,
                                                                        std::optional<std::string> parent,
                                                                        std::string_view suggested_name) {
  auto dialogs = app.dialogs();
  if (!dialogs) return base::failf("save location: {}", NO_DIALOGS);
  shell::SaveFileDialog dialog{std::move(parent), sanitize_download_name(suggested_name)};
  // The lambda moves dialog away, which works because wait_for_files calls show exactly once.
  auto files = detail::wait_for_files(
      [&](shell::FilesAnswer answer) { dialogs->save_file(std::move(dialog), std::move(answer)); });
  if (!files || files->empty()) return std::optional<std::filesystem::path>();
  const shell::ChosenFile& chosen = files->front();
  if (!chosen.path) return base::failf("save location: {} is not a local file", chosen.uri);
  return std::optional<std::filesystem::path>(*chosen.path);
}

base::Result<base::Json> pick_attachments(shell::App& app, const ipc::CallingWindow& window,
                                          attach::AttachmentGrants& grants) {
  auto dialogs = app.dialogs();
  if (!dialogs) return base::failf("pick attachments: {}", NO_DIALOGS);
  shell::OpenFilesDialog dialog{window.label};
  auto files = detail::wait_for_files(
      [&](shell::FilesAnswer answer) { dialogs->open_files(std::move(dialog), std::move(answer)); });
  std::vector<std::string> paths;
  if (files) {
    for (auto& file : *files) {
      // Picks without a local path are left out silently, unlike in the save dialog, where they
      // are an error.
      if (file.path) paths.push_back(std::move(*file.path));
    }
  }
  base::Json answer = base::Json::array();
  // A name that is not UTF-8 comes back with U+FFFD in it, so it no longer names the file.
  for (const auto& granted : attach::grant_attachment_paths(grants, paths)) {
    answer.push_back(coordinator::body_text(granted));
  }
  return answer;
}

}  // namespace chat
