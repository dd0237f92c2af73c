// The chat screen's standing in the workspace ("chat_context_read") and switching on one ability
// of a fleet agent ("agent_ability_enable"). Failures are the settings words the UI words itself.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/json.h"
#include "base/result.h"

namespace agents {

inline constexpr std::size_t SETTING_TEXT_MAX_BYTES = 200;

// 1 to 200 bytes without a C0 or C1 control character or DEL.
bool is_setting_text(std::string_view text);

// {workspace_admin: true, false or null, pool_scheduler: bool, hosts: [...]}. Only a missing
// session fails ("session_expired"), and a coordinator base that takes no path ("unavailable");
// every failed read just leaves its member at its default.
base::Result<nlohmann::ordered_json> chat_context_read(const account::AppHandle& app);

// POST {base}/fleet/agents/{agent}/abilities/enable; the service's JSON, or null for an empty
// answer.
base::Result<base::Json> agent_ability_enable(const account::AppHandle& app, std::string_view agent_name,
                                              std::string_view setting_key,
                                              const std::optional<std::string>& capability_id);

}  // namespace agents
