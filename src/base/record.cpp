/*
 * Reads typed values one at a time, either straight from JSON text through TextSource or from an
 * already parsed tree through ValueSource. A caller peeks at the kind, reads a scalar, or opens a
 * container and alternates next_key or next_element with reading one value until told that the
 * container has closed. TextSource keeps a single cursor, and its faults take their offset from
 * it, so how far a failing read has moved is part of the result. error_of turns that offset into
 * line and column, and parser_fault can put the nlohmann parser's verdict on the same text in a
 * fault's place.
 */
#include "base/record.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace base::record {

namespace {

// Kept unsigned so that magnitudes compare without a sign conversion. I64_MAX + 1 is 2^63, the
// magnitude of the smallest signed value.
constexpr std::uint64_t I64_MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that is not a surrogate; scan_string has paired or refused those before it
// calls. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  // Reads the first byte unchecked, so `s` must not be empty.
  const unsigned lead = b(0);
  if (lead < 0x80) return 1;
  // C0 and C1 could only spell values below 0x80 in two bytes, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
    // encode a surrogate.
    const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
    const unsigned lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The sign travels apart from the magnitude, so a negative zero still prints as "-0".
std::string integer_text(bool negative, std::uint64_t magnitude) {
  return negative ? fmt::format("-{}", magnitude) : fmt::format("{}", magnitude);
}

}  // namespace

namespace {

// What a parsed value is, as messages name it.
std::string describe(const Json& value, const Style& style) {
  // Even with found_values, floats, strings and containers fall through to the bare kind name.
  if (style.found_values) {
    switch (value.type()) {
      case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
      case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
      default:
        break;
    }
  }
  return std::string(base::json_kind(value));
}

// The parser's messages carry an exception id and may echo the text read ("; last read: '...'");
// both go, what the parser expected stays.
std::string parser_message(std::string_view msg) {
  if (msg.starts_with("[json.exception.")) {
    auto close = msg.find("] ");
    if (close != std::string_view::npos) msg.remove_prefix(close + 2);
  }
  constexpr std::string_view LAST_READ = "; last read: '";
  constexpr std::string_view EXPECTED = "'; expected ";
  auto at = msg.find(LAST_READ);
  if (at == std::string_view::npos) return std::string(msg);
  std::string out(msg.substr(0, at));
  // The last match counts, because the echoed text may contain these words itself; the bound keeps
  // the match from starting before the quote that opens the echo. "syntax error; last read: 'x';
  // expected '}'" becomes "syntax error; expected '}'".
  auto exp = msg.rfind(EXPECTED);
  if (exp != std::string_view::npos && exp >= at + LAST_READ.size() - 1) {
    out += "; expected ";
    out += msg.substr(exp + EXPECTED.size());
  }
  return out;
}

// Accepts every value; only the parser's first complaint is kept, in its own words or as
// "invalid JSON" with the nesting limit of a parsed document.
class Validator final : public base::SaxPass {
 public:
  // `consumed` is held by reference because the input iterator updates it while the parse runs; it
  // has to outlive the validator.
  Validator(bool parser_words, const std::size_t& consumed)
      : parser_words_(parser_words), consumed_(consumed) {}

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    fault = Fault{parser_words_ ? parser_message(ex.what()) : "invalid JSON", position, true};
    return false;
  }

  std::optional<Fault> fault;

 private:
  bool entered(bool) override {
    // The 513th open container stops the pass. In the parser's own words there is no such limit
    // here.
    if (!parser_words_ && depth() > base::JSON_MAX_DEPTH) {
      fault = Fault{fmt::format("nesting deeper than {} levels", base::JSON_MAX_DEPTH), consumed_, true};
      return false;
    }
    return true;
  }

  bool parser_words_;
  const std::size_t& consumed_;
};

}  // namespace

// An offset counts the bytes read, so it points just behind the last one. In "{\n  x" offset 5 has
// passed one newline, line_start is 2, and the column is 3 plus the style's origin. Columns count
// bytes, not characters, and an offset beyond the text is pulled back to its end.
Position position_of(std::string_view text, std::size_t offset, const Style& style) {
  offset = std::min(offset, text.size());
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start + style.column_origin;
  return p;
}

