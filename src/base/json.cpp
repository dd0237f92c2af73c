/*
 * Parses JSON text under strict limits, reads typed values out of it and writes a canonical form.
 * Text is fed as parser events to one of three handlers: DomBuilder makes a value tree, while
 * TopLevelKeys and RepeatedKeys only watch keys, since repeats vanish once a tree is built. On the
 * reading side the as_ functions check one value's type and range, and the req_ and opt_ functions
 * find a member and hand it to the matching as_ function. Failures come back as errors that name
 * the kind found and the kind expected, without quoting the value.
 */
#include "base/json.h"

#include <limits>
#include <set>

namespace base {

// Signed and unsigned storage share the word "integer", as the difference is only how the library
// holds the number.
std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "discarded value";
}

// A string where a number was wanted reads "invalid type: string, expected u32".
Error json_invalid_type(const Json& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", json_kind(found), expected));
}

namespace {

std::unexpected<Error> invalid_type(const Json& found, std::string_view expected) {
  return std::unexpected(json_invalid_type(found, expected));
}

// For a number of the right type but outside the range; the number itself is not shown.
std::unexpected<Error> invalid_integer(std::string_view expected) {
  return failf("invalid value: integer, expected {}", expected);
}

// Any integer the parser produced, widened; floats are not integers, even 1.0.
struct Integer {
  bool negative;
  std::uint64_t magnitude;  // for negative values: -(value), as unsigned
};

std::optional<Integer> integer_of(const Json& value) {
  // is_number_integer is true for unsigned values too, so the unsigned case has to come first; a
  // value above the int64 range would otherwise be read as a signed one.
  if (value.is_number_unsigned()) return Integer{false, value.get_ref<const Json::number_unsigned_t&>()};
  if (value.is_number_integer()) {
    std::int64_t v = value.get_ref<const Json::number_integer_t&>();
    if (v >= 0) return Integer{false, static_cast<std::uint64_t>(v)};
    // Negating the lowest int64 directly would overflow. For -9223372036854775808, v + 1 negates
    // to 9223372036854775807, and the final + 1 is done in unsigned arithmetic.
    return Integer{true, static_cast<std::uint64_t>(-(v + 1)) + 1};
  }
  return std::nullopt;
}

// Two different errors: a string or 1.0 is an invalid type, while -1 or a number above max is an
// invalid value.
Result<std::uint64_t> unsigned_of(const Json& value, std::uint64_t max, std::string_view expected) {
  auto n = integer_of(value);
  if (!n) return invalid_type(value, expected);
  if (n->negative || n->magnitude > max) return invalid_integer(expected);
  return n->magnitude;
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An explicit null counts as present: it goes to the reader, whose type error then says "null"
// rather than "missing field".
template <class F>
auto required(const Json& object, std::string_view key, F read) -> decltype(read(object)) {
  if (!object.is_object()) return invalid_type(object, "a map");
  const Json* v = member(object, key);
  if (!v) return failf("missing field `{}`", key);
  return read(*v);
}

// A missing key and an explicit null both give an empty optional, but a present value of the wrong
// type is still an error. The result type is taken from the reader, so one template serves all of
// the value readers.
template <class F>
auto optional(const Json& object, std::string_view key, F read)
    -> Result<std::optional<typename decltype(read(object))::value_type>> {
  if (!object.is_object()) return invalid_type(object, "a map");
  const Json* v = member(object, key);
  if (!v || v->is_null()) return std::nullopt;
  return TRY(read(*v));
}

// The pointer form of optional: null stands for absent, so callers must test the pointer as well
// as the result. The pointer leads into the caller's own tree and is good only while that tree
// lives and the member stays in place.
Result<const Json*> optional_ref(const Json& object, std::string_view key,
                                 Result<const Json*> (*read)(const Json&)) {
  if (!object.is_object()) return invalid_type(object, "a map");
  const Json* v = member(object, key);
  if (!v || v->is_null()) return nullptr;
  return read(*v);
}

}  // namespace

Result<std::string> as_text(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get_ref<const std::string&>();
}

Result<bool> as_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get_ref<const bool&>();
}

