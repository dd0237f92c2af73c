// Strict readers of the records stored in roster.json, in one streaming pass over the text.
//
// Each record is read from its object form (camelCase keys, any order) or its array form (the
// field values in field order, of which a leading run is required). A required key must be
// present, a known key may occur once per object, every value must have its field's JSON type,
// and unknown keys are skipped whatever they hold, without recursion. Values are taken as stored:
// nothing is trimmed, bounded or matched against the sets the service reader applies. Any failure
// fails the whole read.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "agents/records.h"

namespace agents {

// Where and why reading stopped. Line and column count from 1, the column in bytes.
struct ReadError {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 1;

  std::string text() const;  // "{message} at line {line} column {column}"
  bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Each reads exactly one value from `json_text`; only white space may surround it.
ReadResult<std::vector<MyAgent>> read_my_agent_list(std::string_view json_text);
ReadResult<MyAgent> read_my_agent(std::string_view json_text);
ReadResult<AgentLifecycle> read_agent_lifecycle(std::string_view json_text);
ReadResult<AgentGlance> read_agent_glance(std::string_view json_text);
ReadResult<AgentReadiness> read_agent_readiness(std::string_view json_text);
ReadResult<AgentLifecycleEvidence> read_agent_lifecycle_evidence(std::string_view json_text);
ReadResult<AgentPlacement> read_agent_placement(std::string_view json_text);
ReadResult<AgentPlacementTransition> read_agent_placement_transition(std::string_view json_text);

// The whole of roster.json: {"globalBase", "savedAt", "agents"} (other members ignored), or the
// array of those three values.
ReadResult<RosterSnapshot> read_roster_snapshot(std::string_view json_text);

}  // namespace agents
