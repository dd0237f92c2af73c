// A message delivered into a task an agent is already working on: sent along the running
// stream's endpoint, token and context, answered by the agent's disposition, and reported back as
// a receipt.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "a2a/card.h"
#include "a2a/request.h"
#include "a2a/stream_events.h"
#include "a2a/turn.h"
#include "base/result.h"
#include "shell/shell.h"
#include "state/app_state.h"

// The host of the hosted agent service's extensions; only the scheme and the path are fixed.
#ifndef VANTOR_AGENT_EXTENSION_HOST
#define VANTOR_AGENT_EXTENSION_HOST "agents.vantor.app"
#endif

namespace a2a {

// How long the agent has, from its 2xx answer, to emit the first stream event.
inline constexpr std::chrono::seconds MID_TASK_REPLY_LIMIT{20};
inline constexpr std::string_view MID_TASK_DISPOSITION_PATH = "/extensions/mid-task-disposition/v1";
inline constexpr std::string_view MID_TASK_DISPOSITION_URI =
    "https://" VANTOR_AGENT_EXTENSION_HOST "/extensions/mid-task-disposition/v1";

inline constexpr std::string_view NO_ACTIVE_TASK = "no active task on this agent; use send_message_stream";
inline constexpr std::string_view NO_DISPOSITION_EXTENSION =
    "agent does not advertise mid-task disposition extension; hold locally and send when current task ends";

// One capability extension with exactly MID_TASK_DISPOSITION_URI.
bool advertises_mid_task_disposition(const AgentCard& card);

namespace receipts {
struct Accepted {
  std::string new_task_id;  // "" when the stream never named a task
  std::string state;
  std::string text;
  std::vector<FileRef> files;
  std::optional<Disposition> disposition;
  std::optional<Json> receipt;
  std::string client_msg_id;
  bool operator==(const Accepted&) const = default;
};
struct Queued {
  std::optional<std::string> reason;
  std::string client_msg_id;
  bool operator==(const Queued&) const = default;
};
struct QueuedTimeout {
  std::string client_msg_id;
  bool operator==(const QueuedTimeout&) const = default;
};
}  // namespace receipts

using MidTaskReceipt = std::variant<receipts::Accepted, receipts::Queued, receipts::QueuedTimeout>;

// "outcome" first, then the keys of its form; absent values as null.
OrderedJson mid_task_receipt_json(const MidTaskReceipt& receipt);
std::string mid_task_receipt_to_json(const MidTaskReceipt& receipt);

std::optional<std::string> disposition_reason(const std::optional<Disposition>& disposition);

// The message parts of a staged view frame when no resolver is given (see MidTaskSettings): only
// the absence of a frame succeeds; any named frame is refused with "no frame".
Result<std::vector<Json>> resolve_view_frame_grant(const std::optional<std::string>& view_frame);

// Turns the optional view-frame reference into message parts; the attachment grants live with
// the caller.
using ViewFrameResolver = std::function<Result<std::vector<Json>>(const std::optional<std::string>&)>;

// A "message/stream" request without "blocking" whose metadata names the running task.
Json build_mid_task_request(std::string_view text, const std::optional<std::string>& context_id,
                            std::string_view active_task_id, std::string_view client_msg_id,
                            const std::optional<Json>& voice_context, const std::optional<Json>& view_context,
                            const std::vector<Json>& parts, const UuidSource& uuid = random_uuid);

// The arguments of "send_message_during_task".
struct MidTaskMessage {
  std::string agent_id;
  std::string text;
  std::string active_task_id;
  std::string client_msg_id;
  std::optional<Json> voice_context;  // JSON null counts as absent
  std::optional<std::string> context_id;
  std::optional<std::string> device_id;
  std::optional<std::string> locale;
  std::optional<Json> view_context;
  std::optional<std::string> view_frame;
};

struct MidTaskSettings {
  // The reply-limit wait: true when the whole time passed. rt::sleep_for when empty.
  TurnSleeper sleep;
  UuidSource uuid = random_uuid;
  ViewFrameResolver view_frame;  // resolve_view_frame_grant when empty
};

// Errors: the view frame's text, "agent.not_connected: Not connected to {id}.", NO_ACTIVE_TASK,
// the token request's text, NO_DISPOSITION_EXTENSION, "POST {url}: {}", "HTTP {status}{hint}:
// {body}", "stream read: {}", "stream frame too large" and "agent error: {}". Whatever the end,
// an active-stream record naming this send is removed before it returns.
Result<MidTaskReceipt> send_mid_task_message(shell::App* app, const state::AppState& state,
                                             const MidTaskMessage& message,
                                             const MidTaskSettings& settings = {});

}  // namespace a2a
