#include "device/text.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"

namespace device {
namespace {

using nlohmann::json;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Counts nesting on a strict pass over the text, since the DOM parser has no depth limit of its
// own below base::JSON_MAX_DEPTH.
class DepthCheck final : public base::SaxPass {
  bool entered(bool) override { return depth() <= WIDGET_SNAPSHOT_MAX_DEPTH; }
};

bool within_depth(std::string_view text) {
  DepthCheck check;
  try {
    return json::sax_parse(text.begin(), text.end(), &check, json::input_format_t::json, true);
  } catch (const std::exception&) {
    return false;
  }
}

// A number written without fraction or exponent, from 0 to the largest unsigned 64-bit value.
std::optional<std::uint64_t> json_integer(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // "-0" is the one integer with a sign that still lies in the range.
  if (value->is_number_integer() && value->get<std::int64_t>() == 0) return 0;
  return std::nullopt;
}

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> cleaned_member(const json& object, const char* key, std::size_t limit) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return clean_text(v->get_ref<const std::string&>(), limit);
}

}  // namespace

std::optional<std::string> clean_text(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  bool gap = false;
  for (char32_t c : base::decode_utf8(text)) {
    if (kept == limit) break;
    if (is_control(c) || base::is_unicode_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) {
      out += ' ';
      if (++kept == limit) break;
    }
    gap = false;
    base::append_utf8(out, c);
    ++kept;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

base::Result<std::string> normalize_widget_snapshot(std::string_view text) {
  if (text.size() > WIDGET_SNAPSHOT_MAX_BYTES) return base::fail("Widget snapshot is too large");
  if (!within_depth(text)) return base::fail("Widget snapshot is not JSON");
  auto parsed = base::parse_json(text);
  if (!parsed) return base::fail("Widget snapshot is not JSON");
  const json& snapshot = *parsed;
  if (!snapshot.is_object()) return base::fail("Widget snapshot must be an object");
  const json* rows = member(snapshot, "rows");
  if (!rows || !rows->is_array()) return base::fail("Widget snapshot needs rows");

  json out_rows = json::array();
  std::uint64_t sum = 0;
  const std::size_t examined = std::min(rows->size(), WIDGET_ROWS_EXAMINED);
  for (std::size_t i = 0; i < examined && out_rows.size() < WIDGET_ROWS_TAKEN; ++i) {
    const json& row = (*rows)[i];
    if (!row.is_object()) continue;
    auto agent = cleaned_member(row, "agent", WIDGET_AGENT_CHARS);
    if (!agent) continue;
    std::uint64_t needs = std::min(json_integer(member(row, "needsYou")).value_or(0), WIDGET_ROW_NEEDS_MAX);
    sum += needs;
    out_rows.push_back(json{{"agent", std::move(*agent)},
                            {"needsYou", needs},
                            {"status", cleaned_member(row, "status", WIDGET_STATUS_CHARS).value_or("")}});
  }
  std::uint64_t total = std::min(json_integer(member(snapshot, "needsYou")).value_or(sum), WIDGET_NEEDS_MAX);
  std::uint64_t updated_at = json_integer(member(snapshot, "updatedAt")).value_or(0);

  // nlohmann::json keeps members in byte order of their keys; dump() is compact and writes
  // non-ASCII characters as they are.
  json out{{"needsYou", total}, {"rows", std::move(out_rows)}, {"updatedAt", updated_at}};
  return out.dump();
}

}  // namespace device
