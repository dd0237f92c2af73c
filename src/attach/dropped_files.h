// What a page may do with the files dropped onto its window: list them (the manifest) and read
// them in ranges, each read checked against the window's live drop grant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/drops.h"
#include "base/result.h"
#include "platform/credential_store.h"

namespace attach {

inline constexpr std::size_t DROP_MANIFEST_MAX_ITEMS = 5000;
inline constexpr std::uint64_t DROP_MANIFEST_MAX_BYTES = 2147483648;
inline constexpr std::size_t DROP_READ_MAX_BYTES = 4194304;

// The application's log folder, where the drop lines already go; none when it cannot be found.
std::optional<std::filesystem::path> desktop_files_log_dir(
    const platform::EnvLookup& env = platform::process_env);

// A relative path fit to name a file on either side of a transfer: trailing "/" removed; refused
// when empty, absolute, with a backslash, over 4,096 bytes, or with a component that is empty,
// "." or "..", 256 bytes or longer, or holds ":" or a control character.
std::optional<std::string> clean_relative_path(std::string_view text);

struct DropItem {
  std::string path;  // relative, "/"-joined, always clean
  std::uint64_t size = 0;
  bool dir = false;
  std::string source;  // absolute; what a read names
};

struct DropManifest {
  std::vector<DropItem> items;
  std::uint64_t total_bytes = 0;
  std::uint64_t skipped = 0;
};

void to_json(nlohmann::ordered_json& j, const DropItem& item);
void to_json(nlohmann::ordered_json& j, const DropManifest& manifest);

// The window's dropped items, walked afresh: folders depth first, entries by name bytes, links
// skipped and counted. Fails with "too_many" past 5,000 items, else "too_large" past 2 GiB.
base::Result<DropManifest> build_drop_manifest(const DropGrants& grants,
                                               const std::optional<std::filesystem::path>& log_dir,
                                               const std::string& label);

// The failure of a read that could not move to its offset.
std::unexpected<base::Error> unreadable_error();

// Up to min(len, 4 MiB) bytes of `source` from `offset`; fewer only at the end of the file.
// Fails with "unreadable", "not_granted" or "not_a_file".
base::Result<std::string> read_dropped_file(const DropGrants& grants, std::string_view label,
                                            std::string_view source, std::uint64_t offset, std::uint32_t len);

}  // namespace attach
