/*
 * Splits a server-sent event stream, arriving in chunks of any size, into the data of its events.
 * sse_decode cuts at line feeds and keeps an unfinished line in the decoder for the next call.
 * take_line collects "data:" lines and releases them as one event at a blank line. All chunks of a
 * stream must therefore go through the same SseDecoder in order. After a limit is exceeded,
 * too_large stops all further decoding with that state.
 */
#include "a2a/sse_decode.h"

#include <cstdint>
#include <cstring>

#include "coordinator/readers.h"

namespace a2a {

namespace {

constexpr std::string_view DATA_FIELD = "data:";

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Runs of ASCII, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      // A set top bit in any of the eight bytes means non-ASCII, which the code below checks byte
      // by byte.
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the refusal, as do
    // stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The character needs n + 1 bytes; this check keeps the reads below inside the text.
    if (static_cast<std::size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += n + 1;
  }
  return true;
}

void append_text(std::string& out, std::string_view bytes) {
  // Runs on the value of a complete line, so a character split between two chunks has been joined
  // again.
  if (is_utf8(bytes)) {
    out.append(bytes);
  } else {
    out += coordinator::body_text(bytes);
  }
}

// One line, LF gone. False once the event's data grew past the limit.
bool take_line(SseDecoder& d, std::string_view line, std::vector<std::string>& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    // Blank lines without preceding data produce no event, but a lone "data:" line yields an empty
    // one.
    if (d.has_data) {
      out.push_back(std::move(d.data));
      d.data.clear();
      d.has_data = false;
    }
    return true;
  }
  if (!line.starts_with(DATA_FIELD)) return true;
  std::string_view value = line.substr(DATA_FIELD.size());
  if (value.starts_with(' ')) value.remove_prefix(1);
  // Tests has_data rather than the text, so an empty first line still counts: "data:" then
  // "data:x" gives a line feed and "x".
  if (d.has_data) d.data += '\n';
  append_text(d.data, value);
  d.has_data = true;
  return d.data.size() <= d.limit;
}

}  // namespace

std::vector<std::string> sse_decode(SseDecoder& d, std::string_view chunk) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (!d.too_large && i < chunk.size()) {
    const void* found = std::memchr(chunk.data() + i, '\n', chunk.size() - i);
    const std::size_t end = found ? static_cast<const char*>(found) - chunk.data() : chunk.size();
    const std::string_view piece = chunk.substr(i, end - i);
    // Checked before copying, so the kept line never outgrows the limit. The field name and a
    // trailing carriage return count too.
    if (d.line.size() + piece.size() > d.limit) {
      d.too_large = true;
      break;
    }
    if (!found) {
      d.line.append(piece);
      break;
    }
    bool fits;
    if (d.line.empty()) {
      fits = take_line(d, piece, out);
    } else {
      d.line.append(piece);
      fits = take_line(d, d.line, out);
      d.line.clear();
    }
    if (!fits) d.too_large = true;
    i = end + 1;
  }
  // Drops the partial event, while events completed earlier in this chunk are still returned.
  if (d.too_large) {
    d.line.clear();
    d.data.clear();
    d.has_data = false;
  }
  return out;
}

}  // namespace a2a
