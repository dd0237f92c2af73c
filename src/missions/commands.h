// Commands of missions, jobs and apps.
#pragma once

#include "ipc/registry.h"

namespace missions {

void register_commands(ipc::Registry& r);

}  // namespace missions
