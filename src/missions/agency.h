// The agency charter, the agents' Mission goal proposals and the review of agent app packages:
// one request each to the account's cell route, answered with the service's JSON unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace missions {

inline constexpr std::string_view INVALID_PROPOSAL = "invalid proposal";

base::Result<base::Json> get_agency_charter(shell::App& app);
base::Result<base::Json> set_agency_charter(shell::App& app, base::Json charter,
                                            std::int64_t expected_version);

base::Result<base::Json> list_mission_goal_proposals(shell::App& app);
base::Result<base::Json> decide_mission_goal_proposal(shell::App& app, std::string proposal_id,
                                                      std::string decision, std::string note);

base::Result<base::Json> list_agent_app_packages(shell::App& app);
base::Result<base::Json> get_agent_app_package(shell::App& app, std::string package_id);
base::Result<base::Json> review_agent_app_package(shell::App& app, std::string package_id, std::string status,
                                                  std::string expected_content_hash, base::Json checklist,
                                                  std::string note);

}  // namespace missions
