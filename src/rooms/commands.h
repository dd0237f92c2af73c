// Commands of rooms and meetings.
#pragma once

#include "ipc/registry.h"

namespace rooms {

void register_commands(ipc::Registry& r);

}  // namespace rooms
