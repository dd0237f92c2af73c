/*
 * Resolves four per-user folders independently of one another: a failed lookup becomes an empty
 * optional, its error text is dropped, and the remaining folders are still filled in.
 */
#include "app/application.h"

#include "app/build_info.h"
#include "context/description.h"
#include "platform/paths.h"

namespace app {
namespace {

std::optional<std::filesystem::path> found(base::Result<std::filesystem::path> dir) {
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

}  // namespace

AppDirs resolve_app_dirs() {
  return {found(app_config_dir(context::IDENTIFIER)), found(platform::app_data_dir(context::IDENTIFIER)),
          found(platform::app_cache_dir(context::IDENTIFIER)),
          found(platform::app_log_dir(context::IDENTIFIER))};
}

}  // namespace app