base::Error error_of(std::string_view text, const Fault& fault, const Style& style) {
  // A fault with no place in the text goes out as its bare message.
  if (fault.offset == NO_OFFSET) return base::Error(fault.message);
  const Position p = position_of(text, fault.offset, style);
  return base::Error(fmt::format("{} at line {} column {}", fault.message, p.line, p.column));
}

// Parses the text again to find a fault that takes precedence over `fault`. Nullopt means there is
// none: the style keeps its own wording, a parser_words style met a fault that is not about
// syntax, or the parser accepts the text. In the remaining mode even a wrong type triggers the
// check, so a syntax fault further on can replace it.
std::optional<Fault> parser_fault(std::string_view text, const Fault& fault, const Style& style) {
  if (style.syntax == Syntax::own || (style.syntax == Syntax::parser_words && !fault.syntax))
    return std::nullopt;
  const bool words = style.syntax == Syntax::parser_words;
  // The parser would skip a byte order mark.
  if (!words && text.starts_with("\xEF\xBB\xBF")) return Fault{"expected value", 1, true};
  const char* begin = text.data();
  std::size_t consumed = 0;
  Validator validator(words, consumed);
  try {
    // In words, the whole text is one value; otherwise what follows the first value is the
    // reader's to refuse.
    if (Json::sax_parse(base::TrackedInput(begin, begin, &consumed), base::TrackedInput(begin + text.size()),
                        &validator, Json::input_format_t::json, /*strict=*/words))
      return std::nullopt;
  } catch (const std::exception& ex) {
    return Fault{words ? parser_message(ex.what()) : "invalid JSON", words ? 0 : consumed, true};
  }
  // Reached when a handler event returned false. Only parse_error and entered do that, and both
  // set the fault first.
  return validator.fault;
}

// --- TextSource ----------------------------------------------------------------------------------------

std::unexpected<Fault> TextSource::syntax(std::string message) const {
  // The cursor is the position. Callers usually step past the offending character first so that
  // the offset includes it; at the end of the input there is nothing to step past.
  return std::unexpected(Fault{std::move(message), pos_, true});
}

Fault TextSource::fault(std::string message) const {
  std::size_t at = pos_;
  // Some readers must look at one more character to know that a number has ended, and count it as
  // read. In "12,x" a fault raised right after 12 then gets offset 3 instead of 2. At the end of
  // the text there is no such character.
  if (style_->number_lookahead && number_end_ == pos_ && pos_ < text_.size()) ++at;
  return Fault{std::move(message), at};
}

void TextSource::skip_ws() {
  while (!at_end() && is_ws(cur())) ++pos_;
}

// Leaves the cursor on the first character of the value, so calling it twice gives the same
// answer. Words are judged by their first letter: "trx" is reported as Bool, and expect_literal
// refuses it later.
Read<Kind> TextSource::peek() {
  // member_key may have put off the colon; it has to go before a value can be seen.
  if (colon_pending_) TRY(colon());
  if (pos_ == 0 && style_->byte_order_mark_skipped && text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  skip_ws();
  if (at_end()) return syntax("EOF while parsing a value");
  switch (cur()) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    default:
      break;
  }
  if (cur() == '-' || is_digit(cur())) {
    // Integer or Float cannot be told from the first character (1e2 and integers beyond 64 bits
    // are Float), so the number is scanned in full and the cursor set back for the real read. A
    // malformed number therefore already fails here.
    const std::size_t start = pos_;
    auto number = scan_number();
    pos_ = start;
    if (!number) return std::unexpected(number.error());
    return number->kind;
  }
  ++pos_;
  return syntax("expected value");
}

// Does not look at what follows the word: in "nullx" the x is left for the next read to refuse.
Read<> TextSource::expect_literal(std::string_view word) {
  for (char c : word) {
    if (at_end()) return syntax("EOF while parsing a value");
    if (cur() != c) {
      ++pos_;
      return syntax("expected value");
    }
    ++pos_;
  }
  return {};
}

