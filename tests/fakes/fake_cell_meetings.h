// The meeting endpoints of the fake cell, each authorised (else 401), as the dev service answers
// them when nothing is scripted:
//
//   GET  /rooms/{r}/sessions                        {"sessions": those sent to the room}
//   GET  /rooms/{r}/session-capabilities            what a room's sessions can do, with
//                                                   "meeting_sessions": {"enabled": true}
//   POST /rooms/{r}/sessions/{s}/end                {"id", "state": "ended"}; the session ends
//   POST /rooms/{r}/sessions/{s}/admitted           {"id", "admitted": true}; the session is live
//   PUT  /rooms/{r}/sessions/{s}/mode {"mode"}      {"id", "mode"}; 422 for another mode
//   POST /rooms/{r}/sessions/{s}/consent-events     201 {"id", "event_kind", "event_uid"}; 422 for
//                                                   another body; the consent is "approved" and
//                                                   the agent's notes begin: a transcript event of
//                                                   the room (fake_cell_recordings.h) with the two
//                                                   FAKE_MEETING_LINES, and FAKE_MEETING_PARTIAL
//                                                   still being heard
//   POST /me/meetings/preview {"agent", "text"}     a text with a dial-in number ("+" and 10 to 15
//                                                   digits): a Zoom phone plan; else
//                                                   {"reason": "no_join_details"}
//   POST /me/meetings                               202 {"session", "dispatched": true}: a body with
//                                                   a known "room_id" adds a "joining" session
//                                                   waiting to be let in, one per "request_id";
//                                                   else 202 {"plan": the body, "dispatched": true}
//
// An unknown room is 404, as in the room store.
#pragma once

#include "fakes/fake_cell.h"

namespace fakes {

inline constexpr const char* FAKE_MEETING_LINES[] = {"Let's start with the launch date.",
                                                     "Marketing needs the final copy by Friday."};
inline constexpr const char* FAKE_MEETING_PARTIAL = "Then the budget for the";

// Takes the cell's /rooms prefix over: the session paths are answered here, every other path
// under /rooms by `rooms`.
void route_meeting_endpoints(FakeCell& cell, FakeService::Handler rooms);

}  // namespace fakes
