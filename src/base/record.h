// The one strict reader and writer of the JSON records the client reads and stores.
//
// A record is described once, as a table of its fields (`Fields<R>`: JSON name, member, what a
// missing member means in the object form and in the array form). The same table reads the
// record from text in one pass straight from the bytes (errors carry their position), from an
// already parsed value, and writes it (every field, in table order, null for an absent value;
// a field marked `omitted_when_empty()` is left out while it holds its default).
//
// Reading is strict: a record is an object (members in any order, unknown ones skipped without
// recursion) or an array of its field values in field order; a known member given twice, a value
// of the wrong JSON type or width, a missing required member or an array that runs on fails the
// whole read, and one bad element fails its list. Null is a value of its own: only an optional
// field takes it, and there it means absent. Messages:
//   "missing field `k`", "duplicate field `k`", "invalid type: string, expected u16",
//   "invalid value: integer `65536`, expected u16", "invalid length 2, expected struct R with 3
//   elements", "trailing characters"; a read from text adds " at line L column C".
// What was found is named by its kind; booleans and integers may add their value (see Style),
// strings and floats never do, so no secret in the wrong place reaches an error text.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace base::record {

using nlohmann::ordered_json;

// The two values a record is written into: in table order, or plain (members in key order), as
// the shell takes its events.
template <class J>
concept JsonValue = std::same_as<J, ordered_json> || std::same_as<J, Json>;

enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object };

inline constexpr std::size_t NO_OFFSET = std::numeric_limits<std::size_t>::max();

// Why reading stopped, and where: a byte offset into the text, NO_OFFSET for a parsed value.
struct Fault {
  std::string message;
  std::size_t offset = NO_OFFSET;
  bool syntax = false;  // the text is not JSON (as opposed to JSON of the wrong shape)
};

template <class T = void>
using Read = std::expected<T, Fault>;

// Which words a syntax error is told in, and which fault wins when there are several.
enum class Syntax : std::uint8_t {
  own,           // this reader's words; the first fault in text order
  parser_words,  // the JSON parser's words, its echo of the input dropped; the first fault in text order
  parser_first,  // "invalid JSON" (or the nesting limit); a syntax fault anywhere in the value wins
};

// Where a fault on a value is placed.
enum class Place : std::uint8_t {
  separator,    // just after the comma before it
  token,        // just after its first token (a container's opening bracket)
  whole_value,  // just after all of it (a container's closing bracket)
};

// The conventions of one family of records. Each family's callers, tests and stored files rely
// on its own, so they are settings of the one reader rather than readers of their own.
struct Style {
  std::size_t column_origin = 0;  // added to the count of bytes before the position on its line
  bool found_values = true;       // "boolean `true`", "integer `5`" rather than "boolean", "integer"
  Syntax syntax = Syntax::own;
  bool colon_with_key = true;                 // a repeated key is reported after its colon rather than before
  bool number_lookahead = false;              // a fault just after a number is placed one byte further on
  Place wrong_type_at = Place::token;         // a value of the wrong type
  Place extra_element_at = Place::separator;  // the first value of an array that runs on
  bool float_range_checked = true;            // otherwise a float beyond range reads as infinity or zero
  bool byte_order_mark_skipped = false;
  bool minus_zero_negative = false;  // "-0" is refused where only unsigned integers are taken
  bool length_counts_fields = true;  // "expected struct R with N elements" rather than "struct R"
  // Records, lists and free values nest at most this deep in text, the outermost level counted;
  // skipped members too when `skipped_depth_counts`.
  std::size_t max_depth = 127;
  bool skipped_depth_counts = false;
};

// The services' answers and what is cached of them read as a document parsed whole would be: a
// syntax fault anywhere in the value wins, faults are placed after all of the value that shows
// them, and everything nests at most as deep as a parsed document may.
inline constexpr Style DOCUMENT_STYLE{
    .syntax = Syntax::parser_first,
    .colon_with_key = false,
    .number_lookahead = true,
    .wrong_type_at = Place::whole_value,
    .extra_element_at = Place::whole_value,
    .float_range_checked = false,
    .minus_zero_negative = true,
    .max_depth = base::JSON_MAX_DEPTH,
    .skipped_depth_counts = true,
};

