// Reads and writes on a connected agent's own endpoint: usage, threads and their messages, files
// and file pages, file removal and vault secrets. Each sends one request through the agent's
// connection and hands the answer's body to the UI as text, unparsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/app_state.h"

namespace agents {

inline constexpr std::size_t REMOVE_IDS_MAX = 500;
inline constexpr std::size_t FILE_ID_MAX_BYTES = 256;
inline constexpr std::string_view INVALID_SOURCE_ID = "Invalid source identifier";
inline constexpr std::string_view INVALID_IDS = "invalid ids";
inline constexpr std::string_view SECRET_NEEDS_LABEL = "a secret needs a label";
inline constexpr std::string_view SECRET_NEEDS_VALUE = "a secret needs a value";

base::Result<std::string> agent_usage(state::AppState& state, const std::string& agent_id,
                                      std::stop_token stop = {});
base::Result<std::string> agent_threads(state::AppState& state, const std::string& agent_id,
                                        std::stop_token stop = {});
// "Invalid source identifier" for "", "." and "..".
base::Result<std::string> agent_thread_messages(state::AppState& state, const std::string& agent_id,
                                                const std::string& session_id, std::stop_token stop = {});
// "?session_id=" only for a non-empty id.
base::Result<std::string> agent_files(state::AppState& state, const std::string& agent_id,
                                      const std::optional<std::string>& session_id,
                                      std::stop_token stop = {});
base::Result<std::string> agent_files_page(
    state::AppState& state, const std::string& agent_id, const std::optional<std::string>& q,
    const std::optional<std::string>& kind, const std::optional<std::string>& sort,
    std::optional<std::uint32_t> limit, const std::optional<std::string>& cursor, std::stop_token stop = {});

// 1 to 500 ids of 1 to 256 bytes, sent as given; checked before the agent is looked up.
base::Result<std::string> agent_files_remove(state::AppState& state, const std::string& agent_id,
                                             const std::vector<std::string>& ids, std::stop_token stop = {});
// The value lives only in the arguments and the request body: no error text, log line or file
// ever holds it.
base::Result<std::string> vault_store_secret(state::AppState& state, const std::string& agent_id,
                                             const std::string& label, const std::string& value,
                                             std::stop_token stop = {});

}  // namespace agents
