// Commands of sign-in, sessions and the account.
#pragma once

#include "ipc/registry.h"

namespace signin {

void register_commands(ipc::Registry& r);

}  // namespace signin
