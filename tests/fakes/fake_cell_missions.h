// The mission, Job, agency charter, goal proposal and app package endpoints of the fake cell,
// each authorised (else 401); scripted answers go first. Unscripted, a small in-memory store
// answers, as the dev service does:
//
//   POST /missions                          201 {"id": "mission_{n}", "spec", "state": "draft", "version": 1}
//   GET  /missions/{m}                      the mission
//   POST /missions/{m}/state                {"state", "expected_version", ...}: 409 on a stale version,
//                                           else the mission with the state and the next version
//   POST /missions/{m}/budgets/adjust       {"amount", "domain", "idempotency_key", "mission_id",
//                                           "purpose"}; a key seen before answers its first adjustment
//   POST /missions/{m}/external-actions/{a}/state|reconcile|reverse, /approvals/{a}/decision and
//        /compute-reconciliations/{c}/reconcile|resolve: {"id", "mission_id", "version" (the
//                                           body's expected_version + 1, else 1)} and the body's members
//   GET  /jobs                              {"jobs"}
//   POST /jobs                              201 the job: the body's members, "id": "job_{n}",
//                                           "members": [], "messages": [], "paused": false, "status": "draft"
//   GET  /jobs/{j}                          the job
//   POST /jobs/{j}/members                  the member added; /kickoff {"job"} now "running";
//        /messages {"id", "text"}; /pause {"paused"} and /cancel {"reason"} the job
//   GET  /me/agency-charter                 {"charter", "version"}
//   PUT  /me/agency-charter                 {"charter", "expected_version"}: 409 on a stale version
//   GET  /me/mission-goal-proposals         {"proposals"}
//   POST /me/mission-goal-proposals/{p}/decision  the proposal with "state" the decision
//   GET  /me/agent-app-packages             {"packages"}; GET /me/agent-app-packages/{p} the package
//   POST /me/agent-app-packages/{p}/review  409 when "expected_content_hash" differs from the
//                                           package's "content_hash", else the package with "review"
//
// An unknown mission, job, proposal or package is 404.
#pragma once

#include "fakes/fake_cell.h"

namespace fakes {

void route_mission_endpoints(FakeCell& cell);

}  // namespace fakes
