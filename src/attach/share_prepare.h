// Preparing a window share after an agent was dropped on another application's window: the drop
// must be fresh and the same window still under its point, and a window that may show secrets is
// refused. The panel of the share is registered and its record kept for the panel's confirmation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "attach/drag.h"
#include "attach/states.h"
#include "attach/window_rules.h"
#include "base/result.h"
#include "ipc/args.h"
#include "shell/shell.h"

namespace attach {

inline constexpr std::string_view SHARE_REFUSED = "a share starts only in the main window";
inline constexpr std::string_view DROP_EXPIRED = "drop_expired";
inline constexpr std::string_view WINDOW_MOVED = "window_moved";
inline constexpr std::string_view SENSITIVE_WINDOW = "sensitive";
inline constexpr std::string_view NOT_HARDWARE = "not_hardware";

// Consumes the pending drop (unless the caller is refused), even when a later check fails;
// nothing else changes before every check has passed.
base::Result<SharePrepareAnswer> window_share_prepare(
    shell::App& app, const ipc::CallingWindow& caller, Attach& attach, std::uint64_t generation,
    const std::string& agent_id, const DragEnvironment& env = default_drag_environment());

}  // namespace attach
