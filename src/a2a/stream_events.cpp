/*
 * Maps the stream events and result records to their JSON keys, and broadcasts events to the app's
 * windows. An event goes from a sink into emit_stream_event, is stamped with the task id the
 * turn's slot holds at that moment, and is then written and emitted. Copies of a TurnHandle share
 * that slot, so its reads and writes go through one mutex. A new event type needs a place in the
 * StreamEvent variant and a Fields specialization with a TAG here.
 */
#include "a2a/stream_events.h"

#include "base/record.h"

namespace base::record {

using namespace a2a;

// The events: TAG is the "type" each is written with.
#define A2A_EVENT(E, tag, ...)                        \
  template <>                                         \
  struct Fields<events::E> {                          \
    using T = events::E;                              \
    static constexpr std::string_view NAME = #E;      \
    static constexpr std::string_view TAG = tag;      \
    static constexpr std::array LIST = {__VA_ARGS__}; \
  };
// The arguments expand inside the specialization, after its `using T`, so T names the event being
// described. std::array deduces its length from the list and needs all the elements to have one
// type.
A2A_EVENT(Chunk, "chunk", field<&T::text>("text"))
A2A_EVENT(ReplaceText, "replace_text", field<&T::text>("text"))
A2A_EVENT(Status, "status", field<&T::text>("text"))
A2A_EVENT(Voice, "voice", field<&T::text>("text"))
A2A_EVENT(Progress, "progress", field<&T::info>("info"))
A2A_EVENT(TurnReceipt, "turn_receipt", field<&T::info>("info"))
A2A_EVENT(ProviderError, "provider_error", field<&T::info>("info"), field<&T::text>("text"))
A2A_EVENT(Files, "files", field<&T::files>("files"))
A2A_EVENT(Error, "error", field<&T::text>("text"))
A2A_EVENT(Disposition, "disposition", field<&T::info>("info"))
A2A_EVENT(Front, "front", field<&T::route>("route"), field<&T::ack_only>("ack_only").omitted_when_empty(),
          field<&T::farewell>("farewell").omitted_when_empty())
A2A_EVENT(Consult, "consult", field<&T::info>("info"))
A2A_EVENT(Recall, "recall", field<&T::refs>("refs"))
A2A_EVENT(AppCard, "app_card", field<&T::card>("card"))
A2A_EVENT(PanelCard, "panel_card", field<&T::card>("card"))
A2A_EVENT(CapabilityHelp, "capability_help", field<&T::card>("card"))
A2A_EVENT(ModelAction, "model_action", field<&T::card>("card"))
A2A_EVENT(RolePlan, "role_plan", field<&T::plan>("plan"))
#undef A2A_EVENT

// The facts at the event's own level.
template <>
struct Fields<events::Engine> : Fields<EngineFacts> {
  // T, NAME and LIST are inherited, so a key added to the EngineFacts list appears in this event
  // too.
  static constexpr std::string_view TAG = "engine";
};

template <>
struct Codec<StreamEvent> {
  static void write(ordered_json& j, const StreamEvent& event) { j = write_tagged("type", event); }
  static void write(Json& j, const StreamEvent& event) { j = write_tagged_plain("type", event); }
};

// Written as "" while unknown.
struct EmptyWhenAbsent {
  template <JsonValue J>
  static void write(J& j, const std::optional<std::string>& v) {
    // The key stays present with a string value, so a reader cannot tell an unknown id from an
    // empty one.
    j = v.value_or("");
  }
};

template <>
struct Fields<StreamEventPayload> {
  using T = StreamEventPayload;
  static constexpr std::string_view NAME = "StreamEventPayload";
  // Before the slot is filled, the taskId key is missing altogether, whereas an unknown
  // originMessageId is still written as null.
  static constexpr std::array LIST = {
      field<&T::agent_id>("agentId"), field<&T::origin_message_id>("originMessageId"),
      field<&T::task_id>("taskId").omitted_when_empty(), field<&T::msg>("msg")};
};

// The working fields of the frame handler are not written.
template <>
struct Fields<TaskResult> {
  using T = TaskResult;
  static constexpr std::string_view NAME = "TaskResult";
  // disposition, artifact_key and artifact_start are left out on purpose of this list; a new
  // TaskResult member stays out of the JSON until it is added here.
  static constexpr std::array LIST = {
      field<&T::recovery_context_id>("recovery_context_id"),
      field<&T::task_id, EmptyWhenAbsent>("task_id"),
      field<&T::context_id>("context_id"),
      field<&T::state>("state"),
      field<&T::text>("text"),
      field<&T::files>("files"),
      field<&T::error>("error"),
      field<&T::delivery_interrupted>("delivery_interrupted"),
      field<&T::reason_code>("reason_code"),
      field<&T::provider_error>("provider_error"),
      field<&T::receipt>("receipt"),
  };
};

}  // namespace base::record

