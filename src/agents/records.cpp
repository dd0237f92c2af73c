/*
 * Converts agent records to and from JSON by means of one table per record type. Each read
 * function runs the same template, read_stored, with a single parsing style, and turns a failure
 * into a message with line and column. Each to_json overload writes through the same tables, so a
 * member renamed or moved in a table changes reading and writing together. Files written earlier
 * must still be readable after such a change.
 */
#include "agents/records.h"

#include <fmt/format.h>

#include <limits>

#include "agents/stored_reader.h"
#include "base/json_write.h"
#include "base/record.h"

// The one description of each record: its JSON names in field order, and which members the object
// form and the array form may leave out. Reading roster.json and writing it both come from here.
namespace base::record {

using namespace agents;  // NOLINT(google-build-using-namespace): the tables name every record

// Where two rules follow a name, the first is for the object form and the second for the array
// form. With DEFAULTS, FAILS an object may lack "turnAdmitted", while an array that ends before
// its place is an error. An array has no names, so the order of the list is part of the format.
template <>
struct Fields<AgentReadiness> {
  static constexpr std::string_view NAME = "AgentReadiness";
  static constexpr std::array LIST = {
      field<&AgentReadiness::online>("online", FAILS, FAILS),
      field<&AgentReadiness::auth_ready>("authReady", FAILS, FAILS),
      field<&AgentReadiness::transport_ready>("transportReady", FAILS, FAILS),
      field<&AgentReadiness::turn_admitted>("turnAdmitted", DEFAULTS, FAILS),
      field<&AgentReadiness::connection_state>("connectionState", DEFAULTS, FAILS),
      field<&AgentReadiness::durability>("durability", FAILS, FAILS),
      field<&AgentReadiness::ai_allowance>("aiAllowance"),
  };
};

// The last three members may be missing from an object but not from an array, so an array has to
// reach "placementGeneration", the final place.
template <>
struct Fields<AgentLifecycleEvidence> {
  static constexpr std::string_view NAME = "AgentLifecycleEvidence";
  static constexpr std::array LIST = {
      field<&AgentLifecycleEvidence::runtime_admission_reason_codes>("runtimeAdmissionReasonCodes"),
      field<&AgentLifecycleEvidence::feature_degradation_codes>("featureDegradationCodes"),
      field<&AgentLifecycleEvidence::observed_at>("observedAt", DEFAULTS, FAILS),
      field<&AgentLifecycleEvidence::runtime_boot_id>("runtimeBootId", DEFAULTS, FAILS),
      field<&AgentLifecycleEvidence::placement_generation>("placementGeneration", DEFAULTS, FAILS),
  };
};

// Only "kind" is marked as required, and in both forms.
template <>
struct Fields<AgentPlacementTransition> {
  static constexpr std::string_view NAME = "AgentPlacementTransition";
  static constexpr std::array LIST = {
      field<&AgentPlacementTransition::kind>("kind", FAILS, FAILS),
      field<&AgentPlacementTransition::state>("state"),
      field<&AgentPlacementTransition::started_at>("startedAt"),
      field<&AgentPlacementTransition::stuck>("stuck"),
      field<&AgentPlacementTransition::waiting_on_work>("waitingOnWork"),
  };
};

// "generation" is required in both forms, whereas "desiredKind" may be missing from an object.
// "transition" is a record of its own, read by the table above.
template <>
struct Fields<AgentPlacement> {
  static constexpr std::string_view NAME = "AgentPlacement";
  static constexpr std::array LIST = {
      field<&AgentPlacement::desired_kind>("desiredKind", DEFAULTS, FAILS),
      field<&AgentPlacement::current_kind>("currentKind"),
      field<&AgentPlacement::generation>("generation", FAILS, FAILS),
      field<&AgentPlacement::has_computer>("hasComputer"),
      field<&AgentPlacement::removing>("removing"),
      field<&AgentPlacement::settling>("settling"),
      field<&AgentPlacement::transition>("transition"),
  };
};

// The first four members are required, so a lifecycle without "readiness" or "evidence" is
// rejected as a whole. These two and "placement" are nested records, and each applies its own
// table's rules in turn.
template <>
struct Fields<AgentLifecycle> {
  static constexpr std::string_view NAME = "AgentLifecycle";
  static constexpr std::array LIST = {
      field<&AgentLifecycle::version>("version", FAILS, FAILS),
      field<&AgentLifecycle::phase>("phase", FAILS, FAILS),
      field<&AgentLifecycle::readiness>("readiness", FAILS, FAILS),
      field<&AgentLifecycle::evidence>("evidence", FAILS, FAILS),
      field<&AgentLifecycle::placement>("placement"),
      field<&AgentLifecycle::auth_status>("authStatus"),
      field<&AgentLifecycle::waiting_for_room>("waitingForRoom"),
  };
};

template <>
struct Fields<AgentGlance> {
  static constexpr std::string_view NAME = "AgentGlance";
  static constexpr std::array LIST = {
      field<&AgentGlance::home>("home"),   field<&AgentGlance::owner>("owner"),
      field<&AgentGlance::model>("model"), field<&AgentGlance::computer>("computer"),
      field<&AgentGlance::os>("os"),       field<&AgentGlance::private_ai>("privateAi"),
  };
};

// An object needs just "name", "url" and "online"; the other members down to "lifecycle" may be
// absent there but not in an array. In the array form the place decides: the name comes first, the
// display name second, the url third.
template <>
struct Fields<MyAgent> {
  static constexpr std::string_view NAME = "MyAgent";
  static constexpr std::array LIST = {
      field<&MyAgent::name>("name", FAILS, FAILS),
      field<&MyAgent::display_name>("displayName", DEFAULTS, FAILS),
      field<&MyAgent::url>("url", FAILS, FAILS),
      field<&MyAgent::online>("online", FAILS, FAILS),
      field<&MyAgent::last_seen>("lastSeen", DEFAULTS, FAILS),
      field<&MyAgent::version>("version", DEFAULTS, FAILS),
      field<&MyAgent::lifecycle>("lifecycle", DEFAULTS, FAILS),
      field<&MyAgent::purpose>("purpose"),
      field<&MyAgent::ai_chosen>("aiChosen"),
      field<&MyAgent::can_choose_ai>("canChooseAi"),
      field<&MyAgent::glance>("glance"),
  };
};

// None of the three may be missing in either form, so a snapshot without "savedAt" does not load
// at all.
template <>
struct Fields<RosterSnapshot> {
  static constexpr std::string_view NAME = "RosterSnapshot";
  static constexpr std::array LIST = {
      field<&RosterSnapshot::global_base>("globalBase", FAILS, FAILS),
      field<&RosterSnapshot::saved_at>("savedAt", FAILS, FAILS),
      field<&RosterSnapshot::agents>("agents", FAILS, FAILS),
  };
};

}  // namespace base::record

