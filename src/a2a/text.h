// Unicode-aware trimming and cutting of UTF-8 texts that came in as JSON strings.
#pragma once

#include <cstddef>
#include <string_view>

namespace a2a {

// Without leading and trailing characters of the Unicode White_Space property.
bool is_blank_unicode(std::string_view text);

// The first `count` Unicode scalar values; shorter texts stay whole.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace a2a
