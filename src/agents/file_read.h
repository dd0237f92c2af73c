// "read_file_b64": a file that an agent refers to by URI, fetched from the agent's own origin and
// handed to the UI inline as base64 with its media type, up to 16 MiB.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/headers.h"
#include "state/app_state.h"

namespace agents {

inline constexpr std::size_t INLINE_FILE_CAP = std::size_t{1} << 24;
inline constexpr std::string_view FILE_OUTSIDE_WORKSPACE_TEXT =
    "agent.file_outside_workspace: This file is stored outside your workspace; download it to open it.";

struct FileContent {
  std::optional<std::string> mime;
  std::string b64;
};

// {"mime", "b64"}, in this order.
void to_json(nlohmann::ordered_json& j, const FileContent& content);
std::string file_content_to_json(const FileContent& content);

// The Content-Type without parameters, trimmed; none when absent or holding a byte outside
// visible ASCII and tab.
std::optional<std::string> inline_media_type(const http::Headers& headers);

base::Result<FileContent> read_file_b64(state::AppState& state, const std::string& agent_id,
                                        const std::string& uri, std::stop_token stop = {});

}  // namespace agents