namespace a2a {

std::string_view stream_event_type(const StreamEvent& event) { return base::record::tag_of(event); }

// A context id given here is kept for the whole turn, because handle_stream_frame takes one from a
// frame only while none is set.
TaskResult new_turn_result(std::optional<std::string> context_id) {
  TaskResult result;
  result.state = "working";
  result.context_id = std::move(context_id);
  return result;
}

// nlohmann::json finds these overloads by argument-dependent lookup, so they must stay in the
// records' own namespace.
void to_json(OrderedJson& j, const FileRef& file) { j = base::record::write(file); }
void to_json(OrderedJson& j, const Disposition& d) { j = base::record::write(d); }
void to_json(OrderedJson& j, const AppCard& card) { j = base::record::write(card); }
void to_json(OrderedJson& j, const PanelCard& card) { j = base::record::write(card); }
void to_json(OrderedJson& j, const CapabilityHelpCard& card) { j = base::record::write(card); }
void to_json(OrderedJson& j, const ModelActionCard& card) { j = base::record::write(card); }
void to_json(OrderedJson& j, const ConsultInfo& info) { j = base::record::write(info); }
void to_json(OrderedJson& j, const RecallRef& ref) { j = base::record::write(ref); }

OrderedJson stream_event_json(const StreamEvent& event) { return base::record::write(event); }
OrderedJson stream_event_payload_json(const StreamEventPayload& payload) {
  return base::record::write(payload);
}
OrderedJson task_result_json(const TaskResult& result) { return base::record::write(result); }

// Returns a copy made under the lock, so the caller's string does not depend on a later fill.
std::optional<std::string> TaskIdSlot::get() const {
  std::lock_guard lock(mu_);
  return id_;
}

// The first id wins: after fill("t1") returns true, fill("t2") returns false and get() still gives
// "t1". The test is on the optional, so an empty string also occupies the slot.
bool TaskIdSlot::fill(std::string id) {
  std::lock_guard lock(mu_);
  if (id_) return false;
  id_ = std::move(id);
  return true;
}

CurrentTaskEvent with_current_task_id(const TurnHandle& turn, StreamEvent event) {
  return {turn.task_id->get(), std::move(event)};
}

StreamEventPayload stream_event_payload(const StreamEventContext& context, StreamEvent event) {
  auto [task_id, msg] = with_current_task_id(context.turn, std::move(event));
  return {context.agent_id, context.origin_message_id, std::move(task_id), std::move(msg)};
}

void emit_stream_event(const StreamEventContext& context, StreamEvent event) {
  StreamEventPayload payload = stream_event_payload(context, std::move(event));
  // With no app the event is dropped quietly, and a turn can run without a window to show it.
  if (!context.app) return;
  // Writing the payload is inside the try as well, so an exception from the write or the emit does
  // not reach the frame handler halfway through a frame.
  try {
    // The shell takes a plain JSON value, so the member order on the wire is the shell's.
    context.app->emit(STREAM_EVENT, base::record::write_plain(payload));
  } catch (...) {
    // The stream goes on without this event.
  }
}

// The slot is read on each call, not when the sink is made, so early events may lack a task id
// that later ones carry.
StreamEventSink stream_event_sink(const StreamEventContext& context) {
  return [&context](StreamEvent event) { emit_stream_event(context, std::move(event)); };
}

}  // namespace a2a
