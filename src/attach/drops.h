// Files dropped onto a window of the client: for 30 minutes that window's page may list and read
// them (the transfer toward a remote desktop). Also the desktop-files log.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace attach {

inline constexpr std::chrono::seconds DROP_GRANT_LIFETIME{1800};
inline constexpr std::uintmax_t DESKTOP_FILES_LOG_LIMIT = 1048576;
inline constexpr std::size_t DESKTOP_FILES_LOG_LINE_MAX = 600;
inline constexpr char DESKTOP_FILES_LOG[] = "desktop-files.log";

struct DropGrant {
  std::vector<std::filesystem::path> paths;  // canonical, in drop order
  std::chrono::steady_clock::time_point granted_at;
};

class DropGrants {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit DropGrants(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}
  DropGrants(const DropGrants&) = delete;
  DropGrants& operator=(const DropGrants&) = delete;

  // Replaces the window's grant, also with an empty list.
  void store(const std::string& label, std::vector<std::filesystem::path> paths);
  // The window's granted paths while its grant is younger than 30 minutes, else none.
  std::vector<std::filesystem::path> lookup(std::string_view label) const;

 private:
  Clock clock_;
  mutable std::mutex mu_;
  std::map<std::string, DropGrant, std::less<>> grants_;
};

std::vector<std::filesystem::path> lookup_drop_grant(const DropGrants& grants, std::string_view label);

// Appends "{UTC time} {message}" to desktop-files.log in `log_dir` (rotated past 1 MiB), with
// control characters removed and cut to 600 characters. Never fails; without a folder the line
// is dropped.
void write_desktop_files_log(const std::optional<std::filesystem::path>& log_dir, std::string_view message);

// "2026-12-14 9:05:03.25 +00:00:00".
std::string desktop_files_log_time(std::chrono::system_clock::time_point now);

// Records a drop on the window `label`: the readable paths become its grant, and the log gets a
// line per unreadable path and the summary "grant window={} dropped={} readable={}".
void record_dropped_files(DropGrants& grants, const std::optional<std::filesystem::path>& log_dir,
                          const std::string& label, const std::vector<std::string>& paths);

}  // namespace attach
