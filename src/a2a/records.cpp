#include "a2a/records.h"

#include <fmt/format.h>

#include <array>

#include "a2a/strict_reader.h"

namespace a2a {

namespace {

using detail::Kind;
using detail::TextSource;
using detail::ValueSource;

template <class S>
std::unexpected<base::Error> fail_at(const S& s, std::string message) {
  return std::unexpected(s.error(message));
}

template <class T>
struct Reader;

// --- field readers -------------------------------------------------------------------------------------

// Null counts as absent.
template <class S>
Result<std::optional<std::string>> opt_text(S& s) {
  if (TRY(s.peek()) == Kind::Null) {
    TRY(s.null());
    return std::nullopt;
  }
  return TRY(s.string());
}

template <class S>
Result<std::optional<Json>> opt_any(S& s) {
  if (TRY(s.peek()) == Kind::Null) {
    TRY(s.null());
    return std::nullopt;
  }
  return TRY(s.any());
}

template <class T, class S>
Result<std::optional<T>> opt_record(S& s) {
  if (TRY(s.peek()) == Kind::Null) {
    TRY(s.null());
    return std::nullopt;
  }
  return TRY(Reader<T>::read(s));
}

// Null is a wrong type here; the first element that fails fails the list.
template <class T, class S>
Result<std::vector<T>> list(S& s) {
  if (TRY(s.peek()) != Kind::Array) return std::unexpected(s.invalid_type("a sequence"));
  TRY(s.begin_array());
  std::vector<T> out;
  while (TRY(s.next_element())) out.push_back(TRY(Reader<T>::read(s)));
  return out;
}

template <class T>
struct Reader<std::vector<T>> {
  template <class S>
  static Result<std::vector<T>> read(S& s) {
    return list<T>(s);
  }
};

// --- records -------------------------------------------------------------------------------------------

struct Field {
  std::string_view key;
  bool required = false;           // in the object form
  bool required_in_array = false;  // in the array form
};

// The one conversion of every record: the object form by key, the array form by position.
// `read_field(s, i)` converts the value of field i.
template <class S, std::size_t N, class F>
Result<void> read_fields(S& s, std::string_view expected, std::string_view array_name,
                         const std::array<Field, N>& fields, F&& read_field) {
  const Kind kind = TRY(s.peek());
  if (kind == Kind::Object) {
    TRY(s.begin_object());
    std::array<bool, N> seen{};
    while (auto key = TRY(s.next_key())) {
      std::size_t i = 0;
      while (i < N && fields[i].key != *key) ++i;
      if (i == N) {
        TRY(s.skip());
        continue;
      }
      if (seen[i]) return fail_at(s, fmt::format("duplicate field `{}`", *key));
      seen[i] = true;
      TRY(read_field(s, i));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i]) return fail_at(s, fmt::format("missing field `{}`", fields[i].key));
    }
    return {};
  }
  if (kind == Kind::Array) {
    TRY(s.begin_array());
    bool ended = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!ended) ended = !TRY(s.next_element());
      if (ended) {
        if (fields[i].required_in_array) {
          return fail_at(s, fmt::format("invalid length {}, expected {}", i, array_name));
        }
        continue;
      }
      TRY(read_field(s, i));
    }
    if (!ended && TRY(s.next_element())) return std::unexpected(s.too_long());
    return {};
  }
  return std::unexpected(s.invalid_type(expected));
}

template <>
struct Reader<FilePart> {
  static constexpr std::array<Field, 3> FIELDS{{{"name"}, {"uri"}, {"mimeType"}}};
  template <class S>
  static Result<FilePart> read(S& s) {
    FilePart out;
    TRY(read_fields(s, "struct FilePart", "", FIELDS, [&](S& s, std::size_t i) -> Result<void> {
      std::optional<std::string>* slots[] = {&out.name, &out.uri, &out.mime_type};
      *slots[i] = TRY(opt_text(s));
      return {};
    }));
    return out;
  }
};

template <>
struct Reader<Part> {
  static constexpr std::string_view EXPECTED = "internally tagged enum Part";
  static constexpr std::array<std::string_view, 3> MEMBERS{"text", "file", "data"};
  static constexpr std::array<std::string_view, 3> VARIANTS{"struct variant Part::Text with 1 element",
                                                            "struct variant Part::File with 1 element",
                                                            "struct variant Part::Data with 1 element"};

