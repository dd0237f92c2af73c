/*
 * Pulls typed values out of JSON one at a time, either by scanning bytes or by walking a parsed
 * tree. In the byte reader, peek names the next kind, the typed readers check it and hand over to
 * the scanners, and these move one shared position from which error texts derive line and column.
 * A caller opens a container, then alternates next_key or next_element with a read or skip of the
 * value; the call that reports the end also drops the container's bookkeeping. Failures do not
 * rewind, so a source cannot be resumed after one.
 */
#include "a2a/strict_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace a2a::detail {

namespace {

// Kept unsigned so that I64_MAX + 1, the magnitude of the lowest int64, can be formed without
// overflow.
constexpr std::uint64_t I64_MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that is no surrogate and at most 0x10FFFF, which scan_string ensures before
// calling. For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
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
  // Reads the first byte unchecked, so `s` must not be empty; scan_string calls this only after
  // its end test.
  const unsigned lead = b(0);
  if (lead < 0x80) return 1;
  // Leads 0x80 to 0xC1 match no branch and give 0: they are stray continuation bytes or would
  // begin an overlong form of an ASCII character.
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The second byte has a narrower range after two of the leads: E0 needs at least A0, or the
    // form would be overlong, and ED allows at most 9F, or it would encode a surrogate.
    const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
    // U+10FFFF.
    const unsigned lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

std::string integer_text(bool negative, std::uint64_t magnitude) {
  return negative ? fmt::format("-{}", magnitude) : fmt::format("{}", magnitude);
}

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Signed and unsigned integers are stored as separate types; a value above the int64 maximum
    // would print as negative if it were read through the signed branch.
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    default:
      return std::string(base::json_kind(value));
  }
}

// --- TextSource ----------------------------------------------------------------------------------------

Error TextSource::error_at(std::size_t pos, std::string_view message) const {
  // Scanners may step past the byte they reject, so the position is clamped before the text is cut
  // there.
  pos = std::min(pos, text_.size());
  const std::string_view before = text_.substr(0, pos);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  const std::size_t column = nl == std::string_view::npos ? pos : pos - nl - 1;
  return Error(fmt::format("{} at line {} column {}", message, line, column));
}

Error TextSource::error(std::string_view message) const { return error_at(pos_, message); }

void TextSource::skip_ws() {
  while (!at_end() && is_ws(cur())) ++pos_;
}

Result<Kind> TextSource::peek() {
  skip_ws();
  if (at_end()) return fail("EOF while parsing a value");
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
  // Integer and Float can't be told apart by the first byte, so the number is scanned in full and
  // the position put back for the real read. "1e2" is a Float, and so is 18446744073709551616,
  // which exceeds 64 bits.
  if (cur() == '-' || is_digit(cur())) {
    const std::size_t start = pos_;
    auto number = scan_number();
    pos_ = start;
    if (!number) return std::unexpected(number.error());
    return number->kind;
  }
  // Steps over the offending byte so that the column includes it: a lone "x" is reported at column
  // 1, not 0. The other scanners do the same before they fail.
  ++pos_;
  return fail("expected value");
}

// Stops right after the word without looking at what follows: "truex" passes here, and the 'x' is
// left for the next read to reject.
Result<void> TextSource::expect_literal(std::string_view word) {
  for (char c : word) {
    if (at_end()) return fail("EOF while parsing a value");
    if (cur() != c) {
      ++pos_;
      return fail("expected value");
    }
    ++pos_;
  }
  return {};
}

// Must be called with the position on the opening quote. A null `out` checks the string just as
// strictly but stores nothing, which is how skipped values and error paths use it.
Result<void> TextSource::scan_string(std::string* out) {
  ++pos_;  // the opening quote
  for (;;) {
    if (at_end()) return fail("EOF while parsing a string");
    const char c = cur();
    if (c == '"') {
      ++pos_;
      return {};
    }
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
    // rejected as control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      // Validates a whole sequence at once, so the output stays valid UTF-8 and the position never
      // rests inside a character.
      const std::size_t n = utf8_sequence(text_.substr(pos_));
      if (n == 0) {
        ++pos_;
        return fail("invalid unicode code point");
      }
      if (out) out->append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    ++pos_;
    if (at_end()) return fail("EOF while parsing a string");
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
        return fail("invalid escape");
    }
    if (e != 'u') {
      if (out) *out += plain;
      continue;
    }
    auto unit = [&]() -> Result<std::uint32_t> {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        if (at_end()) return fail("EOF while parsing a string");
        const int h = hex_value(cur());
        ++pos_;
        if (h < 0) return fail("invalid escape");
        v = v * 16 + static_cast<std::uint32_t>(h);
      }
      return v;
    };
    std::uint32_t cp = TRY(unit());
    // A trailing surrogate is legal only as the second half of a pair, and that half is consumed
    // further down, so meeting one here means its leading half is missing.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
      pos_ += 2;
      const std::uint32_t low = TRY(unit());
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, cp);
  }
}

