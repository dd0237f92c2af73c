// The service's snake_case agent records (GET {base}/me/agents) read into `MyAgent`. Lenient:
// nothing fails and no element is dropped; an unusable member becomes absent or its default.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agents/records.h"

namespace agents {

// `base` is the route base the list was fetched from; the url is built from it and the name.
MyAgent read_agent_status(std::string_view base, const nlohmann::json& value);

// The member as text trimmed of Unicode white space: none unless it is a string of 1 to 120
// characters after trimming with no control character (U+0000-U+001F, U+007F-U+009F).
std::optional<std::string> clean_text_field(const nlohmann::json& object, std::string_view key);

// The agent's endpoint: the base with one trailing "/" removed (unless the path is "/" alone), then
// the segments "a", the name and "" appended as single percent-encoded segments ("." and ".." left
// out). None when the base is no absolute URL or has an opaque path.
std::optional<std::string> agent_endpoint_url(std::string_view base, std::string_view name);

}  // namespace agents
