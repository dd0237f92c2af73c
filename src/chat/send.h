// The road of one chat message: the attachments checked against their grants, the agent's
// connection looked up, the chat context settled, and the message sent as a streamed turn, as one
// blocking exchange, or into a task the agent is already running.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "a2a/mid_task.h"
#include "a2a/request.h"
#include "a2a/turn.h"
#include "account/session.h"
#include "attach/grants.h"
#include "base/json.h"
#include "base/result.h"
#include "chat/attachments.h"
#include "chat/context.h"
#include "state/app_state.h"

namespace chat {

// The arguments of "send_message_stream" and "send_message"; the blocking send never carries the
// resume and stronger-answer ids.
struct SendArgs {
  std::string agent_id;
  std::string text;
  std::vector<std::string> attachments;
  std::optional<std::string> context_id;
  std::optional<std::string> device_id;
  std::optional<std::string> locale;
  std::optional<std::string> origin_message_id;
  std::optional<base::Json> voice_context;
  std::optional<std::string> resume_of_message_id;
  std::optional<base::Json> view_context;
  std::optional<std::string> stronger_answer_of_message_id;
};

// What tests replace; the defaults are the product's.
struct SendOptions {
  ContextOptions context;
  a2a::TurnSettings turn;
  a2a::UuidSource uuid = a2a::random_uuid;  // request and message ids of the blocking send
  a2a::MidTaskSettings mid_task;
};

// The turn's TaskResult (its eleven members, absent ones null) or the first failing step's text.
// The turn is the connection's active stream while it runs, and only its own record is withdrawn.
base::Result<nlohmann::ordered_json> send_message_stream(const account::AppHandle& app,
                                                         const state::AppState& state,
                                                         const attach::AttachmentGrants& grants,
                                                         const SendArgs& args,
                                                         const SendOptions& options = {});

// What one blocking exchange yields toward its TaskResult.
struct BlockingOutcome {
  std::string task_id;
  std::optional<std::string> context_id;
  std::string state;
  std::string text;
  std::vector<a2a::FileRef> files;
  std::optional<std::string> recovery_context_id;
};

// "message/send" with "blocking": true, the token renewed and the same body posted once more after
// a 401 under client credentials. Errors: the upload's and the token's texts, "POST {}: {}",
// "HTTP {}{}: {}", "read body: {}", "parse JSON-RPC: {} (body: {})", "parse response Task: {}",
// "agent error {code}: {message}", "empty JSON-RPC result".
base::Result<BlockingOutcome> send_blocking_message(const a2a::AgentConnection& connection,
                                                    const a2a::MessageRequestOptions& message_options,
                                                    std::string_view text,
                                                    const std::vector<ResolvedAttachment>& attachments,
                                                    const std::optional<std::string>& origin_message_id,
                                                    const a2a::UuidSource& uuid = a2a::random_uuid);

// "error" repeats the text for the states "failed" and "rejected" only.
a2a::TaskResult blocking_task_result(BlockingOutcome outcome);

base::Result<nlohmann::ordered_json> send_message(const account::AppHandle& app, const state::AppState& state,
                                                  const attach::AttachmentGrants& grants,
                                                  const SendArgs& args, const SendOptions& options = {});

// "send_message_during_task": the receipt, "outcome" first, or the mid-task send's text.
base::Result<nlohmann::ordered_json> send_message_during_task(const account::AppHandle& app,
                                                              const state::AppState& state,
                                                              const attach::AttachmentGrants& grants,
                                                              const a2a::MidTaskMessage& message,
                                                              const SendOptions& options = {});

}  // namespace chat
