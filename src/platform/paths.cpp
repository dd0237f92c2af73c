/*
 * Works out the per-user data, cache and log folders from the XDG variables, falling back to HOME.
 * The public functions hand xdg_dir their variable, fallback and error prefix; the log folder is
 * then a subfolder of the data folder. Nothing is created here, so a returned path may not exist
 * yet.
 */
#include "platform/paths.h"

#include <optional>
#include <string>

namespace platform {
namespace {

base::Result<std::filesystem::path> xdg_dir(std::string_view what, const char* variable, const char* fallback,
                                            std::string_view identifier, const EnvLookup& env) {
  // The identifier must stay one path component: joining an absolute one would discard the base,
  // and \"..\" would climb out of it.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos) {
    return base::failf("{}: the application identifier cannot name a folder", what);
  }
  auto absolute = [](const std::optional<std::string>& v) { return v && !v->empty() && v->front() == '/'; };
  std::filesystem::path base;
  // Relative values are invalid for the XDG variables and are ignored, as the base directory rules say.
  if (auto xdg = env(variable); absolute(xdg)) {
    base = *xdg;
  } else if (auto home = env("HOME"); absolute(home)) {
    base = std::filesystem::path(*home) / fallback;
  } else {
    return base::failf("{}: neither {} nor HOME names an absolute folder", what, variable);
  }
  return base / std::string(identifier);
}

}  // namespace

base::Result<std::filesystem::path> app_data_dir(std::string_view identifier, const EnvLookup& env) {
  return xdg_dir("data dir", "XDG_DATA_HOME", ".local/share", identifier, env);
}

base::Result<std::filesystem::path> app_cache_dir(std::string_view identifier, const EnvLookup& env) {
  return xdg_dir("cache dir", "XDG_CACHE_HOME", ".cache", identifier, env);
}

base::Result<std::filesystem::path> app_log_dir(std::string_view identifier, const EnvLookup& env) {
  auto data = xdg_dir("log dir", "XDG_DATA_HOME", ".local/share", identifier, env);
  if (!data) return data;
  return *data / "logs";
}

}  // namespace platform
