// The needs-you endpoints of the fake cell, each authorised (else 401); scripted answers go
// first. Unscripted, a queue that starts with one Mission card answers, as the dev service does:
//
//   GET    /me/needs-you                  {"items": [...]}
//   POST   /me/needs-you/{id}/decision    the item leaves the queue: {"id", "decision", "status": "decided"}
//   PUT    /me/needs-you/{id}/snooze      {"id", "snoozed_until"}; DELETE {"id", "snoozed_until": null}
//   POST   /me/needs-you/{id}/stop        {"id", "stopped": [id, ...also]}; the item leaves the queue
//   POST   /me/needs-you/{id}/continue    {"id", "answer", "approved"}; the item leaves the queue
//
// An id that is not in the queue is 404.
#pragma once

#include "fakes/fake_cell.h"

namespace fakes {

void route_needs_you_endpoints(FakeCell& cell);

}  // namespace fakes
