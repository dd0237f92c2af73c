// "download_file": a file an agent offers, fetched with the agent's credentials into the place the
// person chose. The body goes into a hidden file beside that place and replaces it only once it
// is whole and on disk, so a failed download leaves an earlier file there as it was.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "chat/part_file.h"
#include "ipc/args.h"
#include "shell/shell.h"
#include "state/app_state.h"

namespace chat {

// The answer: the byte count, or null when the person cancelled the save dialog.
base::Result<base::Json> download_file(shell::App& app, const ipc::CallingWindow& window,
                                       const state::AppState& state, const std::string& agent_id,
                                       const std::string& uri, const std::string& name);

}  // namespace chat
