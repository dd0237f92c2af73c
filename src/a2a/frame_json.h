// Lenient member access for stream frames: a member of the wrong JSON type counts as absent.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace a2a::detail {

inline const base::Json* member(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Through objects only, as a JSON Pointer of member names would go.
inline const base::Json* at_path(const base::Json& value, std::initializer_list<std::string_view> path) {
  const base::Json* cur = &value;
  for (std::string_view key : path) {
    cur = member(*cur, key);
    if (!cur) return nullptr;
  }
  return cur;
}

inline const std::string* string_member(const base::Json& object, std::string_view key) {
  const base::Json* v = member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

inline std::optional<std::string> optional_string(const base::Json& object, std::string_view key) {
  const std::string* s = string_member(object, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

inline std::string string_or_empty(const base::Json& object, std::string_view key) {
  const std::string* s = string_member(object, key);
  return s ? *s : std::string();
}

inline std::optional<bool> bool_member(const base::Json& object, std::string_view key) {
  const base::Json* v = member(object, key);
  return v && v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}

// An integer without fraction within the signed 64-bit range.
inline std::optional<std::int64_t> exact_i64(const base::Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// A reason code read from the first place that holds the member at all, else from the second; only
// a string counts, and a first place of another type hides the second.
inline std::optional<std::string> reason_code_from(const base::Json* first, const base::Json* second) {
  const base::Json* code = first ? first : second;
  return code && code->is_string() ? std::optional<std::string>(code->get<std::string>()) : std::nullopt;
}

}  // namespace a2a::detail
