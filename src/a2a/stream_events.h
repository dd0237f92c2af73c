// What a streamed turn hands to the user interface: the "a2a://stream" events, the cards and
// records riding inside them, and the TaskResult that answers a send. Every record has one exact
// JSON form: compact, keys in declaration order, free JSON values from agents with their object
// members in byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "a2a/records.h"
#include "base/json.h"
#include "shell/shell.h"

namespace a2a {

using base::Json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::string_view STREAM_EVENT = "a2a://stream";

struct FileRef {
  std::string name;
  std::string uri;
  std::optional<std::string> mime_type;
  std::optional<std::string> ref_id;  // "sha256:" + 64 lower-case hex digits
  bool operator==(const FileRef&) const = default;
};

// The agent's decision about a message sent while its task runs.
struct Disposition {
  std::optional<std::string> client_msg_id;
  std::string decision;  // "interrupt", "queue", or whatever the agent said; empty when none
  std::optional<std::string> reason;
  std::optional<std::string> interrupted_task_id;
  std::optional<std::string> resume_hint;
  bool operator==(const Disposition&) const = default;
};

struct AppCard {
  std::string slug;
  std::string title;
  std::optional<std::string> agent;
  std::optional<std::string> owner_agent;  // shared app cards only
  bool operator==(const AppCard&) const = default;
};

struct PanelCard {
  std::string action;
  std::optional<std::string> agent;
  std::int64_t window_id = 0;
  std::string window_title;
  std::string slug;
  std::string path;
  std::string note;
  bool operator==(const PanelCard&) const = default;
};

struct CapabilityHelpCard {
  std::string capability_id;
  std::optional<std::string> agent;
  std::optional<std::string> origin_context_id;
  std::optional<std::string> origin_message_id;
  bool operator==(const CapabilityHelpCard&) const = default;
};

struct ModelActionCard {
  std::string proposal_id;
  std::optional<std::string> agent;
  bool operator==(const ModelActionCard&) const = default;
};

// One exchange between two agents.
struct ConsultInfo {
  std::string kind;
  std::optional<std::string> conversation_id;
  std::optional<std::string> from_agent;
  std::optional<std::string> to_agent;
  std::optional<std::int64_t> seq;
  std::string text;
  bool operator==(const ConsultInfo&) const = default;
};

// Which engine served the turn. The last three are left out of the JSON when empty.
struct EngineFacts {
  std::string framework, model, provider, label, model_ref, runtime_role, placement_generation,
      software_revision, task, source, trust_class, provider_label, attribution;
  bool operator==(const EngineFacts&) const = default;
};

// The 19 event types, each written as {"type": <name>, ...its own keys}.
namespace events {
struct Chunk {
  std::string text;
  bool operator==(const Chunk&) const = default;
};
struct ReplaceText {
  std::string text;
  bool operator==(const ReplaceText&) const = default;
};
struct Status {
  std::string text;
  bool operator==(const Status&) const = default;
};
struct Voice {
  std::string text;
  bool operator==(const Voice&) const = default;
};
struct Progress {
  Json info;
  bool operator==(const Progress&) const = default;
};
struct TurnReceipt {
  Json info;
  bool operator==(const TurnReceipt&) const = default;
};
struct ProviderError {
  Json info;
  std::string text;
  bool operator==(const ProviderError&) const = default;
};
struct Files {
  std::vector<FileRef> files;
  bool operator==(const Files&) const = default;
};
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};
struct Disposition {
  a2a::Disposition info;
  bool operator==(const Disposition&) const = default;
};
struct Front {
  std::string route;
  std::optional<bool> ack_only;
  bool farewell = false;
  bool operator==(const Front&) const = default;
};
struct Consult {
  ConsultInfo info;
  bool operator==(const Consult&) const = default;
};
struct Recall {
  std::vector<RecallRef> refs;
  bool operator==(const Recall&) const = default;
};
struct AppCard {
  a2a::AppCard card;
  bool operator==(const AppCard&) const = default;
};
struct PanelCard {
  a2a::PanelCard card;
  bool operator==(const PanelCard&) const = default;
};
struct CapabilityHelp {
  CapabilityHelpCard card;
  bool operator==(const CapabilityHelp&) const = default;
};
struct ModelAction {
  ModelActionCard card;
  bool operator==(const ModelAction&) const = default;
};
struct RolePlan {
  Json plan;
  bool operator==(const RolePlan&) const = default;
};
// The facts stand at the event's own level.
struct Engine : EngineFacts {
  bool operator==(const Engine&) const = default;
};
}  // namespace events

