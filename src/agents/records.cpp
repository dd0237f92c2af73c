#include "agents/records.h"

#include <cmath>

#include "base/json_write.h"

namespace agents {

using nlohmann::ordered_json;

namespace {

ordered_json number(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

void to_json(ordered_json& j, const AgentReadiness& r) {
  j = ordered_json::object();
  j["online"] = r.online;
  j["authReady"] = r.auth_ready;
  j["transportReady"] = r.transport_ready;
  j["turnAdmitted"] = base::or_null(r.turn_admitted);
  j["connectionState"] = base::or_null(r.connection_state);
  j["durability"] = r.durability;
  j["aiAllowance"] = base::or_null(r.ai_allowance);
}

void to_json(ordered_json& j, const AgentLifecycleEvidence& e) {
  j = ordered_json::object();
  j["runtimeAdmissionReasonCodes"] = e.runtime_admission_reason_codes;
  j["featureDegradationCodes"] = e.feature_degradation_codes;
  j["observedAt"] = number(e.observed_at);
  j["runtimeBootId"] = base::or_null(e.runtime_boot_id);
  j["placementGeneration"] = base::or_null(e.placement_generation);
}

void to_json(ordered_json& j, const AgentPlacementTransition& t) {
  j = ordered_json::object();
  j["kind"] = t.kind;
  j["state"] = base::or_null(t.state);
  j["startedAt"] = number(t.started_at);
  j["stuck"] = t.stuck;
  j["waitingOnWork"] = base::or_null(t.waiting_on_work);
}

void to_json(ordered_json& j, const AgentPlacement& p) {
  j = ordered_json::object();
  j["desiredKind"] = base::or_null(p.desired_kind);
  j["currentKind"] = base::or_null(p.current_kind);
  j["generation"] = p.generation;
  j["hasComputer"] = base::or_null(p.has_computer);
  j["removing"] = p.removing;
  j["settling"] = p.settling;
  j["transition"] = base::or_null(p.transition);
}

void to_json(ordered_json& j, const AgentLifecycle& l) {
  j = ordered_json::object();
  j["version"] = l.version;
  j["phase"] = l.phase;
  j["readiness"] = l.readiness;
  j["evidence"] = l.evidence;
  j["placement"] = base::or_null(l.placement);
  j["authStatus"] = base::or_null(l.auth_status);
  j["waitingForRoom"] = l.waiting_for_room;
}

void to_json(ordered_json& j, const AgentGlance& g) {
  j = ordered_json::object();
  j["home"] = base::or_null(g.home);
  j["owner"] = base::or_null(g.owner);
  j["model"] = base::or_null(g.model);
  j["computer"] = base::or_null(g.computer);
  j["os"] = base::or_null(g.os);
  j["privateAi"] = g.private_ai;
}

void to_json(ordered_json& j, const MyAgent& a) {
  j = ordered_json::object();
  j["name"] = a.name;
  j["displayName"] = base::or_null(a.display_name);
  j["url"] = a.url;
  j["online"] = a.online;
  j["lastSeen"] = number(a.last_seen);
  j["version"] = base::or_null(a.version);
  j["lifecycle"] = base::or_null(a.lifecycle);
  j["purpose"] = base::or_null(a.purpose);
  j["aiChosen"] = base::or_null(a.ai_chosen);
  j["canChooseAi"] = base::or_null(a.can_choose_ai);
  j["glance"] = base::or_null(a.glance);
}

void to_json(ordered_json& j, const RosterSnapshot& s) {
  j = ordered_json::object();
  j["globalBase"] = s.global_base;
  j["savedAt"] = s.saved_at;
  j["agents"] = s.agents;
}

std::string roster_json(const RosterSnapshot& s) { return base::compact_json(ordered_json(s)); }

}  // namespace agents