Result<std::uint32_t> as_u32(const Json& value) {
  // The cast loses nothing, because unsigned_of has already refused anything above 4294967295.
  return static_cast<std::uint32_t>(
      TRY(unsigned_of(value, std::numeric_limits<std::uint32_t>::max(), "u32")));
}

Result<std::uint64_t> as_u64(const Json& value) {
  return unsigned_of(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::int64_t> as_i64(const Json& value) {
  auto n = integer_of(value);
  if (!n) return invalid_type(value, "i64");
  // Compared as unsigned, so that a magnitude such as 9223372036854775808 is refused before the
  // cast could turn it negative.
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!n->negative) {
    if (n->magnitude > max) return invalid_integer("i64");
    return static_cast<std::int64_t>(n->magnitude);
  }
  // The parser holds every negative integer in an int64, so this cannot overflow.
  return value.get_ref<const Json::number_integer_t&>();
}

// Integers are accepted as well as floats. Beyond 2^53 the conversion rounds: 9007199254740993
// becomes 9007199254740992.
Result<double> as_double(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return value.get_ref<const Json::number_float_t&>();
    case Json::value_t::number_integer:
      return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
    default:
      return invalid_type(value, "f64");
  }
}

// Hands back the address of its argument instead of copying the subtree, so the argument must
// outlive the result; as_array does the same.
Result<const Json*> as_object(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  return &value;
}

Result<const Json*> as_array(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  return &value;
}

Result<std::vector<std::string>> as_strings(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  // The first item that is not a string fails the whole list; no partial list is returned.
  for (const Json& item : value) out.push_back(TRY(as_text(item)));
  return out;
}

// Each req_ function ties required to one reader, so type and range rules live in the as_
// functions alone.
Result<std::string> req_text(const Json& o, std::string_view k) { return required(o, k, as_text); }
Result<bool> req_bool(const Json& o, std::string_view k) { return required(o, k, as_bool); }
Result<std::uint32_t> req_u32(const Json& o, std::string_view k) { return required(o, k, as_u32); }
Result<std::uint64_t> req_u64(const Json& o, std::string_view k) { return required(o, k, as_u64); }
Result<std::int64_t> req_i64(const Json& o, std::string_view k) { return required(o, k, as_i64); }
Result<double> req_double(const Json& o, std::string_view k) { return required(o, k, as_double); }
Result<const Json*> req_object(const Json& o, std::string_view k) { return required(o, k, as_object); }
Result<const Json*> req_array(const Json& o, std::string_view k) { return required(o, k, as_array); }
Result<std::vector<std::string>> req_strings(const Json& o, std::string_view k) {
  return required(o, k, as_strings);
}

// The opt_ counterparts, with the same readers; the object and array forms go through optional_ref
// to avoid copying.
Result<std::optional<std::string>> opt_text(const Json& o, std::string_view k) {
  return optional(o, k, as_text);
}
Result<std::optional<bool>> opt_bool(const Json& o, std::string_view k) { return optional(o, k, as_bool); }
Result<std::optional<std::uint32_t>> opt_u32(const Json& o, std::string_view k) {
  return optional(o, k, as_u32);
}
Result<std::optional<std::uint64_t>> opt_u64(const Json& o, std::string_view k) {
  return optional(o, k, as_u64);
}
Result<std::optional<std::int64_t>> opt_i64(const Json& o, std::string_view k) {
  return optional(o, k, as_i64);
}
Result<std::optional<double>> opt_double(const Json& o, std::string_view k) {
  return optional(o, k, as_double);
}
Result<const Json*> opt_object(const Json& o, std::string_view k) { return optional_ref(o, k, as_object); }
Result<const Json*> opt_array(const Json& o, std::string_view k) { return optional_ref(o, k, as_array); }
Result<std::optional<std::vector<std::string>>> opt_strings(const Json& o, std::string_view k) {
  return optional(o, k, as_strings);
}