// ---- sources ---------------------------------------------------------------------------------

// JSON text, read in one pass.
class TextSource {
 public:
  TextSource(std::string_view text, const Style& style) : text_(text), style_(&style) {}

  const Style& style() const { return *style_; }

  // The kind of the next value, white space skipped; a byte that starts no value fails.
  Read<Kind> peek();

  // "invalid type: {found}, expected {expected}" for the next value.
  Fault invalid_type(std::string_view expected);
  // `message` at the place reading stopped.
  Fault fault(std::string message) const;

  Read<> null();
  Read<std::string> string();
  Read<bool> boolean();
  Read<std::int64_t> i64();
  Read<std::uint64_t> u64();
  Read<std::uint16_t> u16();
  Read<double> f64();
  Read<Json> any();
  Read<> skip();

  // Object: begin, then keys until none; each key's value must be read or skipped before the next.
  Read<> begin_object();
  Read<std::optional<std::string>> next_key();
  // Array: begin, then next_element until false. After false the array is closed.
  Read<> begin_array();
  Read<bool> next_element();
  // The fault of an array that holds more elements than its record has fields.
  Fault too_long();

  // The index of a unit enum's name among `count` names: the plain string, or an object with
  // that one key and a null value.
  Read<std::size_t> variant(const std::string_view* names, std::size_t count);

  // Marks the next value and skips it; `at` reads it again later.
  struct Mark {
    std::size_t pos;
    std::size_t depth;
  };
  Read<Mark> hold();
  TextSource at(const Mark& mark) const;

  // Only white space may follow the value that was read.
  Read<> finish();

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
  std::unexpected<Fault> syntax(std::string message) const;
  Read<> expect_literal(std::string_view word);
  Read<> scan_string(std::string* out);
  Read<> member_key(std::string* key);
  // The next key appended to `key`, or false at the object's end.
  Read<bool> key_into(std::string& key);
  Read<> colon();
  Read<Number> scan_number();
  Read<std::uint64_t> unsigned_in(std::uint64_t max, std::string_view width);
  Read<> enter();
  Read<> past_value();
  Read<Json> any_value();

  std::string_view text_;
  const Style* style_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t number_end_ = NO_OFFSET;  // just after the last number scanned
  bool colon_pending_ = false;
  std::vector<bool> first_;  // per open object or array: no member read yet
};

// An already parsed value, whose objects hold every key once.
class ValueSource {
 public:
  ValueSource(const Json& value, const Style& style) : cur_(&value), style_(&style) {}

  const Style& style() const { return *style_; }

  Read<Kind> peek() const;
  Fault invalid_type(std::string_view expected) const;
  Fault fault(std::string message) const { return Fault{std::move(message)}; }

  Read<> null() { return {}; }
  Read<std::string> string();
  Read<bool> boolean();
  Read<std::int64_t> i64();
  Read<std::uint64_t> u64();
  Read<std::uint16_t> u16();
  Read<double> f64();
  Read<Json> any() { return *cur_; }
  Read<> skip() { return {}; }

  Read<> begin_object();
  Read<std::optional<std::string>> next_key();
  Read<> begin_array();
  Read<bool> next_element();
  Fault too_long() const;
  Read<std::size_t> variant(const std::string_view* names, std::size_t count) const;

  using Mark = const Json*;
  Read<Mark> hold() { return cur_; }
  ValueSource at(Mark mark) const { return ValueSource(*mark, *style_); }

  Read<> finish() { return {}; }

 private:
  struct Frame {
    const Json* container;
    Json::const_iterator member;  // objects
    std::size_t index = 0;        // arrays
  };

  const Json* cur_;
  const Style* style_;
  std::vector<Frame> frames_;
};

// ---- positions and errors --------------------------------------------------------------------

struct Position {
  std::size_t line = 1;  // from 1
  std::size_t column = 0;
};
Position position_of(std::string_view text, std::size_t offset, const Style& style);

// "{message} at line {line} column {column}", or the message alone for a parsed value.
base::Error error_of(std::string_view text, const Fault& fault, const Style& style);

