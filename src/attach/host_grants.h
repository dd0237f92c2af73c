// The panels' window grants on the local Host: the window in front, the grants a panel may see,
// revoking one, switching its control (with the person's consent wait) and a picture of the
// granted window staged as a view frame. Nothing is kept here; the grants live in the Host.
//
// Grant tokens are capabilities: they go into Host paths only after their form was checked, and
// into no log line, signal or error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "attach/grants.h"
#include "attach/states.h"
#include "attach/window_grants.h"
#include "base/result.h"
#include "ipc/args.h"
#include "platform/credential_store.h"

namespace attach {

inline constexpr std::string_view WINDOW_UNSEEN = "That window couldn't be seen.";
inline constexpr int WINDOW_FRAME_MAX_PX = 1568;

// Whether a Host grant list ({"grants": [...]}) holds `token` on exactly `window_id`; a window id
// of another JSON kind (17.0, "17") names no window.
bool lists_grant_on(const ipc::Json& list, std::string_view token, std::uint64_t window_id);

// The Host's agent for this person; none when there is none or the lookup failed.
std::optional<std::string> lookup_host_agent(const GrantEnvironment& env);

// This computer's agent panel asks for the window in front of its own agent; every other window
// for the window in front.
base::Result<ipc::Json> host_front_window(std::string_view caller_label,
                                          const GrantEnvironment& env = default_grant_environment());

// A shared window's panel sees the grants of the agent it was shared with; other panels those of
// the Host's agent ({"grants": []} without one); every other window all grants.
base::Result<ipc::Json> host_window_grants(std::string_view caller_label, Attach& attach,
                                           const GrantEnvironment& env = default_grant_environment());

base::Result<ipc::Json> window_grant_revoke(std::string_view token,
                                            const GrantEnvironment& env = default_grant_environment());

// Only a panel attached to the granted window may switch its control; answers once the Host or
// the person has decided.
base::Result<ipc::Json> window_grant_control(std::string_view caller_label, Attach& attach,
                                             std::string_view token, bool on,
                                             const std::optional<std::string>& agent,
                                             const GrantEnvironment& env = default_grant_environment());

// The granted window's picture as a granted view frame; answers its path.
base::Result<std::string> window_grant_frame(AttachmentGrants& grants, std::string_view token,
                                             const GrantEnvironment& env = default_grant_environment(),
                                             const platform::EnvLookup& paths = platform::process_env);

}  // namespace attach