  // 0 text, 1 file, 2 data, 3 unknown.
  static std::size_t variant_of(std::string_view kind) {
    for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
      if (kind == MEMBERS[i]) return i;
    }
    return MEMBERS.size();
  }

  template <class S>
  static Result<Part> member(S& s, std::size_t variant) {
    switch (variant) {
      case 0:
        return Part{Part::Text{TRY(s.string())}};
      case 1:
        return Part{Part::File{TRY(Reader<FilePart>::read(s))}};
      default:
        return Part{Part::Data{TRY(s.any())}};
    }
  }

  template <class S>
  static Result<Part> read(S& s) {
    const Kind kind = TRY(s.peek());
    if (kind == Kind::Object) return read_object(s);
    if (kind == Kind::Array) return read_array(s);
    return std::unexpected(s.invalid_type(EXPECTED));
  }

  // "kind" may stand anywhere, so the values of the three possible members are marked and read
  // once the kind is known; every other member is skipped.
  template <class S>
  static Result<Part> read_object(S& s) {
    TRY(s.begin_object());
    std::optional<std::string> tag;
    std::array<std::vector<typename S::Mark>, 3> held;
    while (auto key = TRY(s.next_key())) {
      if (*key == "kind") {
        if (tag) return fail_at(s, "duplicate field `kind`");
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
    if (!tag) return fail_at(s, "missing field `kind`");
    const std::size_t variant = variant_of(*tag);
    if (variant == MEMBERS.size()) return Part{Part::Unknown{}};
    const auto& marks = held[variant];
    if (marks.empty()) return fail_at(s, fmt::format("missing field `{}`", MEMBERS[variant]));
    S first = s.at(marks[0]);
    Part out = TRY(member(first, variant));
    if (marks.size() > 1)
      return fail_at(s.at(marks[1]), fmt::format("duplicate field `{}`", MEMBERS[variant]));
    return out;
  }

  // [kind, member]; an Unknown part is the kind alone.
  template <class S>
  static Result<Part> read_array(S& s) {
    TRY(s.begin_array());
    if (!TRY(s.next_element())) return fail_at(s, "missing field `kind`");
    const std::size_t variant = variant_of(TRY(s.string()));
    Part out{Part::Unknown{}};
    if (variant < MEMBERS.size()) {
      if (!TRY(s.next_element()))
        return fail_at(s, fmt::format("invalid length 0, expected {}", VARIANTS[variant]));
      out = TRY(member(s, variant));
    }
    if (TRY(s.next_element())) return std::unexpected(s.too_long());
    return out;
  }
};

template <>
struct Reader<Artifact> {
  static constexpr std::array<Field, 4> FIELDS{{{"artifactId"}, {"name"}, {"parts"}, {"metadata"}}};
  template <class S>
  static Result<Artifact> read(S& s) {
    Artifact out;
    TRY(read_fields(s, "struct Artifact", "", FIELDS, [&](S& s, std::size_t i) -> Result<void> {
      switch (i) {
        case 0:
          out.artifact_id = TRY(opt_text(s));
          break;
        case 1:
          out.name = TRY(opt_text(s));
          break;
        case 2:
          out.parts = TRY(list<Part>(s));
          break;
        default:
          out.metadata = TRY(opt_any(s));
          break;
      }
      return {};
    }));
    return out;
  }
};

template <>
struct Reader<RecallRef> {
  static constexpr std::array<Field, 4> FIELDS{
      {{"episode_id", true, true}, {"passage_id"}, {"title"}, {"ts"}}};
  template <class S>
  static Result<RecallRef> read(S& s) {
    RecallRef out;
    TRY(read_fields(s, "struct RecallRef", "struct RecallRef with 4 elements", FIELDS,
                    [&](S& s, std::size_t i) -> Result<void> {
                      switch (i) {
                        case 0:
                          out.episode_id = TRY(s.string());
                          break;
                        case 1:
                          out.passage_id = TRY(opt_text(s));
                          break;
                        case 2:
                          out.title = TRY(s.string());
                          break;
                        default:
                          if (TRY(s.peek()) == Kind::Null) {
                            TRY(s.null());
                          } else {
                            out.ts = TRY(s.f64());
                          }
                          break;
                      }
                      return {};
                    }));
    return out;
  }
};

template <>
struct Reader<MessageObj> {
  static constexpr std::array<Field, 2> FIELDS{{{"parts"}, {"metadata"}}};
  template <class S>
  static Result<MessageObj> read(S& s) {
    MessageObj out;
    TRY(read_fields(s, "struct MessageObj", "", FIELDS, [&](S& s, std::size_t i) -> Result<void> {
      if (i == 0) {
        out.parts = TRY(list<Part>(s));
      } else {
        out.metadata = TRY(opt_any(s));
      }
      return {};
    }));
    return out;
  }
};

template <>
struct Reader<TaskStatus> {
  static constexpr std::array<Field, 2> FIELDS{{{"state", true, true}, {"message"}}};
  template <class S>
  static Result<TaskStatus> read(S& s) {
    TaskStatus out;
    TRY(read_fields(s, "struct TaskStatus", "struct TaskStatus with 2 elements", FIELDS,
                    [&](S& s, std::size_t i) -> Result<void> {
                      if (i == 0) {
                        out.state = TRY(s.string());
                      } else {
                        out.message = TRY(opt_record<MessageObj>(s));
                      }
                      return {};
                    }));
    return out;
  }
};

template <>
struct Reader<Task> {
  static constexpr std::array<Field, 5> FIELDS{
      {{"id", true, true}, {"contextId"}, {"status", true, true}, {"artifacts"}, {"metadata"}}};
  template <class S>
  static Result<Task> read(S& s) {
    Task out;
    TRY(read_fields(s, "struct Task", "struct Task with 5 elements", FIELDS,
                    [&](S& s, std::size_t i) -> Result<void> {
                      switch (i) {
                        case 0:
                          out.id = TRY(s.string());
                          break;
                        case 1:
                          out.context_id = TRY(opt_text(s));
                          break;
                        case 2:
                          out.status = TRY(Reader<TaskStatus>::read(s));
                          break;
                        case 3:
                          out.artifacts = TRY(list<Artifact>(s));
                          break;
                        default:
                          out.metadata = TRY(opt_any(s));
                          break;
                      }
                      return {};
                    }));
    return out;
  }
};

template <>
struct Reader<JsonRpcError> {
  static constexpr std::array<Field, 3> FIELDS{{{"code", true, true}, {"message", true, true}, {"data"}}};
  template <class S>
  static Result<JsonRpcError> read(S& s) {
    JsonRpcError out;
    TRY(read_fields(s, "struct JsonRpcError", "struct JsonRpcError with 3 elements", FIELDS,
                    [&](S& s, std::size_t i) -> Result<void> {
                      switch (i) {
                        case 0:
                          out.code = TRY(s.i64());
                          break;
                        case 1:
                          out.message = TRY(s.string());
                          break;
                        default:
                          out.data = TRY(opt_any(s));
                          break;
                      }
                      return {};
                    }));
    return out;
  }
};

template <>
struct Reader<JsonRpcResponse> {
  // Optional as members, but both must be there as elements of the array form.
  static constexpr std::array<Field, 2> FIELDS{{{"result", false, true}, {"error", false, true}}};
  template <class S>
  static Result<JsonRpcResponse> read(S& s) {
    JsonRpcResponse out;
    TRY(read_fields(s, "struct JsonRpcResponse", "struct JsonRpcResponse with 2 elements", FIELDS,
                    [&](S& s, std::size_t i) -> Result<void> {
                      if (i == 0) {
                        out.result = TRY(opt_record<Task>(s));
                      } else {
                        out.error = TRY(opt_record<JsonRpcError>(s));
                      }
                      return {};
                    }));
    return out;
  }
};

}  // namespace

template <class T>
Result<T> from_json_text(std::string_view text) {
  TextSource s(text);
  T out = TRY(Reader<T>::read(s));
  TRY(s.finish());
  return out;
}

template <class T>
Result<T> from_json_value(const Json& value) {
  ValueSource s(value);
  return Reader<T>::read(s);
}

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