// When reading `text` stopped at `fault`, the fault to report in its place in the parser's terms,
// if the style tells syntax errors so and the parser has a complaint.
std::optional<Fault> parser_fault(std::string_view text, const Fault& fault, const Style& style);

// ---- the description of a type ----------------------------------------------------------------

// How a type reads and writes. Scalars, optionals, lists, parsed values and every type with a
// field table have one here; a type of another shape (a tagged union, an enum) specializes it.
template <class T, class = void>
struct Codec;

enum class Missing : std::uint8_t { fails, defaults };
inline constexpr Missing FAILS = Missing::fails;
inline constexpr Missing DEFAULTS = Missing::defaults;

template <class R>
struct Field {
  std::string_view key;
  Missing in_object;  // the key is absent from the object form
  Missing in_array;   // the array form ends before this field
  Read<> (*from_text)(TextSource&, R&);
  Read<> (*from_value)(ValueSource&, R&);
  void (*to_json)(ordered_json&, const R&);
  // The same into a plain value; null where the member's codec writes only in table order.
  void (*to_plain)(Json&, const R&);
  // Kept beside the pointers: GCC's undefined-behaviour sanitizer makes a comparison of function
  // pointers no constant expression, so `to_json != nullptr` cannot decide a requires-clause.
  bool readable;
  bool writable;
  bool plain;
  // Whether the member holds its type's default (absent, empty, false); null where the type has
  // no comparison.
  bool (*is_default)(const R&) = nullptr;
  bool omitted_when_default = false;

  // The same field, left out of the written object while it holds its type's default (absent,
  // empty, false) rather than written as that value.
  constexpr Field omitted_when_empty() const {
    Field f = *this;
    f.omitted_when_default = true;
    return f;
  }
};

// A record's table, specialized once per record:
//   template <> struct base::record::Fields<Task> {
//     static constexpr std::string_view NAME = "Task";
//     static constexpr std::array LIST = {field<&Task::id>("id", FAILS, FAILS), ...};
//   };
template <class R>
struct Fields;

// A type that has a JSON form to write (agents' answers, for one, are only ever read).
template <class T>
concept Writable = requires(ordered_json& j, const T& v) {
  Codec<T>::write(j, v);
};

// A type that can be written straight into a plain value.
template <class T>
concept PlainWritable = requires(Json& j, const T& v) {
  Codec<T>::write(j, v);
};

// A type that can be read (a record only written to the page, for one, cannot).
template <class T>
concept Readable = requires(TextSource& text, ValueSource& value, T& v) {
  Codec<T>::read(text, v);
  Codec<T>::read(value, v);
};

template <class R>
concept Described = requires {
  Fields<R>::NAME;
  Fields<R>::LIST;
};

namespace detail {

template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using record = R;
  using type = T;
};

template <auto M, class C, class S>
Read<> read_member(S& s, typename MemberOf<M>::record& r) {
  return C::read(s, r.*M);
}

template <auto M, class C, class J>
void write_member(J& j, const typename MemberOf<M>::record& r) {
  C::write(j, r.*M);
}

// Absent, empty or equal to its default; decided without comparing elements, which may have no
// comparison.
template <class T>
bool is_empty_value(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return v == T{};
  }
}

template <class T>
concept EmptyTestable = requires(const T& v) {
  v.has_value();
}
|| requires(const T& v) { v.empty(); }
|| std::equality_comparable<T>;

template <auto M>
bool holds_default(const typename MemberOf<M>::record& r) {
  return is_empty_value(r.*M);
}

}  // namespace detail

// The field of member M, read and written as its type is, or as codec C says.
template <auto M, class C = Codec<typename detail::MemberOf<M>::type>>
constexpr Field<typename detail::MemberOf<M>::record> field(std::string_view key,
                                                            Missing in_object = DEFAULTS,
                                                            Missing in_array = DEFAULTS) {
  using T = typename detail::MemberOf<M>::type;
  using R = typename detail::MemberOf<M>::record;
  constexpr bool readable = requires(TextSource & text, ValueSource & value, T & v) {
    C::read(text, v);
    C::read(value, v);
  };
  constexpr bool writable = requires(ordered_json & j, const T& v) { C::write(j, v); };
  constexpr bool plain = requires(Json & j, const T& v) { C::write(j, v); };
  Field<R> f{key, in_object, in_array, nullptr, nullptr, nullptr, nullptr, readable, writable, plain};
  if constexpr (readable) {
    f.from_text = &detail::read_member<M, C, TextSource>;
    f.from_value = &detail::read_member<M, C, ValueSource>;
  }
  if constexpr (writable) f.to_json = &detail::write_member<M, C, ordered_json>;
  if constexpr (plain) f.to_plain = &detail::write_member<M, C, Json>;
  if constexpr (detail::EmptyTestable<T>) f.is_default = &detail::holds_default<M>;
  return f;
}