// The cursor must be on the opening quote. With a null `out` the string is checked but not stored;
// otherwise the decoded text is appended, so `out` should come in empty.
Read<> TextSource::scan_string(std::string* out) {
  ++pos_;  // the opening quote
  for (;;) {
    if (at_end()) return syntax("EOF while parsing a string");
    const char c = cur();
    if (c == '"') {
      ++pos_;
      return {};
    }
    // Without the cast a signed char would make bytes from 0x80 up negative, and they would pass
    // for control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      ++pos_;
      return syntax("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      // A run of plain ASCII goes in whole: most strings are nothing else.
      std::size_t end = pos_;
      while (end < text_.size()) {
        const auto u = static_cast<unsigned char>(text_[end]);
        if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') break;
        ++end;
      }
      if (end > pos_) {
        if (out) out->append(text_.data() + pos_, end - pos_);
        pos_ = end;
        continue;
      }
      // Quotes, backslashes, control characters and plain ASCII are all dealt with above, so the
      // byte here is 0x80 or higher.
      const std::size_t n = utf8_sequence(text_.substr(pos_));
      if (n == 0) {
        ++pos_;
        return syntax("invalid unicode code point");
      }
      if (out) out->append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    ++pos_;
    if (at_end()) return syntax("EOF while parsing a string");
    const char e = cur();
    ++pos_;
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return syntax("invalid escape");
    }
    if (e != 'u') {
      if (out) *out += plain;
      continue;
    }
    auto unit = [&]() -> Read<std::uint32_t> {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        if (at_end()) return syntax("EOF while parsing a string");
        const int h = hex_value(cur());
        ++pos_;
        if (h < 0) return syntax("invalid escape");
        v = v * 16 + static_cast<std::uint32_t>(h);
      }
      return v;
    };
    std::uint32_t cp = TRY(unit());
    // A trailing half is valid only straight after a leading one, which the next branch reads
    // itself; met here it has no partner.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Near the end of the text substr just returns fewer characters, so the comparison fails
      // without a separate length check.
      if (text_.substr(pos_, 2) != "\\u") return syntax("lone leading surrogate in hex escape");
      pos_ += 2;
      const std::uint32_t low = TRY(unit());
      if (low < 0xDC00 || low > 0xDFFF) return syntax("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, cp);
  }
}

