// Commands of chat.
#pragma once

#include "ipc/registry.h"

namespace chat {

void register_commands(ipc::Registry& r);

}  // namespace chat
