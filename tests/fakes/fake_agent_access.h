// Agent-related endpoints of the fake cell and the fake coordinator, attached to them:
//
//   cell   GET  /me/placement-options          the placement answer; 401 unauthorised
//   coord  GET  /fleet/hosts                   the hosts answer; 401 without a bearer token
//   coord  POST /a/{name}/console-ticket       a fresh ticket for the coordinator's own console
//                                              endpoint; 401 without a bearer token
//   coord  GET  /a/{name}/apps/{slug}/t/{token}/  the direct app page, 200 text/html
//   coord  GET  /v1/console/connect            the console socket for those tickets
//                                              (fake_console_socket.h)
//
// Other requests below /a go on to the coordinator's own route there (fake_live_media.h).
// Answers scripted on the services (FakeService::script) still go first.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_cell.h"
#include "fakes/fake_console_socket.h"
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
  // The coordinator base the tickets' WebSocket URLs are made from ("http" becomes "ws"); the
  // coordinator's own base by default. A client that knows the coordinator by another name of the
  // same address ("http://localhost:{port}") is given that.
  void set_ticket_base(std::string base);

  FakeConsoleSocket& console() { return *console_; }

 private:
  struct Shared {
    mutable std::mutex mu;
    Json placement = Json{{"pool_scheduler", false}};
    Json hosts = Json{{"hosts", Json::array()}};
    std::vector<std::string> tickets;
    std::string ticket_base;
    std::set<std::string, std::less<>> used;  // a ticket opens one console
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<FakeConsoleSocket> console_;
};

}  // namespace fakes
