/*
 * Sets the switch of one routine or watch within a group, and lists the roles of one agent. Both
 * requests check their id first and then go through send_cell_request; role_switch_body decides
 * which of the two ids a switch names and builds the matching body.
 */
#include "roles/role_switches.h"

#include <utility>

namespace roles {

base::Result<base::Json> role_switch_body(const std::optional<std::string>& routine_id,
                                          const std::optional<std::string>& watch_id, bool enabled) {
  // Tests presence, not content: a routine id of "" next to a valid watch id counts as two ids and
  // fails, as does giving neither.
  if (routine_id && !watch_id && is_cell_id(*routine_id)) {
    return base::Json{{"enabled", enabled}, {"routine_id", *routine_id}};
  }
  if (!routine_id && watch_id && is_cell_id(*watch_id)) {
    return base::Json{{"enabled", enabled}, {"watch_id", *watch_id}};
  }
  return base::fail("A switch names one routine or one watch");
}

base::Result<base::Json> role_switch_set(shell::App& app, std::string group_id,
                                         std::optional<std::string> routine_id,
                                         std::optional<std::string> watch_id, bool enabled,
                                         const CellTimeouts& timeouts) {
  if (!is_cell_id(group_id)) return base::fail("Invalid Role");
  CellRequest request;
  request.method = http::Method::Patch;
  // A failed body returns from here, before anything is sent. As the group is tested earlier, a
  // call with both wrong reports "Invalid Role".
  request.body = TRY(role_switch_body(routine_id, watch_id, enabled));
  request.segments = {"me", "agent-groups", std::move(group_id), "role-overrides"};
  request.label = "role switch";
  return send_cell_request(app, request, timeouts);
}

base::Result<base::Json> agent_roles_list(shell::App& app, std::string agent, const CellTimeouts& timeouts) {
  if (!is_cell_id(agent)) return base::fail("Invalid Agent");
  CellRequest request;
  request.segments = {"me", "agents", std::move(agent), "roles"};
  request.label = "agent roles";
  return send_cell_request(app, request, timeouts);
}

}  // namespace roles