// Call it with the cursor on a minus sign or a digit, as peek guarantees. Integers that fit come
// back as sign and magnitude, everything else as a double; `value` is filled in both cases, so f64
// need not care which it got.
Read<TextSource::Number> TextSource::scan_number() {
  const std::size_t start = pos_;
  Number n;
  if (cur() == '-') {
    n.negative = true;
    ++pos_;
  }
  auto digits = [&] {
    const std::size_t from = pos_;
    while (!at_end() && is_digit(cur())) ++pos_;
    return pos_ - from;
  };
  if (at_end()) return syntax("EOF while parsing a value");
  if (!is_digit(cur())) {
    ++pos_;
    return syntax("invalid number");
  }
  const std::size_t int_start = pos_;
  // A leading zero ends the integer part. "012" scans as 0, and the "12" left over is refused by
  // whatever reads next.
  if (cur() == '0') {
    ++pos_;
  } else {
    digits();
  }
  const std::size_t int_end = pos_;
  bool fraction = false;
  if (!at_end() && cur() == '.') {
    ++pos_;
    fraction = true;
    // At least one digit must follow the point. digits() has moved the cursor by the time at_end()
    // is asked, so text that stops here is told apart from a wrong character.
    if (digits() == 0) return syntax(at_end() ? "EOF while parsing a value" : "invalid number");
  }
  if (!at_end() && (cur() == 'e' || cur() == 'E')) {
    ++pos_;
    fraction = true;
    if (!at_end() && (cur() == '+' || cur() == '-')) ++pos_;
    if (digits() == 0) return syntax(at_end() ? "EOF while parsing a value" : "invalid number");
  }
  if (!fraction) {
    bool overflow = false;
    std::uint64_t m = 0;
    for (std::size_t i = int_start; i < int_end; ++i) {
      const auto d = static_cast<std::uint64_t>(text_[i] - '0');
      // Tests before multiplying, as the product itself could wrap. With m = 1844674407370955161 a
      // last digit of 5 still fits 64 bits, while 6 overflows.
      if (m > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      m = m * 10 + d;
    }
    // Negative integers may reach 2^63 and others 2^64 - 1. Beyond that the number becomes a
    // Float, so -9223372036854775809 is no longer an Integer.
    if (!overflow && (!n.negative || m <= I64_MAX + 1)) {
      n.kind = Kind::Integer;
      n.magnitude = m;
      n.value = n.negative ? -static_cast<double>(m) : static_cast<double>(m);
      number_end_ = pos_;
      return n;
    }
  }
  // Floating point, also for integers beyond the 64-bit ranges.
  n.kind = Kind::Float;
  // Starts at `start`, not int_start, so that the minus sign is part of the conversion.
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  auto [end, ec] = std::from_chars(first, last, n.value);
  if (ec == std::errc::result_out_of_range && !style_->float_range_checked) {
    // What strtod makes of it: infinity, or zero and the smallest numbers.
    n.value = std::strtod(std::string(first, last).c_str(), nullptr);
    // Clears the range error, so that the check below lets the converted value through.
    ec = std::errc();
  }
  if (ec == std::errc::result_out_of_range) return syntax("number out of range");
  if (ec != std::errc() || end != last) return syntax("invalid number");
  // Remembered for fault(), which compares it with the cursor to see whether a number was the last
  // thing read.
  number_end_ = pos_;
  return n;
}

// Must be called while the wrong value is still unread. It reads past that value so that the
// position falls behind it; if the value turns out to be malformed, that syntax fault is returned
// instead of the type mismatch.
Fault TextSource::invalid_type(std::string_view expected) {
  auto kind = peek();
  if (!kind) return kind.error();
  const bool values = style_->found_values;
  std::string found;
  Read<> scanned;
  switch (*kind) {
    case Kind::Null:
      scanned = expect_literal("null");
      found = "null";
      break;
    case Kind::Bool: {
      const bool value = cur() == 't';
      scanned = expect_literal(value ? "true" : "false");
      found = values ? fmt::format("boolean `{}`", value) : "boolean";
      break;
    }
    case Kind::Integer: {
      auto n = scan_number();
      if (!n) return n.error();
      found = values ? fmt::format("integer `{}`", integer_text(n->negative, n->magnitude)) : "integer";
      break;
    }
    case Kind::Float: {
      auto n = scan_number();
      if (!n) return n.error();
      found = "floating point";
      break;
    }
    case Kind::String:
      scanned = scan_string(nullptr);
      found = "string";
      break;
    case Kind::Array:
    case Kind::Object:
      found = *kind == Kind::Array ? "sequence" : "map";
      // A wrong container is either skipped to its closing bracket or passed by its opening one
      // alone, which decides the column reported.
      if (style_->wrong_type_at == Place::whole_value) {
        scanned = skip();
      } else {
        ++pos_;
      }
      break;
  }
  if (!scanned) return scanned.error();
  return fault(fmt::format("invalid type: {}, expected {}", found, expected));
}

Read<> TextSource::null() { return expect_literal("null"); }

Read<std::string> TextSource::string() {
  if (TRY(peek()) != Kind::String) return std::unexpected(invalid_type("a string"));
  std::string out;
  TRY(scan_string(&out));
  return out;
}

Read<bool> TextSource::boolean() {
  if (TRY(peek()) != Kind::Bool) return std::unexpected(invalid_type("a boolean"));
  // The first letter picks the word to expect; it must be looked at before expect_literal moves
  // the cursor.
  const bool value = cur() == 't';
  TRY(expect_literal(value ? "true" : "false"));
  return value;
}

Read<std::int64_t> TextSource::i64() {
  // Integers beyond 64 bits arrive as Float, so 18446744073709551616 is refused as a wrong type,
  // not as a value out of range.
  if (TRY(peek()) != Kind::Integer) return std::unexpected(invalid_type("i64"));
  const Number n = TRY(scan_number());
  // The smallest value is returned on its own because 2^63 does not fit a signed 64-bit integer
  // and so could not be negated.
  if (n.negative) {
    // magnitude is at most 2^63 here.
    return n.magnitude == I64_MAX + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(n.magnitude);
  }
  if (n.magnitude > I64_MAX)
    return std::unexpected(fault(fmt::format("invalid value: integer `{}`, expected i64", n.magnitude)));
  return static_cast<std::int64_t>(n.magnitude);
}

Read<std::uint64_t> TextSource::unsigned_in(std::uint64_t max, std::string_view width) {
  if (TRY(peek()) != Kind::Integer) return std::unexpected(invalid_type(width));
  const Number n = TRY(scan_number());
  // -0 has magnitude 0 and would pass the range test, so the style decides whether it reads as 0
  // or is refused as `-0`.
  if ((n.negative && (n.magnitude != 0 || style_->minus_zero_negative)) || n.magnitude > max) {
    return std::unexpected(fault(fmt::format("invalid value: integer `{}`, expected {}",
                                             integer_text(n.negative, n.magnitude), width)));
  }
  return n.magnitude;
}

Read<std::uint64_t> TextSource::u64() {
  return unsigned_in(std::numeric_limits<std::uint64_t>::max(), "u64");
}

Read<std::uint16_t> TextSource::u16() {
  // The cast loses nothing, since the value is already known to be at most 65535.
  return static_cast<std::uint16_t>(TRY(unsigned_in(std::numeric_limits<std::uint16_t>::max(), "u16")));
}

Read<double> TextSource::f64() {
  const Kind kind = TRY(peek());
  // Integers are accepted too; above 2^53 they may be rounded to the nearest double.
  if (kind != Kind::Integer && kind != Kind::Float) return std::unexpected(invalid_type("f64"));
  return TRY(scan_number()).value;
}

Read<> TextSource::enter() {
  // Exactly max_depth containers may be open. The level is given back by key_into or next_element
  // when they read the closing bracket.
  if (depth_ + 1 > style_->max_depth) {
    ++pos_;
    return syntax("recursion limit exceeded");
  }
  ++depth_;
  return {};
}

// The caller must have seen Kind::Object, as the opening character is passed without a check. peek
// runs here for its side effects: it reads a pending colon and skips blanks.
Read<> TextSource::begin_object() {
  TRY(peek());
  TRY(enter());
  ++pos_;
  // One flag per open container, true until its first member, tells whether a comma is due.
  first_.push_back(true);
  return {};
}

Read<std::optional<std::string>> TextSource::next_key() {
  std::string key;
  if (!TRY(key_into(key))) return std::nullopt;
  return key;
}

// Returns false once the closing brace has been read. The key is appended to `key`, which must
// therefore come in empty, and the previous member's value must already have been read or skipped.
Read<bool> TextSource::key_into(std::string& key) {
  skip_ws();
  if (at_end()) return syntax("EOF while parsing an object");
  if (cur() == '}') {
    ++pos_;
    first_.pop_back();
    --depth_;
    return false;
  }
  // No comma is accepted before the first member. In "{,", and after the comma in {"a":1,},
  // member_key finds no quote and fails with "key must be a string".
  if (!first_.back()) {
    if (cur() != ',') {
      ++pos_;
      return syntax("expected `,` or `}`");
    }
    ++pos_;
  }
  first_.back() = false;
  TRY(member_key(&key));
  return true;
}

Read<> TextSource::member_key(std::string* key) {
  skip_ws();
  if (at_end()) return syntax("EOF while parsing an object");
  if (cur() != '"') {
    ++pos_;
    return syntax("key must be a string");
  }
  TRY(scan_string(key));
  // A key that is read for a record may have its colon read with the value that follows.
  if (key && !style_->colon_with_key) {
    // From here until peek or hold reads the colon, the cursor stands before it.
    colon_pending_ = true;
    return {};
  }
  return colon();
}

Read<> TextSource::colon() {
  // Cleared before reading, so the same colon is not asked for twice.
  colon_pending_ = false;
  skip_ws();
  if (at_end()) return syntax("EOF while parsing an object");
  if (cur() != ':') {
    ++pos_;
    return syntax("expected `:`");
  }
  ++pos_;
  return {};
}

Read<> TextSource::begin_array() {
  TRY(peek());
  TRY(enter());
  ++pos_;
  first_.push_back(true);
  return {};
}

// On true the cursor stands before the element, which the caller must read or skip before calling
// again. A comma before the closing bracket, as in [1,], still returns true; the next peek then
// fails on the bracket.
Read<bool> TextSource::next_element() {
  skip_ws();
  if (at_end()) return syntax("EOF while parsing a list");
  if (cur() == ']') {
    ++pos_;
    first_.pop_back();
    --depth_;
    return false;
  }
  if (!first_.back()) {
    if (cur() != ',') {
      ++pos_;
      return syntax("expected `,` or `]`");
    }
    ++pos_;
  }
  first_.back() = false;
  return true;
}

// Scans the first token of the next value.
Read<> TextSource::past_value() {
  switch (TRY(peek())) {
    case Kind::Null:
      return expect_literal("null");
    case Kind::Bool:
      return expect_literal(cur() == 't' ? "true" : "false");
    case Kind::Integer:
    case Kind::Float:
      TRY(scan_number());
      return {};
    case Kind::String:
      return scan_string(nullptr);
    case Kind::Array:
    case Kind::Object:
      // For a container the first token is its opening bracket alone.
      ++pos_;
      return {};
  }
  return {};
}

// The style sets how much of the surplus element is passed before the position is taken: one
// token, the whole value or, with any other setting, nothing. A syntax fault found on the way is
// returned instead.
Fault TextSource::too_long() {
  Read<> scanned;
  if (style_->extra_element_at == Place::token) scanned = past_value();
  if (style_->extra_element_at == Place::whole_value) scanned = skip();
  if (!scanned) return scanned.error();
  return fault("trailing characters");
}

// Accepts "name" or {"name":null} and returns the name's index in `names`, so the order of that
// list is the result's meaning.
Read<std::size_t> TextSource::variant(const std::string_view* names, std::size_t count) {
  auto index_of = [&](std::string_view name) -> Read<std::size_t> {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return i;
    }
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    return std::unexpected(fault(fmt::format("unknown variant `{}`, expected one of {}", name, expected)));
  };
  const Kind kind = TRY(peek());
  if (kind == Kind::String) return index_of(TRY(string()));
  if (kind != Kind::Object) {
    // The wrong value is skipped whole, so that the position falls behind it and malformed text
    // inside it is reported first.
    TRY(skip());
    return std::unexpected(fault("expected value"));
  }
  // The variant's name, its (unit) value, then the object must close.
  TRY(begin_object());
  auto name = TRY(next_key());
  if (!name) return std::unexpected(fault("expected value"));
  const std::size_t index = TRY(index_of(*name));
  if (TRY(peek()) != Kind::Null) return std::unexpected(invalid_type("unit"));
  TRY(null());
  // Reading on must find the closing brace; a second member is refused as soon as its name has
  // been read.
  if (TRY(next_key())) return std::unexpected(fault("expected value"));
  return index;
}

