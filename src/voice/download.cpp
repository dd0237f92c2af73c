/*
 * Saves a recording's transcript to a place the user picks. download_recording fetches the
 * recording's description, asks for the destination, opens a session with the cell and requests
 * the content. save_recording_stream then writes the body to a private staging folder, checking
 * its size, and place copies the finished file to the destination. The destination is thus not
 * touched until the whole body has arrived and passed the checks. Each failing step ends the run
 * with one of the fixed texts or with the error of the call it made.
 */
#include "voice/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/crypto.h"
#include "base/fs.h"
#include "chat/file_dialogs.h"
#include "chat/part_file.h"
#include "context/description.h"
#include "coordinator/client.h"
#include "coordinator/request.h"
#include "coordinator/service_context.h"
#include "http/status.h"
#include "platform/paths.h"
#include "voice/recordings.h"

namespace voice {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TRANSCRIPT = "transcript";
constexpr std::size_t COPY_SLICE = 256 * 1024;

constexpr std::string_view ONLY_TRANSCRIPTS = "Only transcripts can be saved";
constexpr std::string_view FILE_UNAVAILABLE = "Recording file unavailable";
constexpr std::string_view MISSING_ROOM = "Missing Room";
constexpr std::string_view MISSING_RECORDING = "Missing recording";
constexpr std::string_view INTERRUPTED = "Recording download interrupted";
constexpr std::string_view NO_LONGER_AVAILABLE = "This recording is no longer available to your account";
constexpr std::string_view STORAGE_UNAVAILABLE = "Download storage unavailable";
constexpr std::string_view TOO_LARGE = "Recording exceeds the download limit";
constexpr std::string_view STORAGE_FULL = "Download storage full";
constexpr std::string_view NOT_SAVED = "Recording could not be saved";
constexpr std::string_view INCOMPLETE = "Recording download incomplete";
constexpr std::string_view NOT_PLACED = "Could not save the recording to this location";

std::unexpected<base::Error> fail(std::string_view text) { return base::fail(std::string(text)); }

const std::string* text_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The first record of the kind in the recording's "files".
const nlohmann::json* find_file(const nlohmann::json& recording, std::string_view kind) {
  // find on a JSON value that is not an object gives end(), so a recording of the wrong shape
  // counts as having no file instead of throwing.
  auto files = recording.find("files");
  if (files == recording.end() || !files->is_array()) return nullptr;
  for (const nlohmann::json& file : *files) {
    const std::string* file_kind = text_member(file, "kind");
    if (file_kind && *file_kind == kind) return &file;
  }
  return nullptr;
}

// The staged bytes into a hidden file beside `destination`, which then replaces it: a copy that
// fails part way leaves the destination as it was.
base::Result<void> place(const fs::path& staged, const fs::path& destination) {
  auto part = chat::PartFile::create(destination);
  if (!part) return fail(NOT_PLACED);
  const int in = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(NOT_PLACED);
  std::string slice(COPY_SLICE, '\0');
  int error = 0;
  while (error == 0) {
    const ssize_t n = ::read(in, slice.data(), slice.size());
    // A signal can interrupt the read before any byte arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    // A write error ends the loop through its condition, so `in` is closed on that path as well.
    error = part->write(std::string_view(slice.data(), static_cast<std::size_t>(n)));
  }
  ::close(in);
  // The commit is reached only when each read and write succeeded, so a partial copy never
  // replaces the destination.
  if (error != 0 || part->commit(destination) != 0) return fail(NOT_PLACED);
  return {};
}

}  // namespace

base::Result<void> save_recording_stream(http::Response& response, const fs::path& staged_path,
                                         const nlohmann::json& file, const fs::path& destination,
                                         std::uint64_t limit) {
  auto staged = chat::PartFile::create_new(staged_path);
  if (!staged) return fail(STORAGE_UNAVAILABLE);
  std::uint64_t total = 0;
  std::string frame;
  while (true) {
    auto more = response.read_chunk_into(frame);
    if (!more) return fail(INTERRUPTED);
    if (!*more) break;
    total += frame.size();
    // Checked before the write, so the staged file never grows past `limit`; a body of exactly
    // `limit` bytes is accepted.
    if (total > limit) return fail(TOO_LARGE);
    if (staged->write(frame) != 0) return fail(STORAGE_FULL);
  }
  // Finished before the copy, because place opens the file again by its path.
  if (staged->finish() != 0) return fail(NOT_SAVED);
  auto size = file.find("size_bytes");
  if (size != file.end()) {
    // Catches a body that ended early without a read error: 2048 declared and 2000 received is
    // incomplete. Without a usable declared size the check is skipped.
    if (auto expected = json_unsigned(*size); expected && *expected != total) return fail(INCOMPLETE);
  }
  return place(staged->path(), destination);
}

