// The role, reply-information, settings and unsettled-work endpoints of the fake cell, each
// authorised (else 401); scripted answers go first. Unscripted they answer as the dev service does:
//
//   PATCH /me/agent-groups/{id}/role-overrides {"enabled", "routine_id" | "watch_id"}
//                                          200 {"group_id", "override": body}; 422 for another body
//   GET   /me/chat/reply-info?agent=&[turn_id=][&origin_message_id=]
//                                          200 {"agent", "origin_message_id", "turn_id", "model"}; 422
//                                          without agent or without both ids
//   GET   /me/business                     {"business": {"name", "timezone": "Europe/Berlin"}}
//   GET   /me/ai-settings/models           a small catalogue {"frameworks", "model_facts", "providers"}
//   GET   /me/ai-settings/agent/{agent}    {"agent", "effective": {"main": {"auto": {"objective": "best"},
//                                          "source": {"auto": true}}}}
//   POST  /work/unsettled/clear {"clear_id", "runs": [{"expected_sequence", "run_id"}]}
//                                          200 {"cleared": n, "results": [{"run_id", "status"}]}; 422
//                                          for another body
//
// GET /me/agents/{agent}/roles is answered by the cell's generic /me/agents route.
#pragma once

#include "fakes/fake_cell.h"

namespace fakes {

void route_roles_endpoints(FakeCell& cell);

}  // namespace fakes