namespace agents {

using nlohmann::ordered_json;

namespace {

// roster.json has always been read in the JSON parser's terms: its syntax messages, columns from
// 1, lexer positions, kinds without values, and any float (out of range ones as infinity or zero).
constexpr base::record::Style STORED{
    .column_origin = 1,
    .found_values = false,
    .syntax = base::record::Syntax::parser_words,
    .colon_with_key = false,
    .number_lookahead = true,
    .extra_element_at = base::record::Place::token,
    .float_range_checked = false,
    .byte_order_mark_skipped = true,
    .max_depth = std::numeric_limits<std::size_t>::max(),
};

// Yields either a complete value or one error, never a partly filled record. One bad agent
// therefore fails the whole list or snapshot it stands in.
template <class T>
ReadResult<T> read_stored(std::string_view text) {
  auto r = base::record::read_text<T>(text, STORED);
  if (!r) {
    // The error carries an offset into the text, so the position is worked out here while the text
    // is at hand. It uses the same style as the read, which keeps columns counted from 1.
    const auto at = base::record::position_of(text, r.error().offset, STORED);
    return std::unexpected(ReadError{std::move(r.error().message), at.line, at.column});
  }
  return std::move(*r);
}

}  // namespace

std::string ReadError::text() const { return fmt::format("{} at line {} column {}", message, line, column); }

ReadResult<std::vector<MyAgent>> read_my_agent_list(std::string_view t) {
  return read_stored<std::vector<MyAgent>>(t);
}
ReadResult<MyAgent> read_my_agent(std::string_view t) { return read_stored<MyAgent>(t); }
ReadResult<AgentLifecycle> read_agent_lifecycle(std::string_view t) { return read_stored<AgentLifecycle>(t); }
ReadResult<AgentGlance> read_agent_glance(std::string_view t) { return read_stored<AgentGlance>(t); }
ReadResult<AgentReadiness> read_agent_readiness(std::string_view t) { return read_stored<AgentReadiness>(t); }
ReadResult<AgentLifecycleEvidence> read_agent_lifecycle_evidence(std::string_view t) {
  return read_stored<AgentLifecycleEvidence>(t);
}
ReadResult<AgentPlacement> read_agent_placement(std::string_view t) { return read_stored<AgentPlacement>(t); }
ReadResult<AgentPlacementTransition> read_agent_placement_transition(std::string_view t) {
  return read_stored<AgentPlacementTransition>(t);
}
ReadResult<RosterSnapshot> read_roster_snapshot(std::string_view t) { return read_stored<RosterSnapshot>(t); }

// The JSON library finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the record types. ordered_json keeps insertion order, which lets the members appear
// in the order they are written.
void to_json(ordered_json& j, const AgentReadiness& r) { j = base::record::write(r); }
void to_json(ordered_json& j, const AgentLifecycleEvidence& e) { j = base::record::write(e); }
void to_json(ordered_json& j, const AgentPlacementTransition& t) { j = base::record::write(t); }
void to_json(ordered_json& j, const AgentPlacement& p) { j = base::record::write(p); }
void to_json(ordered_json& j, const AgentLifecycle& l) { j = base::record::write(l); }
void to_json(ordered_json& j, const AgentGlance& g) { j = base::record::write(g); }
void to_json(ordered_json& j, const MyAgent& a) { j = base::record::write(a); }
void to_json(ordered_json& j, const RosterSnapshot& s) { j = base::record::write(s); }

// Writes through the same table that read_roster_snapshot reads by, so the two must be kept a
// matching pair.
std::string roster_json(const RosterSnapshot& s) { return base::compact_json(base::record::write(s)); }

}  // namespace agents