// ---- codecs ----------------------------------------------------------------------------------

template <>
struct Codec<bool> {
  template <class S>
  static Read<> read(S& s, bool& out) {
    out = TRY(s.boolean());
    return {};
  }
  template <JsonValue J>
  static void write(J& j, bool v) {
    j = v;
  }
};

template <>
struct Codec<std::string> {
  template <class S>
  static Read<> read(S& s, std::string& out) {
    out = TRY(s.string());
    return {};
  }
  template <JsonValue J>
  static void write(J& j, const std::string& v) {
    j = v;
  }
};

template <>
struct Codec<double> {
  template <class S>
  static Read<> read(S& s, double& out) {
    out = TRY(s.f64());
    return {};
  }
  // A number that is not finite has no JSON form.
  template <JsonValue J>
  static void write(J& j, double v) {
    j = std::isfinite(v) ? J(v) : J(nullptr);
  }
};

template <>
struct Codec<std::int64_t> {
  template <class S>
  static Read<> read(S& s, std::int64_t& out) {
    out = TRY(s.i64());
    return {};
  }
  template <JsonValue J>
  static void write(J& j, std::int64_t v) {
    j = v;
  }
};

template <>
struct Codec<std::uint64_t> {
  template <class S>
  static Read<> read(S& s, std::uint64_t& out) {
    out = TRY(s.u64());
    return {};
  }
  template <JsonValue J>
  static void write(J& j, std::uint64_t v) {
    j = v;
  }
};

template <>
struct Codec<std::uint16_t> {
  template <class S>
  static Read<> read(S& s, std::uint16_t& out) {
    out = TRY(s.u16());
    return {};
  }
  template <JsonValue J>
  static void write(J& j, std::uint16_t v) {
    j = v;
  }
};

// Any JSON value, null included.
template <>
struct Codec<Json> {
  template <class S>
  static Read<> read(S& s, Json& out) {
    out = TRY(s.any());
    return {};
  }
  template <JsonValue J>
  static void write(J& j, const Json& v) {
    j = v;
  }
};

// Null leaves the value absent, exactly as a missing member does; absent writes as null.
template <class T>
struct Codec<std::optional<T>> {
  template <class S>
  static Read<> read(S& s, std::optional<T>& out) requires Readable<T> {
    if (TRY(s.peek()) == Kind::Null) {
      TRY(s.null());
      out.reset();
      return {};
    }
    return Codec<T>::read(s, out.emplace());
  }
  template <JsonValue J>
  static void write(J& j, const std::optional<T>& v) requires requires(J& out, const T& e) {
    Codec<T>::write(out, e);
  }
  {
    if (v) {
      Codec<T>::write(j, *v);
    } else {
      j = nullptr;
    }
  }
};

// Null is a wrong type here; the first element that fails fails the list.
template <class T>
struct Codec<std::vector<T>> {
  template <class S>
  static Read<> read(S& s, std::vector<T>& out) requires Readable<T> {
    if (TRY(s.peek()) != Kind::Array) return std::unexpected(s.invalid_type("a sequence"));
    TRY(s.begin_array());
    out.clear();
    while (TRY(s.next_element())) TRY(Codec<T>::read(s, out.emplace_back()));
    return {};
  }
  template <JsonValue J>
  static void write(J& j, const std::vector<T>& v) requires requires(J& out, const T& e) {
    Codec<T>::write(out, e);
  }
  {
    j = J::array();
    for (const T& e : v) Codec<T>::write(j.emplace_back(), e);
  }
};

