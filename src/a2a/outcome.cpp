/*
 * Records how a task ended in a turn's TaskResult and reads the context offered for continuing. A
 * snapshot sets the turn's state first and the reason code after it, because the meaning of some
 * codes depends on that state. The recovery lookup works on raw JSON instead and gives none as
 * soon as one check fails.
 */
#include "a2a/outcome.h"

#include <cctype>

#include "a2a/extraction.h"
#include "a2a/frame_json.h"

namespace a2a {

namespace {

using detail::at_path;
using detail::member;
using detail::string_member;

bool is_failed_or_rejected(std::string_view state) { return state == "failed" || state == "rejected"; }

// Checks only the 8-4-4-4-12 layout and the hex digits, in either case; version and variant bits
// are not examined.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

void set_reason_code(TaskResult& turn, std::optional<std::string> reason_code) {
  turn.reason_code = std::move(reason_code);
  if (!turn.reason_code) return;
  const std::string& code = *turn.reason_code;
  // This code counts in any state, the two below only in "failed": a "rejected" turn with
  // "agent_restart" keeps its flag as it was.
  if (code == "connection_interrupted") {
    turn.delivery_interrupted = true;
  } else if (turn.state == "failed" && (code == "runtime_update" || code == "agent_restart")) {
    turn.delivery_interrupted = true;
  }
}

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) {
    for (char c : text) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return is_hyphenated_uuid(text.substr(1, 36));
  }
  constexpr std::string_view urn = "urn:uuid:";
  // The prefix is compared by exact case, so "URN:UUID:" is refused.
  if (text.starts_with(urn)) return is_hyphenated_uuid(text.substr(urn.size()));
  return is_hyphenated_uuid(text);
}

std::optional<std::string> recovery_context_id(const Json& result) {
  const Json* state = at_path(result, {"status", "state"});
  if (!state || !state->is_string() || state->get_ref<const std::string&>() != "failed") return std::nullopt;
  const std::string* kind = string_member(result, "kind");
  if (!kind) return std::nullopt;
  const Json* final_flag = member(result, "final");
  const bool is_final = final_flag && final_flag->is_boolean() && final_flag->get<bool>();
  // A "task" result needs no final flag; any other kind must carry `final` as the boolean true, so
  // the string "true" is not enough.
  if (*kind != "task" && !is_final) return std::nullopt;
  const Json* recovery = at_path(result, {"metadata", "a2a_context_recovery"});
  if (!recovery || !recovery->is_object()) return std::nullopt;
  const std::string* reason = string_member(*recovery, "reason");
  if (!reason || *reason != RETAINED_SOURCE_UNAVAILABLE) return std::nullopt;
  const std::string* context_id = string_member(*recovery, "context_id");
  if (!context_id || !is_uuid_text(*context_id)) return std::nullopt;
  return *context_id;
}

void apply_task_snapshot(const Task& task, TaskResult& turn, const StreamEventSink& emit) {
  // Ids the turn already has are kept, while the state is always replaced by the snapshot's.
  if (!turn.task_id) turn.task_id = task.id;
  if (!turn.context_id && task.context_id) turn.context_id = task.context_id;
  turn.state = task.status.state;

  // Empty text or an empty file list does not erase what the turn already collected.
  if (std::string text = task_final_text(task); !text.empty()) turn.text = std::move(text);
  if (std::vector<FileRef> files = task_files(task); !files.empty()) {
    turn.files = files;
    emit(events::Files{std::move(files)});
  }

  if (!is_failed_or_rejected(turn.state)) return;
  const std::optional<MessageObj>& message = task.status.message;
  const Json* in_message = message && message->metadata ? member(*message->metadata, "reason_code") : nullptr;
  const Json* in_task = task.metadata ? member(*task.metadata, "reason_code") : nullptr;
  set_reason_code(turn, detail::reason_code_from(in_message, in_task));

  std::string error = message ? parts_text(message->parts) : std::string();
  // A failure without message text still gets an error: state "rejected" gives "Task rejected."
  if (error.empty()) error = "Task " + turn.state + ".";
  turn.error = error;
  emit(events::Error{std::move(error)});
}

}  // namespace a2a
