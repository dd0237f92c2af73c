#include "a2a/text.h"

#include <cstdint>

#include "base/text.h"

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

}  // namespace

bool is_blank_unicode(std::string_view text) { return base::trim_unicode_white_space(text).empty(); }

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
