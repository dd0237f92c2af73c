// The updater: checks the release manifest, downloads and verifies the package for this
// platform, puts it in place of the executable and restarts into it.
//
// It speaks through an HTTP client of its own (no service hooks, no relay repeat): the configured
// headers and its own Accept and User-Agent. The configured "Authorization" goes only to URLs of
// the origin of the manifest endpoint that named the package; the other headers go everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/description.h"
#include "http/client.h"
#include "http/headers.h"
#include "shell/shell.h"
#include "update/manifest.h"

namespace update {

inline constexpr std::chrono::milliseconds MANIFEST_TIMEOUT{30'000};
inline constexpr std::chrono::milliseconds DOWNLOAD_STALL_LIMIT{60'000};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest URLs, tried in order
  std::string pubkey;  // base64 of a minisign public-key file; empty or malformed refuses every package
  context::SemVer current_version;
  std::string platform = std::string(platform_key());
  // The executable to replace; none: the running one (/proc/self/exe).
  std::optional<std::filesystem::path> target;
  std::chrono::milliseconds manifest_timeout = MANIFEST_TIMEOUT;
  // A download that receives no byte for this long ends.
  std::chrono::milliseconds stall_limit = DOWNLOAD_STALL_LIMIT;
};

// The length of one received chunk, and the total the download announced, if any.
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

class Updater;

// A downloaded package whose signature has been checked, in a file of its own beside the target.
// Dropping it uninstalled removes the file.
class Package {
 public:
  Package(Package&& other) noexcept;
  Package& operator=(Package&& other) noexcept;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }
  std::uint64_t size() const { return size_; }

 private:
  friend class Updater;
  Package(int fd, std::filesystem::path path, std::filesystem::path target);
  void discard();

  int fd_ = -1;
  std::filesystem::path path_;
  std::filesystem::path target_;
  std::uint64_t size_ = 0;
};

struct CheckResult {
  Outcome outcome = Outcome::NotNewer;
  std::optional<Release> release;  // with Outcome::Newer only
  std::string endpoint;            // the manifest URL that answered
};

class Updater {
 public:
  // The manifest, from the first endpoint that gives one; the last failure when none does.
  base::Result<CheckResult> check(std::stop_token stop = {}) const;
  // Fetches the newer release's package into a fresh file beside the target and checks its
  // signature over the bytes on disk; nothing is made executable or renamed here.
  base::Result<Package> download(const CheckResult& found, const ChunkCallback& on_chunk,
                                 const FinishCallback& on_finish, std::stop_token stop = {}) const;
  // Makes the package executable, flushes it, renames it over its target and flushes the folder;
  // answers the installed path. A failing folder flush is reported although the new executable
  // is already in place; any earlier failure leaves the target as it was and the package gone.
  base::Result<std::filesystem::path> install(Package package) const;

  const UpdaterSettings& settings() const { return settings_; }
  const std::vector<base::Url>& endpoints() const { return endpoints_; }
  const http::Headers& headers() const { return headers_; }

 private:
  friend class UpdaterBuilder;
  Updater() = default;

  UpdaterSettings settings_;
  std::vector<base::Url> endpoints_;
  http::Headers headers_;
  http::Client client_;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterSettings settings);

  // Replaces the endpoint list; every entry an absolute http or https URL.
  base::Result<void> endpoints(const std::vector<std::string>& urls);
  // Adds one header to every request (Authorization: see above).
  base::Result<void> header(std::string_view name, std::string_view value);
  base::Result<Updater> build() &&;

 private:
  UpdaterSettings settings_;
  http::Headers headers_;
};

// The running executable's real path; fails when it has been deleted or replaced under us.
base::Result<std::filesystem::path> running_executable();

// Leaves the event loop through the shell's normal quit and has the process start `executable`
// with its original arguments once the loop has ended (see exec_pending_restart).
void restart(shell::App& app, std::filesystem::path executable);
// What restart asked for, if anything.
std::optional<std::filesystem::path> pending_restart();
// Closes every descriptor above 2 and replaces the process with `executable`, given `argv`.
// Returns only when that fails, with the reason.
base::Error exec_restart(const std::filesystem::path& executable, char* const* argv);

}  // namespace update
