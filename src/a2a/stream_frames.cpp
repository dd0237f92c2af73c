/*
 * Reads an agent's stream one frame at a time, folds each into the turn's TaskResult and reports
 * what it finds to a sink. handle_stream_frame fills the task id slot first, then takes ids and
 * the disposition, and last picks a reader by the result's "kind". The slot comes first because a
 * sink from stream_event_sink stamps events with the id it holds at that moment. Text gathers in
 * turn.text across frames, so the frames of one turn must come in order and with the same
 * TaskResult.
 */
#include "a2a/stream_frames.h"

#include "a2a/extraction.h"
#include "a2a/frame_json.h"
#include "a2a/outcome.h"
#include "a2a/part_cards.h"
#include "a2a/records.h"
#include "a2a/request.h"
#include "base/json_write.h"

namespace a2a {

namespace {

using detail::at_path;
using detail::bool_member;
using detail::member;
using detail::optional_string;
using detail::string_member;
using detail::string_or_empty;

// One JSON value, nesting no deeper than the record readers allow.
std::optional<Json> parse_frame(std::string_view text) {
  base::record::TextSource source(text, ANSWER_STYLE);
  auto value = source.any();
  // Unreadable text gives nullopt, which handle_stream_frame passes over without failing the
  // stream.
  if (!value || !source.finish()) return std::nullopt;
  return std::move(*value);
}

// "id" is tried only when there is no "taskId" member; whichever is found must be a string.
std::optional<std::string> task_id_of(const Json& frame) {
  const Json* result = member(frame, "result");
  if (!result) return std::nullopt;
  const Json* id = member(*result, "taskId");
  if (!id) id = member(*result, "id");
  return id && id->is_string() ? std::optional<std::string>(id->get<std::string>()) : std::nullopt;
}

bool is_failed_or_rejected(std::string_view state) { return state == "failed" || state == "rejected"; }

// Folds a missing value and one that does not fit T into a single nullopt, so callers need one
// check.
template <class T>
std::optional<T> read_record(const Json* value) {
  if (!value) return std::nullopt;
  auto record = from_json_value<T>(*value);
  return record ? std::optional<T>(std::move(*record)) : std::nullopt;
}

Disposition read_disposition(const Json& d) {
  return Disposition{optional_string(d, "client_msg_id"), string_or_empty(d, "decision"),
                     optional_string(d, "reason"), optional_string(d, "interrupted_task_id"),
                     optional_string(d, "resume_hint")};
}

// Thirteen strings are passed by position, so the compiler cannot catch a swap; the order must
// match the declaration of EngineFacts.
EngineFacts read_engine(const Json& e) {
  return EngineFacts{string_or_empty(e, "framework"),
                     string_or_empty(e, "model"),
                     string_or_empty(e, "provider"),
                     string_or_empty(e, "label"),
                     string_or_empty(e, "model_ref"),
                     string_or_empty(e, "runtime_role"),
                     string_or_empty(e, "placement_generation"),
                     string_or_empty(e, "software_revision"),
                     string_or_empty(e, "task"),
                     string_or_empty(e, "source"),
                     string_or_empty(e, "trust_class"),
                     string_or_empty(e, "provider_label"),
                     string_or_empty(e, "attribution")};
}

// Takes the state, then the metadata kind, then the message text, so one frame can emit two
// events: kind "front" with a route and the text "hi" gives Front, then Status.
void read_status(const Json& r, TaskResult& turn, const StreamEventSink& emit) {
  const Json* status = member(r, "status");
  // A frame without a state keeps the earlier one, and the failure checks below then use that.
  if (const std::string* state = status ? string_member(*status, "state") : nullptr) turn.state = *state;

  // Stands in for missing metadata so the lookups below need no null checks; it must outlive the
  // reference bound to it.
  const Json null_value;
  const Json* metadata_member = member(r, "metadata");
  const Json& metadata = metadata_member ? *metadata_member : null_value;
  const std::string kind = string_or_empty(metadata, "a2a_kind");
  const std::optional<MessageObj> message =
      read_record<MessageObj>(status ? member(*status, "message") : nullptr);

  if (kind == "front") {
    const Json* front = member(metadata, "a2a_front");
    const std::string* route = front ? string_member(*front, "route") : nullptr;
    if (route && !route->empty()) {
      emit(events::Front{*route, bool_member(*front, "ack_only"),
                         bool_member(*front, "farewell").value_or(false)});
    }
  } else if (kind == "engine") {
    if (const Json* engine = member(metadata, "a2a_engine")) emit(events::Engine{read_engine(*engine)});
  } else if (kind == "progress") {
    if (const Json* progress = member(metadata, "a2a_progress")) emit(events::Progress{*progress});
  } else if (kind == "turn_receipt") {
    const Json* receipt = member(metadata, "a2a_turn_receipt");
    if (auto valid = receipt ? valid_turn_receipt(*receipt) : std::nullopt) {
      // The copy into the turn must come before the move into the event. A receipt that does not
      // pass leaves an earlier one in place.
      turn.receipt = *valid;
      emit(events::TurnReceipt{std::move(*valid)});
    }
  } else if (kind == "provider_error") {
    if (const Json* info = member(metadata, "a2a_provider_error")) {
      // The message text travels inside this event, as no Status follows for this kind. The
      // fallback serves only when no message could be read, not when its text is empty.
      std::string text = message ? parts_text(message->parts) : std::string(PROVIDER_ERROR_FALLBACK);
      turn.provider_error = *info;
      emit(events::ProviderError{*info, std::move(text)});
    }
  }

  if (is_failed_or_rejected(turn.state)) {
    set_reason_code(turn,
                    detail::reason_code_from(at_path(r, {"status", "message", "metadata", "reason_code"}),
                                             at_path(r, {"metadata", "reason_code"})));
  }

  if (!message) return;
  std::string text = parts_text(message->parts);
  if (text.empty()) return;
  // A failed state outranks the kind: with "failed" and kind "progress", the text still becomes
  // turn.error and an Error event, after the Progress event.
  if (is_failed_or_rejected(turn.state)) {
    turn.error = text;
    emit(events::Error{std::move(text)});
  } else if (kind == "voice") {
    // Neither voice nor status text is added to turn.text here.
    emit(events::Voice{std::move(text)});
  } else if (kind != "engine" && kind != "progress" && kind != "turn_receipt" && kind != "provider_error") {
    emit(events::Status{std::move(text)});
  }
}

void read_message(const Json& r, TaskResult& turn, const StreamEventSink& emit) {
  const std::optional<MessageObj> message = read_record<MessageObj>(&r);
  if (!message) return;
  // Cards go out before the text, and also when the message has no text.
  emit_cards(cards_from_parts(message->parts), emit);
  std::string text = parts_text(message->parts);
  if (text.empty()) return;
  turn.text += text;
  emit(events::Chunk{std::move(text)});
}

// Example: turn.text is "Hi " when artifact "a" sends "foo", so artifact_start is 3 and the text
// becomes "Hi foo". A later frame for "a" with append false and "bar" cuts back to 3 and gives "Hi
// bar".
void accumulate_text(const Json& r, const Json& raw, const Artifact& artifact, TaskResult& turn,
                     const StreamEventSink& emit) {
  std::string chunk = parts_text(artifact.parts);
  // Artifacts with neither id nor name share the key "" and count as one.
  std::string key = artifact.artifact_id ? *artifact.artifact_id : artifact.name.value_or("");
  // An absent "append" does not equal false, so only an explicit false, on the frame or on the
  // artifact, replaces.
  const bool replaces = bool_member(r, "append") == false || bool_member(raw, "append") == false;

  // The key starts unset, so even "" counts as new the first time. A new key only appends,
  // whatever "append" says, and coming back to an earlier artifact starts a new run at the current
  // end.
  if (turn.artifact_key != key) {
    turn.artifact_key = std::move(key);
    turn.artifact_start = turn.text.size();
  } else if (replaces) {
    // Everything after the artifact's start goes, whoever added it.
    if (turn.text.size() > turn.artifact_start) turn.text.resize(turn.artifact_start);
    turn.text += chunk;
    // Carries the whole turn text, not just this artifact's, and is emitted even when the chunk is
    // empty.
    emit(events::ReplaceText{turn.text});
    return;
  }
  turn.text += chunk;
  if (!chunk.empty()) emit(events::Chunk{std::move(chunk)});
}

void read_artifact(const Json& r, TaskResult& turn, const StreamEventSink& emit) {
  const Json* raw = member(r, "artifact");
  const std::optional<Artifact> artifact = read_record<Artifact>(raw);
  if (!artifact) return;
  emit_cards(cards_from_parts(artifact->parts), emit);

  const Json null_value;
  const Json& metadata = artifact->metadata ? *artifact->metadata : null_value;
  // The three names handled first never add to turn.text; any other artifact is treated as answer
  // text.
  if (artifact->name == "peer-consult") {
    emit(events::Consult{
        ConsultInfo{string_or_empty(metadata, "kind"), optional_string(metadata, "conversation_id"),
                    optional_string(metadata, "from_agent"), optional_string(metadata, "to_agent"),
                    detail::exact_i64(member(metadata, "seq")), parts_text(artifact->parts)}});
  } else if (artifact->name == "recall") {
    const Json* refs = member(metadata, "refs");
    if (!refs || !refs->is_array()) return;
    auto read = from_json_value<std::vector<RecallRef>>(*refs);
    if (read && !read->empty()) emit(events::Recall{std::move(*read)});
  } else if (artifact->name == "files") {
    std::vector<FileRef> files = artifact_file_refs(artifact->parts);
    if (files.empty()) return;
    // The turn collects files over all frames without removing repeats, while the event carries
    // this frame's files only.
    turn.files.insert(turn.files.end(), files.begin(), files.end());
    emit(events::Files{std::move(files)});
  } else {
    // raw cannot be null here, since read_record would have given no artifact.
    accumulate_text(r, *raw, *artifact, turn, emit);
  }
}

}  // namespace

std::optional<std::string> frame_task_id(std::string_view frame) {
  const std::optional<Json> value = parse_frame(frame);
  return value ? task_id_of(*value) : std::nullopt;
}

std::optional<Json> valid_turn_receipt(const Json& value) {
  const std::string* schema = string_member(value, "schema");
  if (!schema || *schema != TURN_RECEIPT_SCHEMA) return std::nullopt;
  const Json* total = member(value, "total_ms");
  if (!total) return std::nullopt;
  // Unsigned is tested first because nlohmann also reports it as an integer, and a value above the
  // int64 range would turn negative when read as one: 18446744073709551615 would become -1.
  const bool non_negative = total->is_number_unsigned() ||
                            (total->is_number_integer() && total->get<std::int64_t>() >= 0) ||
                            (total->is_number_float() && total->get<double>() >= 0);
  return non_negative ? std::optional<Json>(value) : std::nullopt;
}

// Only an "error" member makes this fail; a frame that is unreadable, or has no result or no known
// kind, returns success.
base::Result<void> handle_stream_frame(std::string_view frame, TaskResult& turn, TaskIdSlot& slot,
                                       const StreamEventSink& emit) {
  const std::optional<Json> value = parse_frame(frame);
  // An id the turn already has wins over the frame's. Filling happens before anything is emitted,
  // so the first frame's own events can carry its id.
  std::optional<std::string> slot_id = turn.task_id;
  if (!slot_id && value) slot_id = task_id_of(*value);
  if (slot_id) slot.fill(std::move(*slot_id));
  if (!value) return {};

  // Returns before the result is read, so an error frame leaves the turn as it was, though the
  // slot may just have been filled.
  if (const Json* error = member(*value, "error"))
    return base::fail(base::ErrorKind::Peer, "agent error: " + base::compact_json(*error));
  const Json* result = member(*value, "result");
  if (!result) return {};
  const Json& r = *result;

  const std::string* task_id = string_member(r, "taskId");
  if (!task_id) task_id = string_member(r, "id");
  // The first task id stays, as does the first context id below.
  if (task_id && !turn.task_id) turn.task_id = *task_id;

  if (const std::string* context_id = string_member(r, "contextId"); context_id && !turn.context_id) {
    turn.context_id = *context_id;
  }

  // Unlike those ids, a later recovery context id replaces the earlier one.
  if (auto recovery = recovery_context_id(r)) turn.recovery_context_id = std::move(recovery);

  if (!turn.disposition) {
    const Json* metadata = member(r, "metadata");
    const Json* fleet = metadata ? member(*metadata, "fleet_disposition") : nullptr;
    // A value that is not an object is skipped and leaves the place open for a later frame.
    if (fleet && fleet->is_object()) {
      turn.disposition = read_disposition(*fleet);
      emit(events::Disposition{*turn.disposition});
    }
  }

  const std::string* kind = string_member(r, "kind");
  if (!kind) return {};
  if (*kind == "task" || *kind == "status-update") {
    read_status(r, turn, emit);
  } else if (*kind == "message") {
    read_message(r, turn, emit);
  } else if (*kind == "artifact-update") {
    read_artifact(r, turn, emit);
  }
  return {};
}

}  // namespace a2a
