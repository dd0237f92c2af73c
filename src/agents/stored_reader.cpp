/*
 * Turns the events of nlohmann's SAX parser into typed records, with a stack of frames instead of
 * a value tree. Reader passes each key and value to the frame on top; an accepted value that opens
 * an object or array gets a frame of its own, which is popped when its bracket closes. The Spec
 * tables give a record's keys, their order in the array form and what may be missing, so one
 * RecordFrame template serves them. Frames write through references straight into the result, so
 * read_one creates it and pushes the RootFrame before parsing. The first failure stops the parser
 * and supplies the caller's error.
 */
#include "agents/stored_reader.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/json.h"

namespace agents {

std::string ReadError::text() const { return fmt::format("{} at line {} column {}", message, line, column); }

namespace {

using nlohmann::json;

// One value event of the parser: a scalar, or the start of an object or array.
enum class Tok { Null, Bool, Int, Uint, Float, String, Object, Array };

// Besides `kind`, an event sets at most the one member that holds its value. `s` points at the
// parser's own string, so it may be read or moved from only while that event is being handled.
struct Token {
  Tok kind = Tok::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string* s = nullptr;
};

// Int and Uint share a word because the parser splits integers by sign: 5 arrives as Uint and -5
// as Int, but both are plain integers to whoever reads the message.
std::string_view kind_name(const Token& t) {
  switch (t.kind) {
    case Tok::Null:
      return "null";
    case Tok::Bool:
      return "boolean";
    case Tok::Int:
    case Tok::Uint:
      return "integer";
    case Tok::Float:
      return "floating point";
    case Tok::String:
      return "string";
    case Tok::Object:
      return "map";
    case Tok::Array:
      return "sequence";
  }
  return "value";
}

// nlohmann's messages carry an exception id and may echo the text read ("; last read: '...'");
// both go, what the parser expected stays.
std::string parser_message(std::string_view msg) {
  if (msg.starts_with("[json.exception.")) {
    auto close = msg.find("] ");
    if (close != std::string_view::npos) msg.remove_prefix(close + 2);
  }
  constexpr std::string_view LAST_READ = "; last read: '";
  constexpr std::string_view EXPECTED = "'; expected ";
  // The quote starts at the first marker. For "a; last read: 'x'; expected y" `at` is 1 and the
  // closing quote is at 16, past the opening quote at 14, so the result is "a; expected y".
  auto at = msg.find(LAST_READ);
  if (at == std::string_view::npos) return std::string(msg);
  std::string out(msg.substr(0, at));
  // Searched from the end because the quoted text may itself contain these words. The position
  // test rejects a match that starts before the opening quote.
  auto exp = msg.rfind(EXPECTED);
  if (exp != std::string_view::npos && exp >= at + LAST_READ.size() - 1) {
    out += "; expected ";
    out += msg.substr(exp + EXPECTED.size());
  }
  return out;
}

class Reader;

// The reader of one open object or array.
class Frame {
 public:
  // What a closing bracket does to the frame: Close pops it, Continue keeps it for a bracket
  // nested inside it, and Fail stops the parse. A frame must call r.fail before it returns Fail or
  // false, since that is where the caller's message comes from.
  enum class Step { Fail, Continue, Close };
  virtual ~Frame() = default;
  virtual bool value(Reader& r, Token& t) = 0;
  virtual bool key(Reader& r, std::string& k) = 0;
  virtual Step end(Reader& r) = 0;
};

// Invariant: the top frame belongs to the innermost open container that is being read, and the
// RootFrame stays at the bottom, so frames_.back() is valid for every event.
class Reader final : public nlohmann::json_sax<json> {
 public:
  Reader(std::string_view text, const std::size_t& consumed) : text_(text), consumed_(consumed) {}

  // Frames are pushed while the current top frame is still inside value(). Growing the vector then
  // moves only the unique_ptrs, not the frames, so the running frame stays valid.
  template <class F, class... A>
  void push(A&&... args) {
    frames_.push_back(std::make_unique<F>(std::forward<A>(args)...));
  }

  // Returns false in every case, so that a handler can record the error and stop the parser in one
  // return statement.
  bool fail(std::string message) { return fail_at(std::move(message), consumed_); }
  bool invalid_type(const Token& t, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", kind_name(t), expected));
  }
  const ReadError& error() const { return error_; }

