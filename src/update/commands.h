// Commands of update checks and installation.
#pragma once

#include "ipc/registry.h"

namespace update {

void register_commands(ipc::Registry& r);

}  // namespace update
