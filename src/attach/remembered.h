// Remembered window attachments (attachments.json in the data folder) and the worker that
// offers them again when their window comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/commands.h"

namespace attach {

inline constexpr char ATTACHMENTS_FILE[] = "attachments.json";
inline constexpr std::size_t REMEMBERED_LIMIT = 50;
inline constexpr std::uint64_t REMEMBERED_MAX_AGE = 2592000;  // 30 days
inline constexpr std::chrono::seconds REATTACH_INTERVAL{5};

struct Remembered {
  std::string agent_id;
  std::string name;
  std::string cast_id;
  std::string app;
  std::string application_id;
  std::string title_hash;
  std::uint64_t saved_at = 0;

  bool operator==(const Remembered&) const = default;
};

// The first 16 bytes of SHA-256 of the title trimmed of Unicode white space, in hex.
std::string title_hash(std::string_view title);

// Every entry of the file, or none at all when anything in it is malformed.
std::vector<Remembered> read_remembered(std::string_view bytes);

// The entries saved at or after 30 days before `now_unix` that name an agent, at most 50, in
// file order; empty without a path or a readable file.
std::vector<Remembered> load_remembered_attachments(const std::optional<std::filesystem::path>& path,
                                                    std::uint64_t now_unix);
std::vector<Remembered> load_remembered_attachments(const std::optional<std::filesystem::path>& path);

// The windows the local Host lists, or none when it gives no fresh answer.
using HostWindowsProbe = std::function<std::optional<std::vector<WindowRow>>()>;

// Starts the re-attach worker unless one runs: every 5 s it reads the file again, ends when it is
// empty, and otherwise looks at the Host's windows.
void start_reattach_worker(std::optional<std::filesystem::path> path, HostWindowsProbe host_windows);

}  // namespace attach
