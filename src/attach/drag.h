// An agent dragged over other applications' windows: what lies under the pointer (the highlight
// and the ghost's target message), what a drop lands on, and the drag's window list, which a
// poller thread of each drag keeps fresh.
//
// Threads: "agent_drag_track" takes the drag lock on the main thread, so nothing waits for the
// main thread while holding that lock. The hover and the drop read the screen before they lock;
// the highlight and ghost calls post themselves; the drop asks the Host for its fresh list with
// the lock released.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "attach/commands.h"
#include "attach/states.h"
#include "base/result.h"
#include "desktop/states.h"
#include "ipc/args.h"
#include "platform/host_socket.h"
#include "shell/shell.h"

namespace attach {

inline constexpr std::chrono::milliseconds DRAG_POLL_INTERVAL{500};
inline constexpr std::string_view DROP_REFUSED = "a drop lands only from the main window or a badge";

// What a drop landed on: "none", "unknown", "away", "window", "share" or "screen", and the drag's
// generation at the drop.
struct DropAnswer {
  std::string target;
  std::uint64_t generation = 0;
  bool operator==(const DropAnswer&) const = default;
};
// {"target", "generation"} in this order.
void to_json(nlohmann::ordered_json& j, const DropAnswer& a);

// Where the drag work finds the Host and how the poller pauses; tests put their own in.
struct DragEnvironment {
  std::optional<platform::HostSocket> host;              // none: platform::host_socket() at each request
  std::function<void(std::chrono::milliseconds)> sleep;  // a real sleep when empty
};
const DragEnvironment& default_drag_environment();

// Whether the dragged agent is the Host's own: both names present and equal, ASCII letters
// compared without regard to case.
bool is_host_agent(const std::optional<std::string>& fleet_name, const std::optional<std::string>& host);

// Puts a fresh drag record for `generation` in place and starts its poller thread, which ends by
// itself once the generation moves on. A thread that cannot start is fatal.
void start_drag_window_poller(Attach& attach, std::uint64_t generation,
                              const std::optional<std::string>& fleet_name, bool share,
                              const DragEnvironment& env = default_drag_environment());

// The poller's body: the Host-agent check, then (for an agent that can attach or share) the
// Host's window list at once and every DRAG_POLL_INTERVAL, each fetched outside the lock.
void drag_window_poller(std::optional<std::string> fleet_name, std::shared_ptr<Locked<DragState>> drag,
                        std::uint64_t generation, bool share, DragEnvironment env);

// The hover for the pointer as it is now: moves or hides the highlight and tells the ghost, only
// when the target changed. Nothing happens before the poller's check or without a pointer.
void drag_hover_target(shell::App& app, Attach& attach);

// What a drop right now lands on; for a window, the drop is kept for the share or attach that
// follows. Fails only when the pointer cannot be read.
base::Result<DropAnswer> drag_drop_target(shell::App& app, Attach& attach,
                                          const desktop::AgentDrag& agent_drag,
                                          const DragEnvironment& env = default_drag_environment());

// The commands.
void agent_drag_hover(shell::App& app, Attach& attach, const AttachTargetText& text);
base::Result<DropAnswer> agent_drag_drop(shell::App& app, const ipc::CallingWindow& caller, Attach& attach,
                                         const desktop::AgentDrag& agent_drag);

}  // namespace attach
