/*
 * Turns JSON into a tree of Node values and reads strictly typed values out of it. Text goes
 * through the nlohmann event parser, and TreeBuilder assembles the events into the tree, taking
 * offsets from a shared counter; node_of converts an already parsed value without offsets. The
 * Reader methods then check a node's kind and range and return the value or an error, with
 * error_at turning offsets into line and column. A text read must end with finish, because
 * parse_text stops after the first value.
 */
#include "base/record_reader.h"

#include <iterator>
#include <limits>

namespace base::records {
namespace {

class TreeBuilder : public nlohmann::json_sax<base::Json> {
 public:
  explicit TreeBuilder(const std::size_t* consumed) : consumed_(consumed) {}

  bool null() override { return put(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Boolean;
    n.boolean = v;
    return put(std::move(n));
  }
  // The parser gives every integer written with a minus sign here, "-0" included.
  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::Integer;
    n.negative = true;
    // Adding 1 before negating keeps the lowest value in range: for -9223372036854775808, v + 1
    // negates to 9223372036854775807, and the last 1 is added unsigned. For -0, v is 0 and only
    // the negative flag records the sign.
    n.magnitude = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::Integer;
    n.magnitude = v;
    return put(std::move(n));
  }
  bool number_float(number_float_t, const string_t&) override {
    Node n;
    // Only the kind is kept. An integer too large for 64 bits also arrives here, so
    // 18446744073709551616 is later reported as floating point, not as a value out of range.
    n.kind = Node::Kind::Float;
    return put(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Object;
    return open(std::move(n));
  }
  bool key(string_t& k) override {
    // The member starts with a Null value that the next insert overwrites. Repeated keys are
    // appended, not merged, which lets Reader::record report a duplicate.
    stack_.back()->members.push_back(Member{std::move(k), position(), Node{}});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    // The parser's own message quotes the input it choked on; only the place is kept.
    error_offset_ = position;
    error_ = "invalid JSON";
    return false;
  }

  Node root;
  std::string error_;
  std::size_t error_offset_ = 0;

 private:
  std::size_t position() const { return *consumed_; }

  Node* insert(Node&& v) {
    // For a container this is only the offset after its opening bracket; close() replaces it with
    // the real end.
    v.end = position();
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    // Only the innermost open container grows, so the pointers on the stack stay valid.
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::Array) {
      parent.elements.push_back(std::move(v));
      return &parent.elements.back();
    }
    parent.members.back().value = std::move(v);
    return &parent.members.back().value;
  }
  bool put(Node&& v) {
    insert(std::move(v));
    return true;
  }
  bool open(Node&& container) {
    // Checked before the container is stored, so exactly JSON_MAX_DEPTH levels may be open: with a
    // limit of 2, [[1]] passes and the third bracket of [[[1]]] stops the parse.
    if (stack_.size() >= base::JSON_MAX_DEPTH) {
      error_offset_ = position();
      error_ = fmt::format("nesting deeper than {} levels", base::JSON_MAX_DEPTH);
      return false;
    }
    stack_.push_back(insert(std::move(container)));
    return true;
  }
  bool close() {
    stack_.back()->end = position();
    stack_.pop_back();
    return true;
  }