// `file`, `room` and `ref` point into `recording`, so that value must stay alive and unchanged
// until the stream is saved.
base::Result<void> download_recording(const account::AppHandle& app, const ipc::CallingWindow& window,
                                      std::string_view session_id, std::string_view kind,
                                      const RecordingDownloadOptions& options) {
  // Refused before any request or dialog.
  if (kind != TRANSCRIPT) return fail(ONLY_TRANSCRIPTS);
  const nlohmann::json recording = TRY(send_recording_request_text(
      app, "get", nlohmann::json{{"session_id", session_id}}, std::nullopt, options.env));
  const nlohmann::json* file = find_file(recording, kind);
  if (!file) return fail(FILE_UNAVAILABLE);
  const std::string* name = text_member(*file, "name");
  const std::string suggested = name ? *name : std::string(STAGED_NAME);

  std::optional<std::string> parent;
  // A window without a label gives a dialog without a parent.
  if (!window.label.empty()) parent = window.label;
  const std::optional<fs::path> destination = TRY(chat::save_location_dialog(*app.shell, parent, suggested));
  // No destination means nothing was chosen; that is a success with nothing saved, not an error.
  if (!destination) return {};

  // The session and route are obtained after the dialog, so time spent choosing a place does not
  // age the token used for the download.
  const account::Session session = TRY(account::current_session(app.account()));
  const coordinator::CellRouteSession route =
      TRY(coordinator::ensure_cell_session(app, session.base, session.token, options.env.route));
  // find_file returned a record, so `recording` is known to be an object here.
  auto held = recording.find("session");
  const std::string* room = held == recording.end() ? nullptr : text_member(*held, "room_id");
  if (!room) return fail(MISSING_ROOM);
  const std::string* ref = text_member(*file, "ref");
  if (!ref) return fail(MISSING_RECORDING);
  // The segments are passed separately: room "r1" and ref "f1" stand for rooms, r1, files, f1,
  // content.
  const base::Url url = TRY(recording_url(route.base_url, {"rooms", *room, "files", *ref, "content"}));

  auto request = coordinator::service_request_url(coordinator::shared_http_client(), http::Method::Get, url);
  request.bearer_auth(route.bearer_token);
  request.timeout(options.timeout);
  auto response = options.env.privacy.send_request(std::move(request), {});
  if (!response) return fail(INTERRUPTED);
  // Any answer outside 2xx gives this one text, and its body is not read here.
  if (!http::is_2xx(response->status())) return fail(NO_LONGER_AVAILABLE);

  auto cache = platform::app_cache_dir(context::IDENTIFIER, options.folders);
  if (!cache) return fail(STORAGE_UNAVAILABLE);
  auto uuid = base::uuid_v4();
  if (!uuid) return fail(STORAGE_UNAVAILABLE);
  // The random name gives each download its own folder, so two running at once do not meet and the
  // removal below takes only this one's files.
  const fs::path staging = *cache / (std::string(STAGING_PREFIX) + *uuid);
  // Private: it holds the person's transcript until it is in place.
  if (!base::ensure_dir(staging, 0700)) return fail(STORAGE_UNAVAILABLE);

  // The result is kept instead of returned at once, because an early return on failure would leave
  // the transcript in the cache.
  auto saved = save_recording_stream(*response, staging / STAGED_NAME, *file, *destination, options.limit);
  std::error_code ignored;
  // With an error code the removal does not throw on a file system error, and a failure to remove
  // does not change the outcome of the save.
  fs::remove_all(staging, ignored);
  return saved;
}

}  // namespace voice
