#include "a2a/text.h"

#include <cstdint>

namespace a2a {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The scalar value at `pos` and its length in bytes. A byte that starts no well-formed sequence
// counts as one character of its own, which is never white space.
std::uint32_t decode_at(std::string_view s, std::size_t pos, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t n = lead < 0x80    ? 1
                  : lead >= 0xF8 ? 0
                  : lead >= 0xF0 ? 4
                  : lead >= 0xE0 ? 3
                  : lead >= 0xC0 ? 2
                                 : 0;
  if (n == 0 || pos + n > s.size()) {
    length = 1;
    return 0xFFFFFFFF;
  }
  std::uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[pos + i]);
    if (!is_continuation(c)) {
      length = 1;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  length = n;
  return cp;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = 0;
    if (!is_white_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start])) && end - start < 4)
      --start;
    std::size_t n = 0;
    const std::uint32_t cp = decode_at(text, start, n);
    if (start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank_unicode(std::string_view text) { return trim_unicode(text).empty(); }

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
    std::size_t n = 0;
    decode_at(text, pos, n);
    pos += n;
  }
  return text.substr(0, pos);
}

}  // namespace a2a
