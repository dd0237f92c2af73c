// The check of the connection-setup record that the presence report carries while the user
// connects an outside provider with an agent's help.
#pragma once

#include "base/json.h"

namespace desktop {

// True for null (no setup in progress) and for an object of exactly the eight members
// provider, kind, mode, paused, window_id, screen_connected, human_controlling and
// interaction_seq, each of its allowed kind and value. Reads each member once; allocates nothing.
bool is_valid_interaction(const base::Json& value);

}  // namespace desktop
