#include "app/build_info.h"

#include "base/arch.h"
#include "build_facts.h"

namespace app {
namespace {

bool absolute_path(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

}  // namespace

BuildInfo build_info() {
  return {build_facts::VERSION, build_facts::GIT_SHA, build_facts::DIRTY, build_facts::BUILD_DATE};
}

void to_json(nlohmann::ordered_json& j, const BuildInfo& info) {
  j = nlohmann::ordered_json::object();
  j["version"] = info.version;
  j["gitSha"] = info.git_sha;
  j["dirty"] = info.dirty;
  j["buildDate"] = info.build_date;
}

PlatformCapabilities platform_capabilities(const platform::EnvLookup& env) {
  auto store = env(platform::CREDENTIAL_STORE_VARIABLE);
  PlatformCapabilities caps;
  caps.os = "linux";
  caps.arch = std::string(base::build_arch());
  caps.mobile = false;
  caps.primary_modifier = "control";
  caps.window_chrome = "native";
  caps.credential_store = store && *store == "file" ? "file" : "secret-service";
  caps.accessibility_api = "at-spi";
  caps.external_opener = "xdg-open";
  caps.self_update = true;
  caps.store_updates = false;
  caps.single_instance = true;
  caps.xdg_portals = false;
  caps.same_device_desktop = false;
  return caps;
}

void to_json(nlohmann::ordered_json& j, const PlatformCapabilities& caps) {
  j = nlohmann::ordered_json::object();
  j["os"] = caps.os;
  j["arch"] = caps.arch;
  j["mobile"] = caps.mobile;
  j["primaryModifier"] = caps.primary_modifier;
  j["windowChrome"] = caps.window_chrome;
  j["credentialStore"] = caps.credential_store;
  j["accessibilityApi"] = caps.accessibility_api;
  j["externalOpener"] = caps.external_opener;
  j["selfUpdate"] = caps.self_update;
  j["storeUpdates"] = caps.store_updates;
  j["singleInstance"] = caps.single_instance;
  j["xdgPortals"] = caps.xdg_portals;
  j["sameDeviceDesktop"] = caps.same_device_desktop;
}

base::Result<std::filesystem::path> app_config_dir(std::string_view identifier,
                                                   const platform::EnvLookup& env) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos) {
    return base::fail("config dir: the application identifier cannot name a folder");
  }
  std::filesystem::path base;
  // Relative values are invalid for XDG_CONFIG_HOME and are ignored, as the base directory rules say.
  if (auto xdg = env("XDG_CONFIG_HOME"); absolute_path(xdg)) {
    base = *xdg;
  } else if (auto home = env("HOME"); absolute_path(home)) {
    base = std::filesystem::path(*home) / ".config";
  } else {
    return base::fail("config dir: neither XDG_CONFIG_HOME nor HOME names an absolute folder");
  }
  return base / std::string(identifier);
}

}  // namespace app
