// The JSON reading and writing under the two signal files. Nothing here allocates, so the panic
// path can read and write its record from a signal handler; the allocating readers and writers in
// records.cpp are built on the same pieces, so both accept and produce the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace signals::detail {

// Where the bytes of a string value or of written JSON go.
class ByteSink {
 public:
  virtual void put(const char* data, std::size_t size) = 0;
  void put(std::string_view s) { put(s.data(), s.size()); }

 protected:
  ~ByteSink() = default;
};

class NullSink final : public ByteSink {
 public:
  using ByteSink::put;
  void put(const char*, std::size_t) override {}
};

class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  using ByteSink::put;
  void put(const char* data, std::size_t size) override { out_.append(data, size); }

 private:
  std::string& out_;
};

// A fixed buffer; what does not fit is dropped and remembered.
template <std::size_t N>
class FixedSink final : public ByteSink {
 public:
  using ByteSink::put;
  void put(const char* data, std::size_t size) override {
    if (overflow_ || size > N - size_) {
      overflow_ = true;
      return;
    }
    for (std::size_t i = 0; i < size; ++i) buf_[size_ + i] = data[i];
    size_ += size;
  }
  bool overflow() const { return overflow_; }
  std::string_view view() const { return {buf_.data(), size_}; }

 private:
  std::array<char, N> buf_{};
  std::size_t size_ = 0;
  bool overflow_ = false;
};

// Nesting allowed in a signal file; deeper input is refused.
inline constexpr std::size_t SCAN_MAX_DEPTH = 128;

// A pull reader over one JSON text (RFC 8259 grammar, strings checked as UTF-8). Every reader
// skips white space first. A false return means the text is refused; the cursor is then
// unspecified.
class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The next byte after white space, or 0 at the end.
  char peek();
  // Consumes `c` when it comes next.
  bool eat(char c);
  // True when only white space is left.
  bool at_end();
  bool literal(std::string_view word);

  // A string value; its decoded bytes go to `sink`.
  bool string(ByteSink& sink);

  struct Number {
    std::string_view text;
    bool plain = false;     // decimal digits only: no sign, fraction or exponent
    bool integral = false;  // no fraction or exponent (a sign allowed)
  };
  bool number(Number& out);

  // Any value, checked and dropped.
  bool skip_value();

  // Nesting of records and values: enter() fails past SCAN_MAX_DEPTH.
  bool enter();
  void leave() { --depth_; }

 private:
  void skip_ws();
  bool hex4(std::uint32_t& out);

  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
};

// Plain digits within `max`.
bool digits_to_u64(std::string_view digits, std::uint64_t max, std::uint64_t& out);
// Any JSON number as a 64-bit float; a magnitude beyond its range is refused.
bool number_to_f64(std::string_view text, double& out);

// Reads one record, in object form (keys in any order, unlisted keys skipped, a listed key given
// twice refused) or in array form (values in field order, at most N). `field_of(key)` gives the
// field index of a key or -1; `read(i)` reads the value of field i at the cursor. Afterwards every
// field marked in `required` must have been given.
template <std::size_t N, class FieldOf, class Read>
bool read_record(JsonScanner& s, const std::array<bool, N>& required, FieldOf field_of, Read read) {
  if (!s.enter()) return false;
  std::array<bool, N> seen{};
  if (s.eat('{')) {
    if (!s.eat('}')) {
      for (;;) {
        FixedSink<32> key;
        if (!s.string(key) || !s.eat(':')) return false;
        int i = key.overflow() ? -1 : field_of(key.view());
        if (i < 0) {
          if (!s.skip_value()) return false;
        } else {
          if (seen[i]) return false;
          seen[i] = true;
          if (!read(static_cast<std::size_t>(i))) return false;
        }
        if (s.eat(',')) continue;
        if (s.eat('}')) break;
        return false;
      }
    }
  } else if (s.eat('[')) {
    std::size_t i = 0;
    if (!s.eat(']')) {
      for (;;) {
        if (i == N) return false;
        seen[i] = true;
        if (!read(i)) return false;
        ++i;
        if (s.eat(',')) continue;
        if (s.eat(']')) break;
        return false;
      }
    }
  } else {
    return false;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (required[i] && !seen[i]) return false;
  }
  s.leave();
  return true;
}

// An enumeration: its name as a string, or an object whose only key is the name with null.
template <class E, class FromName>
bool read_enum(JsonScanner& s, FromName from_name, E& out) {
  FixedSink<32> name;
  if (s.peek() == '"') {
    if (!s.string(name)) return false;
  } else if (s.eat('{')) {
    if (!s.string(name) || !s.eat(':') || !s.literal("null") || !s.eat('}')) return false;
  } else {
    return false;
  }
  if (name.overflow()) return false;
  auto value = from_name(name.view());
  if (!value) return false;
  out = *value;
  return true;
}

// ---- writing: compact JSON; only '"', '\\' and bytes below 0x20 are escaped --------------------

void write_string(ByteSink& out, std::string_view s);
void write_u64(ByteSink& out, std::uint64_t v);
void write_i64(ByteSink& out, std::int64_t v);
// The shortest form that reads back to the same value, with ".0" on whole numbers; null when not
// finite.
void write_f64(ByteSink& out, double v);

}  // namespace signals::detail