// Expects the position on '-' or a digit, as peek has established. It checks the JSON grammar by
// hand first, because from_chars accepts forms that JSON forbids, such as leading zeros.
Result<TextSource::Number> TextSource::scan_number() {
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
  if (at_end()) return fail("EOF while parsing a value");
  if (!is_digit(cur())) {
    ++pos_;
    return fail("invalid number");
  }
  const std::size_t int_start = pos_;
  // A leading zero ends the integer part. In "01" the number is 0 and the '1' stays unread, so the
  // next structural check, such as finish, rejects it.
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
    if (digits() == 0) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
  }
  if (!at_end() && (cur() == 'e' || cur() == 'E')) {
    ++pos_;
    fraction = true;
    if (!at_end() && (cur() == '+' || cur() == '-')) ++pos_;
    if (digits() == 0) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
  }
  if (!fraction) {
    bool overflow = false;
    std::uint64_t m = 0;
    for (std::size_t i = int_start; i < int_end; ++i) {
      const auto d = static_cast<std::uint64_t>(text_[i] - '0');
      // Tests before multiplying, so `m` never wraps. With m = 1844674407370955161 a digit 5 still
      // fits, giving the uint64 maximum, while a digit 6 sets overflow.
      if (m > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      m = m * 10 + d;
    }
    // Integers span -2^63 to 2^64 - 1. One beyond that falls through to floating point instead of
    // failing, so -9223372036854775809 becomes a Float.
    if (!overflow && (!n.negative || m <= I64_MAX + 1)) {
      n.kind = Kind::Integer;
      n.magnitude = m;
      // The double is filled in for integers too, which lets f64 accept a plain 5 where a
      // floating-point field is expected.
      n.value = n.negative ? -static_cast<double>(m) : static_cast<double>(m);
      return n;
    }
  }
  // Floating point, also for integers beyond the 64-bit ranges.
  n.kind = Kind::Float;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Converts the span from the sign to the current position, and the end check demands that all of
  // it was used. A value too large for a double, such as 1e400, fails rather than becoming
  // infinity.
  auto [end, ec] = std::from_chars(first, last, n.value);
  if (ec == std::errc::result_out_of_range) return fail("number out of range");
  if (ec != std::errc() || end != last) return fail("invalid number");
  return n;
}