Read<> TextSource::skip() {
  // Iterative, so a deeply nested member that nobody reads costs no stack.
  std::vector<char> open;
  for (;;) {
    // A value starts here.
    const Kind kind = TRY(peek());
    switch (kind) {
      case Kind::Object:
      case Kind::Array: {
        const char close = kind == Kind::Object ? '}' : ']';
        ++pos_;
        // Tested before the container is known to be empty, so an empty one at the limit is
        // refused as well.
        if (style_->skipped_depth_counts && depth_ + open.size() + 1 > style_->max_depth)
          return syntax("recursion limit exceeded");
        skip_ws();
        if (at_end())
          return syntax(kind == Kind::Object ? "EOF while parsing an object" : "EOF while parsing a list");
        if (cur() == close) {
          ++pos_;
          break;
        }
        open.push_back(close);
        // In an object a name and colon come before the value; an array goes straight on to its
        // first element.
        if (kind == Kind::Object) TRY(member_key(nullptr));
        continue;
      }
      case Kind::String:
        TRY(scan_string(nullptr));
        break;
      case Kind::Integer:
      case Kind::Float:
        TRY(scan_number());
        break;
      case Kind::Bool:
        TRY(expect_literal(cur() == 't' ? "true" : "false"));
        break;
      case Kind::Null:
        TRY(expect_literal("null"));
        break;
    }
    // A value ended: close what it ends, or go on to the next member or element.
    for (;;) {
      if (open.empty()) return {};
      skip_ws();
      const char close = open.back();
      if (at_end()) return syntax(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
      const char c = cur();
      // Passed before it is judged, so that a fault's offset includes the wrong character.
      ++pos_;
      if (c == close) {
        open.pop_back();
        // The container just closed is itself a value that has ended, so the one around it is
        // looked at next. In [1,[2]] both brackets are taken here in a row, and the empty stack
        // then ends the skip.
        continue;
      }
      if (c != ',') return syntax(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
      if (close == '}') TRY(member_key(nullptr));
      break;
    }
  }
}

Read<TextSource::Mark> TextSource::hold() {
  // A Mark has no room for a pending colon, so the colon is read first; otherwise the source made
  // by at() would start on it instead of on the value.
  if (colon_pending_) TRY(colon());
  skip_ws();
  Mark mark{pos_, depth_};
  // The value is passed over now, which also checks its syntax, and can be read later from the
  // mark.
  TRY(skip());
  return mark;
}

// The new source has its own cursor, and reading from it does not move this one. It takes over the
// depth, so the enclosing containers still count towards the limit, but not their comma flags: it
// is meant for the marked value alone.
TextSource TextSource::at(const Mark& mark) const {
  TextSource s(text_, *style_);
  s.pos_ = mark.pos;
  s.depth_ = mark.depth;
  return s;
}

Read<Json> TextSource::any() { return any_value(); }

// Calls itself for nested values; enter() bounds the recursion by max_depth.
Read<Json> TextSource::any_value() {
  switch (TRY(peek())) {
    case Kind::Null:
      TRY(expect_literal("null"));
      return Json(nullptr);
    case Kind::Bool:
      return Json(TRY(boolean()));
    case Kind::Integer: {
      const Number n = TRY(scan_number());
      // Non-negative integers are stored unsigned and the others signed; -0 becomes a signed 0.
      if (!n.negative) return Json(n.magnitude);
      return Json(n.magnitude == I64_MAX + 1 ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(n.magnitude));
    }
    case Kind::Float:
      return Json(TRY(scan_number()).value);
    case Kind::String: {
      std::string s;
      TRY(scan_string(&s));
      return Json(std::move(s));
    }
    case Kind::Array: {
      TRY(begin_array());
      Json out = Json::array();
      while (TRY(next_element())) out.push_back(TRY(any_value()));
      return out;
    }
    case Kind::Object: {
      TRY(begin_object());
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      // A key given twice keeps its later value.
      for (std::string key; TRY(key_into(key)); key.clear()) {
        Json value = TRY(any_value());
        // Leaves `key` moved from; the loop clears it before key_into appends the next name.
        members.insert_or_assign(std::move(key), std::move(value));
      }
      return out;
    }
  }
  return syntax("expected value");
}

// Call it after the outermost value: nothing but blanks may be left.
Read<> TextSource::finish() {
  skip_ws();
  if (!at_end()) {
    ++pos_;
    return syntax("trailing characters");
  }
  return {};
}

// --- ValueSource ---------------------------------------------------------------------------------------

Read<Kind> ValueSource::peek() const {
  // Signed and unsigned storage both count as Integer; whether the value fits is decided by the
  // typed readers. Binary and discarded values end in the default branch.
  switch (cur_->type()) {
    case Json::value_t::null:
      return Kind::Null;
    case Json::value_t::boolean:
      return Kind::Bool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return Kind::Integer;
    case Json::value_t::number_float:
      return Kind::Float;
    case Json::value_t::string:
      return Kind::String;
    case Json::value_t::array:
      return Kind::Array;
    case Json::value_t::object:
      return Kind::Object;
    default:
      return std::unexpected(invalid_type("a JSON value"));
  }
}

Fault ValueSource::invalid_type(std::string_view expected) const {
  return Fault{fmt::format("invalid type: {}, expected {}", describe(*cur_, *style_), expected)};
}

Read<std::string> ValueSource::string() {
  if (!cur_->is_string()) return std::unexpected(invalid_type("a string"));
  return cur_->get_ref<const std::string&>();
}

Read<bool> ValueSource::boolean() {
  if (!cur_->is_boolean()) return std::unexpected(invalid_type("a boolean"));
  return cur_->get<bool>();
}

Read<std::int64_t> ValueSource::i64() {
  // Asked first because is_number_integer is true for unsigned values as well, and 2^63 or more
  // would wrap when read as signed.
  if (cur_->is_number_unsigned()) {
    const auto v = cur_->get<std::uint64_t>();
    if (v > I64_MAX)
      return std::unexpected(fault(fmt::format("invalid value: integer `{}`, expected i64", v)));
    return static_cast<std::int64_t>(v);
  }
  if (cur_->is_number_integer()) return cur_->get<std::int64_t>();
  return std::unexpected(invalid_type("i64"));
}

namespace {

Read<std::uint64_t> unsigned_value(const ValueSource& s, const Json& v, std::uint64_t max,
                                   std::string_view width) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max)
      return std::unexpected(s.fault(fmt::format("invalid value: integer `{}`, expected {}", u, width)));
    return u;
  }
  // A signed value is not necessarily negative here, so its range is checked as well; the cast is
  // made only after negative values have been refused.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0)
      return std::unexpected(s.fault(fmt::format("invalid value: integer `{}`, expected {}", i, width)));
    if (static_cast<std::uint64_t>(i) > max)
      return std::unexpected(s.fault(fmt::format("invalid value: integer `{}`, expected {}", i, width)));
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(s.invalid_type(width));
}

}  // namespace

