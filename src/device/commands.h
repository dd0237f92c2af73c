// Commands of the device bridge.
#pragma once

#include "ipc/registry.h"

namespace device {

void register_commands(ipc::Registry& r);

}  // namespace device
