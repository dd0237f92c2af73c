// The agenda endpoints of the fake cell, each authorised (else 401); scripted answers go first.
// Unscripted they answer as the dev service does:
//
//   GET    /me/agenda?[agent=]&from=&to=[&runs=open]   {"agent", "from", "to", "open_runs", "items"};
//                                                      422 without from and to
//   POST   /me/agenda/reminders/{agent}/{id}/stop      200 {"stopped": true} the first time; after
//                                                      that 404 {"detail": {"code": "reminder_not_found"}}
//   PATCH  /me/app-triggers/{id} {"state"}             200 {"id", "state"}; 422 for another state.
//                                                      The demo trigger's item reads with that status
//   DELETE /me/app-triggers/{id}                       204; the demo trigger's item goes
//   POST   /work/runs/{id}/cancel                      200 {"id", "status": "cancel_requested"}
//
// The items are the demo agent's defaults (for everyone, or agent "demo") that fall in the window:
// a reminder coming up "p:demo:c:reminder:1" (stop), the app trigger "app_trigger:" plus
// FAKE_AGENDA_TRIGGER (pause, resume, stop), the run "run:r1" being worked on and one done item.
//
// `reminder_refusal` is the answer by which the cell refuses a stop with a detail code.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_cell.h"
#include "fakes/fake_check.h"

namespace fakes {

inline constexpr const char* FAKE_AGENDA_TRIGGER = "tr_weekly_sales";

void route_agenda_endpoints(FakeCell& cell);

Answer reminder_refusal(int status, const std::string& code);

// The default items of the window from..to (RFC 3339; none when either is not one), timed around `now`.
Json default_agenda_items(const std::string& from, const std::string& to,
                          std::chrono::system_clock::time_point now);

// The request target split into percent-decoded path segments, and its query pairs decoded as a
// form ("+" a blank), for the fakes of cell paths.
std::vector<std::string> decoded_segments(const Recorded& request);
std::map<std::string, std::string> decoded_query(const Recorded& request);

}  // namespace fakes
