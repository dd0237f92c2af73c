// Commands of diagnostic signals.
#pragma once

#include "ipc/registry.h"

namespace signals {

void register_commands(ipc::Registry& r);

}  // namespace signals
