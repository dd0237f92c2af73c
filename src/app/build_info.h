// Facts of this build that the UI reads: the core's version and source revision, what this
// platform build can do, and where the application keeps its configuration.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "context/description.h"
#include "platform/credential_store.h"

namespace app {

// The answer of "app_build_info". Fixed when the core is built.
struct BuildInfo {
  std::string version;     // the core's package version
  std::string git_sha;     // seven lower-case hex digits of the source revision
  bool dirty = false;      // the source tree had uncommitted changes
  std::string build_date;  // UTC, RFC 3339 with whole seconds and "Z"
};

BuildInfo build_info();
void to_json(nlohmann::ordered_json& j, const BuildInfo& info);

// The answer of "platform_capabilities": what this Linux build does, so the UI picks its behaviour.
struct PlatformCapabilities {
  std::string os;
  std::string arch;
  bool mobile = false;
  std::string primary_modifier;
  std::string window_chrome;
  std::string credential_store;
  std::string accessibility_api;
  std::string external_opener;
  bool self_update = false;
  bool store_updates = false;
  bool single_instance = false;
  bool xdg_portals = false;
  bool same_device_desktop = false;
};

// The credential store follows the environment the same way the store itself is chosen;
// selfUpdate is true only in a build given an update key.
PlatformCapabilities platform_capabilities(const platform::EnvLookup& env = platform::process_env,
                                           bool updates_configured = context::updates_configured());
void to_json(nlohmann::ordered_json& j, const PlatformCapabilities& caps);

// $XDG_CONFIG_HOME/<identifier>, or ~/.config/<identifier> when that is unset or not absolute.
// Fails with "config dir: {}" when neither gives a folder.
base::Result<std::filesystem::path> app_config_dir(std::string_view identifier,
                                                   const platform::EnvLookup& env = platform::process_env);

}  // namespace app
