// The mark that tells other programs a file came from the internet: the user attribute
// "user.Zone.Identifier", holding the same bytes as the zone stream of the platform the client
// first shipped on, so tools that look for either find it.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

inline constexpr std::string_view DOWNLOADED_MARK_ATTRIBUTE = "user.Zone.Identifier";
inline constexpr std::string_view DOWNLOADED_MARK = "[ZoneTransfer]\r\nZoneId=3\r\n";

// Creates or replaces the mark. Best-effort: a file system without user attributes simply keeps
// the file unmarked.
void mark_downloaded_file(const std::filesystem::path& path);

}  // namespace platform
