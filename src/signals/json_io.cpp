/*
 * Reads JSON text through a cursor that only moves forward, and writes JSON piece by piece into a
 * ByteSink. The scanner's readers build on skip_ws, peek and eat; skip_value combines them to
 * check a whole value without keeping it. Numbers are only delimited by the scanner, and
 * digits_to_u64 or number_to_f64 converts their text afterwards. The write functions hold no state
 * between calls, so commas, colons and brackets are left to the caller.
 */
#include "signals/json_io.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace signals::detail {

void JsonScanner::skip_ws() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
}

// Nothing is consumed beyond the white space. A NUL byte in the text looks the same as the end
// here; at_end tells them apart.
char JsonScanner::peek() {
  skip_ws();
  return p_ < end_ ? *p_ : '\0';
}

bool JsonScanner::eat(char c) {
  skip_ws();
  if (p_ < end_ && *p_ == c) {
    ++p_;
    return true;
  }
  return false;
}

bool JsonScanner::at_end() {
  skip_ws();
  return p_ == end_;
}

// What follows the word is not examined: "nullx" passes and leaves the x for the caller's next
// step to refuse.
bool JsonScanner::literal(std::string_view word) {
  skip_ws();
  if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (p_[i] != word[i]) return false;
  }
  p_ += word.size();
  return true;
}

// Each success must be paired with leave(); a refusal leaves the depth unchanged.
bool JsonScanner::enter() {
  if (depth_ >= SCAN_MAX_DEPTH) return false;
  ++depth_;
  return true;
}

// Consumes four hex digits of either case, most significant first: "00e9" gives 0xE9.
bool JsonScanner::hex4(std::uint32_t& out) {
  if (end_ - p_ < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    char c = *p_++;
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    out = out * 16 + d;
  }
  return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at p (2 to 4 bytes), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  // The default bounds are those of an ordinary continuation byte. Some lead bytes narrow the
  // second one, which is how overlong forms, surrogates and values above U+10FFFF are kept out.
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  // Stops at 0x9F because ED A0 80 would encode the surrogate U+D800.
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Expects a code point up to 0x10FFFF that is no surrogate, as string() ensures. 0xE9 becomes the
// two bytes C3 A9.
void put_utf8(ByteSink& sink, std::uint32_t cp) {
  char b[4];
  std::size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  sink.put(b, n);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Unescaped stretches go to the sink in one piece, and each escape is decoded between them. The
// sink may already hold part of the string when false is returned.
bool JsonScanner::string(ByteSink& sink) {
  skip_ws();
  if (p_ == end_ || *p_ != '"') return false;
  ++p_;
  const char* run = p_;
  while (p_ < end_) {
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      sink.put(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      sink.put(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      if (p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"':
          sink.put("\"", 1);
          break;
        case '\\':
          sink.put("\\", 1);
          break;
        case '/':
          sink.put("/", 1);
          break;
        case 'b':
          sink.put("\b", 1);
          break;
        case 'f':
          sink.put("\f", 1);
          break;
        case 'n':
          sink.put("\n", 1);
          break;
        case 'r':
          sink.put("\r", 1);
          break;
        case 't':
          sink.put("\t", 1);
          break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate first
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(sink, cp);
          break;
        }
        default:
          return false;
      }
      // The next stretch starts after the escape, whose raw bytes must not reach the sink.
      run = p_;
      continue;
    }
    if (c < 0x80) {
      ++p_;
      continue;
    }
    std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                  reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) return false;
    p_ += n;
  }
  return false;
}

// The text in `out` points into the scanned input and lives no longer than it. For "012" only the
// "0" is taken, and the remaining digits fail at the caller's next step.
bool JsonScanner::number(Number& out) {
  skip_ws();
  const char* start = p_;
  bool negative = false;
  if (p_ < end_ && *p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ == end_) return false;
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return false;
  }
  bool integral = true;
  if (p_ < end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  out.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  out.integral = integral;
  out.plain = integral && !negative;
  return true;
}

// Works in a loop rather than by recursion, so deep nesting costs one bit per level and no extra
// stack.
bool JsonScanner::skip_value() {
  // One bit per open container: set for an object, clear for an array.
  std::array<std::uint64_t, (SCAN_MAX_DEPTH + 63) / 64> is_object{};
  // The caller may already be inside containers; the value is complete once the depth is back
  // here.
  const std::size_t base = depth_;
  auto top_is_object = [&] {
    std::size_t d = depth_ - 1;
    return ((is_object[d / 64] >> (d % 64)) & 1u) != 0;
  };
  NullSink ignore;
  for (;;) {
    char c = peek();
    if (c == '{' || c == '[') {
      if (!enter()) return false;
      ++p_;
      std::size_t d = depth_ - 1;
      bool object = c == '{';
      if (object) {
        is_object[d / 64] |= std::uint64_t{1} << (d % 64);
      } else {
        // Cleared explicitly, since an earlier sibling may have set this bit: in [{},[1]] the
        // object and the inner array share a level.
        is_object[d / 64] &= ~(std::uint64_t{1} << (d % 64));
      }
      if (!eat(object ? '}' : ']')) {
        // The first key is read here so that the top of the loop meets a value in objects and
        // arrays alike.
        if (object && !(string(ignore) && eat(':'))) return false;
        continue;
      }
      leave();
    } else if (c == '"') {
      if (!string(ignore)) return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) return false;
    } else {
      Number n;
      if (!number(n)) return false;
    }
    // A value is complete: close what ends here, or go on to the next value.
    for (;;) {
      if (depth_ == base) return true;
      bool object = top_is_object();
      if (eat(',')) {
        // After a comma another key or value must follow; in "[1,]" the bracket reaches number()
        // and is refused.
        if (object && !(string(ignore) && eat(':'))) return false;
        break;
      }
      if (!eat(object ? '}' : ']')) return false;
      leave();
    }
  }
}

