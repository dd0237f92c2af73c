#include "a2a/turn.h"

#include <expected>
#include <utility>

#include "a2a/agent_errors.h"
#include "a2a/agent_http.h"
#include "a2a/outcome.h"
#include "a2a/records.h"
#include "a2a/task_stream.h"
#include "coordinator/readers.h"
#include "http/status.h"
#include "rt/rt.h"

namespace a2a {

namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;

// Why a post brought no answer: a token request that failed ends more than a failed send does.
struct PostFailure {
  bool token = false;
  base::Error error;
};
using PostResult = std::expected<http::Response, PostFailure>;

// `send(token)`, and once more with a renewed client-credentials token after a 401; the second
// answer is taken whatever its status.
template <class Send>
PostResult post_renewing_once(const AgentConnection& connection, const AgentToken& token, Send&& send) {
  auto response = send(token);
  if (!response) return std::unexpected(PostFailure{false, std::move(response).error()});
  if (response->status() != UNAUTHORIZED || connection.auth.client_credentials() == nullptr) {
    return std::move(*response);
  }
  { auto rejected = std::move(*response); }  // its body is never read
  auto renewed = get_agent_token(connection, RejectedToken{token});
  if (!renewed) return std::unexpected(PostFailure{true, std::move(renewed).error()});
  auto again = send(*renewed);
  if (!again) return std::unexpected(PostFailure{false, std::move(again).error()});
  return std::move(*again);
}

// A body as text, bounded like a stream frame; one that cannot be read counts as empty.
std::string body_text_or_empty(http::Response& response) {
  auto bytes = response.read_all({}, MAX_STREAM_FRAME_BYTES);
  return bytes ? coordinator::body_text(*bytes) : std::string();
}

class Turn {
 public:
  Turn(const StreamEventContext& context, const AgentConnection& connection,
       const MessageRequestOptions& options, const TurnHandle& turn, const TurnSettings& settings)
      : context_(context), connection_(connection), options_(options), turn_(turn), settings_(settings) {}

  Result<TaskResult> run(std::string_view text, std::optional<std::string> message_id,
                         const std::vector<OutgoingAttachment>& attachments);

 private:
  bool cancelled() const { return turn_.cancel.stop_requested(); }
  bool final_state() const { return is_terminal_task_state(result_.state); }
  bool sleep(std::chrono::milliseconds d) const {
    const std::stop_token stop = turn_.cancel.get_token();
    return settings_.sleep ? settings_.sleep(d, stop) : rt::sleep_for(d, stop);
  }
  Json body(std::string_view method) const {
    return task_request_body(method, *result_.task_id, settings_.uuid ? settings_.uuid : random_uuid);
  }

  Result<void> open(const Json& request);
  // An error frame ends the phase and is kept for the end of the turn; other errors end the turn.
  Result<void> resubscribe();
  void poll(bool confirm);
  void mark_interrupted();