// Consumes a scalar before building the error, so the position lies at its end: `true` at the
// start of a text, where a string was expected, reports column 4. For arrays and objects only the
// opening bracket is consumed. If the value is itself malformed, that syntax error is returned
// instead.
Error TextSource::invalid_type(std::string_view expected) {
  auto kind = peek();
  if (!kind) return kind.error();
  std::string found;
  Result<void> scanned;
  switch (*kind) {
    case Kind::Null:
      scanned = expect_literal("null");
      found = "null";
      break;
    case Kind::Bool: {
      const bool value = cur() == 't';
      scanned = expect_literal(value ? "true" : "false");
      found = fmt::format("boolean `{}`", value);
      break;
    }
    case Kind::Integer: {
      auto n = scan_number();
      if (!n) return n.error();
      found = fmt::format("integer `{}`", integer_text(n->negative, n->magnitude));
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
      ++pos_;
      found = "sequence";
      break;
    case Kind::Object:
      ++pos_;
      found = "map";
      break;
  }
  if (!scanned) return scanned.error();
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

Result<void> TextSource::null() { return expect_literal("null"); }

Result<std::string> TextSource::string() {
  if (TRY(peek()) != Kind::String) return std::unexpected(invalid_type("a string"));
  std::string out;
  TRY(scan_string(&out));
  return out;
}

Result<bool> TextSource::boolean() {
  if (TRY(peek()) != Kind::Bool) return std::unexpected(invalid_type("a boolean"));
  const bool value = cur() == 't';
  TRY(expect_literal(value ? "true" : "false"));
  return value;
}

Result<std::int64_t> TextSource::i64() {
  if (TRY(peek()) != Kind::Integer) return std::unexpected(invalid_type("i64"));
  const Number n = TRY(scan_number());
  if (n.negative) {
    // magnitude is at most 2^63 here.
    return n.magnitude == I64_MAX + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(n.magnitude);
  }
  // Integer reaches up to 2^64 - 1, so the upper half has to be refused here; the cast would
  // otherwise turn it negative.
  if (n.magnitude > I64_MAX)
    return fail(fmt::format("invalid value: integer `{}`, expected i64", n.magnitude));
  return static_cast<std::int64_t>(n.magnitude);
}

Result<double> TextSource::f64() {
  const Kind kind = TRY(peek());
  if (kind != Kind::Integer && kind != Kind::Float) return std::unexpected(invalid_type("f64"));
  return TRY(scan_number()).value;
}

Result<void> TextSource::enter() {
  // Checked before the level is counted. With the default limit, 127 open levels are accepted and
  // the 128th bracket fails, consumed first so that the column includes it.
  if (depth_ + 1 > limit_.levels) {
    ++pos_;
    return fail("recursion limit exceeded");
  }
  ++depth_;
  return {};
}

Result<void> TextSource::begin_object() {
  // Skips white space and catches the end of the text; the kind is discarded, so the caller must
  // already know that an object starts here. begin_array works the same way.
  TRY(peek());
  TRY(enter());
  ++pos_;
  first_.push_back(true);
  return {};
}

Result<std::optional<std::string>> TextSource::next_key() {
  skip_ws();
  if (at_end()) return fail("EOF while parsing an object");
  // Accepted whether or not a member came before, so `{}` closes at once. A trailing comma is
  // still refused: in `{"a":1,}` the comma is consumed below and member_key then finds '}' instead
  // of a quote.
  if (cur() == '}') {
    ++pos_;
    // Undoes what begin_object pushed and counted; the two must stay paired, or later siblings
    // would hit the depth limit early.
    first_.pop_back();
    --depth_;
    return std::nullopt;
  }
  if (!first_.back()) {
    if (cur() != ',') {
      ++pos_;
      return fail("expected `,` or `}`");
    }
    ++pos_;
  }
  first_.back() = false;
  std::string key;
  TRY(member_key(&key));
  return key;
}

Result<void> TextSource::member_key(std::string* key) {
  skip_ws();
  if (at_end()) return fail("EOF while parsing an object");
  if (cur() != '"') {
    ++pos_;
    return fail("key must be a string");
  }
  TRY(scan_string(key));
  skip_ws();
  if (at_end()) return fail("EOF while parsing an object");
  if (cur() != ':') {
    ++pos_;
    return fail("expected `:`");
  }
  ++pos_;
  return {};
}

Result<void> TextSource::begin_array() {
  TRY(peek());
  TRY(enter());
  ++pos_;
  first_.push_back(true);
  return {};
}

Result<bool> TextSource::next_element() {
  skip_ws();
  if (at_end()) return fail("EOF while parsing a list");
  if (cur() == ']') {
    ++pos_;
    first_.pop_back();
    --depth_;
    return false;
  }
  if (!first_.back()) {
    if (cur() != ',') {
      ++pos_;
      return fail("expected `,` or `]`");
    }
    ++pos_;
  }
  first_.back() = false;
  // True only promises that an element should follow. For `[1,]` it is returned after the comma,
  // and the read of the value then fails at ']'.
  return true;
}

Error TextSource::too_long() const { return error("trailing characters"); }

// Checks the syntax fully although it keeps nothing. `open` stacks the closing bracket each open
// container waits for; the outer loop reads the start of a value and the inner one deals with
// whatever may follow it.
Result<void> TextSource::skip() {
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
        // Skipping leaves depth_ alone, so the level is computed: with depth_ 2 and one container
        // already open in `open`, this bracket is level 4.
        if (limit_.skipped_too && depth_ + open.size() + 1 > limit_.levels)
          return fail("recursion limit exceeded");
        skip_ws();
        if (at_end())
          return fail(kind == Kind::Object ? "EOF while parsing an object" : "EOF while parsing a list");
        // An empty container counts as a finished value here; going round the loop again would
        // demand a value where the closing bracket stands.
        if (cur() == close) {
          ++pos_;
          break;
        }
        open.push_back(close);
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
      if (at_end()) return fail(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
      const char c = cur();
      ++pos_;
      if (c == close) {
        open.pop_back();
        continue;
      }
      if (c != ',') return fail(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
      // After a comma in an object the next key and colon must be consumed first, because the
      // outer loop expects to stand at a value.
      if (close == '}') TRY(member_key(nullptr));
      break;
    }
  }
}

Result<TextSource::Mark> TextSource::hold() {
  // White space goes first so that the mark points at the value's own first byte. Since skip then
  // passes over the value, its syntax has been checked before anyone reads it again.
  skip_ws();
  Mark mark{pos_, depth_};
  TRY(skip());
  return mark;
}

// The new source has its own position and an empty container stack, so reading it does not disturb
// this one. It starts at the marked depth, so nesting limits count the enclosing levels as well.
// Both view the same bytes, which must outlive them.
TextSource TextSource::at(const Mark& mark) const {
  TextSource s(text_, limit_);
  s.pos_ = mark.pos;
  s.depth_ = mark.depth;
  return s;
}

Result<Json> TextSource::any() { return any_at_depth(); }

// Recurses once per nested container; enter, called through begin_array and begin_object, bounds
// that recursion by the depth limit.
Result<Json> TextSource::any_at_depth() {
  switch (TRY(peek())) {
    case Kind::Null:
      TRY(expect_literal("null"));
      return Json(nullptr);
    case Kind::Bool:
      return Json(TRY(boolean()));
    case Kind::Integer: {
      const Number n = TRY(scan_number());
      // Values without a minus sign are stored unsigned to keep the range up to 2^64 - 1; the
      // negative case below has to avoid negating 2^63 as an int64.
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
      while (TRY(next_element())) out.push_back(TRY(any_at_depth()));
      return out;
    }
    case Kind::Object: {
      TRY(begin_object());
      Json out = Json::object();
      while (auto key = TRY(next_key())) out[*key] = TRY(any_at_depth());
      return out;
    }
  }
  return fail("expected value");
}

Result<void> TextSource::finish() {
  skip_ws();
  if (!at_end()) {
    ++pos_;
    return fail("trailing characters");
  }
  return {};
}

// --- ValueSource ---------------------------------------------------------------------------------------

Result<Kind> ValueSource::peek() const {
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

Error ValueSource::invalid_type(std::string_view expected) const {
  return Error(fmt::format("invalid type: {}, expected {}", describe(*cur_), expected));
}

Result<std::string> ValueSource::string() {
  if (!cur_->is_string()) return std::unexpected(invalid_type("a string"));
  return cur_->get_ref<const std::string&>();
}

Result<bool> ValueSource::boolean() {
  if (!cur_->is_boolean()) return std::unexpected(invalid_type("a boolean"));
  return cur_->get<bool>();
}

Result<std::int64_t> ValueSource::i64() {
  // Must come before the signed test, because is_number_integer is also true for unsigned values
  // and would let one above the int64 maximum through unchecked.
  if (cur_->is_number_unsigned()) {
    const auto v = cur_->get<std::uint64_t>();
    if (v > I64_MAX) return base::failf("invalid value: integer `{}`, expected i64", v);
    return static_cast<std::int64_t>(v);
  }
  if (cur_->is_number_integer()) return cur_->get<std::int64_t>();
  return std::unexpected(invalid_type("i64"));
}

Result<double> ValueSource::f64() {
  if (!cur_->is_number()) return std::unexpected(invalid_type("f64"));
  return cur_->get<double>();
}

Result<void> ValueSource::begin_object() {
  // Keeps a pointer and an iterator into the parsed tree, so the tree must outlive the source and
  // stay unmodified. The current value has to be an object, since next_key asks the iterator for a
  // key.
  frames_.push_back(Frame{cur_, cur_->begin(), 0});
  return {};
}

Result<std::optional<std::string>> ValueSource::next_key() {
  Frame& f = frames_.back();
  if (f.member == f.container->end()) {
    frames_.pop_back();
    return std::nullopt;
  }
  std::string key = f.member.key();
  // Points the typed readers at this member's value. The iterator moves on now, so an unread value
  // is simply passed over, and a nested container can push its own frame without losing the place.
  cur_ = &f.member.value();
  ++f.member;
  return key;
}

Result<void> ValueSource::begin_array() {
  frames_.push_back(Frame{cur_, cur_->begin(), 0});
  return {};
}

Result<bool> ValueSource::next_element() {
  Frame& f = frames_.back();
  if (f.index >= f.container->size()) {
    frames_.pop_back();
    return false;
  }
  cur_ = &(*f.container)[f.index++];
  return true;
}

// Reads the innermost open frame, so it has to be called before next_element returns false, which
// pops that frame.
Error ValueSource::too_long() const {
  return Error(
      fmt::format("invalid length {}, expected fewer elements in array", frames_.back().container->size()));
}

}  // namespace a2a::detail
