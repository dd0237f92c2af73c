// How the end of an agent's task shows in a turn's TaskResult: reason codes, the context an agent
// offers to continue in, and a task read back after the stream broke.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "a2a/records.h"
#include "a2a/stream_events.h"

namespace a2a {

inline constexpr std::string_view RETAINED_SOURCE_UNAVAILABLE = "retained_source_unavailable";

// Stores the code (none clears it) and marks the delivery interrupted for the codes that mean so.
// Nothing here clears delivery_interrupted.
void set_reason_code(TaskResult& turn, std::optional<std::string> reason_code);

// The context id a failed task offers when its retained source is gone; `result` is the
// JSON-RPC result member. Returned as sent.
std::optional<std::string> recovery_context_id(const Json& result);

// Any of the four textual UUID forms: 32 hex digits, 8-4-4-4-12, that in braces, "urn:uuid:" form.
bool is_uuid_text(std::string_view text);

// Folds a task read back with "tasks/get" into the turn, emitting "files" and "error".
void apply_task_snapshot(const Task& task, TaskResult& turn, const StreamEventSink& emit);

}  // namespace a2a