  bool null() override { return put({.kind = Tok::Null}); }
  bool boolean(bool v) override { return put({.kind = Tok::Bool, .b = v}); }
  bool number_integer(number_integer_t v) override { return put({.kind = Tok::Int, .i = v}); }
  bool number_unsigned(number_unsigned_t v) override { return put({.kind = Tok::Uint, .u = v}); }
  bool number_float(number_float_t v, const string_t&) override { return put({.kind = Tok::Float, .f = v}); }
  bool string(string_t& v) override { return put({.kind = Tok::String, .s = &v}); }
  // Parsing JSON text raises no binary event; the override exists because json_sax declares it
  // pure virtual.
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return put({.kind = Tok::Object}); }
  bool key(string_t& k) override { return frames_.back()->key(*this, k); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return put({.kind = Tok::Array}); }
  bool end_array() override { return close(); }
  // Syntax errors arrive here with the parser's own offset, and so does text after the root value,
  // because sax_parse is strict by default. Errors found by the frames use consumed_ instead.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail_at(parser_message(ex.what()), position);
  }

 private:
  bool put(Token t) { return frames_.back()->value(*this, t); }
  bool close() {
    // end() must finish before pop_back, which destroys the frame it runs on.
    switch (frames_.back()->end(*this)) {
      case Frame::Step::Fail:
        return false;
      case Frame::Step::Close:
        frames_.pop_back();
        return true;
      case Frame::Step::Continue:
        return true;
    }
    return false;
  }
  bool fail_at(std::string message, std::size_t offset) {
    // Clamped so that the scan below cannot run past the text when the failure is at its end.
    offset = std::min(offset, text_.size());
    error_.message = std::move(message);
    error_.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++error_.line;
        line_start = i + 1;
      }
    }
    error_.column = offset - line_start + 1;
    return false;
  }

  std::string_view text_;
  // A reference, not a copy: read_one hands the same counter to the input, and fail() needs its
  // value at the moment of failure.
  const std::size_t& consumed_;
  std::vector<std::unique_ptr<Frame>> frames_;
  ReadError error_;
};

// ---- the records' tables --------------------------------------------------------------------

enum class Missing { fails, defaults };

// One row of a record's table. The position of the row is also the field's position in the array
// form, so reordering rows changes which stored arrays can be read.
template <class R>
struct Field {
  std::string_view key;
  Missing in_object;  // the key is absent from the object form
  Missing in_array;   // the array form ends before this field
  // A plain function pointer, so fields of different types fit in one array of a single element
  // type.
  bool (*read)(Reader&, R&, Token&);
};

// Left undefined on purpose of the concept below: a type without its own specialisation does not
// satisfy Record, which keeps the record overload of read_value away from bool, strings and
// vectors.
template <class R>
struct Spec;

template <class R>
concept Record = requires {
  Spec<R>::DESCRIPTION;
  Spec<R>::FIELDS;
};

// ---- values ---------------------------------------------------------------------------------

template <Record R>
bool read_value(Reader& r, R& out, Token& t);
// The record template above and these two overloads push frames, so their bodies come after the
// frame classes.
bool read_value(Reader& r, std::vector<std::string>& out, Token& t);
bool read_value(Reader& r, std::vector<MyAgent>& out, Token& t);

bool read_value(Reader& r, bool& out, Token& t) {
  if (t.kind != Tok::Bool) return r.invalid_type(t, "a boolean");
  out = t.b;
  return true;
}

bool read_value(Reader& r, std::string& out, Token& t) {
  if (t.kind != Tok::String) return r.invalid_type(t, "a string");
  // Steals the parser's buffer instead of copying it; the token's string must not be read
  // afterwards.
  out = std::move(*t.s);
  return true;
}

bool read_value(Reader& r, double& out, Token& t) {
  switch (t.kind) {
    case Tok::Int:
      // Integers are accepted for a floating-point field but are rounded above 2^53:
      // 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(t.i);
      return true;
    case Tok::Uint:
      out = static_cast<double>(t.u);
      return true;
    case Tok::Float:
      out = t.f;
      return true;
    default:
      return r.invalid_type(t, "f64");
  }
}

bool read_value(Reader& r, std::int64_t& out, Token& t) {
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (t.kind == Tok::Int) {
    out = t.i;
    return true;
  }
  if (t.kind == Tok::Uint) {
    // The parser delivers non-negative integers as unsigned, so the upper bound is checked here:
    // 9223372036854775807 is accepted, 9223372036854775808 is refused. A fraction such as 5.0 is a
    // Float and fails below as a wrong type.
    if (t.u > MAX) return r.fail(fmt::format("invalid value: integer `{}`, expected i64", t.u));
    out = static_cast<std::int64_t>(t.u);
    return true;
  }
  return r.invalid_type(t, "i64");
}

