// Commands of the service and cell client.
#pragma once

#include "ipc/registry.h"

namespace coordinator {

void register_commands(ipc::Registry& r);

}  // namespace coordinator
