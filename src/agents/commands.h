// Commands of the user's agents.
#pragma once

#include "ipc/registry.h"

namespace agents {

void register_commands(ipc::Registry& r);

}  // namespace agents
