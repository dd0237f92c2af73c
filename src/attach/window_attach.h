// Finishing what a drop began: the panel's confirmation of a prepared window share, and attaching
// the dropped agent to the window under the drop point. Both end in a window grant request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "attach/states.h"
#include "attach/window_grants.h"
#include "attach/window_rules.h"
#include "base/result.h"
#include "ipc/args.h"
#include "shell/shell.h"

namespace attach {

inline constexpr std::chrono::seconds PENDING_SHARE_MAX_AGE{60};
inline constexpr std::string_view ATTACH_REFUSED = "an attach starts only in the main window";
inline constexpr std::string_view SAME_WINDOW = "same_window";

// Takes the panel's prepared share (it can be confirmed once, whatever follows), checks it against
// the panel and the Host's current list, and asks for the grant without control.
base::Result<ipc::Json> window_share_confirm(std::string_view caller_label, Attach& attach,
                                             const std::optional<std::string>& agent_label,
                                             const GrantEnvironment& env = default_grant_environment());

// Claims the pending drop, finds the window under its point again and binds the agent's panel to
// it before asking for a grant with control; a refused grant is an answer, not an error.
base::Result<WindowAttachAnswer> window_attach(shell::App& app, std::string_view caller_label, Attach& attach,
                                               std::uint64_t generation, const std::string& agent_id,
                                               const std::optional<std::string>& agent_label,
                                               std::optional<std::uint64_t> from_window,
                                               const GrantEnvironment& env = default_grant_environment());

}  // namespace attach
