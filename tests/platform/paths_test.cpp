/*
 * Checks how the data, cache and log folders of an application follow from its id and the
 * environment, with a map standing in for the variables so that the process's own need no change.
 */
#include "platform/paths.h"

#include <map>

namespace {

// The returned lookup owns the map. An unset name gives nullopt, while a variable set to nothing
// gives an empty string.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(AppFolders, FollowTheBaseDirectoryRules) {
  const char* id = "app.vantor.ombrelclient";
  auto env = env_of({{"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}});
  EXPECT_EQ(platform::app_data_dir(id, env), std::filesystem::path("/x/data/app.vantor.ombrelclient"));
  EXPECT_EQ(platform::app_cache_dir(id, env), std::filesystem::path("/x/cache/app.vantor.ombrelclient"));
  // Logs go below the data folder, not the cache folder.
  EXPECT_EQ(platform::app_log_dir(id, env), std::filesystem::path("/x/data/app.vantor.ombrelclient/logs"));

  // Relative or empty values are no base directories; HOME takes their place.
  auto relative = env_of({{"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", ""}, {"HOME", "/home/u"}});
  EXPECT_EQ(platform::app_data_dir(id, relative),
            std::filesystem::path("/home/u/.local/share/app.vantor.ombrelclient"));
  EXPECT_EQ(platform::app_cache_dir(id, relative),
            std::filesystem::path("/home/u/.cache/app.vantor.ombrelclient"));

  // A relative HOME is no fallback either, so the error names both variables that were tried.
  auto nothing = env_of({{"HOME", "relative"}});
  EXPECT_EQ(platform::app_data_dir(id, nothing).error().message,
            "data dir: neither XDG_DATA_HOME nor HOME names an absolute folder");
  EXPECT_EQ(platform::app_cache_dir(id, nothing).error().message,
            "cache dir: neither XDG_CACHE_HOME nor HOME names an absolute folder");
  // The environment is good here; the id is refused because it would climb out of the base folder.
  EXPECT_FALSE(platform::app_data_dir("../x", env));
}

}  // namespace
