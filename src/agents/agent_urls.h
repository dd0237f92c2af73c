// The URLs of agent-scoped requests, built from the UI's arguments and checked on the way: one
// page of an agent's file list, an agent's scheduled tasks in the fleet API, and one model-change
// proposal. Pure functions; the callers send the requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace agents {

inline constexpr std::size_t FILES_QUERY_MAX_CHARS = 200;
inline constexpr std::size_t FILES_CURSOR_MAX_BYTES = 128;
inline constexpr std::uint32_t FILES_DEFAULT_LIMIT = 100;
inline constexpr std::uint32_t FILES_MAX_LIMIT = 500;

inline constexpr std::string_view INVALID_AGENT_NAME = "invalid Agent name";
inline constexpr std::string_view INVALID_PROPOSAL = "invalid proposal";

// {base without its trailing "/"s}/files?{q}&{kind}&{sort}&limit={n}&{cursor}, each pair only
// where it applies. Errors, checked in key order: "files url: {}", "invalid kind",
// "invalid sort", "invalid cursor".
base::Result<std::string> agent_files_query(std::string_view base, const std::optional<std::string>& q,
                                            const std::optional<std::string>& kind,
                                            const std::optional<std::string>& sort,
                                            std::optional<std::uint32_t> limit,
                                            const std::optional<std::string>& cursor);

// {base}/fleet/agents/{agent}/introspect/scheduled-tasks[/{task id}][/cancel]. Errors:
// "coordinator URL: {}", "coordinator URL cannot hold path segments", "invalid Agent name" for
// "." and "..".
base::Result<std::string> scheduled_task_url(std::string_view base, std::string_view agent_name,
                                             std::optional<std::int64_t> task_id, bool cancel);

// "mpr_" and 24 lower-case hexadecimal digits.
bool is_proposal_id(std::string_view id);

// {base}/me/model-proposals/{id}[/{action}]. Errors: "invalid proposal" (before the base is
// looked at), then those of coordinator_url_with_segments.
base::Result<std::string> model_proposal_url(std::string_view base, std::string_view proposal_id,
                                             const std::optional<std::string>& action);

}  // namespace agents
