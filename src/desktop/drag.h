// The agent drag: the dragged agent and its generation, the ghost window that follows the pointer,
// and the commands that start, move, end and cancel a drag.
//
// Finding the target under the pointer, the drop and the drag's window list belong to window
// sharing, which sits above this module; the commands reach it through hooks that start-up
// installs. Unset, a hook does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/commands.h"
#include "desktop/states.h"
#include "desktop/windows.h"
#include "ipc/answer.h"
#include "ipc/args.h"
#include "shell/shell.h"

namespace desktop {

inline constexpr std::string_view GHOST_WINDOW = "agent-ghost";
inline constexpr int GHOST_WINDOW_SIZE = 180;      // logical pixels
inline constexpr double GHOST_CENTER_OFFSET = 90;  // logical pixels from the pointer to its corner
inline constexpr std::chrono::milliseconds GHOST_HIDE_DELAY{1050};

inline constexpr std::string_view NO_GHOST_WINDOW = "no ghost window on this display";
inline constexpr std::string_view DRAG_START_REFUSED = "a drag starts only in the main window or a badge";
inline constexpr std::string_view AGENT_DRAG_REFUSED =
    "an Agent drag starts only in the main window or a badge";
inline constexpr std::string_view NATIVE_DRAG_UNAVAILABLE = "native drag tracking is macOS-only";

struct DragHooks {
  // Puts a fresh drag record in place for this generation and starts its window list.
  std::function<void(shell::App&, std::uint64_t generation, const std::optional<std::string>& fleet_name,
                     bool share)>
      start_drag_window_poller;
  // The hover work for the pointer as it is now; on the calling task.
  std::function<void(shell::App&)> drag_hover_target;
  // Hides the highlight, stops the drag's window list and forgets the hover.
  std::function<void(shell::App&)> end_agent_drag;
  // The ghost hide timer's sleep; a real sleep when empty.
  Sleeper sleep;
};
// Replaces the hooks (start-up once; tests their recording ones).
void install_drag_hooks(DragHooks hooks);

// The agent slot and counter of AgentDrag: stores the agent and answers the drag's generation.
std::uint64_t store_dragged_agent(AgentDrag& drag, GhostAgent agent);
std::optional<GhostAgent> current_ghost_agent(const AgentDrag& drag);

// "main" or a label beginning "badge-", case included.
bool drag_may_start_in(std::string_view label);

// The ghost, created hidden and click-through when there is none. On the main thread.
base::Result<std::shared_ptr<shell::Window>> build_ghost_window(shell::App& app);

// The commands. The task ones block their task for window creation only.
base::Result<void> agent_ghost_show(shell::App& app, const ipc::CallingWindow& caller, AgentDrag& drag,
                                    GhostSupport& support, GhostAgent agent);
base::Result<void> agent_ghost_move(shell::App& app, double x, double y);
void agent_ghost_end(shell::App& app, AgentDrag& drag, const std::optional<std::string>& outcome);
void agent_drag_cancel(shell::App& app, AgentDrag& drag);
base::Result<void> agent_drag_track(shell::App& app, const ipc::CallingWindow& caller, AgentDrag& drag,
                                    GhostAgent agent);
base::Result<ipc::Never> agent_drag_begin(const ipc::CallingWindow& caller);
// The Host's own agent name, or none (also when the Host hangs: after its 2 s limit).
std::optional<std::string> local_host_agent();

}  // namespace desktop