bool read_value(Reader& r, std::uint64_t& out, Token& t) {
  if (t.kind == Tok::Uint) {
    out = t.u;
    return true;
  }
  if (t.kind == Tok::Int) {
    // Negative numbers end here. The signed branch still has one value to accept, -0, which the
    // parser delivers as the signed integer 0.
    if (t.i < 0) return r.fail(fmt::format("invalid value: integer `{}`, expected u64", t.i));
    out = static_cast<std::uint64_t>(t.i);
    return true;
  }
  return r.invalid_type(t, "u64");
}

// Null leaves the field absent, exactly as a missing key does.
template <class T>
bool read_value(Reader& r, std::optional<T>& out, Token& t) {
  if (t.kind == Tok::Null) {
    out.reset();
    return true;
  }
  // The value is created first and then filled in place. For a record or list the filling goes on
  // after this call returns, through the frame that now refers to the value inside the optional.
  return read_value(r, out.emplace(), t);
}

// The member is a template argument, so each field gets its own function with the common signature
// that Field::read needs.
template <class R, auto M>
bool read_member(Reader& r, R& record, Token& t) {
  return read_value(r, record.*M, t);
}

// Recovers the record type from a member pointer, so a table row can be written as
// field<&Record::member> without naming the record twice.
template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using record = R;
};

template <auto M>
constexpr Field<typename MemberOf<M>::record> field(std::string_view key, Missing in_object,
                                                    Missing in_array) {
  using R = typename MemberOf<M>::record;
  return {key, in_object, in_array, &read_member<R, M>};
}

constexpr Missing FAILS = Missing::fails;
constexpr Missing DEFAULTS = Missing::defaults;

// A record's Spec must be declared before anything instantiates it, so a nested record's table
// goes above that of its container. The count in ARRAY_DESCRIPTION is written by hand and has to
// follow the rows. Here turnAdmitted may be missing from an object, yet its array slot must be
// filled: five elements give "invalid length 5".
template <>
struct Spec<AgentReadiness> {
  static constexpr std::string_view DESCRIPTION = "struct AgentReadiness";
  static constexpr std::string_view ARRAY_DESCRIPTION = "struct AgentReadiness with 7 elements";
  static constexpr std::array FIELDS = {
      field<&AgentReadiness::online>("online", FAILS, FAILS),
      field<&AgentReadiness::auth_ready>("authReady", FAILS, FAILS),
      field<&AgentReadiness::transport_ready>("transportReady", FAILS, FAILS),
      field<&AgentReadiness::turn_admitted>("turnAdmitted", DEFAULTS, FAILS),
      field<&AgentReadiness::connection_state>("connectionState", DEFAULTS, FAILS),
      field<&AgentReadiness::durability>("durability", FAILS, FAILS),
      field<&AgentReadiness::ai_allowance>("aiAllowance", DEFAULTS, DEFAULTS),
  };
};

// The object form requires nothing. The array form needs all five elements, because the optional
// leading rows are followed by required ones.
template <>
struct Spec<AgentLifecycleEvidence> {
  static constexpr std::string_view DESCRIPTION = "struct AgentLifecycleEvidence";
  static constexpr std::string_view ARRAY_DESCRIPTION = "struct AgentLifecycleEvidence with 5 elements";
  static constexpr std::array FIELDS = {
      field<&AgentLifecycleEvidence::runtime_admission_reason_codes>("runtimeAdmissionReasonCodes", DEFAULTS,
                                                                     DEFAULTS),
      field<&AgentLifecycleEvidence::feature_degradation_codes>("featureDegradationCodes", DEFAULTS,
                                                                DEFAULTS),
      field<&AgentLifecycleEvidence::observed_at>("observedAt", DEFAULTS, FAILS),
      field<&AgentLifecycleEvidence::runtime_boot_id>("runtimeBootId", DEFAULTS, FAILS),
      field<&AgentLifecycleEvidence::placement_generation>("placementGeneration", DEFAULTS, FAILS),
  };
};