  const std::size_t* consumed_;
  // The open containers, outermost first, as pointers into root; while it is empty, the next value
  // becomes root itself.
  std::vector<Node*> stack_;
};

// What was found, as messages describe it: booleans and integers with their value, everything
// else by kind alone.
std::string found(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Boolean:
      return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Integer:
      // Sign and magnitude are printed apart because no 64-bit type covers both
      // -9223372036854775808 and 18446744073709551615.
      return fmt::format("integer `{}{}`", n.negative ? "-" : "", n.magnitude);
    case Node::Kind::Float:
      return "floating point";
    case Node::Kind::String:
      return "string";
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

base::Result<Node> parse_text(std::string_view text) {
  const char* begin = text.data();
  std::size_t consumed = 0;
  // The parser would skip a byte order mark; a body is one JSON value and nothing else.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(Reader::for_text(text).error_at(1, "expected value"));
  TreeBuilder builder(&consumed);
  bool ok = false;
  try {
    // With strict off the parser does not check what follows the first value. The start iterator
    // carries the counter that the builder reads at its events.
    ok = base::Json::sax_parse(base::TrackedInput(begin, begin, &consumed),
                               base::TrackedInput(begin + text.size()), &builder,
                               base::Json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception&) {
    // A std::exception thrown during the parse becomes an ordinary error at the count reached so
    // far; its own text is dropped.
    ok = false;
    builder.error_ = "invalid JSON";
    builder.error_offset_ = consumed;
  }
  if (!ok) return std::unexpected(Reader::for_text(text).error_at(builder.error_offset_, builder.error_));
  // A member of a local is not moved implicitly; without std::move the whole tree would be copied.
  return std::move(builder.root);
}

Node node_of(const base::Json& value) {
  Node n;
  switch (value.type()) {
    case base::Json::value_t::null:
    case base::Json::value_t::discarded:
      break;
    case base::Json::value_t::boolean:
      n.kind = Node::Kind::Boolean;
      n.boolean = value.get<bool>();
      break;
    case base::Json::value_t::number_integer: {
      std::int64_t v = value.get<std::int64_t>();
      n.kind = Node::Kind::Integer;
      // Unlike -0 in text, a signed zero is not negative here, so u16 and u64 accept it.
      n.negative = v < 0;
      n.magnitude = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
      break;
    }
    case base::Json::value_t::number_unsigned:
      n.kind = Node::Kind::Integer;
      n.magnitude = value.get<std::uint64_t>();
      break;
    case base::Json::value_t::number_float:
      n.kind = Node::Kind::Float;
      break;
    case base::Json::value_t::string:
      n.kind = Node::Kind::String;
      n.text = value.get_ref<const std::string&>();
      break;
    case base::Json::value_t::binary:
      // Not JSON; read as a sequence so that every reader refuses it.
      n.kind = Node::Kind::Array;
      break;
    case base::Json::value_t::array:
      n.kind = Node::Kind::Array;
      n.elements.reserve(value.size());
      for (const base::Json& e : value) n.elements.push_back(node_of(e));
      break;
    case base::Json::value_t::object:
      n.kind = Node::Kind::Object;
      n.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it)
        n.members.push_back(Member{it.key(), 0, node_of(*it)});
      break;
  }
  return n;
}

base::Error Reader::error_at(std::size_t offset, std::string message) const {
  if (!from_text_) return base::Error(std::move(message));
  offset = std::min(offset, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return base::Error(fmt::format("{} at line {} column {}", message, line, offset - line_start));
}

base::Error Reader::invalid_type(const Node& n, std::string_view expected) const {
  return error(n, fmt::format("invalid type: {}, expected {}", found(n), expected));
}

base::Result<std::string> Reader::text(const Node& n) const {
  if (n.kind != Node::Kind::String) return std::unexpected(invalid_type(n, "a string"));
  return n.text;
}

base::Result<bool> Reader::boolean(const Node& n) const {
  if (n.kind != Node::Kind::Boolean) return std::unexpected(invalid_type(n, "a boolean"));
  return n.boolean;
}

namespace {

base::Result<std::uint64_t> unsigned_in(const Reader& r, const Node& n, std::uint64_t max,
                                        std::string_view width) {
  if (n.kind != Node::Kind::Integer) return std::unexpected(r.invalid_type(n, width));
  // The sign is tested apart from the magnitude, since -5 is stored as magnitude 5 and would pass.
  // The limit is inclusive: for u16, 65535 is returned and 65536 is an invalid value.
  if (n.negative || n.magnitude > max) {
    return std::unexpected(r.error(n, fmt::format("invalid value: {}, expected {}", found(n), width)));
  }
  return n.magnitude;
}

}  // namespace

base::Result<std::uint16_t> Reader::u16(const Node& n) const {
  return static_cast<std::uint16_t>(
      TRY(unsigned_in(*this, n, std::numeric_limits<std::uint16_t>::max(), "u16")));
}

base::Result<std::uint64_t> Reader::u64(const Node& n) const {
  return unsigned_in(*this, n, std::numeric_limits<std::uint64_t>::max(), "u64");
}

base::Result<std::map<std::string, std::string>> Reader::text_map(const Node& n) const {
  if (n.kind != Node::Kind::Object) return std::unexpected(invalid_type(n, "a map"));
  std::map<std::string, std::string> out;
  // The first value that is not a string fails the whole map. For a repeated key, emplace would
  // keep the earlier value.
  for (const Member& m : n.members) out.insert_or_assign(m.key, TRY(text(m.value)));
  return out;
}

base::Result<std::size_t> Reader::variant_index(const Node& n, const std::string_view* names,
                                                std::size_t count) const {
  auto index_of = [&](const std::string& name, std::size_t at) -> base::Result<std::size_t> {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return i;
    }
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    return std::unexpected(
        error_at(at, fmt::format("unknown variant `{}`, expected one of {}", name, expected)));
  };
  if (n.kind == Node::Kind::String) return index_of(n.text, n.end);
  if (n.kind == Node::Kind::Object && from_text_) {
    // Text is read in order: the variant's name, its (unit) value, then the object must close.
    if (n.members.empty()) return std::unexpected(error(n, "expected value"));
    const Member& m = n.members.front();
    // The name is judged before its value, so an unknown name with the value 1 reports the
    // variant, not the type.
    std::size_t index = TRY(index_of(m.key, m.key_end));
    if (m.value.kind != Node::Kind::Null) return std::unexpected(invalid_type(m.value, "unit"));
    if (n.members.size() != 1) return std::unexpected(error_at(n.members[1].key_end, "expected value"));
    return index;
  }
  if (n.kind == Node::Kind::Object) {
    // A parsed value has no reading order to follow, so the member count is checked first, and an
    // empty object gets the same message as one with two keys.
    if (n.members.size() != 1)
      return std::unexpected(error(n, "invalid value: map, expected map with a single key"));
    const Member& m = n.members.front();
    std::size_t index = TRY(index_of(m.key, 0));
    if (m.value.kind != Node::Kind::Null) return std::unexpected(invalid_type(m.value, "unit"));
    return index;
  }
  if (from_text_) return std::unexpected(error(n, "expected value"));
  return std::unexpected(invalid_type(n, "string or map"));
}

base::Result<void> Reader::no_more_elements(const Node& n, std::size_t used) const {
  if (n.elements.size() <= used) return {};
  // The size exceeds used, so the index is valid and marks the first surplus element. A parsed
  // value reports the total instead: 4 elements for 3 fields give invalid length 4.
  if (from_text_) return std::unexpected(error(n.elements[used], "trailing characters"));
  return std::unexpected(
      error(n, fmt::format("invalid length {}, expected fewer elements in array", n.elements.size())));
}

base::Result<void> Reader::finish(const Node& root) const {
  for (std::size_t i = root.end; i < text_.size(); ++i) {
    // Passing i + 1 makes the reported column that of the offending character itself, since
    // error_at counts up to the offset.
    if (!is_json_space(text_[i])) return std::unexpected(error_at(i + 1, "trailing characters"));
  }
  return {};
}

}  // namespace base::records
