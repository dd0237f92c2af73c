/*
 * Picks out the cards that agents put into data parts and checks their members. Each recogniser
 * looks at one part and gives none if the part is of another kind or a required member is
 * unacceptable. One function runs all of them over a list and groups the results by kind, and
 * another turns the groups into events. Identifiers are refused when malformed, while an app
 * card's title and agent are trimmed and shortened.
 */
#include "a2a/part_cards.h"

#include <algorithm>

#include "a2a/frame_json.h"
#include "a2a/request.h"
#include "a2a/text.h"
#include "base/json_write.h"
#include "base/text.h"

namespace a2a {

namespace {

using detail::member;
using detail::optional_string;
using detail::string_member;
using detail::string_or_empty;

// The data object of a data part; anything else carries no card.
const Json* card_data(const Part& part) {
  const Part::Data* d = part.data();
  return d && d->data.is_object() ? &d->data : nullptr;
}

// Neither dots nor slashes are allowed, so a slug cannot act as a path of several segments.
bool is_slug_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_owner_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::optional<std::string> owner_agent(const Json& d) {
  const std::string* raw = string_member(d, "owner_agent");
  if (!raw) return std::nullopt;
  std::string_view owner = base::trim_unicode_white_space(*raw);
  // Length is measured after trimming. "." and ".." consist of permitted bytes, so they have to be
  // excluded by name.
  if (owner.empty() || owner.size() > APP_OWNER_MAX_BYTES || owner == "." || owner == "..")
    return std::nullopt;
  if (!std::ranges::all_of(owner, is_owner_byte)) return std::nullopt;
  return std::string(owner);
}

}  // namespace

std::optional<AppCard> app_card_from_part(const Part& part) {
  const Json* d = card_data(part);
  if (!d) return std::nullopt;
  // `type` speaks only for a card that has no `kind` at all.
  const std::string* marker = member(*d, "kind") ? string_member(*d, "kind") : string_member(*d, "type");
  // A `kind` that is not a string leaves the marker null and does not fall back: {"kind": 5,
  // "type": "app_card"} gives no card.
  if (!marker || (*marker != "app_card" && *marker != "shared_app_card")) return std::nullopt;

  const std::string* slug = string_member(*d, "slug");
  // The slug is not trimmed, so one with a leading space is refused.
  if (!slug || slug->empty() || slug->size() > APP_SLUG_MAX_BYTES ||
      !std::ranges::all_of(*slug, is_slug_byte)) {
    return std::nullopt;
  }
  AppCard card;
  card.slug = *slug;
  // A shared card without an acceptable owner is dropped as a whole; on a plain "app_card" an
  // owner_agent member is ignored.
  if (*marker == "shared_app_card") {
    card.owner_agent = owner_agent(*d);
    if (!card.owner_agent) return std::nullopt;
  }
  // Trimmed before it is cut, so leading spaces do not use up the limit. The view points into a
  // temporary string, which lives just long enough for the outer std::string to copy it. A missing
  // title becomes "".
  card.title = std::string(
      first_chars(base::trim_unicode_white_space(string_or_empty(*d, "title")), APP_TITLE_MAX_CHARS));
  if (const std::string* agent = string_member(*d, "agent")) {
    std::string_view trimmed = base::trim_unicode_white_space(*agent);
    // A blank agent stays unset instead of becoming an empty name.
    if (!trimmed.empty()) card.agent = std::string(first_chars(trimmed, APP_AGENT_MAX_CHARS));
  }
  return card;
}

std::optional<PanelCard> panel_card_from_part(const Part& part) {
  const Json* d = card_data(part);
  if (!d || !string_member(*d, "kind") || *string_member(*d, "kind") != "panel_card") return std::nullopt;
  const std::string* action = string_member(*d, "action");
  if (!action) return std::nullopt;
  // Only the action is required, and its value is not compared with a list. A window_id that is
  // missing, a string or a fraction such as 2.5 becomes 0.
  return PanelCard{*action,
                   optional_string(*d, "agent"),
                   detail::exact_i64(member(*d, "window_id")).value_or(0),
                   string_or_empty(*d, "window_title"),
                   string_or_empty(*d, "slug"),
                   string_or_empty(*d, "path"),
                   string_or_empty(*d, "note")};
}

std::optional<CapabilityHelpCard> capability_help_from_part(const Part& part) {
  const Json* d = card_data(part);
  if (!d || !string_member(*d, "kind") || *string_member(*d, "kind") != "capability_help")
    return std::nullopt;
  const std::string* id = string_member(*d, "capability_id");
  if (!id || id->empty() || id->size() > CAPABILITY_ID_MAX_BYTES) return std::nullopt;
  return CapabilityHelpCard{*id, optional_string(*d, "agent"), optional_string(*d, "origin_context_id"),
                            optional_string(*d, "origin_message_id")};
}

// Exactly 28 characters: the 4 of the prefix and 24 lower-case hex digits, so an id with "A" to
// "F" is refused.
bool is_model_proposal_id(std::string_view text) {
  constexpr std::string_view prefix = "mpr_";
  return text.size() == prefix.size() + 24 && text.starts_with(prefix) &&
         std::ranges::all_of(text.substr(prefix.size()), is_lower_hex);
}

std::optional<ModelActionCard> model_action_from_part(const Part& part) {
  const Json* d = card_data(part);
  if (!d || !string_member(*d, "kind") || *string_member(*d, "kind") != "model_action") return std::nullopt;
  const std::string* id = string_member(*d, "proposal_id");
  if (!id || !is_model_proposal_id(*id)) return std::nullopt;
  return ModelActionCard{*id, optional_string(*d, "agent")};
}

std::optional<Json> role_plan_from_part(const Part& part) {
  const Json* d = card_data(part);
  if (!d) return std::nullopt;
  const std::string* type = string_member(*d, "type");
  const std::string* kind = string_member(*d, "kind");
  // Either member is enough, and unlike with app cards a different `kind` does not hide a matching
  // `type`.
  if (!(type && *type == "role_plan") && !(kind && *kind == "role_plan")) return std::nullopt;
  // Measured on the compact form, so the spacing of the received text does not matter. A plan that
  // is too large is dropped, not shortened.
  if (base::compact_json(*d).size() > ROLE_PLAN_MAX_BYTES) return std::nullopt;
  return *d;
}

PartCards cards_from_parts(const std::vector<Part>& parts) {
  PartCards cards;
  // The recognisers do not exclude each other: a part with kind "panel_card", an action and type
  // "role_plan" yields both a panel card and a role plan.
  for (const Part& part : parts) {
    if (auto c = app_card_from_part(part)) cards.app_cards.push_back(std::move(*c));
    if (auto c = panel_card_from_part(part)) cards.panel_cards.push_back(std::move(*c));
    if (auto c = capability_help_from_part(part)) cards.capability_help.push_back(std::move(*c));
    if (auto c = model_action_from_part(part)) cards.model_actions.push_back(std::move(*c));
    if (auto c = role_plan_from_part(part)) cards.role_plans.push_back(std::move(*c));
  }
  return cards;
}

// Events come out grouped by kind, with part order kept only inside a group: a panel card followed
// by an app card is emitted app card first.
void emit_cards(const PartCards& cards, const StreamEventSink& emit) {
  for (const auto& c : cards.app_cards) emit(events::AppCard{c});
  for (const auto& c : cards.panel_cards) emit(events::PanelCard{c});
  for (const auto& c : cards.capability_help) emit(events::CapabilityHelp{c});
  for (const auto& c : cards.model_actions) emit(events::ModelAction{c});
  for (const auto& c : cards.role_plans) emit(events::RolePlan{c});
}

}  // namespace a2a