namespace {

// nlohmann's parse messages end in "; last read: '<input>'", which would echo outside input
// (a token, a password) into error texts and logs; that part and the exception id are dropped.
std::string parse_message(const nlohmann::detail::exception& ex) {
  std::string_view msg = ex.what();
  // Strips a prefix of the form "[json.exception.parse_error.101] ".
  if (msg.starts_with("[json.exception.")) {
    auto close = msg.find("] ");
    if (close != std::string_view::npos) msg.remove_prefix(close + 2);
  }
  constexpr std::string_view last_read = "; last read: '";
  // The first occurrence marks where the echo starts, as the parser's own words come before any
  // input.
  auto at = msg.find(last_read);
  if (at == std::string_view::npos) return std::string(msg);
  std::string out(msg.substr(0, at));
  // What the parser expected comes after the echo; the echo itself may hold anything, so the
  // last occurrence is the parser's own.
  constexpr std::string_view expected = "'; expected ";
  auto exp = msg.rfind(expected);
  // A match before the echo does not count, so text already copied to out is not repeated.
  if (exp != std::string_view::npos && exp >= at + last_read.size() - 1) {
    out += "; expected ";
    out += msg.substr(exp + expected.size());
  }
  return out;
}

// Builds the value like nlohmann's own DOM parser, with a depth cap and, when asked, a refusal of
// repeated keys.
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  // With refuse_duplicates false, a repeated key is accepted and its last value wins.
  explicit DomBuilder(bool refuse_duplicates) : refuse_duplicates_(refuse_duplicates) {}

  // Returning true tells the parser to go on, false to stop. Scalars go through put, containers
  // through open.
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    // A key event arrives only inside an object, so the stack is not empty and its top is that
    // object. With {"a":1,"a":2} the second "a" is found here and parsing stops.
    if (refuse_duplicates_ && stack_.back()->contains(k)) {
      error_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    // Kept until the value event that follows. Nested objects may overwrite it, because insert has
    // used it for the container before any inner key arrives.
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    // Only the pointer goes; the finished container already sits in its parent.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = parse_message(ex);
    return false;
  }

  Json root;
  std::string error_;

 private:
  // Puts a value at the root, at the end of the open array or under the pending key, and returns
  // its final address. Those addresses stay valid on the stack: an array can move its elements
  // only when it gains one, and that happens only after the nested container has been closed and
  // popped.
  Json* insert(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json&& v) {
    insert(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    // Checked before the push, so exactly JSON_MAX_DEPTH containers may be open at once and the
    // next one is refused. It also bounds the depth for recursive code that later walks the tree.
    if (stack_.size() >= JSON_MAX_DEPTH) {
      error_ = fmt::format("nesting deeper than {} levels", JSON_MAX_DEPTH);
      return false;
    }
    stack_.push_back(insert(std::move(container)));
    return true;
  }

  bool refuse_duplicates_;
  // The open containers, outermost first; they point into root and own nothing.
  std::vector<Json*> stack_;
  std::string key_;
};

Result<Json> parse_with(std::string_view text, bool refuse_duplicates) {
  // The parser takes a NUL byte for the end of input and would accept what follows unread; a NUL
  // is never valid JSON (raw control characters are refused inside strings too).
  if (text.find('\0') != std::string_view::npos) return fail("invalid JSON: a NUL byte");
  DomBuilder builder(refuse_duplicates);
  bool ok = false;
  try {
    ok = Json::sax_parse(TrackedInput(text.data()), TrackedInput(text.data() + text.size()), &builder);
  } catch (const std::exception& ex) {
    return failf("JSON parse failed: {}", ex.what());
  }
  // A handler may stop the parser without leaving a message, hence the general text.
  if (!ok) return fail(builder.error_.empty() ? "invalid JSON" : builder.error_);
  return std::move(builder.root);
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse_with(text, false); }

Result<Json> parse_json_no_duplicates(std::string_view text) { return parse_with(text, true); }

namespace {

// Looks for the first repeated key of the outermost object and builds no tree. The optional filter
// picks which keys matter; an empty filter means all of them.
class TopLevelKeys final : public SaxPass {
 public:
  explicit TopLevelKeys(const std::function<bool(std::string_view)>& counts) : counts_(counts) {}

