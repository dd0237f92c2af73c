// The two application-fact commands and the configuration folder.
#include "app/build_info.h"

#include <map>
#include <optional>
#include <regex>
#include <string>

#include "app/command_surface.h"
#include "harness.h"

namespace {

using nlohmann::ordered_json;

// Pins the JSON of both commands by calling them through the whole command surface, then calls
// platform_capabilities and app_config_dir directly for cases that depend on settings. Those
// direct calls look variables up in the map held by env_of, so a test chooses what is set and what
// is absent, and an unset name stays distinct from an empty one. The answers are parsed as
// ordered_json because nlohmann's default object type sorts its keys and would hide a changed
// order.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Gives the keys in the order they stand in the parsed text, which holds only while the parameter
// is an ordered_json.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST(BuildInfo, TheCommandsAnswerTheirKeysInOrder) {
  auto surface = app::build_command_surface();
  ASSERT_TRUE(surface) << surface.error().message;
  ipc_test::Shell shell;

  auto build = shell.invoke(**surface, "app_build_info", nlohmann::json::object());
  ASSERT_TRUE(build);
  ASSERT_EQ(build->kind, shell::IpcAnswer::Kind::json);
  auto info = ordered_json::parse(build->body);
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"version", "gitSha", "dirty", "buildDate"}));
  EXPECT_EQ(info["version"], "0.1.0");
  // regex_match must cover the whole string, so eight digits, capitals or a suffix after the
  // seventh digit all fail.
  EXPECT_TRUE(std::regex_match(info["gitSha"].get<std::string>(), std::regex("[0-9a-f]{7}"))) << info;
  EXPECT_TRUE(info["dirty"].is_boolean());
  // This checks the shape only: whole seconds and a literal Z are required, so fractions or an
  // offset such as +00:00 fail.
  EXPECT_TRUE(std::regex_match(info["buildDate"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
      << info;

  auto caps = shell.invoke(**surface, "platform_capabilities", nlohmann::json::object());
  ASSERT_TRUE(caps);
  auto j = ordered_json::parse(caps->body);
  EXPECT_EQ(keys_of(j),
            (std::vector<std::string>{"os", "arch", "mobile", "primaryModifier", "windowChrome",
                                      "credentialStore", "accessibilityApi", "externalOpener", "selfUpdate",
                                      "storeUpdates", "singleInstance", "xdgPortals", "sameDeviceDesktop"}));
  EXPECT_EQ(j["os"], "linux");
  for (const char* off : {"mobile", "storeUpdates", "xdgPortals", "sameDeviceDesktop"})
    EXPECT_EQ(j[off], false) << off;
  EXPECT_EQ(j["singleInstance"], true);
  // The expected value depends on how the binary was configured, so it is asked for and not
  // written down.
  EXPECT_EQ(j["selfUpdate"], context::updates_configured());
}

TEST(BuildInfo, OnlyABuildGivenAnUpdateKeyUpdatesItself) {
  // The flag is passed in, so both outcomes are checked whatever this build was configured with.
  EXPECT_EQ(app::platform_capabilities(env_of({}), true).self_update, true);
  EXPECT_EQ(app::platform_capabilities(env_of({}), false).self_update, false);
}

TEST(BuildInfo, PlatformCapabilitiesFollowTheCredentialStoreChoice) {
  auto store = [](std::map<std::string, std::string> vars) {
    return app::platform_capabilities(env_of(std::move(vars))).credential_store;
  };
  EXPECT_EQ(store({}), "secret-service");
  EXPECT_EQ(store({{"VANTOR_CREDENTIAL_STORE", "file"}}), "file");
  // The value is matched with its case: FILE is no error, it just leaves the default in place.
  EXPECT_EQ(store({{"VANTOR_CREDENTIAL_STORE", "FILE"}}), "secret-service");

  // Converting to JSON first checks the names the page sees, such as externalOpener, and not the
  // struct's own field names.
  ordered_json j = app::platform_capabilities(env_of({}));
  EXPECT_EQ(j["externalOpener"], "xdg-open");
  EXPECT_EQ(j["accessibilityApi"], "at-spi");
#if defined(__x86_64__)
  EXPECT_EQ(j["arch"], "x86_64");
#endif
}

TEST(BuildInfo, ConfigDirFollowsTheBaseDirectoryRules) {
  const std::string id = "com.example.client";
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> dir;  // none: an error
  };
  // XDG_CONFIG_HOME counts only as an absolute path. A relative or empty one falls back to .config
  // under HOME, and a relative or absent HOME leaves nothing to fall back on, which is an error.
  const std::vector<Case> cases = {
      {{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/u"}}, "/x/conf/com.example.client"},
      {{{"XDG_CONFIG_HOME", "relative/conf"}, {"HOME", "/home/u"}}, "/home/u/.config/com.example.client"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/com.example.client"},
      {{{"HOME", "home/u"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto dir = app::app_config_dir(id, env_of(c.env));
    if (c.dir) {
      ASSERT_TRUE(dir) << dir.error().message;
      EXPECT_EQ(dir->string(), *c.dir);
    } else {
      ASSERT_FALSE(dir) << dir->string();
      EXPECT_TRUE(dir.error().message.starts_with("config dir: ")) << dir.error().message;
    }
  }
  // HOME is usable here, so the refusal comes from the id, whose ".." would lead out of the
  // configuration folder.
  EXPECT_FALSE(app::app_config_dir("../escape", env_of({{"HOME", "/home/u"}})));
}

}  // namespace
