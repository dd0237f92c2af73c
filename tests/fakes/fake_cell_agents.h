// The workspace-agent endpoints of the fake cell, attached to a FakeCell:
//
//   GET  /me/agents                         {"agents": the scripted records}; 401 unauthorised
//   POST /me/agents/{name}/warm-intents     logged, 202 {}; 401 unauthorised
//   POST /a/{name}/apps/{slug}/token        for a name set by serve_apps_at_cell, the cell's own
//   GET  /a/{name}/apps/{slug}/t/{token}/   app endpoints (fake_cell_apps.h): a minted token and
//                                           its page
//   *    /a/{name}/...                      forwarded, streamed, to the agent's upstream, query
//                                           and all as sent; 404 for a name without one; 401 for
//                                           a bearer token the cell does not know
//
// They take the place of the cell's own routes of these prefixes; other paths under /me/agents
// go on to the route they replaced. Scripted answers on the cell (FakeService::script) still go
// first.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_cell.h"

namespace fakes {

class FakeCellAgents {
 public:
  explicit FakeCellAgents(FakeCell& cell);

  // The "agents" member of the list answer, as the service records it (any JSON).
  void set_agents(Json agents);
  // The whole list answer instead, for answers without an "agents" array.
  void set_list_answer(Json body);
  // A service record for `name`, online and ready.
  static Json agent_record(const std::string& name);

  // Requests under /a/{name}/ go to `upstream` (an "http://127.0.0.1:{port}" base) with the
  // rest of their path and their query after `upstream_prefix`, byte for byte; the Authorization
  // header is not handed on. A request without one is handed on too: the agent decides.
  void proxy(const std::string& name, std::string upstream, std::string upstream_prefix = {});

  // App token mints and app pages of `name` are answered by the cell's app endpoints instead of
  // going to its upstream, which has neither.
  void serve_apps_at_cell(const std::string& name);

  struct WarmIntent {
    std::string segment;  // the name's path segment as sent
    std::string name;     // decoded
    std::string body;     // the raw body bytes
    std::string bearer;
  };
  std::vector<WarmIntent> warm_intents() const;

 private:
  struct Upstream {
    std::string base;
    std::string prefix;
  };
  struct Shared {
    std::mutex mu;
    Json list_answer = Json{{"agents", Json::array()}};
    std::vector<WarmIntent> intents;
    std::map<std::string, Upstream, std::less<>> upstreams;
    std::set<std::string, std::less<>> apps_at_cell;
  };

  static Answer list(FakeCell& cell, Shared& shared, const Recorded& request);
  static Answer warm(FakeCell& cell, Shared& shared, const Recorded& request);
  static Answer forward(FakeCell& cell, Shared& shared, const Recorded& request);
  static bool at_cell(Shared& shared, const Recorded& request);

  FakeCell& cell_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace fakes