// `kind` alone is required, so an array of one element is enough and an empty one fails with
// "invalid length 0".
template <>
struct Spec<AgentPlacementTransition> {
  static constexpr std::string_view DESCRIPTION = "struct AgentPlacementTransition";
  static constexpr std::string_view ARRAY_DESCRIPTION = "struct AgentPlacementTransition with 5 elements";
  static constexpr std::array FIELDS = {
      field<&AgentPlacementTransition::kind>("kind", FAILS, FAILS),
      field<&AgentPlacementTransition::state>("state", DEFAULTS, DEFAULTS),
      field<&AgentPlacementTransition::started_at>("startedAt", DEFAULTS, DEFAULTS),
      field<&AgentPlacementTransition::stuck>("stuck", DEFAULTS, DEFAULTS),
      field<&AgentPlacementTransition::waiting_on_work>("waitingOnWork", DEFAULTS, DEFAULTS),
  };
};

// The optional second row lies before a required third one. An array of one element therefore
// passes over index 1 and fails at index 2, with "invalid length 2".
template <>
struct Spec<AgentPlacement> {
  static constexpr std::string_view DESCRIPTION = "struct AgentPlacement";
  static constexpr std::string_view ARRAY_DESCRIPTION = "struct AgentPlacement with 7 elements";
  static constexpr std::array FIELDS = {
      field<&AgentPlacement::desired_kind>("desiredKind", DEFAULTS, FAILS),
      field<&AgentPlacement::current_kind>("currentKind", DEFAULTS, DEFAULTS),
      field<&AgentPlacement::generation>("generation", FAILS, FAILS),
      field<&AgentPlacement::has_computer>("hasComputer", DEFAULTS, DEFAULTS),
      field<&AgentPlacement::removing>("removing", DEFAULTS, DEFAULTS),
      field<&AgentPlacement::settling>("settling", DEFAULTS, DEFAULTS),
      field<&AgentPlacement::transition>("transition", DEFAULTS, DEFAULTS),
  };
};

// The first four fields are required in both forms; an array may stop after them.
template <>
struct Spec<AgentLifecycle> {
  static constexpr std::string_view DESCRIPTION = "struct AgentLifecycle";
  static constexpr std::string_view ARRAY_DESCRIPTION = "struct AgentLifecycle with 7 elements";
  static constexpr std::array FIELDS = {
      field<&AgentLifecycle::version>("version", FAILS, FAILS),
      field<&AgentLifecycle::phase>("phase", FAILS, FAILS),
      field<&AgentLifecycle::readiness>("readiness", FAILS, FAILS),
      field<&AgentLifecycle::evidence>("evidence", FAILS, FAILS),
      field<&AgentLifecycle::placement>("placement", DEFAULTS, DEFAULTS),
      field<&AgentLifecycle::auth_status>("authStatus", DEFAULTS, DEFAULTS),
      field<&AgentLifecycle::waiting_for_room>("waitingForRoom", DEFAULTS, DEFAULTS),
  };
};

template <>
struct Spec<AgentGlance> {
  static constexpr std::string_view DESCRIPTION = "struct AgentGlance";
  // No element is required, so the array form never reports a length.
  static constexpr std::string_view ARRAY_DESCRIPTION = "struct AgentGlance with 6 elements";
  static constexpr std::array FIELDS = {
      field<&AgentGlance::home>("home", DEFAULTS, DEFAULTS),
      field<&AgentGlance::owner>("owner", DEFAULTS, DEFAULTS),
      field<&AgentGlance::model>("model", DEFAULTS, DEFAULTS),
      field<&AgentGlance::computer>("computer", DEFAULTS, DEFAULTS),
      field<&AgentGlance::os>("os", DEFAULTS, DEFAULTS),
      field<&AgentGlance::private_ai>("privateAi", DEFAULTS, DEFAULTS),
  };
};

// An object needs only name, url and online, whereas an array needs its first seven elements; with
// six it fails with "invalid length 6".
template <>
struct Spec<MyAgent> {
  static constexpr std::string_view DESCRIPTION = "struct MyAgent";
  static constexpr std::string_view ARRAY_DESCRIPTION = "struct MyAgent with 11 elements";
  static constexpr std::array FIELDS = {
      field<&MyAgent::name>("name", FAILS, FAILS),
      field<&MyAgent::display_name>("displayName", DEFAULTS, FAILS),
      field<&MyAgent::url>("url", FAILS, FAILS),
      field<&MyAgent::online>("online", FAILS, FAILS),
      field<&MyAgent::last_seen>("lastSeen", DEFAULTS, FAILS),
      field<&MyAgent::version>("version", DEFAULTS, FAILS),
      field<&MyAgent::lifecycle>("lifecycle", DEFAULTS, FAILS),
      field<&MyAgent::purpose>("purpose", DEFAULTS, DEFAULTS),
      field<&MyAgent::ai_chosen>("aiChosen", DEFAULTS, DEFAULTS),
      field<&MyAgent::can_choose_ai>("canChooseAi", DEFAULTS, DEFAULTS),
      field<&MyAgent::glance>("glance", DEFAULTS, DEFAULTS),
  };
};

