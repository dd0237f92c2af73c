// The signed-in workspace's agents as the cell lists them, and what a fetched list leaves behind:
// the agent list cache and roster.json.
#pragma once

#include <nlohmann/json.hpp>
#include <stop_token>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "agents/records.h"
#include "agents/roster.h"
#include "base/result.h"

namespace agents {

// GET {route base}/me/agents with the route's bearer token. Errors: "list agents: {}", the
// session-expired text on 401, "/me/agents returned {status}", the body's decode error.
base::Result<std::vector<MyAgent>> list_my_agents_request(std::string_view route_base,
                                                          std::string_view route_token,
                                                          std::stop_token stop = {});

// The account's sign-in, read through the account store, as the roster needs it.
class AccountSessionSource : public SessionSource {
 public:
  explicit AccountSessionSource(account::AccountStore store) : store_(std::move(store)) {}
  base::Result<std::string> coordinator_base() const override;
  std::optional<std::string> load_session(std::string_view base) const override;

 private:
  account::AccountStore store_;
};

// "list_my_agents": the list as an array of MyAgent objects. After a failed list, a 401 from the
// coordinator's /me ends the session. The answer refreshes the process-wide list cache.
base::Result<nlohmann::ordered_json> list_my_agents(const account::AppHandle& app);

}  // namespace agents
