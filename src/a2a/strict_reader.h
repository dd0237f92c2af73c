// The two sources the record readers of records.cpp pull from: JSON text, read in one pass
// straight from the bytes, and an already parsed JSON value. Both offer the same operations, so
// every record is written once and reads the same from either; they differ only where the
// texts differ (positions, repeated keys, arrays that run on).
//
// Error texts describe what was found by its kind only; booleans and integers add the value,
// strings and floating-point numbers never do, so no token or fragment of an agent's text can
// end up in a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace a2a::detail {

using base::Error;
using base::Json;
using base::Result;

enum class Kind { Null, Bool, Integer, Float, String, Array, Object };

// Records, lists and the values of free members nest at most this deep in text, the outermost
// counted. Skipped members are not limited.
inline constexpr std::size_t TEXT_MAX_DEPTH = 127;

// How deep a text may nest, the outermost level counted; a document-wide limit counts the
// skipped members too.
struct DepthLimit {
  std::size_t levels = TEXT_MAX_DEPTH;
  bool skipped_too = false;
};

class TextSource {
 public:
  explicit TextSource(std::string_view text, DepthLimit limit = {}) : text_(text), limit_(limit) {}

  // The kind of the next value, white space skipped; a byte that starts no value fails.
  Result<Kind> peek();

  // "invalid type: {found}, expected {expected}" for the next value.
  Error invalid_type(std::string_view expected);
  // `message` with the place reading stopped.
  Error error(std::string_view message) const;

  Result<void> null();  // the next value, known to be null
  Result<std::string> string();
  Result<bool> boolean();
  Result<std::int64_t> i64();
  Result<double> f64();
  Result<Json> any();
  Result<void> skip();

  // Object: begin, then keys until none; each key's value must be read or skipped before the next.
  Result<void> begin_object();
  Result<std::optional<std::string>> next_key();
  // Array: begin, then next_element until false. After false the array is closed.
  Result<void> begin_array();
  Result<bool> next_element();
  // The error for an array that holds more elements than its record has fields.
  Error too_long() const;

  // Marks the next value and skips it; `at` reads it again later.
  struct Mark {
    std::size_t pos;
    std::size_t depth;
  };
  Result<Mark> hold();
  TextSource at(const Mark& mark) const;

  // Only white space may follow the value that was read.
  Result<void> finish();

 private:
  struct Number {
    Kind kind = Kind::Integer;
    bool negative = false;
    std::uint64_t magnitude = 0;  // integers: the absolute value
    double value = 0;
  };

  bool at_end() const { return pos_ >= text_.size(); }
  char cur() const { return text_[pos_]; }
  void skip_ws();
  Error error_at(std::size_t pos, std::string_view message) const;
  std::unexpected<Error> fail(std::string_view message) const { return std::unexpected(error(message)); }
  Result<void> expect_literal(std::string_view word);
  Result<void> scan_string(std::string* out);
  // A member's key and its colon; `key` may be null.
  Result<void> member_key(std::string* key);
  Result<Number> scan_number();
  Result<void> enter();
  Result<Json> any_at_depth();

  std::string_view text_;
  DepthLimit limit_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::vector<bool> first_;  // per open object or array: no member read yet
};

class ValueSource {
 public:
  explicit ValueSource(const Json& value) : cur_(&value) {}

  Result<Kind> peek() const;
  Error invalid_type(std::string_view expected) const;
  Error error(std::string_view message) const { return Error(std::string(message)); }

  Result<void> null() { return {}; }
  Result<std::string> string();
  Result<bool> boolean();
  Result<std::int64_t> i64();
  Result<double> f64();
  Result<Json> any() { return *cur_; }
  Result<void> skip() { return {}; }

  Result<void> begin_object();
  Result<std::optional<std::string>> next_key();
  Result<void> begin_array();
  Result<bool> next_element();
  Error too_long() const;

  using Mark = const Json*;
  Result<Mark> hold() { return cur_; }
  ValueSource at(Mark mark) const { return ValueSource(*mark); }

  Result<void> finish() { return {}; }

 private:
  struct Frame {
    const Json* container;
    Json::const_iterator member;  // objects
    std::size_t index = 0;        // arrays
  };

  const Json* cur_;
  std::vector<Frame> frames_;
};

// "null", "boolean `true`", "integer `5`", "floating point", "string", "sequence", "map".
std::string describe(const Json& value);

}  // namespace a2a::detail
