/*
 * Posts a message into a running task and turns the agent's streamed answer into one of three
 * receipts. The send picks a route, builds the request and reads the event stream, and each event
 * passes through an emitter that sets a shared flag. A timer task watches that flag and cancels
 * the turn if it is still unset when the limit ends. The flag, the turn's cancel source and the
 * TaskResult are what connect the timer, the reader and the final choice of receipt.
 */
#include "a2a/mid_task.h"

#include <atomic>
#include <memory>
#include <utility>

#include "a2a/agent_errors.h"
#include "a2a/connection.h"
#include "a2a/context_metadata.h"
#include "a2a/sse_decode.h"
#include "a2a/stream_frames.h"
#include "a2a/task_stream.h"
#include "base/json_write.h"
#include "coordinator/readers.h"
#include "coordinator/sender.h"
#include "http/status.h"
#include "rt/rt.h"

// These specialisations have to stand before the receipt writer below, because a template must be
// specialised before the first use that would instantiate it.
template <>
struct base::record::Fields<a2a::receipts::Accepted> {
  using T = a2a::receipts::Accepted;
  static constexpr std::string_view NAME = "Accepted";
  static constexpr std::string_view TAG = "accepted";
  static constexpr std::array LIST = {
      field<&T::new_task_id>("new_task_id"),
      field<&T::state>("state"),
      field<&T::text>("text"),
      field<&T::files>("files"),
      field<&T::disposition>("disposition"),
      field<&T::receipt>("receipt"),
      field<&T::client_msg_id>("client_msg_id"),
  };
};

template <>
struct base::record::Fields<a2a::receipts::Queued> {
  using T = a2a::receipts::Queued;
  static constexpr std::string_view NAME = "Queued";
  static constexpr std::string_view TAG = "queued";
  static constexpr std::array LIST = {field<&T::reason>("reason"), field<&T::client_msg_id>("client_msg_id")};
};

template <>
struct base::record::Fields<a2a::receipts::QueuedTimeout> {
  using T = a2a::receipts::QueuedTimeout;
  static constexpr std::string_view NAME = "QueuedTimeout";
  static constexpr std::string_view TAG = "queued_timeout";
  static constexpr std::array LIST = {field<&T::client_msg_id>("client_msg_id")};
};

