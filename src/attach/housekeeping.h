// Start-up clean-up of the files that remote transfers left behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace attach {

inline constexpr char REMOTE_DROPS_DIR[] = "remote-drops";
inline constexpr std::chrono::seconds REMOTE_DROP_MAX_AGE{86400};

// Removes every transfer folder in `remote_drops` last modified more than a day before `now`;
// plain files and folders dated in the future stay. Failures are ignored.
void cleanup_desktop_files(
    const std::optional<std::filesystem::path>& remote_drops,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace attach
