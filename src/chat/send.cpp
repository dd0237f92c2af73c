/*
 * Takes a chat message from its arguments to a JSON result. The streamed and the blocking send
 * start alike: grants are resolved, the connection is looked up, then the context is reserved, so
 * a refused attachment or a failed lookup ends the call before any context is touched. From there
 * one registers an active stream around the turn, while the other turns a single JSON-RPC reply
 * into a BlockingOutcome and then a TaskResult. The mid-task send leaves the lookup to a2a and
 * supplies only a view-frame resolver. TRY returns the first error to the caller at each step.
 */
#include "chat/send.h"

#include <utility>

#include "a2a/agent_http.h"
#include "a2a/extraction.h"
#include "a2a/outcome.h"
#include "a2a/records.h"
#include "a2a/stream_events.h"
#include "a2a/upload.h"

namespace chat {
namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;

// The context id is a parameter of its own because the reserved one, not args.context_id, must go
// into the request.
a2a::MessageRequestOptions message_options(const SendArgs& args, std::optional<std::string> context_id) {
  a2a::MessageRequestOptions options;
  options.context_id = std::move(context_id);
  options.device_id = args.device_id;
  options.locale = args.locale;
  options.resume_of_message_id = args.resume_of_message_id;
  options.stronger_answer_of_message_id = args.stronger_answer_of_message_id;
  options.voice_context = args.voice_context;
  options.view_context = args.view_context;
  return options;
}

}  // namespace

base::Result<nlohmann::ordered_json> send_message_stream(const account::AppHandle& app,
                                                         const state::AppState& state,
                                                         const attach::AttachmentGrants& grants,
                                                         const SendArgs& args, const SendOptions& options) {
  const std::vector<ResolvedAttachment> attachments =
      TRY(resolve_attachment_grants(grants, args.attachments));
  const std::shared_ptr<a2a::AgentConnection> connection = TRY(state.lookup_agent_connection(args.agent_id));
  // One handle marks this turn everywhere: in the active-stream record, in the event context, in
  // the stream call and in the removal, which uses it to find its own record.
  const a2a::TurnHandle turn;
  std::optional<std::string> context_id =
      reserve_chat_context(args.context_id, app, connection, SEND_REASON, options.context);
  const a2a::MessageRequestOptions message = message_options(args, context_id);
  // Fetched before the stream is installed, so that a token failure can return at once with no
  // record left to withdraw.
  const std::optional<std::string> token = TRY(a2a::agent_bearer_token(*connection));

  a2a::install_active_stream(
      *connection, a2a::ActiveStream{connection->base_url, token, context_id, connection->client, turn});
  const a2a::StreamEventContext events{turn, app.shell, args.agent_id, args.origin_message_id};
  // Kept without TRY on purpose: an early return here would skip remove_active_stream and leave a
  // finished turn registered on the connection. The error is passed on only after the removal.
  auto result = a2a::stream_message(events, *connection, message, args.text, args.origin_message_id,
                                    attachments, turn, options.turn);
  a2a::remove_active_stream(*connection, turn);

  if (!result) return std::unexpected(std::move(result).error());
  return a2a::task_result_json(*result);
}

