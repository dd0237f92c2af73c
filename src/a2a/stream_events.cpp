#include "a2a/stream_events.h"

#include <cmath>
#include <type_traits>

#include "base/json_write.h"

namespace a2a {

namespace {

// Free values keep the byte order of base::Json's members.
OrderedJson free_value(const Json& value) { return OrderedJson(value); }

OrderedJson typed(std::string_view type) {
  OrderedJson j = OrderedJson::object();
  j["type"] = type;
  return j;
}

struct EventWriter {
  OrderedJson operator()(const events::Chunk& e) const { return with_text("chunk", e.text); }
  OrderedJson operator()(const events::ReplaceText& e) const { return with_text("replace_text", e.text); }
  OrderedJson operator()(const events::Status& e) const { return with_text("status", e.text); }
  OrderedJson operator()(const events::Voice& e) const { return with_text("voice", e.text); }
  OrderedJson operator()(const events::Progress& e) const {
    return with("progress", "info", free_value(e.info));
  }
  OrderedJson operator()(const events::TurnReceipt& e) const {
    return with("turn_receipt", "info", free_value(e.info));
  }
  OrderedJson operator()(const events::ProviderError& e) const {
    OrderedJson j = with("provider_error", "info", free_value(e.info));
    j["text"] = e.text;
    return j;
  }
  OrderedJson operator()(const events::Files& e) const {
    return with("files", "files", OrderedJson(e.files));
  }
  OrderedJson operator()(const events::Error& e) const { return with_text("error", e.text); }
  OrderedJson operator()(const events::Disposition& e) const {
    return with("disposition", "info", OrderedJson(e.info));
  }
  OrderedJson operator()(const events::Front& e) const {
    OrderedJson j = with("front", "route", OrderedJson(e.route));
    if (e.ack_only) j["ack_only"] = *e.ack_only;
    if (e.farewell) j["farewell"] = true;
    return j;
  }
  OrderedJson operator()(const events::Consult& e) const {
    return with("consult", "info", OrderedJson(e.info));
  }
  OrderedJson operator()(const events::Recall& e) const {
    return with("recall", "refs", OrderedJson(e.refs));
  }
  OrderedJson operator()(const events::AppCard& e) const {
    return with("app_card", "card", OrderedJson(e.card));
  }
  OrderedJson operator()(const events::PanelCard& e) const {
    return with("panel_card", "card", OrderedJson(e.card));
  }
  OrderedJson operator()(const events::CapabilityHelp& e) const {
    return with("capability_help", "card", OrderedJson(e.card));
  }
  OrderedJson operator()(const events::ModelAction& e) const {
    return with("model_action", "card", OrderedJson(e.card));
  }
  OrderedJson operator()(const events::RolePlan& e) const {
    return with("role_plan", "plan", free_value(e.plan));
  }
  OrderedJson operator()(const events::Engine& e) const {
    const EngineFacts& f = e.facts;
    OrderedJson j = typed("engine");
    for (auto [key, value] : {std::pair{"framework", &f.framework},
                              {"model", &f.model},
                              {"provider", &f.provider},
                              {"label", &f.label},
                              {"model_ref", &f.model_ref},
                              {"runtime_role", &f.runtime_role},
                              {"placement_generation", &f.placement_generation},
                              {"software_revision", &f.software_revision},
                              {"task", &f.task},
                              {"source", &f.source}}) {
      j[key] = *value;
    }
    for (auto [key, value] : {std::pair{"trust_class", &f.trust_class},
                              {"provider_label", &f.provider_label},
                              {"attribution", &f.attribution}}) {
      if (!value->empty()) j[key] = *value;
    }
    return j;
  }

