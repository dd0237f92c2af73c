#include "desktop/interaction.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "signin/connection_setup.h"

namespace desktop {

namespace {

template <class List>
bool is_one_of(const base::Json& v, const List& allowed) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return std::find(std::begin(allowed), std::end(allowed), s) != std::end(allowed);
}

constexpr std::array<std::string_view, 2> KINDS = {"workspace", "account"};
constexpr std::array<std::string_view, 3> MODES = {"ask", "guide", "assist"};

// The parser keeps a fraction or an exponent as floating point, even 3.0 or 1e2, and a value
// beyond 2^64 - 1 too; only the integer kinds remain. Parsed text holds every integer without a
// minus sign as unsigned, so a signed zero was written "-0"; a signed positive value can only
// have been built in code.
bool is_unsigned_integer(const base::Json& v) {
  if (v.is_number_unsigned()) return true;
  return v.is_number_integer() && v.get<base::Json::number_integer_t>() > 0;
}

}  // namespace

bool is_valid_interaction(const base::Json& value) {
  if (value.is_null()) return true;
  if (!value.is_object() || value.size() != 8) return false;
  // Eight distinct names, each found: exactly the eight members.
  const base::Json* m[8];
  constexpr std::array<std::string_view, 8> names = {
      "provider",          "kind",           "mode", "paused", "window_id", "screen_connected",
      "human_controlling", "interaction_seq"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = value.find(names[i]);
    if (it == value.end()) return false;
    m[i] = &*it;
  }
  return m[0]->is_string() && signin::is_known_provider(m[0]->get_ref<const std::string&>()) &&
         is_one_of(*m[1], KINDS) && is_one_of(*m[2], MODES) && m[3]->is_boolean() && m[5]->is_boolean() &&
         m[6]->is_boolean() && is_unsigned_integer(*m[4]) && is_unsigned_integer(*m[7]);
}

}  // namespace desktop
