// coordinator.json, the account's one settings file: the coordinator base chosen at sign-in, who
// the user is and the last verified cell route. Read leniently (a damaged file reads as none),
// written whole through "coordinator.json.tmp" and a rename.
//
// SETTINGS_LOCK serialises every read-modify-write of the file; plain readers take no lock. It is
// taken before the vault's lock, never after it, and never held across a network wait.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/cached_cell_route.h"
#include "account/vault.h"
#include "base/result.h"

namespace account {

inline constexpr char COORDINATOR_FILE[] = "coordinator.json";

// Members in the order they are written.
struct CoordinatorSettings {
  std::string baseUrl;
  std::optional<std::string> email;  // written as null when absent
  std::optional<std::string> name;   // left out when absent
  std::optional<CachedCellRoute> cellRoute;

  bool operator==(const CoordinatorSettings&) const = default;
};

extern std::mutex SETTINGS_LOCK;

// The file's bytes read as settings: one JSON object (or an array of the four values in member
// order), white space around it only. None for anything else, for a byte-order mark and for a
// member of the four given twice. A `cellRoute` that does not read is dropped on its own.
std::optional<CoordinatorSettings> read_coordinator_settings(std::string_view text);

// The file form: two-space indentation, members in order, no newline after the final brace.
base::Result<std::string> coordinator_settings_json(const CoordinatorSettings& settings);

// None when the file is missing, unreadable or invalid; never an error, no lock.
std::optional<CoordinatorSettings> load_coordinator_settings(const std::filesystem::path& dir);

// Creates the directory, writes "coordinator.json.tmp" and renames it over the file. The error is
// the system's text alone. The caller holds SETTINGS_LOCK when it read the file first.
base::Result<> save_coordinator_settings(const std::filesystem::path& dir,
                                         const CoordinatorSettings& settings);

// The save under SETTINGS_LOCK.
base::Result<> store_coordinator_settings(const std::filesystem::path& dir,
                                          const CoordinatorSettings& settings);

// Sets `name` when the file belongs to this account (the stored e-mail equals the expected one,
// both absent or equal) and `token` is still the session stored for `base`; true when written.
// The e-mail itself is never written here.
base::Result<bool> update_account_profile(const CredentialVault& vault, const std::filesystem::path& dir,
                                          const std::optional<std::string>& expected_email,
                                          std::string_view base, std::string_view token,
                                          std::string_view display_name);

// Rewrites the stored base to the built-in default, keeping every other member; `fallback` stands
// in for a file that is missing.
base::Result<> rewrite_settings_base(const std::filesystem::path& dir, const CoordinatorSettings& fallback);

// What the account resets clear (account/reset.h), then (under SETTINGS_LOCK) coordinator.json.
// A failure of a reset leaves coordinator.json in place.
base::Result<> clear_account_files(const std::filesystem::path& dir);

}  // namespace account
