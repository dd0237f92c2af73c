// Commands of voice and recording.
#pragma once

#include "ipc/registry.h"
#include "voice/recordings.h"

namespace voice {

void register_commands(ipc::Registry& r);

}  // namespace voice
