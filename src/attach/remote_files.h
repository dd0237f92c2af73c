// Files that come from a remote desktop through the page: written chunk by chunk under
// remote-drops/{id}/, marked as downloaded when complete, and dragged out of a client window into
// other applications. Also the page's own lines in the desktop-files log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/states.h"
#include "base/result.h"
#include "ipc/answer_later.h"
#include "ipc/args.h"
#include "platform/credential_store.h"

namespace attach {

inline constexpr std::uint64_t REMOTE_DROP_MAX_BYTES = 2147483648;
inline constexpr std::uint64_t REMOTE_DROP_MAX_FILES = 5000;
inline constexpr std::size_t FILE_DRAG_MAX_NAMES = 5000;

inline constexpr char REMOTE_ID_HEADER[] = "x-vantor-id";
inline constexpr char REMOTE_PATH_HEADER[] = "x-vantor-path";
inline constexpr char REMOTE_FIRST_HEADER[] = "x-vantor-first";
inline constexpr char REMOTE_LAST_HEADER[] = "x-vantor-last";

// 8 to 64 of A-Z, a-z, 0-9, "-" and "_": one transfer and the name of its folder.
bool is_drop_id(std::string_view text);

// Strict percent decoding: "%" takes exactly two hex digits, "+" stays "+", and the bytes must be
// UTF-8. None when any of that fails.
std::optional<std::string> decode_path_header(std::string_view value);

// The cache folder's "remote-drops"; only computed, not created. Fails with the resolver's text.
base::Result<std::filesystem::path> remote_drops_dir(const platform::EnvLookup& env = platform::process_env);

// Runs between the check for a link at the target and its opening (tests swap one in there).
using BeforeOpen = std::function<void(const std::filesystem::path& target)>;

// One chunk of "remote_file_write" into `remote_drops` (or its resolver's failure): the headers
// checked, the id's totals counted, the file created by a first chunk and appended to by the
// others, and marked after a last one. Fails with "bad_id", "bad_path", "bad_body", "too_large",
// the folder's error or "{system message} (os error {n})".
base::Result<void> write_remote_chunk(RemoteDrops& drops,
                                      const base::Result<std::filesystem::path>& remote_drops,
                                      const ipc::RawRequest& request, const BeforeOpen& before_open = {});

// "remote_dir_create": remote-drops/{id}/{path} with its missing parents.
base::Result<void> create_remote_drop_dir(const base::Result<std::filesystem::path>& remote_drops,
                                          std::string_view id, std::string_view path);

// The items of a drag out: the named entries directly in remote-drops/{id}/ that exist and are no
// link, in the given order. Fails with "bad_request", "bad_path", "missing" or the folder's error.
base::Result<std::vector<std::filesystem::path>> file_drag_paths(
    const base::Result<std::filesystem::path>& remote_drops, std::string_view id,
    const std::vector<std::string>& names);

// "start_file_drag": drags the items out of the calling window and answers null once the drag is
// over; a drag that cannot start is answered null at once, with a line on standard error.
base::Result<void> start_file_drag(shell::App& app, const ipc::CallingWindow& caller, ipc::AnswerLater& later,
                                   const std::string& id, const std::vector<std::string>& names);

// "[{label}] {line}" in the desktop-files log.
void append_desktop_files_log(const std::optional<std::filesystem::path>& log_dir, std::string_view label,
                              std::string_view line);

}  // namespace attach
