// One frame of an agent's stream (the data of one server-sent event, a JSON-RPC response) folded
// into the turn's TaskResult, with the stream events it calls for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "a2a/stream_events.h"
#include "base/result.h"

namespace a2a {

inline constexpr std::string_view TURN_RECEIPT_SCHEMA = "vantor.turn-receipt.v1";
inline constexpr std::string_view PROVIDER_ERROR_FALLBACK =
    "The model provider could not complete this turn.";

// Fills an empty `slot`, updates `turn` and emits the frame's events in order. Fails only for a
// frame carrying a JSON-RPC error: "agent error: {the error as compact JSON}"; the turn is then
// unchanged. A frame that is not one JSON value is ignored.
base::Result<void> handle_stream_frame(std::string_view frame, TaskResult& turn, TaskIdSlot& slot,
                                       const StreamEventSink& emit);

// The task id a frame names: result.taskId when present (of any type), else result.id; a string only.
std::optional<std::string> frame_task_id(std::string_view frame);

// The receipt itself when it is an object of TURN_RECEIPT_SCHEMA with a non-negative total_ms.
std::optional<Json> valid_turn_receipt(const Json& value);

}  // namespace a2a