bool digits_to_u64(std::string_view digits, std::uint64_t max, std::uint64_t& out) {
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so v cannot overflow. With max 1,000,000 and v 100,000, a next
    // digit 0 passes, while 1 fails because 999,999 / 10 is 99,999.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Expects text that number() has accepted, because from_chars by itself also takes "inf" and
// "nan". `out` is untouched on failure.
bool number_to_f64(std::string_view text, double& out) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = v;
  return true;
}

// Bytes that need no escape are written in runs, and those from 0x80 up pass through unchecked, so
// the output is valid UTF-8 only if `s` is.
void write_string(ByteSink& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.put("\"", 1);
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.put(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.put("\\\"", 2);
        break;
      case '\\':
        out.put("\\\\", 2);
        break;
      case '\b':
        out.put("\\b", 2);
        break;
      case '\f':
        out.put("\\f", 2);
        break;
      case '\n':
        out.put("\\n", 2);
        break;
      case '\r':
        out.put("\\r", 2);
        break;
      case '\t':
        out.put("\\t", 2);
        break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        out.put(u, 6);
      }
    }
  }
  out.put(s.data() + run, s.size() - run);
  out.put("\"", 1);
}

void write_u64(ByteSink& out, std::uint64_t v) {
  char buf[24];
  // The longest value has 20 digits, so the conversion cannot run out of room.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.put(buf, static_cast<std::size_t>(end - buf));
}

void write_i64(ByteSink& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.put(buf, static_cast<std::size_t>(end - buf));
}

void write_f64(ByteSink& out, double v) {
  if (!std::isfinite(v)) {
    out.put("null", 4);
    return;
  }
  char buf[40];
  // Limited to 32 of the 40 bytes, which leaves space for the ".0" appended below.
  auto [end, ec] = std::to_chars(buf, buf + 32, v);
  (void)ec;
  // Digits alone would read back as an integer: 3 is written "3.0", while "1e+22" already shows it
  // is a float.
  bool whole = true;
  for (const char* p = buf; p < end; ++p) {
    if (*p == '.' || *p == 'e') whole = false;
  }
  if (whole) {
    *end++ = '.';
    *end++ = '0';
  }
  out.put(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace signals::detail
