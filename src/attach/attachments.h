// The operations on the Attach state: attachment keys and the labels that carry them, the end of a
// drag, the last drop, and the per-attachment registrations. None of them fails: a missing entry
// gives none, false or 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/states.h"
#include "shell/shell.h"

namespace attach {

inline constexpr std::string_view ATTACHED_PANEL_PREFIX = "panel-attached-";
inline constexpr std::string_view BADGE_PREFIX = "badge-";
// Ending a drag moves its generation this far, past every generation still in flight.
inline constexpr std::uint64_t DRAG_END_STEP = 1'000'000;
// A drop stays usable while younger than this.
inline constexpr std::chrono::seconds PENDING_DROP_LIFETIME{2};

// The agent id with each character (not byte) outside A-Z, a-z, 0-9, "_" and "-" replaced by one
// "_", a dash, and the window id in decimal.
std::string attachment_key(std::string_view agent_id, std::uint64_t window_id);

// Hides the highlight, then moves the drag's generation on (wrapping) and forgets the hover; the
// window list, agent and flags stay.
void end_agent_drag(shell::App& app, Attach& attach);

// The native handles of "agent-ghost" and "agent-highlight", in that order, for those that exist
// and are realised. Reads the handles the windows cached, so it never waits on the main thread.
std::vector<std::uint64_t> drag_overlay_handles(shell::App& app);

void set_pending_drop(Attach& attach, std::optional<PendingDrop> drop);
// Always takes the stored drop out; answers it only for the same generation while it is younger
// than PENDING_DROP_LIFETIME.
std::optional<PendingDrop> take_pending_drop(Attach& attach, std::uint64_t generation);

// Removes the follower of `key` and raises its stop flag.
void stop_follower(Attach& attach, const std::string& key);
// Records a panel opened by sharing the window with `agent_name`.
void register_shared_panel(Attach& attach, const std::string& key, std::uint64_t window_id,
                           std::string agent_name);
// Records a panel opened by attaching the Host agent: no longer a share.
void mark_attached(Attach& attach, const std::string& key, std::uint64_t window_id);

// The window id that a "panel-attached-" label names after its last dash: decimal, one leading
// "+" allowed; 0, an empty or malformed number and overflow give none.
std::optional<std::uint64_t> attached_panel_window_id(std::string_view label);
// Whether the label names a panel registered for exactly the window it names.
bool is_attached_panel(Attach& attach, std::string_view label);
// The agent the labelled panel's window is shared with.
std::optional<std::string> shared_panel_agent(Attach& attach, std::string_view label);
// The 0-based place of `key` in byte order among the followers on the same window; 0 when it is
// not among them.
std::uint64_t follower_slot(Attach& attach, std::string_view key);

}  // namespace attach
