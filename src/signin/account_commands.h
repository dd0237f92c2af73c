// Account commands on the cell route: device push tokens, Live Activity tokens and issue reports.
// The client keeps no copy of any token; the cell holds the registrations.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace signin {

inline constexpr std::size_t LIVE_ACTIVITY_TOKEN_MIN = 16;
inline constexpr std::size_t LIVE_ACTIVITY_TOKEN_MAX = 512;
inline constexpr std::size_t LIVE_ACTIVITY_AGENT_MAX = 128;

// 16 to 512 ASCII hex digits, an even number of them.
bool is_live_activity_token(std::string_view token);

// True exactly when the cell answered the removal 2xx within 5 seconds.
bool delete_push_token_request(std::string_view base, std::string_view bearer_token,
                               std::string_view push_token);

base::Result<base::Json> register_push_token(shell::App& app, std::string token, std::string env,
                                             std::string device_id);
base::Result<void> unregister_push_token(shell::App& app, std::string token);
base::Result<base::Json> register_live_activity_token(shell::App& app, std::string token, std::string agent);
base::Result<base::Json> unregister_live_activity_token(shell::App& app, std::string token);

base::Result<base::Json> submit_report(shell::App& app, base::Json payload);

}  // namespace signin
