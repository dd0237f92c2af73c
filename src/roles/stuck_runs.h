// Clearing runs that no longer settle, each bound to the sequence the UI last saw for it.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "roles/cell_requests.h"
#include "roles/commands.h"
#include "shell/shell.h"

namespace roles {

inline constexpr std::size_t CLEAR_ID_MIN_BYTES = 8;
inline constexpr std::size_t CLEAR_ID_MAX_BYTES = 64;
inline constexpr std::size_t STUCK_RUNS_MAX = 100;

// [{"expected_sequence", "run_id"}, ...] in the order given, repeats kept.
base::Json stuck_runs_json(const std::vector<StuckRunRef>& runs);

base::Result<base::Json> needs_stuck_clear(shell::App& app, std::string clear_id,
                                           std::vector<StuckRunRef> runs, const CellTimeouts& timeouts = {});

}  // namespace roles