using StreamEvent = std::variant<events::Chunk, events::ReplaceText, events::Status, events::Voice,
                                 events::Progress, events::TurnReceipt, events::ProviderError, events::Files,
                                 events::Error, events::Disposition, events::Front, events::Consult,
                                 events::Recall, events::AppCard, events::PanelCard, events::CapabilityHelp,
                                 events::ModelAction, events::RolePlan, events::Engine>;

// "chunk", "replace_text", ... "engine".
std::string_view stream_event_type(const StreamEvent& event);

struct StreamEventPayload {
  std::string agent_id;
  std::optional<std::string> origin_message_id;
  std::optional<std::string> task_id;  // left out of the JSON while unknown
  StreamEvent msg;
  bool operator==(const StreamEventPayload&) const = default;
};

// The outcome of a send. While a turn runs it also carries the working fields of the frame
// handler, which are never written.
struct TaskResult {
  std::optional<std::string> recovery_context_id;
  std::optional<std::string> task_id;  // written as "" while unknown
  std::optional<std::string> context_id;
  std::string state;
  std::string text;
  std::vector<FileRef> files;
  std::optional<std::string> error;
  bool delivery_interrupted = false;
  std::optional<std::string> reason_code;
  std::optional<Json> provider_error;
  std::optional<Json> receipt;

  // The first disposition of the turn.
  std::optional<Disposition> disposition;
  // The artifact whose text was added last, and the length of `text` when its first chunk came.
  std::optional<std::string> artifact_key;
  std::size_t artifact_start = 0;

  bool operator==(const TaskResult&) const = default;
};

// A streaming turn's result before its first frame: "working", the context id it was sent with.
TaskResult new_turn_result(std::optional<std::string> context_id);

void to_json(OrderedJson& j, const FileRef& file);
void to_json(OrderedJson& j, const Disposition& disposition);
void to_json(OrderedJson& j, const AppCard& card);
void to_json(OrderedJson& j, const PanelCard& card);
void to_json(OrderedJson& j, const CapabilityHelpCard& card);
void to_json(OrderedJson& j, const ModelActionCard& card);
void to_json(OrderedJson& j, const ConsultInfo& info);
void to_json(OrderedJson& j, const RecallRef& ref);  // ts not finite: null
OrderedJson stream_event_json(const StreamEvent& event);
OrderedJson stream_event_payload_json(const StreamEventPayload& payload);
OrderedJson task_result_json(const TaskResult& result);

// The task id of one running send: empty until the first id is known, then fixed. Every access
// holds the lock for one copy or one store only.
class TaskIdSlot {
 public:
  std::optional<std::string> get() const;
  // Stores `id` only while the slot is empty; true when it stored.
  bool fill(std::string id);

 private:
  mutable std::mutex mu_;
  std::optional<std::string> id_;
};

// One running streaming send. Copies share the cancellation and the slot.
struct TurnHandle {
  std::stop_source cancel;
  std::shared_ptr<TaskIdSlot> task_id = std::make_shared<TaskIdSlot>();

  bool same_turn(const TurnHandle& other) const { return task_id == other.task_id; }
};

struct CurrentTaskEvent {
  std::optional<std::string> task_id;
  StreamEvent event;
};
CurrentTaskEvent with_current_task_id(const TurnHandle& turn, StreamEvent event);

// What a streaming send lends to its reader and emitter.
struct StreamEventContext {
  TurnHandle turn;
  shell::App* app = nullptr;
  std::string agent_id;
  std::optional<std::string> origin_message_id;
};

// The emitter a frame handler reports each event to, in order.
using StreamEventSink = std::function<void(StreamEvent)>;

// The payload for `event`, stamped with the slot's task id as it is now.
StreamEventPayload stream_event_payload(const StreamEventContext& context, StreamEvent event);

