// The web apps a connected agent publishes on its own endpoint, each under a slug: the list as
// the agent writes it, and the removal of one. The client keeps nothing of them.
#pragma once

#include <stop_token>
#include <string>

#include "base/result.h"
#include "state/app_state.h"

namespace agents {

// GET {agent base}/apps; the body text, unparsed.
base::Result<std::string> list_apps(state::AppState& state, const std::string& agent_id,
                                    std::stop_token stop = {});

// DELETE {agent base}/apps/{slug} on the shared client. The slug is checked before the agent is
// looked up ("invalid app slug: {}"); "delete app: {}" when it cannot be sent; a failed status
// gives "HTTP {status} (delete app)" without the agent's body.
base::Result<void> delete_app(state::AppState& state, const std::string& agent_id, const std::string& slug,
                              std::stop_token stop = {});

}  // namespace agents
