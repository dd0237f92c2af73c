/*
 * Trims Unicode white space by decoding UTF-8 scalars forward from the start and then backward
 * from the end, stopping on each side at the first scalar that is not white space or cannot be
 * decoded.
 */
#include "base/text.h"

#include <cstddef>
#include <optional>

namespace base {
namespace {

struct Scalar {
  char32_t value;
  std::size_t size;
};

// The well-formed UTF-8 sequence at `at`, if any.
std::optional<Scalar> scalar_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(at);
  std::size_t size = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (size == 0 || at + size > text.size()) return std::nullopt;
  char32_t c = size == 1 ? b0 : size == 2 ? (b0 & 0x1F) : size == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E3 80 80 starts as 3, becomes 0xC0, then 0x3000, the
    // ideographic space.
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return Scalar{c, size};
}

// The start of the scalar that ends just before `end`.
std::optional<Scalar> scalar_before(std::string_view text, std::size_t end, std::size_t& start) {
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    auto s = scalar_at(text, end - back);
    // The sequence must end exactly at end: for the letter a followed by a stray 0x80, two bytes
    // back decodes a with size 1, so nothing matches.
    if (s && s->size == back) {
      start = end - back;
      return s;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto s = scalar_at(text, begin);
    if (!s || !is_unicode_white_space(s->value)) break;
    begin += s->size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = 0;
    auto s = scalar_before(text, end, start);
    if (!s || start < begin || !is_unicode_white_space(s->value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace base
