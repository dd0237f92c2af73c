// The fake coordinator's account reads and cell wake:
//
//   GET  /me/language             200 {"language"}; none set: 404 {"detail": {"code":
//   "language_unavailable"}} GET  /me/hosts?remote_access=true
//                                 200 {"hosts": [...]}; 400 without the query
//   GET  /fleet/software/updates  200 {"resources": [...]}
//   POST /v1/cells/wake           {"idempotency_key": "chat-wake:...", "reason": "interactive"}
//                                 (422 otherwise): 200 {"managed": true, "state": "ready"} while the
//                                 cell is awake, 202 {"managed": true, "state": "waking"} with
//                                 "retry-after: 1" while it sleeps
//   GET  /v1/cells/wake/status    the same answers; a sleeping cell is ready once it has answered
//                                 its polls
//
// Every route refuses a token the coordinator does not accept with 401. Unscripted, the account
// has the language "en", one online host and one host application that has an update.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_service.h"

namespace fakes {

class FakeCoordinatorAccount {
 public:
  using Accepts = std::function<bool(const Recorded&)>;

  FakeCoordinatorAccount(FakeService& service, Accepts accepts);

  // None: the language is unavailable.
  void set_ui_language(std::optional<std::string> language);
  // The "hosts" and "resources" arrays as the answers carry them.
  void set_hosts(Json hosts);
  void set_software_resources(Json resources);
  // The cell answers "waking" to the next wake request and to `polls` status polls after it.
  void put_cell_to_sleep(std::size_t polls);
  // The idempotency keys of the wake requests, oldest first.
  std::vector<std::string> wake_keys() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fakes