  static OrderedJson with(std::string_view type, const char* key, OrderedJson value) {
    OrderedJson j = typed(type);
    j[key] = std::move(value);
    return j;
  }
  static OrderedJson with_text(std::string_view type, const std::string& text) {
    return with(type, "text", OrderedJson(text));
  }
};

struct TypeName {
  std::string_view operator()(const events::Chunk&) const { return "chunk"; }
  std::string_view operator()(const events::ReplaceText&) const { return "replace_text"; }
  std::string_view operator()(const events::Status&) const { return "status"; }
  std::string_view operator()(const events::Voice&) const { return "voice"; }
  std::string_view operator()(const events::Progress&) const { return "progress"; }
  std::string_view operator()(const events::TurnReceipt&) const { return "turn_receipt"; }
  std::string_view operator()(const events::ProviderError&) const { return "provider_error"; }
  std::string_view operator()(const events::Files&) const { return "files"; }
  std::string_view operator()(const events::Error&) const { return "error"; }
  std::string_view operator()(const events::Disposition&) const { return "disposition"; }
  std::string_view operator()(const events::Front&) const { return "front"; }
  std::string_view operator()(const events::Consult&) const { return "consult"; }
  std::string_view operator()(const events::Recall&) const { return "recall"; }
  std::string_view operator()(const events::AppCard&) const { return "app_card"; }
  std::string_view operator()(const events::PanelCard&) const { return "panel_card"; }
  std::string_view operator()(const events::CapabilityHelp&) const { return "capability_help"; }
  std::string_view operator()(const events::ModelAction&) const { return "model_action"; }
  std::string_view operator()(const events::RolePlan&) const { return "role_plan"; }
  std::string_view operator()(const events::Engine&) const { return "engine"; }
};

}  // namespace

std::string_view stream_event_type(const StreamEvent& event) { return std::visit(TypeName{}, event); }

TaskResult new_turn_result(std::optional<std::string> context_id) {
  TaskResult result;
  result.state = "working";
  result.context_id = std::move(context_id);
  return result;
}

void to_json(OrderedJson& j, const FileRef& file) {
  j = OrderedJson::object();
  j["name"] = file.name;
  j["uri"] = file.uri;
  j["mime_type"] = base::or_null(file.mime_type);
  if (file.ref_id) j["ref_id"] = *file.ref_id;
}

void to_json(OrderedJson& j, const Disposition& d) {
  j = OrderedJson::object();
  j["client_msg_id"] = base::or_null(d.client_msg_id);
  j["decision"] = d.decision;
  j["reason"] = base::or_null(d.reason);
  j["interrupted_task_id"] = base::or_null(d.interrupted_task_id);
  j["resume_hint"] = base::or_null(d.resume_hint);
}

void to_json(OrderedJson& j, const AppCard& card) {
  j = OrderedJson::object();
  j["slug"] = card.slug;
  j["title"] = card.title;
  j["agent"] = base::or_null(card.agent);
  if (card.owner_agent) j["owner_agent"] = *card.owner_agent;
}

void to_json(OrderedJson& j, const PanelCard& card) {
  j = OrderedJson::object();
  j["action"] = card.action;
  j["agent"] = base::or_null(card.agent);
  j["window_id"] = card.window_id;
  j["window_title"] = card.window_title;
  j["slug"] = card.slug;
  j["path"] = card.path;
  j["note"] = card.note;
}

void to_json(OrderedJson& j, const CapabilityHelpCard& card) {
  j = OrderedJson::object();
  j["capability_id"] = card.capability_id;
  j["agent"] = base::or_null(card.agent);
  j["origin_context_id"] = base::or_null(card.origin_context_id);
  j["origin_message_id"] = base::or_null(card.origin_message_id);
}

void to_json(OrderedJson& j, const ModelActionCard& card) {
  j = OrderedJson::object();
  j["proposal_id"] = card.proposal_id;
  j["agent"] = base::or_null(card.agent);
}

void to_json(OrderedJson& j, const ConsultInfo& info) {
  j = OrderedJson::object();
  j["kind"] = info.kind;
  j["conversation_id"] = base::or_null(info.conversation_id);
  j["from_agent"] = base::or_null(info.from_agent);
  j["to_agent"] = base::or_null(info.to_agent);
  j["seq"] = base::or_null(info.seq);
  j["text"] = info.text;
}

void to_json(OrderedJson& j, const RecallRef& ref) {
  j = OrderedJson::object();
  j["episode_id"] = ref.episode_id;
  if (ref.passage_id) j["passage_id"] = *ref.passage_id;
  j["title"] = ref.title;
  j["ts"] = ref.ts && std::isfinite(*ref.ts) ? OrderedJson(*ref.ts) : OrderedJson(nullptr);
}

OrderedJson stream_event_json(const StreamEvent& event) { return std::visit(EventWriter{}, event); }

OrderedJson stream_event_payload_json(const StreamEventPayload& payload) {
  OrderedJson j = OrderedJson::object();
  j["agentId"] = payload.agent_id;
  j["originMessageId"] = base::or_null(payload.origin_message_id);
  if (payload.task_id) j["taskId"] = *payload.task_id;
  j["msg"] = stream_event_json(payload.msg);
  return j;
}

OrderedJson task_result_json(const TaskResult& r) {
  OrderedJson j = OrderedJson::object();
  j["recovery_context_id"] = base::or_null(r.recovery_context_id);
  j["task_id"] = r.task_id.value_or("");
  j["context_id"] = base::or_null(r.context_id);
  j["state"] = r.state;
  j["text"] = r.text;
  j["files"] = r.files;
  j["error"] = base::or_null(r.error);
  j["delivery_interrupted"] = r.delivery_interrupted;
  j["reason_code"] = base::or_null(r.reason_code);
  j["provider_error"] = r.provider_error ? free_value(*r.provider_error) : OrderedJson(nullptr);
  j["receipt"] = r.receipt ? free_value(*r.receipt) : OrderedJson(nullptr);
  return j;
}

std::optional<std::string> TaskIdSlot::get() const {
  std::lock_guard lock(mu_);
  return id_;
}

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
  if (!context.app) return;
  try {
    // The shell takes a plain JSON value, so the member order on the wire is the shell's.
    context.app->emit(STREAM_EVENT, Json(stream_event_payload_json(payload)));
  } catch (...) {
    // The stream goes on without this event.
  }
}

StreamEventSink stream_event_sink(const StreamEventContext& context) {
  return [&context](StreamEvent event) { emit_stream_event(context, std::move(event)); };
}

}  // namespace a2a