namespace a2a {

namespace {

// What the send's emitter needs: the flag the limit timer watches and what an "interrupt" hands
// over to the connection's active-stream record.
struct MidTaskEmitter {
  // Shared ownership, because the timer task holds its own reference and may read the flag
  // independently of the send's stack frame.
  std::shared_ptr<std::atomic<bool>> answered;
  // A plain reference: the send keeps a shared_ptr to the connection for as long as the emitter is
  // in use.
  AgentConnection& connection;
  std::string endpoint;
  std::optional<std::string> token;
  std::optional<std::string> context_id;
  AgentHttpClient client;
  StreamEventContext context;
};

void emit_mid_task_stream_event(const MidTaskEmitter& emitter, StreamEvent event) {
  // Set before anything else, so an event of whatever kind counts as the agent's answer. A frame
  // that produces no event leaves the timer armed.
  emitter.answered->store(true);
  // Only an "interrupt" makes this stream the connection's active one. The record is installed
  // before the event is passed on, so it is already in place when a listener reacts. Other
  // decisions leave the existing record alone.
  if (const auto* d = std::get_if<events::Disposition>(&event); d && d->info.decision == "interrupt") {
    install_active_stream(emitter.connection,
                          ActiveStream{emitter.endpoint, emitter.token, emitter.context_id, emitter.client,
                                       emitter.context.turn});
  }
  emit_stream_event(emitter.context, std::move(event));
}

rt::TaskHandle start_reply_limit(const MidTaskSettings& settings, std::shared_ptr<std::atomic<bool>> answered,
                                 std::stop_source token) {
  if (!settings.sleep) return cancel_after(MID_TASK_REPLY_LIMIT, std::move(answered), std::move(token));
  return rt::TaskPool::global().spawn([sleep = settings.sleep, answered = std::move(answered),
                                       token = std::move(token)](std::stop_token stop) mutable {
    // The flag is read after the wait, not before it, so an answer that arrives during the wait
    // prevents the cancellation. A wait that was cut short returns false and cancels nothing.
    if (sleep(std::chrono::duration_cast<std::chrono::milliseconds>(MID_TASK_REPLY_LIMIT), stop) &&
        !answered->load()) {
      token.request_stop();
    }
  });
}

// The body's events into `result` until a final state, the end of the body or the cancellation.
Result<void> read_mid_task_stream(http::Response& answer, TaskResult& result, const TurnHandle& turn,
                                  const StreamEventSink& sink) {
  const std::stop_token stop = turn.cancel.get_token();
  SseDecoder decoder;
  std::string chunk;
  bool slot_filled = false;
  for (;;) {
    if (stop.stop_requested()) break;
    auto more = answer.read_chunk_into(chunk, stop);
    // Checked again after the read, because a cancellation can make the read itself fail; without
    // this test it would be reported as a stream error instead of a canceled turn.
    if (stop.stop_requested()) break;
    if (!more)
      return base::failf(base::ErrorKind::Interrupted, "{} {}", STREAM_READ_PREFIX, more.error().message);
    // A false value means the body has ended; the state reached so far stays in `result`, even if
    // it is not a final one.
    if (!*more) return {};
    for (const std::string& frame : sse_decode(decoder, chunk)) {
      TRY(handle_stream_frame(frame, result, *turn.task_id, sink));
    }
    // Tested after the loop, so complete frames decoded from the same chunk have already been
    // applied when the error is returned.
    if (decoder.too_large) return base::fail(std::string(STREAM_FRAME_TOO_LARGE));
    // The slot gets the first task id seen and is filled once, although `result` keeps its id
    // through all later chunks.
    if (result.task_id && !slot_filled) {
      turn.task_id->fill(*result.task_id);
      slot_filled = true;
    }
    // Looked at once per chunk: frames that follow the final state within the same chunk are still
    // handled.
    if (is_terminal_task_state(result.state)) return {};
  }
  // Reached only through the breaks, that is after a cancellation. It returns success so that the
  // caller can tell a reached limit from a real failure by looking at the `answered` flag.
  result.state = "canceled";
  return {};
}

struct Route {
  std::string endpoint;
  std::optional<std::string> token;
  std::optional<std::string> context_id;
  AgentHttpClient client;
};

}  // namespace

bool advertises_mid_task_disposition(const AgentCard& card) {
  for (const Extension& e : card.capabilities.extensions) {
    if (e.uri == MID_TASK_DISPOSITION_URI) return true;
  }
  return false;
}

OrderedJson mid_task_receipt_json(const MidTaskReceipt& receipt) {
  return base::record::write_tagged("outcome", receipt);
}

std::string mid_task_receipt_to_json(const MidTaskReceipt& receipt) {
  return base::compact_json(mid_task_receipt_json(receipt));
}

std::optional<std::string> disposition_reason(const std::optional<Disposition>& disposition) {
  return disposition ? disposition->reason : std::nullopt;
}

Result<std::vector<Json>> resolve_view_frame_grant(const std::optional<std::string>& view_frame) {
  if (!view_frame) return std::vector<Json>{};
  return base::fail("no frame");
}

Json build_mid_task_request(std::string_view text, const std::optional<std::string>& context_id,
                            std::string_view active_task_id, std::string_view client_msg_id,
                            const std::optional<Json>& voice_context, const std::optional<Json>& view_context,
                            const std::vector<Json>& parts, const UuidSource& uuid) {
  Json metadata = Json::object();
  // A JSON null is treated like a missing context, and a context that the cleaner refuses is
  // dropped without failing the send.
  if (voice_context && !voice_context->is_null()) {
    if (auto v = voice_context_json(*voice_context)) metadata["voice_context"] = std::move(*v);
  }
  if (view_context && !view_context->is_null()) {
    if (auto v = view_context_json(*view_context)) metadata["view_context"] = std::move(*v);
  }
  metadata["sent_during_task_id"] = std::string(active_task_id);
  metadata["client_msg_id"] = std::string(client_msg_id);
  metadata["front_side_reply"] = 1;
  return json_rpc_message_request("message/stream", text, parts, false, context_id, metadata,
                                  std::string(client_msg_id), uuid);
}

Result<MidTaskReceipt> send_mid_task_message(shell::App* app, const state::AppState& state,
                                             const MidTaskMessage& message, const MidTaskSettings& settings) {
  // Resolved first, so a refused frame ends the send before a connection is looked up, a token
  // requested or anything posted.
  const std::vector<Json> parts = TRY(settings.view_frame ? settings.view_frame(message.view_frame)
                                                          : resolve_view_frame_grant(message.view_frame));
  const std::shared_ptr<AgentConnection> connection = TRY(state.lookup_agent_connection(message.agent_id));
  const bool has_voice = message.voice_context && !message.voice_context->is_null();

  Route route;
  // While a stream is running, its own endpoint, token, context and client are used, and the
  // message's context_id is ignored.
  if (const auto record = active_stream_of(*connection)) {
    route = Route{record->endpoint, record->token, record->context_id, record->client};
  } else {
    // With no running stream, only a message that has both a voice context and a context id may go
    // to the agent's base address. A typed message with a context id but a null voice context ends
    // here with NO_ACTIVE_TASK.
    if (!has_voice || !message.context_id) return base::fail(std::string(NO_ACTIVE_TASK));
    route.endpoint = connection->base_url;
    route.client = connection->client;
    route.context_id = message.context_id;
    route.token = TRY(agent_bearer_token(*connection));
  }
  if (!advertises_mid_task_disposition(connection->card))
    return base::fail(std::string(NO_DISPOSITION_EXTENSION));

  // This send has its own handle; the limit timer cancels this one, not the handle of the stream
  // already running.
  const TurnHandle turn;
  const Json body = build_mid_task_request(message.text, route.context_id, message.active_task_id,
                                           message.client_msg_id, message.voice_context, message.view_context,
                                           parts, settings.uuid ? settings.uuid : random_uuid);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  const MidTaskEmitter emitter{answered,
                               *connection,
                               route.endpoint,
                               route.token,
                               route.context_id,
                               route.client,
                               StreamEventContext{turn, app, message.agent_id, message.client_msg_id}};

  TaskResult result = new_turn_result(route.context_id);
  // The exchange runs inside a lambda so that its early returns end up in `streamed` and the
  // cleanup below still takes place before an error leaves the function.
  auto streamed = [&]() -> Result<void> {
    auto request = route.client.request(http::Method::Post, base::Url::parse(route.endpoint));
    request.header("Accept", "text/event-stream");
    request.header("Content-Type", "application/json");
    request.body(base::compact_json(body));
    if (message.device_id) request.header(DEVICE_ID_HEADER, *message.device_id);
    if (const auto& zone = process_time_zone()) request.header(TIME_ZONE_HEADER, *zone);
    if (message.locale) {
      // A locale that cannot be normalised is left out; the request still goes out.
      if (auto locale = normalize_agent_locale(*message.locale)) request.header(LOCALE_HEADER, *locale);
    }
    if (route.token) request.bearer_auth(*route.token);
    auto response = coordinator::send_service_request(std::move(request), turn.cancel.get_token());
    if (!response) return base::failf("POST {}: {}", route.endpoint, response.error().message);
    if (!http::is_2xx(response->status())) {
      const http::Headers headers = response->headers();
      // The error body is read up to a size limit, and if reading fails the text is empty, so the
      // HTTP status is reported in either case.
      auto bytes = response->read_all({}, MAX_STREAM_FRAME_BYTES);
      const std::string text = bytes ? coordinator::body_text(*bytes) : std::string();
      return base::fail(agent_http_error_text(response->status(), headers, text));
    }
    // Started only once a 2xx status is in, so the time spent waiting for the response headers
    // does not count against the limit.
    rt::TaskHandle limit = start_reply_limit(settings, answered, turn.cancel);
    auto read = read_mid_task_stream(*response, result, turn, [&emitter](StreamEvent e) {
      emit_mid_task_stream_event(emitter, std::move(e));
    });
    limit.abort();
    return read;
  }();
  // True whenever no event was emitted. A body that ends early without an event therefore also
  // gives QueuedTimeout, not only a limit that ran out.
  const bool timed_out = !answered->load();
  remove_active_stream(*connection, turn);

  // Errors come before the timeout test: a stream that breaks before its first event returns the
  // error, not a QueuedTimeout receipt.
  TRY(std::move(streamed));
  if (timed_out) return receipts::QueuedTimeout{message.client_msg_id};
  // Both conditions are needed. A "rejected" task whose decision is not "queue" falls through and
  // is reported as Accepted, with "rejected" in its state member.
  if (result.state == "rejected" && result.disposition && result.disposition->decision == "queue") {
    return receipts::Queued{disposition_reason(result.disposition), message.client_msg_id};
  }
  return receipts::Accepted{result.task_id.value_or(""), result.state,   result.text,          result.files,
                            result.disposition,          result.receipt, message.client_msg_id};
}

}  // namespace a2a
