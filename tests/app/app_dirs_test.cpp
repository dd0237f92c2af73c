// Start-up's per-user folders come from the environment's base directories.
#include <gtest/gtest.h>

#include "app/application.h"
#include "platform/scoped_env.h"

namespace {

using test_files::ScopedEnv;

// Covers three stages in turn: base variables set, base variables unusable, and no home either.
TEST(AppDirs, FollowTheBaseDirectoriesOrHome) {
  const ScopedEnv home("HOME", "/home/u"), config("XDG_CONFIG_HOME", "/x/config"),
      data("XDG_DATA_HOME", "/x/data"), cache("XDG_CACHE_HOME", "/x/cache");
  app::AppDirs dirs = app::resolve_app_dirs();
  EXPECT_EQ(dirs.config, "/x/config/app.vantor.ombrelclient");
  EXPECT_EQ(dirs.data, "/x/data/app.vantor.ombrelclient");
  EXPECT_EQ(dirs.cache, "/x/cache/app.vantor.ombrelclient");
  // Logs live under the data folder, not under a base directory of their own.
  EXPECT_EQ(dirs.log, "/x/data/app.vantor.ombrelclient/logs");

  // Layered over the first settings, and destroyed before them. A relative path is treated like an
  // unset variable, so the cache falls back to .cache in the home folder.
  const ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt), no_data("XDG_DATA_HOME", std::nullopt),
      no_cache("XDG_CACHE_HOME", "relative");
  dirs = app::resolve_app_dirs();
  EXPECT_EQ(dirs.config, "/home/u/.config/app.vantor.ombrelclient");
  EXPECT_EQ(dirs.data, "/home/u/.local/share/app.vantor.ombrelclient");
  EXPECT_EQ(dirs.cache, "/home/u/.cache/app.vantor.ombrelclient");
  EXPECT_EQ(dirs.log, "/home/u/.local/share/app.vantor.ombrelclient/logs");

  const ScopedEnv no_home("HOME", std::nullopt);
  dirs = app::resolve_app_dirs();
  // With neither a usable base nor a home, all four folders are empty and no path is made up.
  EXPECT_FALSE(dirs.config || dirs.data || dirs.cache || dirs.log);
}

}  // namespace
