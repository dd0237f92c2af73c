/*
 * Fetches settings from the cell and reduces each answer to a small JSON value. Every fetch goes
 * through one shared request helper, and its result passes to a shaping function that needs no
 * network or app. Errors therefore arise from the request or from a malformed agent id, while odd
 * content in an answer only drops entries or yields defaults. The shapers walk the JSON through a
 * lookup that answers null for anything absent, so nested lookups need no checks in between.
 */
#include "roles/ai_settings.h"

#include <utility>

#include "base/text.h"
#include "base/url.h"

namespace roles {
namespace {

// The member `key` of an object; null for an absent member or a value that is no object.
const base::Json& member(const base::Json& value, std::string_view key) {
  // A shared null that outlives every call, so a reference to it can be returned. Other results
  // point into `value`, which must outlive them. Since null is no object, lookups can be chained:
  // a missing "effective" makes the "main" below it null too.
  static const base::Json none;
  if (!value.is_object()) return none;
  auto it = value.find(key);
  return it == value.end() ? none : *it;
}

bool is_timezone_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '/' || c == '_';
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Folds ASCII capitals only, so "Unknown" and "UNKNOWN" match, but "unknown model" does not
// because the lengths differ.
bool is_unknown(std::string_view text) {
  constexpr std::string_view word = "unknown";
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

base::Result<base::Json> read_setting(shell::App& app, std::vector<std::string> segments, const char* label,
                                      const CellTimeouts& timeouts) {
  CellRequest request;
  request.segments = std::move(segments);
  request.label = label;
  return send_cell_request(app, request, timeouts);
}

}  // namespace

std::optional<std::string> business_timezone_of(const base::Json& answer) {
  const base::Json& business = member(answer, "business");
  if (!business.is_object()) return std::nullopt;
  // Presence decides, not usability: a "timezone" that is null or a number hides a good
  // "time_zone", and the result is none.
  const base::Json& zone =
      business.contains("timezone") ? *business.find("timezone") : member(business, "time_zone");
  if (!zone.is_string()) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode_white_space(zone.get_ref<const std::string&>());
  // Bytes can stand for characters here, as the loop below admits ASCII only.
  if (trimmed.empty() || trimmed.size() > TIMEZONE_MAX_BYTES) return std::nullopt;
  for (char c : trimmed) {
    if (!is_timezone_byte(c)) return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::string> clean_model_label(const base::Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode_white_space(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // Decoded so that the limit counts characters: 80 two-byte letters are 160 bytes and still pass.
  const std::u32string chars = base::decode_utf8(trimmed);
  if (chars.size() > MODEL_LABEL_MAX_CHARS) return std::nullopt;
  for (char32_t c : chars) {
    if (is_control(c)) return std::nullopt;
  }
  if (is_unknown(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

// Each list is shaped on its own, so a missing or mistyped one leaves its map empty without
// affecting the others.
base::Json shape_ai_model_names(const base::Json& catalogue) {
  base::Json providers = base::Json::object();
  base::Json natives = base::Json::object();
  base::Json makers = base::Json::object();
  if (const base::Json& list = member(catalogue, "providers"); list.is_array()) {
    for (const base::Json& entry : list) {
      const base::Json& id = member(entry, "id");
      auto label = clean_model_label(member(entry, "label"));
      // An entry needs both a text id and a usable label. When an id occurs twice, the later
      // usable entry wins.
      if (id.is_string() && label) providers[id.get<std::string>()] = std::move(*label);
    }
  }
  if (const base::Json& list = member(catalogue, "frameworks"); list.is_array()) {
    for (const base::Json& entry : list) {
      const base::Json& id = member(entry, "id");
      if (!id.is_string()) continue;
      const base::Json& native = member(entry, "native_provider");
      // Unlike a provider without a label, a framework without a native provider stays in the map
      // with null, so a reader can tell it from an unknown framework.
      natives[id.get<std::string>()] = native.is_string() ? native : base::Json(nullptr);
    }
  }
  if (const base::Json& facts = member(catalogue, "model_facts"); facts.is_object()) {
    for (const auto& [model, fact] : facts.items()) {
      // Models whose maker is missing or unusable are left out.
      if (auto label = clean_model_label(member(fact, "maker"))) makers[model] = std::move(*label);
    }
  }
  return base::Json{
      {"makers", std::move(makers)}, {"natives", std::move(natives)}, {"providers", std::move(providers)}};
}

base::Json shape_auto_pick(const base::Json& settings) {
  const base::Json& main = member(member(settings, "effective"), "main");
  const base::Json& auto_member = member(main, "auto");
  const base::Json& source_auto = member(member(main, "source"), "auto");
  // Either sign is enough: a true source flag, or an "auto" object even when the flag is false or
  // absent.
  const bool is_auto = (source_auto.is_boolean() && source_auto.get<bool>()) || auto_member.is_object();
  if (!is_auto) return base::Json{{"auto", false}, {"objective", nullptr}};
  // Stands when the objective is absent or not one of the three known words, so an automatic pick
  // never reports null.
  std::string objective = "balanced";
  if (const base::Json& stated = member(auto_member, "objective");
      stated.is_string() && (stated == "lowest_cost" || stated == "balanced" || stated == "best")) {
    objective = stated.get<std::string>();
  }
  return base::Json{{"auto", true}, {"objective", std::move(objective)}};
}

base::Result<base::Json> business_timezone(shell::App& app, const CellTimeouts& timeouts) {
  const base::Json answer = TRY(read_setting(app, {"me", "business"}, "business", timeouts));
  auto zone = business_timezone_of(answer);
  // An unusable zone is a successful null; only a failed request gives an error.
  return zone ? base::Json(std::move(*zone)) : base::Json(nullptr);
}

base::Result<base::Json> ai_model_names(shell::App& app, const CellTimeouts& timeouts) {
  return shape_ai_model_names(TRY(read_setting(app, {"me", "ai-settings", "models"}, "AI models", timeouts)));
}

base::Result<base::Json> agent_auto_pick(shell::App& app, std::string agent, const CellTimeouts& timeouts) {
  // The id becomes a path segment, so it is checked before the request is built.
  if (!is_cell_id(agent)) return base::fail("Invalid Agent");
  return shape_auto_pick(
      TRY(read_setting(app, {"me", "ai-settings", "agent", std::move(agent)}, "AI settings", timeouts)));
}

}  // namespace roles