template <>
struct Spec<RosterSnapshot> {
  static constexpr std::string_view DESCRIPTION = "struct RosterSnapshot";
  static constexpr std::string_view ARRAY_DESCRIPTION = "struct RosterSnapshot with 3 elements";
  static constexpr std::array FIELDS = {
      field<&RosterSnapshot::global_base>("globalBase", FAILS, FAILS),
      field<&RosterSnapshot::saved_at>("savedAt", FAILS, FAILS),
      field<&RosterSnapshot::agents>("agents", FAILS, FAILS),
  };
};

// ---- frames ---------------------------------------------------------------------------------

// An unknown member's value: only its brackets are counted.
class SkipFrame final : public Frame {
 public:
  bool value(Reader&, Token& t) override {
    if (t.kind == Tok::Object || t.kind == Tok::Array) ++depth_;
    return true;
  }
  bool key(Reader&, std::string&) override { return true; }
  Step end(Reader&) override { return --depth_ == 0 ? Step::Close : Step::Continue; }

 private:
  // Starts at 1 for the bracket that caused the push. For {"a":[1]} it goes 1, 2, 1, 0, and the
  // frame closes at 0.
  std::size_t depth_ = 1;
};

// Fills one record from either form. The object form uses seen_ and pending_, the array form uses
// next_, and the members of a nested record go to that record's own frame, so this state survives
// it.
template <Record R>
class RecordFrame final : public Frame {
  static constexpr const auto& FIELDS = Spec<R>::FIELDS;
  static constexpr std::size_t N = FIELDS.size();
  static constexpr std::size_t UNKNOWN = N;

 public:
  RecordFrame(R& out, bool array_form) : out_(out), array_form_(array_form) {}

  bool key(Reader& r, std::string& k) override {
    // Cleared first, so an unmatched key cannot send its value to the previous field. Unknown keys
    // are not tracked and may therefore repeat.
    pending_ = UNKNOWN;
    for (std::size_t i = 0; i < N; ++i) {
      if (FIELDS[i].key != k) continue;
      if (seen_[i]) return r.fail(fmt::format("duplicate field `{}`", k));
      seen_[i] = true;
      pending_ = i;
      break;
    }
    return true;
  }

  bool value(Reader& r, Token& t) override {
    if (array_form_) {
      if (next_ == N) return r.fail("trailing characters");
      // The index advances before the read because an object or array is only begun here; its
      // contents arrive later in another frame.
      return FIELDS[next_++].read(r, out_, t);
    }
    if (pending_ == UNKNOWN) {
      // A scalar needs no frame, being over with this event.
      if (t.kind == Tok::Object || t.kind == Tok::Array) r.push<SkipFrame>();
      return true;
    }
    return FIELDS[pending_].read(r, out_, t);
  }

  Step end(Reader& r) override {
    // The array form starts at the first element not given, the object form checks every row.
    // Fields that may be missing are left as the record was initialised. Rows are tried in order,
    // so the first missing required one is reported, by its index for an array and by its key for
    // an object.
    for (std::size_t i = array_form_ ? next_ : 0; i < N; ++i) {
      if (array_form_ && FIELDS[i].in_array == Missing::fails) {
        r.fail(fmt::format("invalid length {}, expected {}", i, Spec<R>::ARRAY_DESCRIPTION));
        return Step::Fail;
      }
      if (!array_form_ && FIELDS[i].in_object == Missing::fails && !seen_[i]) {
        r.fail(fmt::format("missing field `{}`", FIELDS[i].key));
        return Step::Fail;
      }
    }
    return Step::Close;
  }

 private:
  R& out_;
  bool array_form_;
  std::array<bool, N> seen_{};
  std::size_t pending_ = UNKNOWN;
  std::size_t next_ = 0;
};

class StringListFrame final : public Frame {
 public:
  explicit StringListFrame(std::vector<std::string>& out) : out_(out) {}
  bool value(Reader& r, Token& t) override { return read_value(r, out_.emplace_back(), t); }
  // An object inside the list is refused as a non-string, so no key reaches this frame.
  bool key(Reader& r, std::string&) override { return r.fail("unexpected key"); }
  Step end(Reader&) override { return Step::Close; }