Read<std::uint64_t> ValueSource::u64() {
  return unsigned_value(*this, *cur_, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Read<std::uint16_t> ValueSource::u16() {
  return static_cast<std::uint16_t>(
      TRY(unsigned_value(*this, *cur_, std::numeric_limits<std::uint16_t>::max(), "u16")));
}

Read<double> ValueSource::f64() {
  if (!cur_->is_number()) return std::unexpected(invalid_type("f64"));
  return cur_->get<double>();
}

// The current value must be an object, which the caller finds out with peek. The frame keeps the
// place in this container while nested ones are read on top of it.
Read<> ValueSource::begin_object() {
  frames_.push_back(Frame{cur_, cur_->begin(), 0});
  return {};
}

Read<std::optional<std::string>> ValueSource::next_key() {
  // The reference is not used after pop_back, which would leave it dangling.
  Frame& f = frames_.back();
  if (f.member == f.container->end()) {
    frames_.pop_back();
    return std::nullopt;
  }
  std::string key = f.member.key();
  // The value becomes current and the iterator moves on at once, so a member the caller does not
  // want needs no skip, unlike in text. When the object ends, cur_ is not set back to the
  // container.
  cur_ = &f.member.value();
  ++f.member;
  return key;
}

Read<> ValueSource::begin_array() {
  frames_.push_back(Frame{cur_, cur_->begin(), 0});
  return {};
}

Read<bool> ValueSource::next_element() {
  Frame& f = frames_.back();
  if (f.index >= f.container->size()) {
    frames_.pop_back();
    return false;
  }
  // Steps the index along with the access, so the element counts as taken even if the caller never
  // reads it.
  cur_ = &(*f.container)[f.index++];
  return true;
}

Read<std::size_t> ValueSource::variant(const std::string_view* names, std::size_t count) const {
  auto index_of = [&](const std::string& name) -> Read<std::size_t> {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return i;
    }
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    return std::unexpected(fault(fmt::format("unknown variant `{}`, expected one of {}", name, expected)));
  };
  if (cur_->is_string()) return index_of(cur_->get_ref<const std::string&>());
  if (!cur_->is_object()) return std::unexpected(invalid_type("string or map"));
  // Exactly one member is required, which also makes begin() valid below.
  if (cur_->size() != 1) return std::unexpected(fault("invalid value: map, expected map with a single key"));
  auto member = cur_->begin();
  const std::size_t index = TRY(index_of(member.key()));
  // The text describes the member's value, whereas invalid_type would describe cur_, the map
  // around it.
  if (!member->is_null())
    return std::unexpected(Fault{fmt::format("invalid type: {}, expected unit", describe(*member, *style_))});
  return index;
}

// Valid only while the array's frame is on top, that is, before next_element has returned false.
// The length named is that of the whole array: with five elements it says "invalid length 5".
Fault ValueSource::too_long() const {
  return Fault{
      fmt::format("invalid length {}, expected fewer elements in array", frames_.back().container->size())};
}

}  // namespace base::record
