/*
 * Turns the JSON of agents' answers into the a2a records. Records with a fixed set of members are
 * described by Fields tables, which pair member pointers with JSON names for base::record. Part
 * has a Codec of its own, because the member it needs depends on its kind. from_json_text and
 * from_json_value pass the chosen type and ANSWER_STYLE on to base::record. The explicit
 * instantiations at the end decide which types callers can ask for, so the tables and the codec
 * must stand before them.
 */
#include "a2a/records.h"

#include <fmt/format.h>

#include <array>

// A specialization must be declared before anything uses it implicitly. That is why this table
// precedes Codec<Part>, which names Codec<FilePart>, and why the part codec precedes the records
// that hold lists of parts.
template <>
struct base::record::Fields<a2a::FilePart> {
  using T = a2a::FilePart;
  static constexpr std::string_view NAME = "FilePart";
  static constexpr std::array LIST = {field<&T::name>("name"), field<&T::uri>("uri"),
                                      field<&T::mime_type>("mimeType")};
};

// Tagged by "kind", which may stand anywhere among the members, so the values of the three
// possible members are marked and read once the kind is known; every other member is skipped.
// The array form is [kind, member]; an Unknown part is the kind alone.
template <>
struct base::record::Codec<a2a::Part> {
  using Part = a2a::Part;
  static constexpr std::string_view EXPECTED = "internally tagged enum Part";
  static constexpr std::array<std::string_view, 3> MEMBERS{"text", "file", "data"};
  // Indexed like MEMBERS, and both follow the cases in member(). A new kind must take the same
  // position in all three and raise the array sizes, including that of the held marks.
  static constexpr std::array<std::string_view, 3> VARIANTS{"struct variant Part::Text with 1 element",
                                                            "struct variant Part::File with 1 element",
                                                            "struct variant Part::Data with 1 element"};

  // 0 text, 1 file, 2 data, 3 unknown.
  static std::size_t variant_of(std::string_view kind) {
    // The same lookup serves for the value of "kind" and for member names, since a known kind is
    // also the name of the member that carries its content.
    for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
      if (kind == MEMBERS[i]) return i;
    }
    return MEMBERS.size();
  }

  template <class S>
  static Read<> member(S& s, std::size_t variant, Part& out) {
    // Callers pass 0, 1 or 2 and deal with an unknown kind beforehand, so the default case is
    // data. That one is read as any JSON value, null included.
    switch (variant) {
      case 0:
        out.value = Part::Text{TRY(s.string())};
        return {};
      case 1: {
        Part::File file;
        TRY(Codec<a2a::FilePart>::read(s, file.file));
        out.value = std::move(file);
        return {};
      }
      default:
        out.value = Part::Data{TRY(s.any())};
        return {};
    }
  }

  template <class S>
  static Read<> read(S& s, Part& out) {
    // Only an object or an array can be a part; a string, number, boolean or null is a type error.
    const Kind kind = TRY(s.peek());
    if (kind == Kind::Object) return read_object(s, out);
    if (kind == Kind::Array) return read_array(s, out);
    return std::unexpected(s.invalid_type(EXPECTED));
  }

  template <class S>
  static Read<> read_object(S& s, Part& out) {
    TRY(s.begin_object());
    std::optional<std::string> tag;
    // Two marks per member are enough: the second proves a duplicate, and further ones are
    // skipped. For {"text":"hi","kind":"text"} the value is marked under 0 and read after the
    // loop, when the tag has selected variant 0.
    std::array<std::vector<typename S::Mark>, 3> held;
    while (auto key = TRY(s.next_key())) {
      if (*key == "kind") {
        // A second "kind" fails at once, whatever the part turns out to be. A repeated content
        // member matters only if it belongs to the final kind.
        if (tag) return std::unexpected(s.fault("duplicate field `kind`"));
        tag = TRY(s.string());
        continue;
      }
      const std::size_t m = variant_of(*key);
      if (m < MEMBERS.size() && held[m].size() < 2) {
        held[m].push_back(TRY(s.hold()));
      } else {
        TRY(s.skip());
      }
    }
    if (!tag) return std::unexpected(s.fault("missing field `kind`"));
    const std::size_t variant = variant_of(*tag);
    // Returns before the marks are looked at, so a part of unknown kind may carry a "text" or
    // "data" of any type, even twice.
    if (variant == MEMBERS.size()) {
      out.value = Part::Unknown{};
      return {};
    }
    const auto& marks = held[variant];
    if (marks.empty()) return std::unexpected(s.fault(fmt::format("missing field `{}`", MEMBERS[variant])));
    // The first value is converted before the duplicate is reported, so a first value of the wrong
    // type decides the error.
    S first = s.at(marks[0]);
    TRY(member(first, variant, out));
    if (marks.size() > 1)
      return std::unexpected(s.at(marks[1]).fault(fmt::format("duplicate field `{}`", MEMBERS[variant])));
    return {};
  }

  template <class S>
  static Read<> read_array(S& s, Part& out) {
    TRY(s.begin_array());
    if (!TRY(s.next_element())) return std::unexpected(s.fault("missing field `kind`"));
    const std::size_t variant = variant_of(TRY(s.string()));
    // Stands for an unknown kind; member() replaces it otherwise. ["text","hi"] gives Text and
    // ["other"] gives Unknown, while ["other",1] fails below as too long.
    out.value = Part::Unknown{};
    if (variant < MEMBERS.size()) {
      if (!TRY(s.next_element()))
        return std::unexpected(s.fault(fmt::format("invalid length 0, expected {}", VARIANTS[variant])));
      TRY(member(s, variant, out));
    }
    if (TRY(s.next_element())) return std::unexpected(s.too_long());
    return {};
  }
};

