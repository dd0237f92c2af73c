// Read-outs of the cell's settings, each cut down to what the UI shows: the business time zone,
// the names in the AI model catalogue, and whether an agent's main model is picked automatically.
// The shaping functions never fail: unusable content gives null, an empty map or the default.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "roles/cell_requests.h"
#include "shell/shell.h"

namespace roles {

inline constexpr std::size_t TIMEZONE_MAX_BYTES = 64;
inline constexpr std::size_t MODEL_LABEL_MAX_CHARS = 80;

// business.timezone (business.time_zone only when timezone is absent), trimmed, 1 to 64 bytes of
// ASCII letters, digits, "+", "-", "/" and "_".
std::optional<std::string> business_timezone_of(const base::Json& answer);

// A text, trimmed, of 1 to 80 characters without controls, and not "unknown" in any case.
std::optional<std::string> clean_model_label(const base::Json& value);

// `AiModelNames`: {"makers": {model: label}, "natives": {framework: text or null},
// "providers": {provider: label}}.
base::Json shape_ai_model_names(const base::Json& catalogue);

// `AutoPickInfo`: {"auto", "objective"}, objective "lowest_cost", "balanced" or "best" when auto
// and null otherwise.
base::Json shape_auto_pick(const base::Json& settings);

base::Result<base::Json> business_timezone(shell::App& app, const CellTimeouts& timeouts = {});
base::Result<base::Json> ai_model_names(shell::App& app, const CellTimeouts& timeouts = {});
base::Result<base::Json> agent_auto_pick(shell::App& app, std::string agent,
                                         const CellTimeouts& timeouts = {});

}  // namespace roles
