// The needs-you queue of the fake cell and its endpoints, each authorised (else 401); scripted
// answers go first. Unscripted, the queue starts empty until a caller fills it (the dev service
// puts its demo queue there):
//
//   GET    /me/needs-you                  {"items", "waiting_missions", "unsettled", "snoozed"}
//   POST   /me/needs-you/{id}/decision    the item leaves the queue: {"id", "decision", "status": "decided"}
//   PUT    /me/needs-you/{id}/snooze      {"until"} listed under snoozed as {"id", "until"}: {"id",
//                                         "snoozed_until"}; DELETE unlists it: {"id", "snoozed_until": null}
//   POST   /me/needs-you/{id}/stop        {"id", "stopped": [id, ...also]}; the card leaves the queue
//   POST   /me/needs-you/{id}/continue    {"id", "answer", "approved"}; the card leaves the queue
//   POST   /work/unsettled/clear          answered as fake_cell_roles.h says; the runs it cleared
//                                         leave their stuck cards, and a card without runs goes
//
// An id that is in none of the lists is 404.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_cell.h"

namespace fakes {

class FakeNeeds {
 public:
  // The four lists as the list answer carries them; a list left out is empty.
  void set(const Json& lists);
  Json lists() const;
  // A new decision at the end of the items.
  void add_item(Json item);

  // Each removes what it names and answers whether it was there.
  bool take(const std::string& id);
  bool has(const std::string& id) const;
  void snooze(const std::string& id, const Json& until);
  void drop_runs(const std::vector<std::string>& run_ids);

 private:
  mutable std::mutex mu_;
  std::vector<Json> items_, missions_, stuck_, snoozed_;
};

// Routes the endpoints above to `needs`; the unsettled-work route must be routed already.
void route_needs_you_endpoints(FakeCell& cell, std::shared_ptr<FakeNeeds> needs);

}  // namespace fakes
