// The application-fact commands: "app_build_info" and "platform_capabilities".
#pragma once

#include "ipc/registry.h"

namespace app {

void register_commands(ipc::Registry& r);

}  // namespace app
