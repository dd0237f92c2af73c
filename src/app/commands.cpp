/*
 * Binds two command names to functions that compute their answer per call.
 */
#include "app/commands.h"

#include "app/build_info.h"

namespace app {

void register_commands(ipc::Registry& r) {
  r.quick("app_build_info", [] { return build_info(); });
  r.quick("platform_capabilities", [] { return platform_capabilities(); });
}

}  // namespace app
