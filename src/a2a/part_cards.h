// Cards that agents place among the parts of a streamed message or artifact as data parts. Each
// reader validates strictly and drops a card it cannot take whole, without a report.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "a2a/records.h"
#include "a2a/stream_events.h"

namespace a2a {

inline constexpr std::size_t APP_SLUG_MAX_BYTES = 48;
inline constexpr std::size_t APP_OWNER_MAX_BYTES = 128;
inline constexpr std::size_t APP_TITLE_MAX_CHARS = 120;
inline constexpr std::size_t APP_AGENT_MAX_CHARS = 128;
inline constexpr std::size_t CAPABILITY_ID_MAX_BYTES = 100;
inline constexpr std::size_t ROLE_PLAN_MAX_BYTES = 32000;

std::optional<AppCard> app_card_from_part(const Part& part);
std::optional<PanelCard> panel_card_from_part(const Part& part);
std::optional<CapabilityHelpCard> capability_help_from_part(const Part& part);
std::optional<ModelActionCard> model_action_from_part(const Part& part);
// The whole data value, as long as its compact JSON fits ROLE_PLAN_MAX_BYTES.
std::optional<Json> role_plan_from_part(const Part& part);

// "mpr_" followed by 24 lower-case hexadecimal digits.
bool is_model_proposal_id(std::string_view text);

// Each reader over all parts, in part order; a part may yield cards of several kinds.
struct PartCards {
  std::vector<AppCard> app_cards;
  std::vector<PanelCard> panel_cards;
  std::vector<CapabilityHelpCard> capability_help;
  std::vector<ModelActionCard> model_actions;
  std::vector<Json> role_plans;
};
PartCards cards_from_parts(const std::vector<Part>& parts);

// The events of `cards`, kind by kind in the order above.
void emit_cards(const PartCards& cards, const StreamEventSink& emit);

}  // namespace a2a
