/*
 * Answers what this build is and what it can do, and works out the configuration folder. Build
 * facts come from generated constants, while most capabilities are fixed for Linux; the credential
 * store depends on the environment and self-update on the caller's flag. Both structs turn into
 * JSON through the field tables below.
 */
#include "app/build_info.h"

#include "base/arch.h"
#include "base/record.h"
#include "build_facts.h"

// The strings are the JSON keys the UI reads, so git_sha goes out as gitSha. A new member stays
// out of the answer until it is listed here. The specialisation must come before the to_json that
// uses it.
template <>
struct base::record::Fields<app::BuildInfo> {
  using T = app::BuildInfo;
  static constexpr std::string_view NAME = "BuildInfo";
  static constexpr std::array LIST = {field<&T::version>("version"), field<&T::git_sha>("gitSha"),
                                      field<&T::dirty>("dirty"), field<&T::build_date>("buildDate")};
};

template <>
struct base::record::Fields<app::PlatformCapabilities> {
  using T = app::PlatformCapabilities;
  static constexpr std::string_view NAME = "PlatformCapabilities";
  static constexpr std::array LIST = {
      field<&T::os>("os"),
      field<&T::arch>("arch"),
      field<&T::mobile>("mobile"),
      field<&T::primary_modifier>("primaryModifier"),
      field<&T::window_chrome>("windowChrome"),
      field<&T::credential_store>("credentialStore"),
      field<&T::accessibility_api>("accessibilityApi"),
      field<&T::external_opener>("externalOpener"),
      field<&T::self_update>("selfUpdate"),
      field<&T::store_updates>("storeUpdates"),
      field<&T::single_instance>("singleInstance"),
      field<&T::xdg_portals>("xdgPortals"),
      field<&T::same_device_desktop>("sameDeviceDesktop"),
  };
};

namespace app {
namespace {

bool absolute_path(const std::optional<std::string>& value) {
  // The empty test must precede front(), which is undefined on an empty string.
  return value && !value->empty() && value->front() == '/';
}

}  // namespace

BuildInfo build_info() {
  return {build_facts::VERSION, build_facts::GIT_SHA, build_facts::DIRTY, build_facts::BUILD_DATE};
}

void to_json(nlohmann::ordered_json& j, const BuildInfo& info) { j = base::record::write(info); }

PlatformCapabilities platform_capabilities(const platform::EnvLookup& env, bool updates_configured) {
  auto store = env(platform::CREDENTIAL_STORE_VARIABLE);
  PlatformCapabilities caps;
  caps.os = "linux";
  caps.arch = std::string(base::build_arch());
  caps.mobile = false;
  caps.primary_modifier = "control";
  caps.window_chrome = "native";
  // Only the exact value "file" selects the file store; an unset variable or any other text, such
  // as "File", reports secret-service.
  caps.credential_store = store && *store == "file" ? "file" : "secret-service";
  caps.accessibility_api = "at-spi";
  caps.external_opener = "xdg-open";
  caps.self_update = updates_configured;
  caps.store_updates = false;
  caps.single_instance = true;
  caps.xdg_portals = false;
  caps.same_device_desktop = false;
  return caps;
}

void to_json(nlohmann::ordered_json& j, const PlatformCapabilities& caps) { j = base::record::write(caps); }

base::Result<std::filesystem::path> app_config_dir(std::string_view identifier,
                                                   const platform::EnvLookup& env) {
  // The identifier must be a single path component. A slash could nest folders, and a leading one
  // would replace the base altogether: "/a/b" / "/c" is "/c" in std::filesystem.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos) {
    return base::fail("config dir: the application identifier cannot name a folder");
  }
  std::filesystem::path base;
  // Relative values are invalid for XDG_CONFIG_HOME and are ignored, as the base directory rules say.
  if (auto xdg = env("XDG_CONFIG_HOME"); absolute_path(xdg)) {
    base = *xdg;
  } else if (auto home = env("HOME"); absolute_path(home)) {
    // With XDG_CONFIG_HOME set to "conf" and HOME to "/home/u", the relative value is passed over
    // and the base becomes /home/u/.config.
    base = std::filesystem::path(*home) / ".config";
  } else {
    return base::fail("config dir: neither XDG_CONFIG_HOME nor HOME names an absolute folder");
  }
  // Only the path is built; the folder is neither created nor checked for existence.
  return base / std::string(identifier);
}

}  // namespace app