base::Result<BlockingOutcome> send_blocking_message(const a2a::AgentConnection& connection,
                                                    const a2a::MessageRequestOptions& message_options,
                                                    std::string_view text,
                                                    const std::vector<ResolvedAttachment>& attachments,
                                                    const std::optional<std::string>& origin_message_id,
                                                    const a2a::UuidSource& uuid) {
  // Uploads come first because the body embeds their parts; a failed upload therefore ends the
  // call before a token is asked for or a message posted.
  const std::vector<base::Json> parts = TRY(a2a::upload_attachments(connection, attachments));
  // Built once: a second post after a token renewal repeats it byte for byte.
  const base::Json body =
      a2a::build_message_request(message_options, "message/send", text, parts, true, origin_message_id, uuid);

  const a2a::AgentToken token = TRY(a2a::get_agent_token(connection, std::nullopt));
  http::Response response = TRY(a2a::post_message_send(connection, message_options, body, token));
  // Only client credentials lead to a second attempt. With other auth, or when the second post is
  // refused too, the 401 response goes on to read_json_rpc_response like any other reply, so there
  // are at most two posts.
  if (response.status() == UNAUTHORIZED && connection.auth.client_credentials() != nullptr) {
    { auto rejected = std::move(response); }  // its body is never read
    // Passing the refused token tells get_agent_token which one the server turned down; the first
    // call passed nullopt because nothing had been refused yet.
    const a2a::AgentToken renewed = TRY(a2a::get_agent_token(connection, a2a::RejectedToken{token}));
    response = TRY(a2a::post_message_send(connection, message_options, body, renewed));
  }

  const base::Json value = TRY(a2a::read_json_rpc_response(std::move(response)));
  // Read from the raw JSON rather than from the decoded task. It stays empty when the reply is not
  // an object or has no "result".
  std::optional<std::string> recovery;
  if (value.is_object()) {
    if (auto it = value.find("result"); it != value.end()) recovery = a2a::recovery_context_id(*it);
  }
  auto decoded = a2a::from_json_value<a2a::JsonRpcResponse>(value);
  if (!decoded) return base::failf("parse response Task: {}", decoded.error().message);
  // The error is tested before the result, so a reply that carries both counts as failed.
  if (decoded->error) return base::failf("agent error {}: {}", decoded->error->code, decoded->error->message);
  if (!decoded->result) return std::unexpected(a2a::empty_json_rpc_result());

  a2a::Task& task = *decoded->result;
  BlockingOutcome outcome;
  // Text and files are taken while the task is still whole; the moves below strip its id, context
  // id and state.
  outcome.text = a2a::task_final_text(task);
  outcome.files = a2a::task_files(task);
  outcome.task_id = std::move(task.id);
  outcome.context_id = std::move(task.context_id);
  outcome.state = std::move(task.status.state);
  outcome.recovery_context_id = std::move(recovery);
  return outcome;
}

a2a::TaskResult blocking_task_result(BlockingOutcome outcome) {
  a2a::TaskResult result;
  result.recovery_context_id = std::move(outcome.recovery_context_id);
  result.task_id = std::move(outcome.task_id);
  result.context_id = std::move(outcome.context_id);
  // Must run before the two moves below, since it reads the state and copies the text. State
  // "failed" with text "no quota" gives "no quota" in both error and text; state "completed"
  // leaves error as it was constructed.
  if (outcome.state == "failed" || outcome.state == "rejected") result.error = outcome.text;
  result.state = std::move(outcome.state);
  result.text = std::move(outcome.text);
  result.files = std::move(outcome.files);
  return result;
}

base::Result<nlohmann::ordered_json> send_message(const account::AppHandle& app, const state::AppState& state,
                                                  const attach::AttachmentGrants& grants,
                                                  const SendArgs& args, const SendOptions& options) {
  const std::vector<ResolvedAttachment> attachments =
      TRY(resolve_attachment_grants(grants, args.attachments));
  const std::shared_ptr<a2a::AgentConnection> connection = TRY(state.lookup_agent_connection(args.agent_id));
  std::optional<std::string> context_id =
      reserve_chat_context(args.context_id, app, connection, SEND_REASON, options.context);
  // A copy, because args is const: clearing the two ids here makes message_options pass them on
  // empty.
  SendArgs blocking = args;
  blocking.resume_of_message_id.reset();
  blocking.stronger_answer_of_message_id.reset();
  const a2a::MessageRequestOptions message = message_options(blocking, std::move(context_id));
  BlockingOutcome outcome = TRY(send_blocking_message(*connection, message, args.text, attachments,
                                                      args.origin_message_id, options.uuid));
  return a2a::task_result_json(blocking_task_result(std::move(outcome)));
}

base::Result<nlohmann::ordered_json> send_message_during_task(const account::AppHandle& app,
                                                              const state::AppState& state,
                                                              const attach::AttachmentGrants& grants,
                                                              const a2a::MidTaskMessage& message,
                                                              const SendOptions& options) {
  a2a::MidTaskSettings settings = options.mid_task;
  // Replaces whatever view_frame the caller's settings held, so frames are resolved against these
  // grants. The lambda refers to grants without copying them and must not be used after they are
  // gone.
  settings.view_frame = [&grants](const std::optional<std::string>& frame) {
    return resolve_view_frame_grant(grants, frame);
  };
  const a2a::MidTaskReceipt receipt = TRY(a2a::send_mid_task_message(app.shell, state, message, settings));
  return a2a::mid_task_receipt_json(receipt);
}

}  // namespace chat