  bool key(string_t& key) override {
    // Keys of nested objects are passed over, as are all keys when the outermost value is an
    // array.
    if (depth() != 1 || !root_is_object_) return true;
    if (counts_ && !counts_(key)) return true;
    // insert reports false in second when the key was there already; only then does the search
    // end.
    if (seen_.insert(key).second) return true;
    repeated = key;
    return false;
  }

  std::optional<std::string> repeated;

 private:
  bool entered(bool object) override {
    if (depth() == 1) root_is_object_ = object;
    return true;
  }

  // Held by reference, so the function must outlive this object; top_level_repeated_key keeps both
  // within one call.
  const std::function<bool(std::string_view)>& counts_;
  bool root_is_object_ = false;
  std::set<std::string, std::less<>> seen_;
};

}  // namespace

namespace {

// Escapes a key for use in a JSON Pointer (RFC 6901), where "/" separates and "~" escapes: "a/b~c"
// becomes "a~1b~0c".
std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Collects the pointer of every repeated key at any depth. One frame per open container holds the
// current key or index, and joining the frames gives the path.
class RepeatedKeys final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    // Called before the new frame is pushed, so that the container takes its index in the parent
    // array.
    value();
    frames_.push_back(Frame{true});
    return true;
  }
  bool start_array(std::size_t) override {
    value();
    frames_.push_back(Frame{false});
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    Frame& top = frames_.back();
    top.component = pointer_token(key);
    // component is set first because path reads it. In {"a":[{"b":1,"b":2}]} the frames hold "a",
    // "0" and "b", giving "/a/0/b". A third "b" would add the same pointer again.
    if (!top.seen.insert(key).second) pointers.push_back(path());
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }

  std::vector<std::string> pointers;
  bool failed = false;

 private:
  struct Frame {
    // True for an object, whose component is set by key; false for an array, whose component is
    // set by value.
    bool object;
    std::string component;
    std::size_t next_index = 0;
    std::set<std::string, std::less<>> seen;
  };

  // A value starts: inside an array it takes the next index.
  bool value() {
    if (!frames_.empty() && !frames_.back().object) {
      // Uses the index, then advances it, so the first element is 0.
      frames_.back().component = std::to_string(frames_.back().next_index++);
    }
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  std::string path() const {
    std::string out;
    for (const auto& f : frames_) {
      out += '/';
      out += f.component;
    }
    return out;
  }

  std::vector<Frame> frames_;
};

}  // namespace

// An empty list means either no repeats or text that does not parse; pointers gathered before a
// syntax error are thrown away.
std::vector<std::string> repeated_key_pointers(std::string_view text) {
  RepeatedKeys keys;
  try {
    if (!Json::sax_parse(TrackedInput(text.data()), TrackedInput(text.data() + text.size()), &keys) ||
        keys.failed)
      return {};
  } catch (const std::exception&) {
    return {};
  }
  return std::move(keys.pointers);
}

std::optional<std::string> top_level_repeated_key(std::string_view text,
                                                  const std::function<bool(std::string_view)>& counts) {
  TopLevelKeys keys(counts);
  try {
    // The return value is not needed: it is false both for a syntax error and for a stop at a
    // repeat, and only the latter fills repeated. Text after the repeat is not examined.
    Json::sax_parse(TrackedInput(text.data()), TrackedInput(text.data() + text.size()), &keys);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return keys.repeated;
}

// Gives the same bytes for equal objects whatever order their members arrived in.
Result<std::string> canonical_json(const Json& object) {
  if (!object.is_object()) return invalid_type(object, "a map");
  // nlohmann's object is a std::map<std::string, ...>; std::string compares as unsigned bytes,
  // which is exactly the signed order.
  Json copy = object;
  // Only the outermost "signature" goes; members of that name deeper down stay part of the text.
  // The caller's object is unchanged.
  copy.erase("signature");
  try {
    // -1 means no line breaks or indentation, and false leaves non-ASCII characters unescaped. The
    // strict handler throws on invalid UTF-8 instead of replacing it, which the catch turns into
    // an error.
    return copy.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::type_error& ex) {
    return fail(parse_message(ex));
  }
}

}  // namespace base
