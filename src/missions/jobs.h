// Jobs: the creation flow (the Job, its members one by one, then the kick-off) and the direct
// list, read, message, pause and stop commands. Each answers with the cell's JSON unchanged.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace missions {

inline constexpr std::string_view NO_JOB_ID = "create job returned no id";

// Creates the Job, adds each agent as a participant in list order (each after the answer to the
// one before), then starts it with the same agents. The first failure ends the flow, and nothing
// already created is undone.
base::Result<base::Json> create_job_flow(shell::App& app, std::string title, std::string goal,
                                         std::string kind, std::string privacy_boundary,
                                         std::vector<std::string> agents);

base::Result<base::Json> create_job(shell::App& app, std::string title, std::string goal, std::string kind,
                                    std::string privacy_boundary, std::vector<std::string> agents);
base::Result<base::Json> list_jobs(shell::App& app);
base::Result<base::Json> get_job(shell::App& app, std::string job_id);
base::Result<base::Json> post_job_message(shell::App& app, std::string job_id, std::string text);
base::Result<base::Json> pause_job(shell::App& app, std::string job_id, bool paused);
base::Result<base::Json> stop_job(shell::App& app, std::string job_id, std::string reason);

}  // namespace missions