// An object of strings; a key given twice keeps its later value.
template <>
struct Codec<std::map<std::string, std::string>> {
  template <class S>
  static Read<> read(S& s, std::map<std::string, std::string>& out) {
    if (TRY(s.peek()) != Kind::Object) return std::unexpected(s.invalid_type("a map"));
    TRY(s.begin_object());
    out.clear();
    while (auto key = TRY(s.next_key())) out.insert_or_assign(std::move(*key), TRY(s.string()));
    return {};
  }
  template <JsonValue J>
  static void write(J& j, const std::map<std::string, std::string>& v) {
    j = J::object();
    for (const auto& [k, text] : v) j[k] = text;
  }
};

// The names of a unit enum whose values are 0..N-1, specialized once per enum:
//   template <> struct base::record::EnumNames<RouteKind> { static constexpr auto& NAMES = TEXTS; };
template <class E>
struct EnumNames;

template <class E>
requires std::is_enum_v<E> && requires { EnumNames<E>::NAMES; }
struct Codec<E> {
  template <class S>
  static Read<> read(S& s, E& out) {
    const auto& names = EnumNames<E>::NAMES;
    out = static_cast<E>(TRY(s.variant(names.data(), names.size())));
    return {};
  }
  template <JsonValue J>
  static void write(J& j, E v) {
    j = EnumNames<E>::NAMES[static_cast<std::size_t>(v)];
  }
};

template <class S>
Fault length_fault(S& s, std::size_t length, std::string_view name, std::size_t fields) {
  if (s.style().length_counts_fields)
    return s.fault(
        fmt::format("invalid length {}, expected struct {} with {} elements", length, name, fields));
  return s.fault(fmt::format("invalid length {}, expected struct {}", length, name));
}

template <Described R>
struct Codec<R> {
  static constexpr const auto& LIST = Fields<R>::LIST;
  static constexpr std::size_t N = LIST.size();

  static constexpr bool every_field_read() {
    for (const auto& f : LIST) {
      if (!f.readable) return false;
    }
    return true;
  }

  template <class S>
  static Read<> read(S& s, R& out) requires(every_field_read()) {
    const Kind kind = TRY(s.peek());
    if (kind == Kind::Object) return read_object(s, out);
    if (kind == Kind::Array) return read_array(s, out);
    return std::unexpected(s.invalid_type(fmt::format("struct {}", Fields<R>::NAME)));
  }

  template <class S>
  static Read<> read_object(S& s, R& out) {
    TRY(s.begin_object());
    std::array<bool, N> seen{};
    while (auto key = TRY(s.next_key())) {
      std::size_t i = 0;
      while (i < N && LIST[i].key != *key) ++i;
      if (i == N) {
        TRY(s.skip());
        continue;
      }
      if (seen[i]) return std::unexpected(s.fault(fmt::format("duplicate field `{}`", *key)));
      seen[i] = true;
      TRY(from(s, i, out));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (LIST[i].in_object == Missing::fails && !seen[i])
        return std::unexpected(s.fault(fmt::format("missing field `{}`", LIST[i].key)));
    }
    return {};
  }

  template <class S>
  static Read<> read_array(S& s, R& out) {
    TRY(s.begin_array());
    bool ended = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!ended) ended = !TRY(s.next_element());
      if (ended) {
        if (LIST[i].in_array == Missing::fails)
          return std::unexpected(length_fault(s, i, Fields<R>::NAME, N));
        continue;
      }
      TRY(from(s, i, out));
    }
    if (!ended && TRY(s.next_element())) return std::unexpected(s.too_long());
    return {};
  }

  static constexpr bool every_field_written() {
    for (const auto& f : LIST) {
      if (!f.writable) return false;
    }
    return true;
  }

  static void write(ordered_json& j, const R& r) requires(every_field_written()) {
    j = ordered_json::object();
    write_members(j.get_ref<ordered_json::object_t&>(), r);
  }

  static constexpr bool every_field_plain() {
    for (const auto& f : LIST) {
      if (!f.plain) return false;
    }
    return true;
  }

  // Straight into a plain value, where every member can be: no ordered copy to convert.
  static void write(Json& j, const R& r) requires(every_field_plain()) {
    j = Json::object();
    write_members(j.get_ref<Json::object_t&>(), r);
  }
  static void write_members(Json::object_t& members, const R& r) requires(every_field_plain()) {
    for (const auto& f : LIST) {
      if (f.omitted_when_default && f.is_default(r)) continue;
      f.to_plain(members.emplace(std::string(f.key), nullptr).first->second, r);
    }
  }

  // The record's members appended to `members`, in table order.
  static void write_members(ordered_json::object_t& members, const R& r) requires(every_field_written()) {
    members.reserve(members.size() + N);
    // The table names each key once, so members are appended without looking for one.
    for (const auto& f : LIST) {
      if (f.omitted_when_default && f.is_default(r)) continue;
      f.to_json(members.emplace_back(std::string(f.key), nullptr).second, r);
    }
  }

 private:
  static Read<> from(TextSource& s, std::size_t i, R& out) { return LIST[i].from_text(s, out); }
  static Read<> from(ValueSource& s, std::size_t i, R& out) { return LIST[i].from_value(s, out); }
};