  const StreamEventContext& context_;
  const AgentConnection& connection_;
  const MessageRequestOptions& options_;
  const TurnHandle& turn_;
  const TurnSettings& settings_;
  TaskResult result_;
  bool resubscribed_ = false;
  std::optional<std::string> resubscribe_error_;
};

Result<void> Turn::open(const Json& request) {
  const AgentToken token = TRY(get_agent_token(connection_, std::nullopt));
  auto response = post_renewing_once(connection_, token, [&](const AgentToken& t) {
    return post_json_rpc_sse(connection_, options_, request, t);
  });
  if (!response) return std::unexpected(std::move(response).error().error);

  if (!http::is_2xx(response->status())) {
    const http::Headers headers = response->headers();
    const std::string body = body_text_or_empty(*response);
    return base::fail(agent_http_error_text(response->status(), headers, body));
  }

  result_ = new_turn_result(options_.context_id);
  // An agent that refuses the request outright answers with one JSON document, not a stream.
  auto read = is_json_answer(*response) ? read_task_json(std::move(*response), result_, context_)
                                        : read_task_stream(std::move(*response), result_, context_);
  if (!read) {
    if (read.error().is(base::ErrorKind::Interrupted)) return {};
    return std::unexpected(std::move(read).error());
  }
  // An agent may answer with a Message alone; there is no task to wait for.
  if (read->message_frame && !result_.task_id && !final_state()) result_.state = "completed";
  return {};
}

Result<void> Turn::resubscribe() {
  for (const std::chrono::milliseconds delay : RESUBSCRIBE_DELAYS_MS) {
    if (final_state() || cancelled() || !result_.task_id) return {};
    if (delay.count() > 0 && !sleep(delay)) {
      result_.state = "canceled";
      return {};
    }
    const AgentToken token = TRY(get_agent_token(connection_, std::nullopt));
    resubscribed_ = true;
    const Json request = body("tasks/resubscribe");
    auto response = post_renewing_once(connection_, token, [&](const AgentToken& t) {
      return post_json_rpc_sse(connection_, options_, request, t);
    });
    if (!response) {
      if (response.error().token) return std::unexpected(std::move(response).error().error);
      continue;
    }
    if (!http::is_2xx(response->status())) continue;

    auto read = read_task_stream(std::move(*response), result_, context_);
    if (read) continue;
    if (read.error().is(base::ErrorKind::Interrupted)) continue;
    // A task that finished while the stream was broken is refused with an error frame; the poll
    // can still find its outcome.
    if (read.error().is(base::ErrorKind::Peer)) {
      resubscribe_error_ = std::move(read.error().message);
      return {};
    }
    return std::unexpected(std::move(read).error());
  }
  return {};
}

void Turn::poll(bool confirm) {
  auto token = get_agent_token(connection_, std::nullopt);
  if (!token) return;
  const Json request = body("tasks/get");
  auto response = post_renewing_once(connection_, *token, [&](const AgentToken& t) {
    return post_json_rpc(connection_, options_, connection_.base_url, request, t);
  });
  if (!response || !http::is_2xx(response->status())) return;
  auto answer = from_json_text<JsonRpcResponse>(body_text_or_empty(*response));
  if (!answer || answer->error || !answer->result) return;
  // After a stream that did reach a final state, only a final snapshot may overwrite it.
  if (confirm && !is_terminal_task_state(answer->result->status.state)) return;
  apply_task_snapshot(*answer->result, result_, stream_event_sink(context_));
}

void Turn::mark_interrupted() {
  result_.error = std::string(DELIVERY_INTERRUPTED);
  result_.state = "failed";
  result_.delivery_interrupted = true;
  emit_stream_event(context_, events::Error{std::string(DELIVERY_INTERRUPTED)});
}

Result<TaskResult> Turn::run(std::string_view text, std::optional<std::string> message_id,
                             const std::vector<OutgoingAttachment>& attachments) {
  const std::vector<Json> file_parts = TRY(upload_attachments(connection_, attachments));
  const Json request =
      build_message_request(options_, "message/stream", text, file_parts, false, std::move(message_id),
                            settings_.uuid ? settings_.uuid : random_uuid);
  TRY(open(request));
  TRY(resubscribe());

  // Text produced while the stream was broken reaches the turn only through the task itself, so
  // a turn that needed a resubscription reads it back even after a final state.
  if (!cancelled() && result_.task_id && (!final_state() || resubscribed_)) poll(final_state());

  if (resubscribe_error_ && !final_state()) return base::fail(std::move(*resubscribe_error_));
  if (!final_state() && !cancelled()) mark_interrupted();
  return std::move(result_);
}

}  // namespace

void install_active_stream(AgentConnection& connection, ActiveStream stream) {
  auto record = std::make_shared<ActiveStream>(std::move(stream));
  std::lock_guard lock(connection.active_stream_mu);
  connection.active_stream = std::move(record);
}

bool remove_active_stream(AgentConnection& connection, const TurnHandle& own) {
  std::shared_ptr<ActiveStream> gone;  // released after the lock
  std::lock_guard lock(connection.active_stream_mu);
  if (!connection.active_stream || !connection.active_stream->turn.same_turn(own)) return false;
  gone = std::exchange(connection.active_stream, nullptr);
  return true;
}

std::shared_ptr<const ActiveStream> active_stream_of(const AgentConnection& connection) {
  std::lock_guard lock(connection.active_stream_mu);
  return connection.active_stream;
}

Json task_request_body(std::string_view method, std::string_view task_id, const UuidSource& uuid) {
  return Json{{"id", uuid()},
              {"jsonrpc", "2.0"},
              {"method", std::string(method)},
              {"params", Json{{"id", std::string(task_id)}}}};
}

Result<TaskResult> stream_message(const StreamEventContext& context, const AgentConnection& connection,
                                  const MessageRequestOptions& options, std::string_view text,
                                  std::optional<std::string> message_id,
                                  const std::vector<OutgoingAttachment>& attachments, const TurnHandle& turn,
                                  const TurnSettings& settings) {
  return Turn(context, connection, options, turn, settings).run(text, std::move(message_id), attachments);
}

}  // namespace a2a
