// The per-user folders of the application beside its configuration folder (app::app_config_dir),
// on the XDG base directories. Each is the base folder joined with the identifier.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/credential_store.h"

namespace platform {

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>: signals, attachments.json.
// Fails with "data dir: {}".
base::Result<std::filesystem::path> app_data_dir(std::string_view identifier,
                                                 const EnvLookup& env = process_env);
// $XDG_CACHE_HOME/<identifier>, or ~/.cache/<identifier>: remote-drops, view-frames, recording exports.
// Fails with "cache dir: {}".
base::Result<std::filesystem::path> app_cache_dir(std::string_view identifier,
                                                  const EnvLookup& env = process_env);
// The data folder's "logs": desktop-files.log. Fails with "log dir: {}".
base::Result<std::filesystem::path> app_log_dir(std::string_view identifier,
                                                const EnvLookup& env = process_env);

}  // namespace platform
