// Role switches of an agent group's routines and watches, and the roles of one agent.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "roles/cell_requests.h"
#include "shell/shell.h"

namespace roles {

// {"enabled", "routine_id"} or {"enabled", "watch_id"}: exactly one of the two ids given (an
// empty one counts as given) and passing `is_cell_id`.
base::Result<base::Json> role_switch_body(const std::optional<std::string>& routine_id,
                                          const std::optional<std::string>& watch_id, bool enabled);

base::Result<base::Json> role_switch_set(shell::App& app, std::string group_id,
                                         std::optional<std::string> routine_id,
                                         std::optional<std::string> watch_id, bool enabled,
                                         const CellTimeouts& timeouts = {});
base::Result<base::Json> agent_roles_list(shell::App& app, std::string agent,
                                          const CellTimeouts& timeouts = {});

}  // namespace roles
