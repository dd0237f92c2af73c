// The fleet endpoints of the fake cell for one agent, each authorised (else 401); scripted answers
// go first. Unscripted they answer as the dev service does, {name} decoded:
//
//   POST /fleet/agents/{name}/introspect/scheduled-tasks            the body's members with a new
//        "id" (1, 2, ...) and "enabled": true, kept per agent
//   POST /fleet/agents/{name}/introspect/scheduled-tasks/{id}       the kept task with the body's
//        members merged in; 404 {"error"} for an unknown id
//   POST /fleet/agents/{name}/introspect/scheduled-tasks/{id}/cancel  the task with "status":
//        "cancelled"; 404 {"error"} for an unknown id
//   GET  /fleet/agents/{name}/capabilities                          {"agent", "capabilities"}
//   GET  /fleet/agents/{name}/inference-budget                      {"limit_credits": 1000, "used_credits":
//   120,
//        "blocked": false, "workspace": {"limit_credits": 10000, "used_credits": 120, "blocked": false}}
//   POST /fleet/agents/{name}/inference-budget/reset                the same with "used_credits": 0
//   GET  /me/agents/{name}/ai-connection                            {"agent", "mode": "managed"}
//   POST /fleet/agents/{name}/introspect/memory/manage              {"agent", "ok": true}
//   POST /fleet/agents/{name}/brain/wipe                            {"agent", "wiped": true}
//   POST /fleet/agents/{name}/abilities/enable                      {"agent", "setting_key", "effective":
//   true} GET  /me/model-proposals/{id}?surface=                          a pending proposal {"id", "state",
//        "actionable", "surface", "summary"}
//   POST /me/model-proposals/{id}/accept | /dismiss                 the proposal, not actionable, "state":
//        "accepted" (with a done "status") | "dismissed" (with that "blocked_reason")
//
//   GET  /fleet/agents/{name}/introspect/activity                   {"agent", "active_tasks": 0}
//   GET  /fleet/agents/{name}/google                                the Google account: {"enabled": true},
//        after connect {"state": "connecting", "attempt_id", "can_continue": true}, after cancel
//        {"state": "cancelled"}
//   GET  /fleet/agents/{name}/workplace/accounts                    {"accounts": [the same per provider,
//        with "provider"]} for slack, google_meet and microsoft_teams
//   POST /fleet/agents/{name}/google/connect | /cancel              the account after the step; a
//   POST /fleet/agents/{name}/workplace/accounts/{provider}/connect | /cancel    cancel's "attempt_id",
//   POST /fleet/agents/{name}/connections/{provider}/continue       when given, must be the running one
//        (else 409); continue without a running attempt is 409
//
// Any other path under /fleet/agents or /me/agents keeps the connection set-up answer
// 200 {"method", "target"}.
#pragma once

#include "fakes/fake_cell.h"

namespace fakes {

void route_fleet_endpoints(FakeCell& cell);

}  // namespace fakes
