// The A2A records the client reads from agents' answers: JSON-RPC responses and errors, tasks,
// their status and messages, parts, files, artifacts and recall references.
//
// Reading is strict: an unknown member is skipped, but a known member given twice, a value of the
// wrong JSON type or a missing required member fails the whole record, and one bad element fails
// its list. Every record is also accepted as an array of its fields in declaration order. Error
// texts read "missing field `id`", "duplicate field `id`", "invalid type: null, expected a
// string", "invalid value: integer `9223372036854775808`, expected i64", "invalid length 2,
// expected struct Task with 5 elements"; from text they end in " at line {} column {}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/record.h"
#include "base/result.h"

namespace a2a {

using base::Json;
using base::Result;

struct FilePart {
  std::optional<std::string> name;
  std::optional<std::string> uri;
  std::optional<std::string> mime_type;  // "mimeType"; inline "bytes" are never read
  bool operator==(const FilePart&) const = default;
};

// Tagged by "kind"; a kind other than "text", "file" and "data" reads as Unknown and keeps its place.
struct Part {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct File {
    FilePart file;
    bool operator==(const File&) const = default;
  };
  struct Data {
    Json data;  // may be JSON null
    bool operator==(const Data&) const = default;
  };
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };

  std::variant<Text, File, Data, Unknown> value;

  const Text* text() const { return std::get_if<Text>(&value); }
  const File* file() const { return std::get_if<File>(&value); }
  const Data* data() const { return std::get_if<Data>(&value); }
  bool operator==(const Part&) const = default;
};

struct Artifact {
  std::optional<std::string> artifact_id;  // "artifactId"
  std::optional<std::string> name;
  std::vector<Part> parts;
  std::optional<Json> metadata;
  bool operator==(const Artifact&) const = default;
};

struct RecallRef {
  std::string episode_id;
  std::optional<std::string> passage_id;
  std::string title;
  std::optional<double> ts;
  bool operator==(const RecallRef&) const = default;
};

struct MessageObj {
  std::vector<Part> parts;
  std::optional<Json> metadata;
  bool operator==(const MessageObj&) const = default;
};

struct TaskStatus {
  std::string state;  // as sent, not checked against the protocol's states
  std::optional<MessageObj> message;
  bool operator==(const TaskStatus&) const = default;
};

struct Task {
  std::string id;
  std::optional<std::string> context_id;  // "contextId"
  TaskStatus status;
  std::vector<Artifact> artifacts;
  std::optional<Json> metadata;  // any JSON value, not only objects
  bool operator==(const Task&) const = default;
};

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<Json> data;
  bool operator==(const JsonRpcError&) const = default;
};

// "jsonrpc" and "id" are not read; neither or both of result and error is the caller's judgement.
struct JsonRpcResponse {
  std::optional<Task> result;
  std::optional<JsonRpcError> error;
  bool operator==(const JsonRpcResponse&) const = default;
};

// How agents' answers are read (base::record): this reader's own syntax messages, values in
// type errors, a repeated key reported after its colon, nesting at most 127 levels.
inline constexpr base::record::Style ANSWER_STYLE{};

}  // namespace a2a

// Here rather than beside the other tables: the stream's recall event writes these to the page.
template <>
struct base::record::Fields<a2a::RecallRef> {
  using T = a2a::RecallRef;
  static constexpr std::string_view NAME = "RecallRef";
  static constexpr std::array LIST = {field<&T::episode_id>("episode_id", FAILS, FAILS),
                                      field<&T::passage_id>("passage_id").omitted_when_empty(),
                                      field<&T::title>("title"), field<&T::ts>("ts")};
};

namespace a2a {

// One JSON document in `text`, white space around it allowed, converted in one pass without building
// a document first. Records, lists and free values nest at most 127 levels.
//   T: JsonRpcResponse, JsonRpcError, Task, TaskStatus, MessageObj, Artifact, Part, FilePart,
//      RecallRef, or a std::vector of Part, Artifact or RecallRef.
template <class T>
Result<T> from_json_text(std::string_view text);

// The same from a parsed value, whose objects already hold one member per key.
template <class T>
Result<T> from_json_value(const Json& value);

}  // namespace a2a
