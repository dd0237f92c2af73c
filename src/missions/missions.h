// Mission commands: creation, state, budget, external actions, approvals and compute
// reconciliations. Each is one request to the account's cell route, answered with the service's
// JSON unchanged; the client checks only the identifiers that go into the path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace missions {

// The answer when a Mission id fails is_mission_id, and also when an external action's id is empty
// or a dot segment; the text does not tell which of the two ids was refused.
inline constexpr std::string_view INVALID_MISSION = "Invalid Mission";
// The answer of the approval and compute commands when either of their ids is "." or "..".
inline constexpr std::string_view INVALID_ID = "Invalid id";
// Marks the sponsor's own controls in what the service records.
inline constexpr std::string_view SPONSOR_SOURCE = "native-sponsor-control";

// Needs no id check, so its failures come from the account's context, the request or the service.
base::Result<base::Json> create_mission(shell::App& app, base::Json spec);
// A missing or blank conclusion is sent as an empty object. The version and state are passed on
// without a check here.
base::Result<base::Json> set_mission_state(shell::App& app, std::string mission_id, std::string state,
                                           std::int64_t expected_version,
                                           std::optional<std::string> conclusion);
// Each call draws its own idempotency key, so calling twice asks for two adjustments; only a
// repeat of the request inside one call shares the key.
base::Result<base::Json> adjust_mission_budget(shell::App& app, std::string mission_id, std::string domain,
                                               double amount, std::string purpose);

// The note is recorded together with SPONSOR_SOURCE.
base::Result<base::Json> verify_mission_external_action(shell::App& app, std::string mission_id,
                                                        std::string action_id, std::string state,
                                                        std::int64_t expected_version, std::string note);
base::Result<base::Json> reconcile_mission_external_action(shell::App& app, std::string mission_id,
                                                           std::string action_id,
                                                           std::int64_t expected_version);
base::Result<base::Json> reverse_mission_external_action(shell::App& app, std::string mission_id,
                                                         std::string action_id, std::int64_t expected_version,
                                                         std::string reason);

// The decision is free text to this client; which words count is left to the service.
base::Result<base::Json> decide_mission_approval(shell::App& app, std::string mission_id,
                                                 std::string approval_id, std::string decision,
                                                 std::int64_t expected_version, std::string note);
// The one command here that takes no expected version and sends no body.
base::Result<base::Json> reconcile_mission_compute(shell::App& app, std::string mission_id,
                                                   std::string reconciliation_id);
// Sends the chosen resolution, the note and the expected version; none of them is validated
// locally.
base::Result<base::Json> resolve_mission_compute(shell::App& app, std::string mission_id,
                                                 std::string reconciliation_id, std::string resolution,
                                                 std::int64_t expected_version, std::string note);

}  // namespace missions
