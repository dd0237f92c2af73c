// The streaming turn: one user message sent with "message/stream", the agent's answer followed as
// it streams, a broken stream resumed by resubscription and one poll, and the task's outcome.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "a2a/connection.h"
#include "a2a/request.h"
#include "a2a/stream_events.h"
#include "a2a/upload.h"
#include "base/result.h"

namespace a2a {

// The waits before the four resubscription attempts, each counted from the end of the step before.
inline constexpr std::array<std::chrono::milliseconds, 4> RESUBSCRIBE_DELAYS_MS = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(250), std::chrono::milliseconds(750),
    std::chrono::milliseconds(1500)};

inline constexpr std::string_view DELIVERY_INTERRUPTED =
    "Connection interrupted before the agent reported a final result.";

// The stream running on an agent, so that a cancel or a mid-task send can reach it.
struct ActiveStream {
  std::string endpoint;  // the URL the stream was posted to
  std::optional<std::string> token;
  std::optional<std::string> context_id;
  AgentHttpClient client;
  TurnHandle turn;
};

// Replaces whatever record the connection holds.
void install_active_stream(AgentConnection& connection, ActiveStream stream);
// Removes the record only while it still names `own`'s task-id slot; true when it did.
bool remove_active_stream(AgentConnection& connection, const TurnHandle& own);
std::shared_ptr<const ActiveStream> active_stream_of(const AgentConnection& connection);

// Waits `d` unless the token is stopped first; true when the whole time passed.
using TurnSleeper = std::function<bool(std::chrono::milliseconds d, std::stop_token stop)>;

struct TurnSettings {
  TurnSleeper sleep;  // rt::sleep_for when empty
  UuidSource uuid = random_uuid;
};

// {"id": a fresh UUID, "jsonrpc": "2.0", "method": `method`, "params": {"id": task id}}.
Json task_request_body(std::string_view method, std::string_view task_id,
                       const UuidSource& uuid = random_uuid);

// The whole turn. `turn` is context.turn; its cancellation is seen while a stream is read, during
// the waits between resubscriptions and between steps, never inside a token request or a post.
//
// Every road that reaches the end returns the TaskResult: a task that never reached a final
// state, the turn not cancelled, comes back "failed" with DELIVERY_INTERRUPTED and one "error"
// event. Errors: the upload's or the token request's text, the post's transport failure, "HTTP
// {status}{hint}: {body}" for a refused "message/stream", "agent error: {}" for an error frame
// the agent streamed (on a resubscription only when the final poll finds no final task), and
// "stream frame too large".
Result<TaskResult> stream_message(const StreamEventContext& context, const AgentConnection& connection,
                                  const MessageRequestOptions& options, std::string_view text,
                                  std::optional<std::string> message_id,
                                  const std::vector<OutgoingAttachment>& attachments, const TurnHandle& turn,
                                  const TurnSettings& settings = {});

}  // namespace a2a
