/*
 * Turns one agent's status, already parsed as JSON, into a MyAgent record without ever reporting
 * an error: a value of the wrong type costs its own field, or the group that cannot do without it.
 * Control starts in read_agent_status and goes down through one reader for each nested object. The
 * small helpers accept a null pointer and answer none, so lookups can be chained without checks in
 * between. Nothing is kept from one call to the next.
 */
#include "agents/status_reader.h"

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "base/text.h"
#include "base/url.h"
#include "base/url_segments.h"

namespace agents {

using nlohmann::json;

namespace {

// This limit counts bytes while the next counts code points: 64 bytes hold only 32 two-byte
// letters, but 120 code points may take up to 480 bytes.
constexpr std::size_t SHORT_TEXT_MAX_BYTES = 64;
constexpr std::size_t CLEAN_TEXT_MAX_CHARS = 120;

// A member exists whatever its value; a value that is not an object has none.
const json* member(const json* value, std::string_view key) {
  // Null in gives null out, which is what makes nested calls work. The pointer returned leads into
  // the caller's document and is valid only while that is alive and unchanged.
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

std::optional<std::string> as_text(const json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get_ref<const std::string&>();
}

std::optional<bool> as_bool(const json* v) {
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Integers only: nlohmann keeps 1.0 and 1e2 as floating point, so they never qualify.
std::optional<std::uint64_t> as_u64(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, so this branch serves values built in
  // code from signed integers. A signed 5 is accepted, -1 is not.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // Tested before the cast: 9223372036854775808, one above the largest signed value, gives none
    // and not a negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Takes integers as well as fractions, so 5 reads as 5.0. Integers beyond 2^53 may be rounded.
std::optional<double> as_number(const json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// The match is exact and case-sensitive: "Mac" is not "mac" and gives none, so an unknown word
// never reaches the record.
std::optional<std::string> one_of(const json* v, std::initializer_list<std::string_view> allowed) {
  auto text = as_text(v);
  if (!text) return std::nullopt;
  for (std::string_view a : allowed) {
    if (*text == a) return text;
  }
  return std::nullopt;
}

// Text that is too long is dropped, not cut: 64 bytes pass, 65 give none. An empty string counts
// as absent.
std::optional<std::string> short_text(const json* v) {
  auto text = as_text(v);
  if (!text || text->empty() || text->size() > SHORT_TEXT_MAX_BYTES) return std::nullopt;
  return text;
}

// The first key when present, else the second: a present but unusable first key is not passed
// over, so the service's own spelling wins.
const json* either(const json* object, std::string_view first, std::string_view second) {
  const json* v = member(object, first);
  return v ? v : member(object, second);
}

// Skips elements that are not strings and keeps the order and duplicates of the rest: ["a", 3,
// "b"] gives "a" and "b".
std::vector<std::string> string_elements(const json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const json& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// Covers tab and line breaks too, along with DEL and the range 0x80 to 0x9F.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Any JSON value will do, even null: the members are then missing and the defaults apply. Missing
// flags become false, but turn_admitted stays empty, so "not stated" can be told from "no".
AgentReadiness read_readiness(const json* r) {
  AgentReadiness out;
  out.turn_admitted = as_bool(member(r, "turn_admitted"));
  out.connection_state = as_text(member(r, "connection_state"));
  out.online = as_bool(member(r, "online")).value_or(false);
  out.auth_ready = as_bool(member(r, "auth_ready")).value_or(false);
  out.transport_ready = as_bool(member(r, "transport_ready")).value_or(false);
  out.durability = as_text(member(r, "durability")).value_or("unknown");
  out.ai_allowance = one_of(member(r, "ai_allowance"), {"agent_daily", "workspace_daily"});
  return out;
}

AgentLifecycleEvidence read_evidence(const json* e) {
  AgentLifecycleEvidence out;
  out.runtime_admission_reason_codes = string_elements(member(e, "runtime_admission_reason_codes"));
  out.feature_degradation_codes = string_elements(member(e, "feature_degradation_codes"));
  out.observed_at = as_number(member(e, "observed_at"));
  out.runtime_boot_id = as_text(member(e, "runtime_boot_id"));
  out.placement_generation = as_i64(member(e, "placement_generation"));
  return out;
}

std::optional<AgentPlacementTransition> read_transition(const json* t) {
  auto kind = one_of(member(t, "kind"), {"move", "recovery", "runtime_update"});
  // The kind decides whether there is a transition at all; an unknown one discards the other
  // members with it.
  if (!kind) return std::nullopt;
  AgentPlacementTransition out;
  out.kind = std::move(*kind);
  out.state = short_text(member(t, "state"));
  out.started_at = as_number(member(t, "started_at"));
  out.stuck = as_bool(member(t, "stuck")).value_or(false);
  out.waiting_on_work = as_i64(member(t, "waiting_on_work"));
  return out;
}

std::optional<AgentPlacement> read_placement(const json* p) {
  auto generation = as_i64(member(p, "generation"));
  // Without a usable generation the whole placement is dropped, so a stored 0 always means that 0
  // was sent. A value written as 1.0 is floating point and does not count.
  if (!generation) return std::nullopt;
  AgentPlacement out;
  out.desired_kind = as_text(member(p, "desired_kind"));
  out.current_kind = short_text(member(p, "current_kind"));
  out.generation = *generation;
  out.has_computer = as_bool(member(p, "has_computer"));
  out.removing = as_bool(member(p, "removing")).value_or(false);
  out.settling = as_bool(member(p, "settling")).value_or(false);
  if (const json* t = member(p, "transition")) out.transition = read_transition(t);
  return out;
}

std::optional<AgentLifecycle> read_lifecycle(const json& record) {
  const json* l = member(&record, "lifecycle");
  const json* r = member(l, "readiness");
  const json* e = member(l, "evidence");
  // Only presence is required here. A lifecycle with "readiness": null passes and gets default
  // readiness, while one without that key gives none.
  if (!l || !r || !e) return std::nullopt;
  AgentLifecycle out;
  out.version = as_u64(member(l, "version")).value_or(1);
  out.phase = as_text(member(l, "phase")).value_or("unknown");
  out.readiness = read_readiness(r);
  out.evidence = read_evidence(e);

  const json* legacy = member(l, "legacy");
  const json* legacy_auth = member(legacy, "auth_status");
  // The record's own auth_status is read only when legacy has no such key. An empty string in
  // legacy therefore gives none, even if the record holds a usable value.
  out.auth_status = short_text(legacy_auth ? legacy_auth : member(&record, "auth_status"));
  // Either sign is enough. Comparing the optionals directly makes a missing or mistyped member
  // count as no.
  out.waiting_for_room = as_bool(member(legacy, "waiting_for_room")) == true ||
                         as_text(member(legacy, "placement_state")) == "waiting_for_room";

  if (const json* p = member(l, "placement")) out.placement = read_placement(p);
  return out;
}

std::optional<AgentGlance> read_glance(const json& record) {
  const json* g = member(&record, "glance");
  if (!g || !g->is_object()) return std::nullopt;
  AgentGlance out;
  out.home = one_of(member(g, "home"), {"mac", "linux", "vantor", "parked", "windows"});
  out.owner = one_of(member(g, "owner"), {"you", "company", "teammate"});
  out.model = clean_text_field(*g, "model");
  out.computer = clean_text_field(*g, "computer");
  out.os = one_of(member(g, "os"), {"windows", "linux", "mac"});
  out.private_ai = as_bool(either(g, "private_ai", "privateAi")).value_or(false);
  // A computer or os alone does not make a glance: {"os": "linux"} gives none, while adding
  // "private_ai": true keeps both.
  if (!out.home && !out.owner && !out.model && !out.private_ai) return std::nullopt;
  return out;
}

}  // namespace

// Trims white space at both ends, then takes the text whole or not at all; nothing inside is
// shortened or replaced.
std::optional<std::string> clean_text_field(const json& object, std::string_view key) {
  auto text = as_text(member(&object, key));
  if (!text) return std::nullopt;
  // Readers only hand over valid UTF-8, so decoding loses nothing.
  std::u32string chars = base::decode_utf8(*text);
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && base::is_unicode_white_space(chars[first])) ++first;
  while (last > first && base::is_unicode_white_space(chars[last - 1])) --last;
  // The length is measured after trimming, so 120 letters with ten spaces around them still pass.
  if (first == last || last - first > CLEAN_TEXT_MAX_CHARS) return std::nullopt;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    // One control character left after trimming, such as a tab between two words, rejects the
    // whole text, and the part already built in out is discarded.
    if (is_control(chars[i])) return std::nullopt;
    base::append_utf8(out, chars[i]);
  }
  return out;
}

std::optional<std::string> agent_endpoint_url(std::string_view base_text, std::string_view name) {
  const std::string_view segments[] = {"a", name, ""};
  auto url = base::url_with_segments(base_text, segments, base::TrailingSlash::Drop, "", "");
  if (!url) return std::nullopt;
  return url->href();
}

MyAgent read_agent_status(std::string_view base, const json& value) {
  MyAgent out;
  out.name = as_text(member(&value, "name")).value_or("");
  // The address built from base and name takes precedence. The url sent in the status is used only
  // when none can be built, so it cannot redirect an agent whose address is known.
  if (auto url = agent_endpoint_url(base, out.name)) {
    out.url = std::move(*url);
  } else {
    out.url = as_text(member(&value, "url")).value_or("");
  }
  out.lifecycle = read_lifecycle(value);
  // Here the camelCase key comes first, unlike the two-key reads further down. An empty
  // displayName leaves the name unset even when display_name has text.
  auto display = as_text(either(&value, "displayName", "display_name"));
  if (display && !display->empty()) out.display_name = std::move(display);
  out.online = as_bool(member(&value, "online")).value_or(false);
  out.last_seen = as_number(member(&value, "last_seen"));
  out.version = as_text(member(&value, "version"));
  out.purpose = one_of(member(&value, "purpose"), {"agent", "computer"});
  // With "ai_chosen": null and "aiChosen": true the result is none, since the first key is
  // present.
  out.ai_chosen = as_bool(either(&value, "ai_chosen", "aiChosen"));
  out.can_choose_ai = as_bool(either(&value, "can_choose_ai", "canChooseAi"));
  out.glance = read_glance(value);
  return out;
}

}  // namespace agents
