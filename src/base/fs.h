// Small owned files: atomic replacement, capped reads, private folders.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Replaces `path` with `bytes`: writes `path` + `tmp_suffix` in the same folder (mode 0600), fsyncs
// it, renames it over the target and fsyncs the folder. On any failure before the rename the
// temporary file is removed and the old target is left as it was. Errors read "operation path:
// strerror". A failing folder fsync is reported although the new content is already in place.
// Callers that write the same target from several threads hold their own lock, since
// the temporary name is fixed.
Result<> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                           std::string_view tmp_suffix = ".tmp");

// The whole file, or nullopt when it does not exist. Larger than `max_bytes` is an error.
Result<std::optional<std::string>> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes);

// Creates the folder and any missing parents with `mode` (before the umask); an existing folder
// is left as it is.
Result<> ensure_dir(const std::filesystem::path& path, mode_t mode = 0700);

namespace detail {
// write_file_atomic with a hook run after the temporary file is written and synced, just before
// the rename; an error from it aborts the write like a failing rename would.
Result<> write_file_atomic_hooked(const std::filesystem::path& path, std::string_view bytes,
                                  std::string_view tmp_suffix,
                                  const std::function<Result<>()>& before_rename);
}  // namespace detail

}  // namespace base
