// Reading an agent's answer to a streaming request frame by frame into the turn's TaskResult, the
// final-state test every streaming send shares, and the timer that cancels a send.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>

#include "a2a/sse_decode.h"
#include "a2a/stream_events.h"
#include "base/result.h"
#include "http/client.h"
#include "rt/rt.h"

namespace a2a {

inline constexpr std::string_view STREAM_READ_PREFIX = "stream read:";
inline constexpr std::string_view STREAM_FRAME_TOO_LARGE = "stream frame too large";

// "completed", "canceled", "cancelled", "failed", "rejected" and "input-required", exactly.
bool is_terminal_task_state(std::string_view state);

// What a read saw beyond what it folded into the result.
struct TaskStreamRead {
  // A "message" frame came while no task id was known: an agent that answers with a Message.
  bool message_frame = false;
};

// Reads the server-sent events of `answer` (status and content type unchecked) until the result's
// state is final, the body ends, the turn is cancelled (state "canceled") or a frame fails. The
// task-id slot of context.turn learns the result's task id after every chunk. Errors: "stream
// read: {}" for a transport failure, "stream frame too large", or the frame handler's text.
base::Result<TaskStreamRead> read_task_stream(http::Response answer, TaskResult& result,
                                              const StreamEventContext& context);

// The same for an answer that is one JSON document rather than an event stream: at most
// MAX_STREAM_FRAME_BYTES, handled as a single frame once the body has ended.
base::Result<TaskStreamRead> read_task_json(http::Response answer, TaskResult& result,
                                            const StreamEventContext& context);

// Whether the answer's media type is application/json.
bool is_json_answer(const http::Response& answer);

// Cancels `token` once `delay` has passed, unless `done` is set by then. Runs on the shared pool;
// aborting the handle before the delay ends prevents the cancellation.
rt::TaskHandle cancel_after(std::chrono::nanoseconds delay, std::shared_ptr<std::atomic<bool>> done,
                            std::stop_source token);

}  // namespace a2a
