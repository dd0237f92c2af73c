// Writers of JSON values for the page, the service and the files kept on disk.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace base {

template <class J>
concept JsonValue = nlohmann::detail::is_basic_json<J>::value;

// Compact JSON text; invalid UTF-8 in a string becomes U+FFFD instead of failing the write.
template <JsonValue J>
std::string compact_json(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}
// Any other value (a string, a number) is written as the JSON it converts to.
inline std::string compact_json(const nlohmann::json& value) { return compact_json<nlohmann::json>(value); }

// The value, or null when there is none.
template <class J = nlohmann::ordered_json, class T>
J or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

}  // namespace base