 private:
  std::vector<std::string>& out_;
};

class AgentListFrame final : public Frame {
 public:
  explicit AgentListFrame(std::vector<MyAgent>& out) : out_(out) {}
  // Only the last element is being filled, so growing the vector moves nothing in use.
  bool value(Reader& r, Token& t) override { return read_value(r, out_.emplace_back(), t); }
  bool key(Reader& r, std::string&) override { return r.fail("unexpected key"); }
  Step end(Reader&) override { return Step::Close; }

 private:
  std::vector<MyAgent>& out_;
};

// The one top-level value.
template <class T>
class RootFrame final : public Frame {
 public:
  explicit RootFrame(T& out) : out_(out) {}
  bool value(Reader& r, Token& t) override {
    if (done_) return r.fail("trailing characters");
    done_ = true;
    return read_value(r, out_, t);
  }
  bool key(Reader& r, std::string&) override { return r.fail("unexpected key"); }
  // The root frame is never popped: a closing bracket belongs to a frame pushed above it.
  Step end(Reader& r) override {
    r.fail("unexpected end of a value");
    return Step::Fail;
  }

 private:
  T& out_;
  bool done_ = false;
};

template <Record R>
bool read_value(Reader& r, R& out, Token& t) {
  // Only the container's opening has been seen at this point. Success means that a frame is in
  // place, not that the record is complete; missing fields show up in its end().
  if (t.kind != Tok::Object && t.kind != Tok::Array) return r.invalid_type(t, Spec<R>::DESCRIPTION);
  r.push<RecordFrame<R>>(out, t.kind == Tok::Array);
  return true;
}

// Elements are appended without clearing `out`. That is enough because the target starts empty and
// a known key cannot occur twice.
bool read_value(Reader& r, std::vector<std::string>& out, Token& t) {
  if (t.kind != Tok::Array) return r.invalid_type(t, "a sequence");
  r.push<StringListFrame>(out);
  return true;
}

bool read_value(Reader& r, std::vector<MyAgent>& out, Token& t) {
  if (t.kind != Tok::Array) return r.invalid_type(t, "a sequence");
  r.push<AgentListFrame>(out);
  return true;
}

template <class T>
ReadResult<T> read_one(std::string_view text) {
  T out{};
  std::size_t consumed = 0;
  Reader reader(text, consumed);
  // Must come before the parse, since the first event already goes to frames_.back(). `out`
  // outlives the parse and is what the frames write to.
  reader.push<RootFrame<T>>(out);
  const char* begin = text.data();
  const char* end = begin + text.size();
  bool ok = false;
  try {
    ok = json::sax_parse(base::TrackedInput(begin, begin, &consumed), base::TrackedInput(end), &reader);
  } catch (const std::exception& ex) {
    return std::unexpected(ReadError{parser_message(ex.what()), 1, 1});
  }
  if (!ok) return std::unexpected(reader.error());
  return out;
}

}  // namespace

// `[]` gives an empty list; null is refused with "invalid type: null, expected a sequence".
ReadResult<std::vector<MyAgent>> read_my_agent_list(std::string_view t) {
  return read_one<std::vector<MyAgent>>(t);
}
ReadResult<MyAgent> read_my_agent(std::string_view t) { return read_one<MyAgent>(t); }
ReadResult<AgentLifecycle> read_agent_lifecycle(std::string_view t) { return read_one<AgentLifecycle>(t); }
// Both {} and [] give a default record because no field is required; a seventh array element fails
// with "trailing characters".
ReadResult<AgentGlance> read_agent_glance(std::string_view t) { return read_one<AgentGlance>(t); }
ReadResult<AgentReadiness> read_agent_readiness(std::string_view t) { return read_one<AgentReadiness>(t); }
ReadResult<AgentLifecycleEvidence> read_agent_lifecycle_evidence(std::string_view t) {
  return read_one<AgentLifecycleEvidence>(t);
}
ReadResult<AgentPlacement> read_agent_placement(std::string_view t) { return read_one<AgentPlacement>(t); }
ReadResult<AgentPlacementTransition> read_agent_placement_transition(std::string_view t) {
  return read_one<AgentPlacementTransition>(t);
}
// One bad agent fails the whole snapshot, so a caller never gets part of the list. For {} the
// message names `globalBase`, the first required row.
ReadResult<RosterSnapshot> read_roster_snapshot(std::string_view t) { return read_one<RosterSnapshot>(t); }

}  // namespace agents