// ---- entry points ----------------------------------------------------------------------------

// Exactly one value of `text`; only white space may surround it.
template <class T>
Read<T> read_text(std::string_view text, const Style& style) {
  TextSource s(text, style);
  T out{};
  Read<> done = Codec<T>::read(s, out);
  if (done) done = s.finish();
  if (!done) {
    if (auto parser = parser_fault(text, done.error(), style)) return std::unexpected(std::move(*parser));
    return std::unexpected(std::move(done).error());
  }
  return out;
}

template <class T>
Read<T> read_value(const Json& value, const Style& style) {
  ValueSource s(value, style);
  T out{};
  TRY(Codec<T>::read(s, out));
  return out;
}

// The same, with the fault as an error text.
template <class T>
base::Result<T> read_text_or_error(std::string_view text, const Style& style) {
  auto r = read_text<T>(text, style);
  if (!r) return std::unexpected(error_of(text, r.error(), style));
  return std::move(*r);
}

template <class T>
base::Result<T> read_value_or_error(const Json& value, const Style& style) {
  auto r = read_value<T>(value, style);
  if (!r) return std::unexpected(base::Error(std::move(r.error().message)));
  return std::move(*r);
}

template <class T>
ordered_json write(const T& value) {
  ordered_json j;
  Codec<T>::write(j, value);
  return j;
}

// The same as a plain value, built directly where every member can be.
template <class T>
Json write_plain(const T& value) {
  if constexpr (PlainWritable<T>) {
    Json j;
    Codec<T>::write(j, value);
    return j;
  } else {
    return Json(write(value));
  }
}

// A union of records, each of whose tables names its TAG, written as {tag_key: TAG, ...the
// alternative's members}.
template <class... A>
requires(Described<A>&&...) ordered_json
    write_tagged(std::string_view tag_key, const std::variant<A...>& value) {
  return std::visit(
      [&]<class R>(const R& alternative) {
        ordered_json j = ordered_json::object();
        auto& members = j.get_ref<ordered_json::object_t&>();
        members.emplace_back(std::string(tag_key), Fields<R>::TAG);
        Codec<R>::write_members(members, alternative);
        return j;
      },
      value);
}

// The same as a plain value: built directly for an alternative whose members all can be.
template <class... A>
requires(Described<A>&&...) Json
    write_tagged_plain(std::string_view tag_key, const std::variant<A...>& value) {
  return std::visit(
      [&]<class R>(const R& alternative) {
        if constexpr (Codec<R>::every_field_plain()) {
          Json j = Json::object();
          auto& members = j.get_ref<Json::object_t&>();
          members.emplace(std::string(tag_key), Fields<R>::TAG);
          Codec<R>::write_members(members, alternative);
          return j;
        } else {
          return Json(write_tagged(tag_key, value));
        }
      },
      value);
}

// The TAG of the alternative `value` holds.
template <class... A>
requires(Described<A>&&...) std::string_view tag_of(const std::variant<A...>& value) {
  return std::visit([]<class R>(const R&) { return std::string_view(Fields<R>::TAG); }, value);
}

}  // namespace base::record