// Broadcasts "a2a://stream" to every window; a failure to emit is dropped.
void emit_stream_event(const StreamEventContext& context, StreamEvent event);

// emit_stream_event bound to `context`, which must outlive the sink.
StreamEventSink stream_event_sink(const StreamEventContext& context);

}  // namespace a2a

// The JSON forms of the records above; absent values are written as null unless a field says
// otherwise.
namespace base::record {

template <>
struct Fields<a2a::FileRef> {
  using T = a2a::FileRef;
  static constexpr std::string_view NAME = "FileRef";
  static constexpr std::array LIST = {field<&T::name>("name"), field<&T::uri>("uri"),
                                      field<&T::mime_type>("mime_type"),
                                      field<&T::ref_id>("ref_id").omitted_when_empty()};
};

template <>
struct Fields<a2a::Disposition> {
  using T = a2a::Disposition;
  static constexpr std::string_view NAME = "Disposition";
  static constexpr std::array LIST = {
      field<&T::client_msg_id>("client_msg_id"), field<&T::decision>("decision"), field<&T::reason>("reason"),
      field<&T::interrupted_task_id>("interrupted_task_id"), field<&T::resume_hint>("resume_hint")};
};

template <>
struct Fields<a2a::AppCard> {
  using T = a2a::AppCard;
  static constexpr std::string_view NAME = "AppCard";
  static constexpr std::array LIST = {field<&T::slug>("slug"), field<&T::title>("title"),
                                      field<&T::agent>("agent"),
                                      field<&T::owner_agent>("owner_agent").omitted_when_empty()};
};

template <>
struct Fields<a2a::PanelCard> {
  using T = a2a::PanelCard;
  static constexpr std::string_view NAME = "PanelCard";
  static constexpr std::array LIST = {field<&T::action>("action"),
                                      field<&T::agent>("agent"),
                                      field<&T::window_id>("window_id"),
                                      field<&T::window_title>("window_title"),
                                      field<&T::slug>("slug"),
                                      field<&T::path>("path"),
                                      field<&T::note>("note")};
};

template <>
struct Fields<a2a::CapabilityHelpCard> {
  using T = a2a::CapabilityHelpCard;
  static constexpr std::string_view NAME = "CapabilityHelpCard";
  static constexpr std::array LIST = {field<&T::capability_id>("capability_id"), field<&T::agent>("agent"),
                                      field<&T::origin_context_id>("origin_context_id"),
                                      field<&T::origin_message_id>("origin_message_id")};
};

template <>
struct Fields<a2a::ModelActionCard> {
  using T = a2a::ModelActionCard;
  static constexpr std::string_view NAME = "ModelActionCard";
  static constexpr std::array LIST = {field<&T::proposal_id>("proposal_id"), field<&T::agent>("agent")};
};

template <>
struct Fields<a2a::ConsultInfo> {
  using T = a2a::ConsultInfo;
  static constexpr std::string_view NAME = "ConsultInfo";
  static constexpr std::array LIST = {field<&T::kind>("kind"),
                                      field<&T::conversation_id>("conversation_id"),
                                      field<&T::from_agent>("from_agent"),
                                      field<&T::to_agent>("to_agent"),
                                      field<&T::seq>("seq"),
                                      field<&T::text>("text")};
};

// The last three are told only when the engine names them.
template <>
struct Fields<a2a::EngineFacts> {
  using T = a2a::EngineFacts;
  static constexpr std::string_view NAME = "EngineFacts";
  static constexpr std::array LIST = {
      field<&T::framework>("framework"),
      field<&T::model>("model"),
      field<&T::provider>("provider"),
      field<&T::label>("label"),
      field<&T::model_ref>("model_ref"),
      field<&T::runtime_role>("runtime_role"),
      field<&T::placement_generation>("placement_generation"),
      field<&T::software_revision>("software_revision"),
      field<&T::task>("task"),
      field<&T::source>("source"),
      field<&T::trust_class>("trust_class").omitted_when_empty(),
      field<&T::provider_label>("provider_label").omitted_when_empty(),
      field<&T::attribution>("attribution").omitted_when_empty(),
  };
};

}  // namespace base::record
