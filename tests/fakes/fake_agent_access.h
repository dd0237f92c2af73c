// Agent-related endpoints of the fake cell and the fake coordinator, attached to them:
//
//   cell   GET  /me/placement-options          the placement answer; 401 unauthorised
//   coord  GET  /fleet/hosts                   the hosts answer; 401 without a bearer token
//   coord  POST /a/{name}/console-ticket       a fresh ticket for the coordinator's own console
//                                              endpoint; 401 without a bearer token
//   coord  GET  /a/{name}/apps/{slug}/t/{token}/  the direct app page, 200 text/html
//
// Other requests below /a go on to the coordinator's own route there (fake_live_media.h).
// Answers scripted on the services (FakeService::script) still go first.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_cell.h"
#include "fakes/fake_coordinator.h"

namespace fakes {

class FakeAgentAccess {
 public:
  FakeAgentAccess(FakeCell& cell, FakeCoordinator& coordinator);

  // Default {"pool_scheduler": false}.
  void set_placement(Json answer);
  // Default {"hosts": []}.
  void set_hosts(Json answer);

  // The tickets minted, oldest first.
  std::vector<std::string> tickets() const;

 private:
  struct Shared {
    mutable std::mutex mu;
    Json placement = Json{{"pool_scheduler", false}};
    Json hosts = Json{{"hosts", Json::array()}};
    std::vector<std::string> tickets;
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace fakes
