// The status records of the user's workspace agents and their one camelCase JSON form, used for
// the UI's answers and for roster.json alike. Records are plain values: copies are deep.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace agents {

struct AgentReadiness {
  bool online = false;
  bool auth_ready = false;
  bool transport_ready = false;
  std::optional<bool> turn_admitted;
  std::optional<std::string> connection_state;
  std::string durability = "unknown";
  std::optional<std::string> ai_allowance;  // "agent_daily" or "workspace_daily"

  bool operator==(const AgentReadiness&) const = default;
};

struct AgentLifecycleEvidence {
  std::vector<std::string> runtime_admission_reason_codes;
  std::vector<std::string> feature_degradation_codes;
  std::optional<double> observed_at;
  std::optional<std::string> runtime_boot_id;
  std::optional<std::int64_t> placement_generation;

  bool operator==(const AgentLifecycleEvidence&) const = default;
};

struct AgentPlacementTransition {
  std::string kind;  // "move", "recovery" or "runtime_update"
  std::optional<std::string> state;
  std::optional<double> started_at;
  bool stuck = false;
  std::optional<std::int64_t> waiting_on_work;

  bool operator==(const AgentPlacementTransition&) const = default;
};

struct AgentPlacement {
  std::optional<std::string> desired_kind;
  std::optional<std::string> current_kind;
  std::int64_t generation = 0;
  std::optional<bool> has_computer;
  bool removing = false;
  bool settling = false;
  std::optional<AgentPlacementTransition> transition;

  bool operator==(const AgentPlacement&) const = default;
};

struct AgentLifecycle {
  std::uint64_t version = 1;
  std::string phase = "unknown";
  AgentReadiness readiness;
  AgentLifecycleEvidence evidence;
  std::optional<AgentPlacement> placement;
  std::optional<std::string> auth_status;
  bool waiting_for_room = false;

  bool operator==(const AgentLifecycle&) const = default;
};

struct AgentGlance {
  std::optional<std::string> home;   // "mac", "linux", "vantor", "parked" or "windows"
  std::optional<std::string> owner;  // "you", "company" or "teammate"
  std::optional<std::string> model;
  std::optional<std::string> computer;
  std::optional<std::string> os;  // "windows", "linux" or "mac"
  bool private_ai = false;

  bool operator==(const AgentGlance&) const = default;
};

struct MyAgent {
  std::string name;
  std::optional<std::string> display_name;
  std::string url;  // the route base, then the segments "a", the name and "", so it ends in "/"
  bool online = false;
  std::optional<double> last_seen;
  std::optional<std::string> version;
  std::optional<AgentLifecycle> lifecycle;
  std::optional<std::string> purpose;  // "agent" or "computer"
  std::optional<bool> ai_chosen;
  std::optional<bool> can_choose_ai;
  std::optional<AgentGlance> glance;

  bool operator==(const MyAgent&) const = default;
};

// The content of roster.json.
struct RosterSnapshot {
  std::string global_base;     // the coordinator base the list was saved for
  std::uint64_t saved_at = 0;  // whole seconds since the Unix epoch
  std::vector<MyAgent> agents;

  bool operator==(const RosterSnapshot&) const = default;
};

// Members in field order, every field written, null for an absent value and for a number that is
// not finite.
void to_json(nlohmann::ordered_json& j, const AgentReadiness& r);
void to_json(nlohmann::ordered_json& j, const AgentLifecycleEvidence& e);
void to_json(nlohmann::ordered_json& j, const AgentPlacementTransition& t);
void to_json(nlohmann::ordered_json& j, const AgentPlacement& p);
void to_json(nlohmann::ordered_json& j, const AgentLifecycle& l);
void to_json(nlohmann::ordered_json& j, const AgentGlance& g);
void to_json(nlohmann::ordered_json& j, const MyAgent& a);
void to_json(nlohmann::ordered_json& j, const RosterSnapshot& s);

std::string roster_json(const RosterSnapshot& s);

}  // namespace agents