template <>
struct base::record::Fields<a2a::Artifact> {
  using T = a2a::Artifact;
  static constexpr std::string_view NAME = "Artifact";
  static constexpr std::array LIST = {field<&T::artifact_id>("artifactId"), field<&T::name>("name"),
                                      field<&T::parts>("parts"), field<&T::metadata>("metadata")};
};

template <>
struct base::record::Fields<a2a::MessageObj> {
  using T = a2a::MessageObj;
  static constexpr std::string_view NAME = "MessageObj";
  static constexpr std::array LIST = {field<&T::parts>("parts"), field<&T::metadata>("metadata")};
};

template <>
struct base::record::Fields<a2a::TaskStatus> {
  using T = a2a::TaskStatus;
  static constexpr std::string_view NAME = "TaskStatus";
  // The first FAILS applies to a member absent from the object form, the second to an element
  // absent from the array form.
  static constexpr std::array LIST = {field<&T::state>("state", FAILS, FAILS), field<&T::message>("message")};
};

template <>
struct base::record::Fields<a2a::Task> {
  using T = a2a::Task;
  static constexpr std::string_view NAME = "Task";
  // The entries follow the struct's declaration order, which is also the element order of the
  // array form.
  static constexpr std::array LIST = {field<&T::id>("id", FAILS, FAILS), field<&T::context_id>("contextId"),
                                      field<&T::status>("status", FAILS, FAILS),
                                      field<&T::artifacts>("artifacts"), field<&T::metadata>("metadata")};
};

template <>
struct base::record::Fields<a2a::JsonRpcError> {
  using T = a2a::JsonRpcError;
  static constexpr std::string_view NAME = "JsonRpcError";
  static constexpr std::array LIST = {field<&T::code>("code", FAILS, FAILS),
                                      field<&T::message>("message", FAILS, FAILS), field<&T::data>("data")};
};

// Optional as members, but both must be there as elements of the array form.
template <>
struct base::record::Fields<a2a::JsonRpcResponse> {
  using T = a2a::JsonRpcResponse;
  static constexpr std::string_view NAME = "JsonRpcResponse";
  static constexpr std::array LIST = {field<&T::result>("result", DEFAULTS, FAILS),
                                      field<&T::error>("error", DEFAULTS, FAILS)};
};

namespace a2a {

template <class T>
Result<T> from_json_text(std::string_view text) {
  return base::record::read_text_or_error<T>(text, ANSWER_STYLE);
}

template <class T>
Result<T> from_json_value(const Json& value) {
  return base::record::read_value_or_error<T>(value, ANSWER_STYLE);
}

// The templates are defined in this source file, so a type without a line below compiles at the
// caller but fails to link.
#define A2A_READERS(T)                                    \
  template Result<T> from_json_text<T>(std::string_view); \
  template Result<T> from_json_value<T>(const Json&);

A2A_READERS(JsonRpcResponse)
A2A_READERS(JsonRpcError)
A2A_READERS(Task)
A2A_READERS(TaskStatus)
A2A_READERS(MessageObj)
A2A_READERS(Artifact)
A2A_READERS(Part)
A2A_READERS(FilePart)
A2A_READERS(RecallRef)
A2A_READERS(std::vector<Part>)
A2A_READERS(std::vector<Artifact>)
A2A_READERS(std::vector<RecallRef>)

#undef A2A_READERS

}  // namespace a2a
