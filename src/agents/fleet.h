// The fleet commands on the account's cell for one agent, addressed by name: its scheduled tasks,
// its capabilities, its AI allowance and AI connection, and its memory. Each sends one request on
// the cell route and hands the answer back; none keeps state.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/json.h"
#include "base/result.h"
#include "http/client.h"

namespace agents {

// Scheduled-task answers: the JSON of a 2xx answer; otherwise the service's "error" (or, when
// that is absent, "detail") string, else the trimmed body, else "{label} returned {status}".
// No status is treated apart: a 401 or 403 ends no session here.
base::Result<base::Json> read_scheduled_task_json(http::Response response, std::string_view label,
                                                  std::stop_token stop = {});

base::Result<base::Json> create_scheduled_task(const account::AppHandle& app, std::string_view agent_name,
                                               const base::Json& body);
base::Result<base::Json> update_scheduled_task(const account::AppHandle& app, std::string_view agent_name,
                                               std::int64_t task_id, const base::Json& body);
base::Result<base::Json> cancel_scheduled_task(const account::AppHandle& app, std::string_view agent_name,
                                               std::int64_t task_id);

// The answer's body text, unparsed. Capabilities have a rule of their own: 401 is the
// session-expired text, any other failure "get Agent capabilities returned {status}"; the other
// three read by the fleet rule ("not_manageable", the step-up text, ...).
base::Result<std::string> agent_capabilities(const account::AppHandle& app, std::string_view agent_name);
base::Result<std::string> agent_inference_budget(const account::AppHandle& app, std::string_view agent_name);
base::Result<std::string> reset_agent_inference_budget(const account::AppHandle& app,
                                                       std::string_view agent_name);
base::Result<std::string> agent_ai_connection(const account::AppHandle& app, std::string_view agent_name);

// The request goes out compact, its members in byte order of their keys.
base::Result<base::Json> manage_agent_memory(const account::AppHandle& app, std::string_view agent_name,
                                             const base::Json& request);
base::Result<base::Json> wipe_agent_memory(const account::AppHandle& app, std::string_view agent_name);

}  // namespace agents
