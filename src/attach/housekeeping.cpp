#include "attach/housekeeping.h"

#include <system_error>

namespace attach {

void cleanup_desktop_files(const std::optional<std::filesystem::path>& remote_drops,
                           std::filesystem::file_time_type now) {
  if (!remote_drops) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(*remote_drops, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code entry_ec;
    // A link to a folder elsewhere is no transfer of ours; only real folders are removed.
    if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
    auto modified = it->last_write_time(entry_ec);
    if (entry_ec || modified >= now || now - modified <= REMOTE_DROP_MAX_AGE) continue;
    std::filesystem::remove_all(it->path(), entry_ec);
  }
}

}  // namespace attach
