// Commands of update checks and installation: "check_for_update" asks the release manifest
// whether a newer release exists; "install_update" downloads, verifies and installs it, sends
// "update://progress" {downloaded, total} to every window per received chunk, and restarts.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/registry.h"
#include "shell/shell.h"
#include "update/updater.h"

namespace update {

inline constexpr std::string_view MANIFEST_SUFFIX = "/app-updates/ombrel-client/manifest";
inline constexpr std::string_view OS_VERSION_HEADER = "X-Vantor-OS-Version";
inline constexpr std::string_view PROGRESS_EVENT = "update://progress";
inline constexpr std::string_view CHECK_FAILED_SIGNAL = "client.update.check_failed";
inline constexpr std::string_view INSTALL_FAILED_SIGNAL = "client.update.install_failed";
inline constexpr std::size_t OS_VERSION_MAX_BYTES = 64;
// Both commands' answer in a build given no update key: nothing is read or downloaded.
inline constexpr std::string_view NOT_CONFIGURED_ERROR = "updates are not configured for this build";

// What the commands reach outside themselves; an empty member is the real one.
struct CommandSeams {
  std::function<base::Result<std::string>()> coordinator_base;
  std::optional<std::filesystem::path> target;  // none: the running executable
  std::function<void(shell::App&, std::filesystem::path)> restart;
  std::optional<std::string> pubkey;  // none: the build's key
};
// For tests; CommandSeams{} puts the real ones back.
void set_command_seams(CommandSeams seams);

// The kernel release, trimmed; none unless it is 1 to 64 bytes of visible ASCII.
std::optional<std::string> os_version_from_release(std::string_view release);
// The same for this machine's kernel, read afresh at every call.
std::optional<std::string> os_version();

// An updater for the current service base, sign-in and system, built afresh at each call;
// NOT_CONFIGURED_ERROR without an update key.
base::Result<Updater> update_endpoint_builder();

// The UpdateCheck answer: available, currentVersion, latestVersion, notes, macosRequired.
base::Result<nlohmann::ordered_json> check_for_update(std::optional<bool> quiet);
// Answers only a failure: a success restarts the application.
base::Result<void> install_update(shell::App& app);

void register_commands(ipc::Registry& r);

}  // namespace update
