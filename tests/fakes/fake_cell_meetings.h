// The meeting endpoints of the fake cell, each authorised (else 401), as the dev service answers
// them when nothing is scripted:
//
//   GET  /rooms/{r}/sessions                        {"sessions": []}
//   GET  /rooms/{r}/session-capabilities            what a room's sessions can do
//   POST /rooms/{r}/sessions/{s}/end                {"id", "state": "ended"}
//   POST /rooms/{r}/sessions/{s}/admitted           {"id", "admitted": true}
//   PUT  /rooms/{r}/sessions/{s}/mode {"mode"}      {"id", "mode"}; 422 for another mode
//   POST /rooms/{r}/sessions/{s}/consent-events     201 {"id", "event_kind", "event_uid"}; 422 for
//                                                   another body
//   POST /me/meetings/preview                       {"plan": the body, "steps": []}
//   POST /me/meetings                               202 {"plan": the body, "dispatched": true}
//
// An unknown room is 404, as in the room store.
#pragma once

#include "fakes/fake_cell.h"

namespace fakes {

// Takes the cell's /rooms prefix over: the session paths are answered here, every other path
// under /rooms by `rooms`.
void route_meeting_endpoints(FakeCell& cell, FakeService::Handler rooms);

}  // namespace fakes
