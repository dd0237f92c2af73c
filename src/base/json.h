// Strict readers for JSON that comes from outside.
//
// nlohmann's get<> converts silently (1.5 -> 1, -1 -> 4294967295), so outside input is read
// only through these. Error texts name JSON kinds, never the value found, so a secret of the
// wrong type never comes back in a message:
//   "missing field `name`", "duplicate field `name`",
//   "invalid type: integer, expected a string", "invalid value: integer, expected u32".
// Kind names: null, boolean, integer, floating point, string, sequence, map.
// Expected names: a string, a boolean, u32, u64, i64, f64, a map, a sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

using Json = nlohmann::json;

// Deeper input is refused by the parsers; writers and comparisons recurse.
inline constexpr std::size_t JSON_MAX_DEPTH = 512;

// The kind of a value as error texts name it.
std::string_view json_kind(const Json& value);

// "invalid type: {kind of found}, expected {expected}".
Error json_invalid_type(const Json& found, std::string_view expected);

// Readers of one value. Null is refused like any other wrong type.
Result<std::string> as_text(const Json& value);
Result<bool> as_bool(const Json& value);
Result<std::uint32_t> as_u32(const Json& value);
Result<std::uint64_t> as_u64(const Json& value);
Result<std::int64_t> as_i64(const Json& value);
Result<double> as_double(const Json& value);  // any number
Result<const Json*> as_object(const Json& value);
Result<const Json*> as_array(const Json& value);
Result<std::vector<std::string>> as_strings(const Json& value);

// Members of an object. `object` that is not a map fails with "invalid type: ..., expected a map".
// Required: an absent member fails with "missing field `key`"; null is a wrong type.
// Optional: an absent member and a null one both read as nullopt (nullptr for object/array).
Result<std::string> req_text(const Json& object, std::string_view key);
Result<bool> req_bool(const Json& object, std::string_view key);
Result<std::uint32_t> req_u32(const Json& object, std::string_view key);
Result<std::uint64_t> req_u64(const Json& object, std::string_view key);
Result<std::int64_t> req_i64(const Json& object, std::string_view key);
Result<double> req_double(const Json& object, std::string_view key);
Result<const Json*> req_object(const Json& object, std::string_view key);
Result<const Json*> req_array(const Json& object, std::string_view key);
Result<std::vector<std::string>> req_strings(const Json& object, std::string_view key);

Result<std::optional<std::string>> opt_text(const Json& object, std::string_view key);
Result<std::optional<bool>> opt_bool(const Json& object, std::string_view key);
Result<std::optional<std::uint32_t>> opt_u32(const Json& object, std::string_view key);
Result<std::optional<std::uint64_t>> opt_u64(const Json& object, std::string_view key);
Result<std::optional<std::int64_t>> opt_i64(const Json& object, std::string_view key);
Result<std::optional<double>> opt_double(const Json& object, std::string_view key);
Result<const Json*> opt_object(const Json& object, std::string_view key);
Result<const Json*> opt_array(const Json& object, std::string_view key);
Result<std::optional<std::vector<std::string>>> opt_strings(const Json& object, std::string_view key);

// A character iterator for the SAX parser that records how far the parser has read (into
// `*consumed`, counted from `start`), so a reader can give every refusal a position; the parser's
// own events carry none. The end iterator needs neither.
class TrackedInput {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  explicit TrackedInput(const char* at, const char* start = nullptr, std::size_t* consumed = nullptr)
      : at_(at), start_(start), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  TrackedInput& operator++() {
    ++at_;
    if (consumed_) *consumed_ = static_cast<std::size_t>(at_ - start_);
    return *this;
  }
  TrackedInput operator++(int) {
    TrackedInput before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedInput& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char* start_;
  std::size_t* consumed_;
};

// A SAX handler that takes every value and stops at the first syntax fault, counting how deep
// containers nest; a pass overrides only the events it looks at.
class SaxPass : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(true); }
  bool start_array(std::size_t) override { return enter(false); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 protected:
  // How many containers are open; the outermost value's is 1.
  std::size_t depth() const { return depth_; }
  // A container has just opened at depth(); false stops the pass.
  virtual bool entered(bool /*object*/) { return true; }

 private:
  bool enter(bool object) {
    ++depth_;
    return entered(object);
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
};

// One JSON text (RFC 8259, nothing after the value). The error is the parser's message with
// its position; the input is never echoed. A repeated key keeps its last value.
Result<Json> parse_json(std::string_view text);

// The same, but a key repeated in any object, at any depth, fails with "duplicate field `key`".
Result<Json> parse_json_no_duplicates(std::string_view text);

// The first name that the top-level object repeats, among the names `counts` accepts (every name
// when it is empty); nested objects may repeat names. The keys are read as they stream past, so a
// text that does not parse names a repeat that comes before its fault; its own parse refuses it.
std::optional<std::string> top_level_repeated_key(std::string_view text,
                                                  const std::function<bool(std::string_view)>& counts = {});

// The JSON pointers (RFC 6901) of every member that an object of `text` names a second or later
// time, in text order: {"a":{"b":1,"b":2}} gives "/a/b". Empty for a text that does not parse.
// The DOM keeps only the last of such members, so where a repeat matters it is found here.
std::vector<std::string> repeated_key_pointers(std::string_view text);

// The bytes a JSON signature covers: `object` without its top-level "signature" member, compact,
// members of every object in ascending order of their names' UTF-8 bytes, non-ASCII characters
// as raw UTF-8 and control characters as \b \t \n \f \r or \u00xx. Fails for a non-object and for
// strings that are not valid UTF-8.
Result<std::string> canonical_json(const Json& object);

}  // namespace base
