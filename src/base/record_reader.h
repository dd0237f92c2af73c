// The strict reader behind every record the coordinator sends: exact JSON types and integer
// widths, every field required and never null, members the record does not name skipped, a field
// repeated in text refused, enum texts exact.
//
// Messages describe what was found by its kind; booleans and integers add their value, strings and
// floats never do, so a secret in the wrong place does not reach an error text:
//   "missing field `k`", "duplicate field `k`", "invalid type: string, expected u16",
//   "invalid value: integer `65536`, expected u16", "unknown variant `x`, expected one of `a`, `b`",
//   "invalid length 2, expected struct CellRoute with 3 elements", "trailing characters".
// A read from text adds " at line L column C".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace base::records {

struct Member;

// One JSON value as the readers walk it. From text, an object keeps its members in the order
// received, a repeated key included, and every value knows where it ended in the text.
struct Node {
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  bool negative = false;        // Integer
  std::uint64_t magnitude = 0;  // Integer: the absolute value
  std::string text;             // String
  std::vector<Node> elements;   // Array
  std::vector<Member> members;  // Object
  std::size_t end = 0;          // from text: the offset just after the value
};

struct Member {
  std::string key;
  std::size_t key_end = 0;
  Node value;
};

// The first JSON value of `text` (white space before it allowed); what follows is left for
// Reader::finish. Syntax errors carry their position, never the text around it.
base::Result<Node> parse_text(std::string_view text);
// The same content from an already parsed value (which holds every key once).
Node node_of(const base::Json& value);

class Reader {
 public:
  // `text` is what the nodes were parsed from; empty for a parsed value.
  static Reader for_text(std::string_view text) { return Reader(true, text); }
  static Reader for_value() { return Reader(false, {}); }

  bool from_text() const { return from_text_; }

  base::Error error_at(std::size_t offset, std::string message) const;
  base::Error error(const Node& at, std::string message) const {
    return error_at(at.end, std::move(message));
  }
  base::Error invalid_type(const Node& found, std::string_view expected) const;

  base::Result<std::string> text(const Node& n) const;
  base::Result<bool> boolean(const Node& n) const;
  base::Result<std::uint16_t> u16(const Node& n) const;
  base::Result<std::uint64_t> u64(const Node& n) const;
  // An object of strings; a key given twice keeps its later value.
  base::Result<std::map<std::string, std::string>> text_map(const Node& n) const;

  template <class T, class F>
  base::Result<std::vector<T>> list(const Node& n, F read_element) const {
    if (n.kind != Node::Kind::Array) return std::unexpected(invalid_type(n, "a sequence"));
    std::vector<T> out;
    out.reserve(n.elements.size());
    for (const Node& e : n.elements) out.push_back(TRY(read_element(e)));
    return out;
  }

  // A unit enum whose values are 0..N-1 in the order of `names`: the plain string, or an object
  // with that one key and a null value.
  template <class E, std::size_t N>
  base::Result<E> variant(const Node& n, const std::array<std::string_view, N>& names) const {
    std::size_t index = TRY(variant_index(n, names.data(), N));
    return static_cast<E>(index);
  }

  // A struct in object form (members in any order) or array form (values in field order).
  // `read_field(out, index, value)` reads the field of that index into `out`.
  template <class T, std::size_t N, class F>
  base::Result<T> record(const Node& n, std::string_view name, const std::array<std::string_view, N>& fields,
                         F read_field) const {
    T out{};
    if (n.kind == Node::Kind::Object) {
      std::array<bool, N> seen{};
      for (const Member& m : n.members) {
        std::size_t i = 0;
        while (i < N && fields[i] != m.key) ++i;
        if (i == N) continue;
        if (seen[i]) return std::unexpected(error_at(m.key_end, fmt::format("duplicate field `{}`", m.key)));
        TRY(read_field(out, i, m.value));
        seen[i] = true;
      }
      for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i]) return std::unexpected(error(n, fmt::format("missing field `{}`", fields[i])));
      }
      return out;
    }
    if (n.kind == Node::Kind::Array) {
      for (std::size_t i = 0; i < N; ++i) {
        if (i >= n.elements.size()) {
          return std::unexpected(
              error(n, fmt::format("invalid length {}, expected struct {} with {} elements",
                                   n.elements.size(), name, N)));
        }
        TRY(read_field(out, i, n.elements[i]));
      }
      TRY(no_more_elements(n, N));
      return out;
    }
    return std::unexpected(invalid_type(n, fmt::format("struct {}", name)));
  }

  // After the value of a text read: only white space may follow.
  base::Result<void> finish(const Node& root) const;

 private:
  Reader(bool from_text, std::string_view text) : from_text_(from_text), text_(text) {}

  base::Result<std::size_t> variant_index(const Node& n, const std::string_view* names,
                                          std::size_t count) const;
  base::Result<void> no_more_elements(const Node& n, std::size_t used) const;

  bool from_text_;
  std::string_view text_;
};

// Stores a read value in its field, or passes the failure on.
template <class T>
base::Result<void> put(T& field, base::Result<T> value) {
  if (!value) return std::unexpected(std::move(value).error());
  field = std::move(*value);
  return {};
}

// Reads a whole text: `read(reader, root)` and then nothing but white space.
template <class F>
auto read_text(std::string_view text, F read) -> decltype(read(Reader::for_value(), Node{})) {
  Node root = TRY(parse_text(text));
  Reader reader = Reader::for_text(text);
  auto value = TRY(read(reader, root));
  TRY(reader.finish(root));
  return value;
}

template <class F>
auto read_value(const base::Json& value, F read) -> decltype(read(Reader::for_value(), Node{})) {
  return read(Reader::for_value(), node_of(value));
}

}  // namespace base::records
