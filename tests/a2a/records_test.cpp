/*
 * Pins down how JSON becomes agent-to-agent records by running the same input through two readers:
 * from_json_text, which takes raw text and puts a position in its errors, and from_json_value,
 * which converts an already parsed document and gives none. A table of inputs names its record
 * type by string, and a map turns that name into a pair of type-erased readers that return an
 * error text. The later tests read whole records and compare them with hand-built ones. Repeated
 * keys, surplus array elements and nesting depth are where the two readers part, so a change to
 * either has to be checked against both.
 */
#include "a2a/records.h"

#include <functional>
#include <map>
#include <regex>

#include "base/json.h"

namespace {

using a2a::Artifact;
using a2a::FilePart;
using a2a::from_json_text;
using a2a::from_json_value;
using a2a::JsonRpcError;
using a2a::JsonRpcResponse;
using a2a::MessageObj;
using a2a::Part;
using a2a::RecallRef;
using a2a::Task;
using a2a::TaskStatus;
using base::Json;

// The error text of one reader, or "" when it converts.
struct Readers {
  std::function<std::string(std::string_view)> text;
  std::function<std::string(const Json&)> value;
};

// Hides the record type T behind two std::functions, so that readers for different types fit in
// one map. Both lambdas capture err by copy, which keeps them valid after this function returns.
template <class T>
Readers readers_of() {
  auto err = [](const auto& r) { return r ? std::string() : r.error().message; };
  return {[=](std::string_view in) { return err(from_json_text<T>(in)); },
          [=](const Json& in) { return err(from_json_value<T>(in)); }};
}

// Built on the first call and shared from then on. The keys are the names the table's rows use,
// and a row with a name absent here makes at() throw. "Parts" and "RecallRefs" read bare lists,
// with no object around them.
const std::map<std::string, Readers>& readers() {
  static const std::map<std::string, Readers> all = {
      {"JsonRpcResponse", readers_of<JsonRpcResponse>()},
      {"JsonRpcError", readers_of<JsonRpcError>()},
      {"Task", readers_of<Task>()},
      {"TaskStatus", readers_of<TaskStatus>()},
      {"MessageObj", readers_of<MessageObj>()},
      {"Artifact", readers_of<Artifact>()},
      {"Part", readers_of<Part>()},
      {"FilePart", readers_of<FilePart>()},
      {"RecallRef", readers_of<RecallRef>()},
      {"Parts", readers_of<std::vector<Part>>()},
      {"RecallRefs", readers_of<std::vector<RecallRef>>()},
  };
  return all;
}

std::string without_position(const std::string& text) {
  static const std::regex position(" at line [0-9]+ column [0-9]+$");
  return std::regex_replace(text, position, "");
}

// This and NOT_JSON are markers that the loop compares with a row's value column by content, so
// neither may equal a message that a reader can give.
const std::string SAME = "<same as text, without the position>";
const std::string NOT_JSON = "<not one JSON document>";

// The depth is the number of arrays inside one another: nested(2) gives "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Records, ErrorTexts) {
  struct Case {
    const char* record;
    std::string input;
    std::string text;          // the text reader's error, "" for success
    // Left out, it says that both errors agree apart from the position. An explicit "" says that
    // the value reader succeeds even where the text reader fails, as with repeated keys.
    std::string value = SAME;  // the value reader's error on the parsed input
  };
  // Rows append a value and the closing brace. The head is 44 characters long, so the 127th
  // opening bracket of nested(127) stands at column 171, where the limit strikes. Counting the
  // outer object, that is level 128; nested(126) reaches only level 127 and passes.
  const std::string task_head = R"({"id":"a","status":{"state":"s"},"metadata":)";
  // Columns count from 1. A wrong scalar is reported at its last character, as in {"status":5} at
  // 11, and a wrong object at its opening brace. A missing member is reported at the closing brace
  // of its own object, a repeated key at the colon after it. A too short array gives the index of
  // the first element that cannot be left out: ["a"] as a Task gives 2, since the context at index
  // 1 may be absent but the status at index 2 may not.
  const Case cases[] = {
      // Missing members, in declaration order; a capitalised key is just another member.
      {"JsonRpcResponse", R"({"jsonrpc":"2.0","id":1})", ""},
      {"JsonRpcResponse", R"({"result":{"kind":"message","messageId":"m","role":"agent","parts":[]}})",
       "missing field `id` at line 1 column 70"},
      {"Task", R"({})", "missing field `id` at line 1 column 2"},
      {"Task", R"({"id":"a","Status":{"state":"s"}})", "missing field `status` at line 1 column 33"},
      {"Task", R"({"status":5})",
       "invalid type: integer `5`, expected struct TaskStatus at line 1 column 11"},
      {"TaskStatus", R"({})", "missing field `state` at line 1 column 2"},
      {"MessageObj", R"({})", ""},
      {"JsonRpcError", R"({"message":"m"})", "missing field `code` at line 1 column 15"},
      {"JsonRpcResponse", R"({"result":{"id":"a"},"error":{"code":1,"message":"m"}})",
       "missing field `status` at line 1 column 20"},
      // Null: absent for optional members, a wrong type for required ones and lists.
      {"JsonRpcResponse", R"({"result":null,"error":null})", ""},
      {"Task", R"({"id":"a","status":{"state":"s"},"artifacts":null})",
       "invalid type: null, expected a sequence at line 1 column 49"},
      {"MessageObj", R"({"parts":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {"Task", R"({"id":null,"status":["s"]})", "invalid type: null, expected a string at line 1 column 10"},
      {"Task", R"({"id":"a","status":null})",
       "invalid type: null, expected struct TaskStatus at line 1 column 23"},
      {"JsonRpcError", R"({"code":null,"message":"m"})",
       "invalid type: null, expected i64 at line 1 column 12"},
      // What a type error says it found: booleans and integers with their value, strings and
      // floating-point numbers never with theirs.
      {"JsonRpcError", R"({"code":true,"message":"m"})",
       "invalid type: boolean `true`, expected i64 at line 1 column 12"},
      {"JsonRpcError", R"({"code":1.0,"message":"m"})",
       "invalid type: floating point, expected i64 at line 1 column 11"},
      {"JsonRpcError", R"({"code":"12","message":"m"})",
       "invalid type: string, expected i64 at line 1 column 12"},
      {"Task", "{\"id\":\"a\",\n \"status\": \"sk-secret-token\"}",
       "invalid type: string, expected struct TaskStatus at line 2 column 28"},
      {"Task", R"({"id":"a","status":{"state":-7}})",
       "invalid type: integer `-7`, expected a string at line 1 column 30"},
      {"TaskStatus", R"({"state":"s","message":[]})", ""},
      {"TaskStatus", R"({"state":"s","message":"hi"})",
       "invalid type: string, expected struct MessageObj at line 1 column 27"},
      {"JsonRpcResponse", R"({"error":{}})", "missing field `code` at line 1 column 11"},
      {"JsonRpcResponse", R"({"error":[1]})",
       "invalid length 1, expected struct JsonRpcError with 3 elements at line 1 column 12"},
      {"Task", R"({"id":"a","status":["s"],"artifacts":{}})",
       "invalid type: map, expected a sequence at line 1 column 38"},
      {"Task", R"({"id":"a","status":{"state":"s"},"artifacts":[5]})",
       "invalid type: integer `5`, expected struct Artifact at line 1 column 47"},
      // "code": the signed 64-bit range; larger integers are out of range, beyond 64 bits they are floats.
      {"JsonRpcError", R"({"code":-9223372036854775808,"message":"m"})", ""},
      {"JsonRpcError", R"({"code":9223372036854775808,"message":"m"})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
      {"JsonRpcError", R"({"code":18446744073709551616,"message":"m"})",
       "invalid type: floating point, expected i64 at line 1 column 28"},
      {"JsonRpcError", R"({"code":-9223372036854775809,"message":"m"})",
       "invalid type: floating point, expected i64 at line 1 column 28"},
      // Repeated keys: the text reader refuses a repeated known key, also after null; a parsed
      // value already holds the last one. Unknown keys may repeat.
      {"JsonRpcResponse", R"({"result":null,"result":{"id":"a","status":["s"]}})",
       "duplicate field `result` at line 1 column 24", ""},
      {"Task", R"({"id":"a","x":1,"x":2,"status":["s"]})", ""},
      {"Part", R"({"kind":"text","kind":"text","text":"b"})", "duplicate field `kind` at line 1 column 22",
       ""},
      {"Part", R"({"kind":"text","text":"a","text":"b"})", "duplicate field `text` at line 1 column 33", ""},
      {"Part", R"({"kind":"data","text":"a","text":"b","data":1})", ""},
      {"Artifact", R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 19", ""},
      // Array forms and their lengths.
      {"Task", R"({"id":"a","status":["working"]})", ""},
      {"Task", R"(["a",null,{"state":"s"}])", ""},
      {"Task", R"(["a"])", "invalid length 2, expected struct Task with 5 elements at line 1 column 5"},
      {"Task", R"(["a",null,["s"],[],null,1])", "trailing characters at line 1 column 24",
       "invalid length 6, expected fewer elements in array"},
      {"JsonRpcResponse", R"([])",
       "invalid length 0, expected struct JsonRpcResponse with 2 elements at line 1 column 2"},
      {"JsonRpcResponse", R"([null])",
       "invalid length 1, expected struct JsonRpcResponse with 2 elements at line 1 column 6"},
      {"JsonRpcResponse", R"([null,null])", ""},
      {"TaskStatus", R"([])",
       "invalid length 0, expected struct TaskStatus with 2 elements at line 1 column 2"},
      {"MessageObj", R"([])", ""},
      {"MessageObj", R"([[],null,1])", "trailing characters at line 1 column 9",
       "invalid length 3, expected fewer elements in array"},
      {"FilePart", R"([])", ""},
      {"Artifact", R"(["a","n",[],null])", ""},
      // Parts: the tag, its variant member, unknown kinds, the array form.
      {"Part", R"({"text":"hi","metadata":{},"kind":"text"})", ""},
      {"Part", R"({"kind":"image","whatever":[1,{}]})", ""},
      {"Part", R"({"kind":"","text":5})", ""},
      {"Part", R"({"text":"x"})", "missing field `kind` at line 1 column 12"},
      {"Part", R"({"kind":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"Part", R"({"kind":null})", "invalid type: null, expected a string at line 1 column 12"},
      {"Part", R"({"kind":"text"})", "missing field `text` at line 1 column 15"},
      {"Part", R"({"kind":"text","text":null})", "invalid type: null, expected a string at line 1 column 26"},
      {"Part", R"({"kind":"file","file":"f.txt"})",
       "invalid type: string, expected struct FilePart at line 1 column 29"},
      {"Part", R"({"kind":"data","data":null})", ""},
      {"Part", R"({"kind":"data"})", "missing field `data` at line 1 column 15"},
      {"Part", R"(["text","hello"])", ""},
      {"Part", R"(["text"])",
       "invalid length 0, expected struct variant Part::Text with 1 element at line 1 column 8"},
      {"Part", R"(["file"])",
       "invalid length 0, expected struct variant Part::File with 1 element at line 1 column 8"},
      {"Part", R"(["text","a","b"])", "trailing characters at line 1 column 12",
       "invalid length 3, expected fewer elements in array"},
      {"Part", R"(["image",1])", "trailing characters at line 1 column 9",
       "invalid length 2, expected fewer elements in array"},
      {"Part", R"([])", "missing field `kind` at line 1 column 2"},
      {"Part", R"("text")", "invalid type: string, expected internally tagged enum Part at line 1 column 6"},
      {"Parts", R"([{"kind":"text","text":"a"},{"kind":"text"}])",
       "missing field `text` at line 1 column 43"},
      {"MessageObj", R"({"parts":[{"kind":"text","text":"a"},{"kind":7}]})",
       "invalid type: integer `7`, expected a string at line 1 column 46"},
      {"Artifact", R"({"parts":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {"Artifact", R"({"artifactId":null,"parts":[]})", ""},
      {"FilePart", R"({"name":"a","uri":7})",
       "invalid type: integer `7`, expected a string at line 1 column 19"},
      // Recall references.
      {"RecallRef", R"({"episode_id":"e"})", ""},
      {"RecallRef", R"({"title":"t"})", "missing field `episode_id` at line 1 column 13"},
      {"RecallRef", R"({"episode_id":"e","title":null})",
       "invalid type: null, expected a string at line 1 column 30"},
      {"RecallRef", R"({"episode_id":"e","ts":"5"})",
       "invalid type: string, expected f64 at line 1 column 26"},
      {"RecallRef", R"([])",
       "invalid length 0, expected struct RecallRef with 4 elements at line 1 column 2"},
      {"RecallRef", R"(["e"])", ""},
      {"RecallRefs", R"([{"episode_id":"e"},{"passage_id":"p"}])",
       "missing field `episode_id` at line 1 column 38"},
      // The document around the record, and the depth limit of converted values (skipped ones have none).
      {"Task", "\t{\"id\":\"a\",\"status\":[\"s\"]}  \r\n", ""},
      {"Task", R"({"id":"a","status":["s"]} {})", "trailing characters at line 1 column 27", NOT_JSON},
      {"Task", "", "EOF while parsing a value at line 1 column 0", NOT_JSON},
      {"Task", R"({"id":"a")", "EOF while parsing an object at line 1 column 9", NOT_JSON},
      {"Task", R"({"id" "a"})", "expected `:` at line 1 column 7", NOT_JSON},
      {"Task", R"({"id":"a",})", "key must be a string at line 1 column 11", NOT_JSON},
      {"Task", R"({"id":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 13", NOT_JSON},
      {"Task", "{\"id\":\"a\xff\"}", "invalid unicode code point at line 1 column 9", NOT_JSON},
      {"Task", R"({"id":"a","status":["s"],"x":01})", "expected `,` or `}` at line 1 column 31", NOT_JSON},
      {"Task", task_head + nested(126) + "}", ""},
      {"Task", task_head + nested(127) + "}", "recursion limit exceeded at line 1 column 171", ""},
      {"Task", R"({"id":"a","status":["s"],"skipped":)" + nested(100000) + "}", "", NOT_JSON},
  };
  for (const Case& c : cases) {
    // The input is cut to 120 characters because one row is over 200,000 long and would swamp a
    // failure message.
    SCOPED_TRACE(testing::Message() << c.record << " " << c.input.substr(0, 120));
    const Readers& r = readers().at(c.record);
    // Needs no parsed document, so it runs for every row: 100,000 nested arrays under an unknown
    // key pass here, although parse_json refuses them below.
    EXPECT_EQ(r.text(c.input), c.text);
    auto parsed = base::parse_json(c.input);
    // Handled before parsed is dereferenced, since there is no value to convert. An input that the
    // parser begins to accept shows up here as a failure.
    if (c.value == NOT_JSON) {
      EXPECT_FALSE(parsed);
      continue;
    }
    // Guards the dereference below. A failure here ends the whole test, so the rows after it are
    // not run.
    ASSERT_TRUE(parsed) << parsed.error().message;
    // An explicit text is compared as it stands. It is needed where the wording differs: for a
    // Task array of six elements the text reader reports trailing characters, the value reader an
    // invalid length of 6.
    EXPECT_EQ(r.value(*parsed), c.value == SAME ? without_position(c.text) : c.value);
  }
}

TEST(Records, TextAndValueReadersDifferOnlyOnRepeatedKeys) {
  // The first "result" is null and the second a valid task, so the repetition is the one thing the
  // text reader can object to.
  const std::string body =
      R"({"jsonrpc":"2.0","id":"r1","result":null,"result":{"id":"t1","status":{"state":"completed"}}})";
  auto from_text = from_json_text<JsonRpcResponse>(body);
  ASSERT_FALSE(from_text);
  // Column 50 is the colon after the second "result"; the null before it still counted as the
  // first occurrence.
  EXPECT_EQ(from_text.error().message, "duplicate field `result` at line 1 column 50");

  // The parsed document keeps the last "result"; the value reader then converts it.
  auto from_value = from_json_value<JsonRpcResponse>(*base::parse_json(body));
  ASSERT_TRUE(from_value) << from_value.error().message;
  // Shows that the last one won: the first, being null, would have left the result empty.
  ASSERT_TRUE(from_value->result);
  EXPECT_EQ(from_value->result->id, "t1");
  EXPECT_EQ(from_value->result->status.state, "completed");
}

TEST(Records, ReadAFullTaskTheSameFromTextAndValue) {
  const std::string body = R"({
    "jsonrpc": "2.0", "id": "send-1",
    "result": {
      "kind": "task", "id": "t-1", "contextId": "ctx", "history": [{"role": "user"}],
      "status": {"state": "failed", "timestamp": "2025-01-01T00:00:00Z",
                 "message": {"kind": "message", "role": "agent", "messageId": "m",
                             "parts": [{"kind": "text", "text": "no"}], "metadata": {"reason_code": "x"}}},
      "artifacts": [
        {"artifactId": "a1", "name": "greeting", "description": "d",
         "parts": [{"kind": "text", "text": "Hel"}, {"kind": "image", "url": "u"},
                   {"metadata": {}, "file": {"name": "a.txt", "mimeType": "text/plain", "bytes": "aGk="}, "kind": "file"},
                   {"kind": "file", "file": {"mime_type": "x", "uri": "https://h/f"}},
                   {"kind": "data", "data": [1, {"k": null}]}]},
        {"parts": []}
      ],
      "metadata": "just a string"
    }
  })";
  // "history", "timestamp", "description", "bytes" and the message's "role" and "messageId" leave
  // no trace here, yet both readers must accept them without an error.
  Task expected;
  expected.id = "t-1";
  expected.context_id = "ctx";
  expected.status.state = "failed";
  expected.status.message = MessageObj{{Part{Part::Text{"no"}}}, Json{{"reason_code", "x"}}};
  // The image part loses its "url" but keeps its place in the list as Unknown. The first file part
  // has "kind" as its last key, so the tag must be found wherever it stands. The second spells its
  // type "mime_type", which is not the name read, so the type stays empty. An artifact with empty
  // "parts" equals a default one.
  expected.artifacts = {
      Artifact{"a1",
               "greeting",
               {Part{Part::Text{"Hel"}}, Part{Part::Unknown{}},
                Part{Part::File{FilePart{"a.txt", std::nullopt, "text/plain"}}},
                Part{Part::File{FilePart{std::nullopt, "https://h/f", std::nullopt}}},
                Part{Part::Data{Json::parse(R"([1, {"k": null}])")}}},
               std::nullopt},
      Artifact{},
  };
  // Task metadata is held as plain JSON, so a bare string is kept as it is.
  expected.metadata = "just a string";

  auto from_text = from_json_text<JsonRpcResponse>(body);
  ASSERT_TRUE(from_text) << from_text.error().message;
  EXPECT_FALSE(from_text->error);
  ASSERT_TRUE(from_text->result);
  EXPECT_EQ(*from_text->result, expected);

  auto from_value = from_json_value<JsonRpcResponse>(*base::parse_json(body));
  ASSERT_TRUE(from_value) << from_value.error().message;
  // The text result has already matched the expected task, so this checks the value reader against
  // the same content and compares the rest of the response as well.
  EXPECT_EQ(*from_value, *from_text);
}

TEST(Records, SmallFormsReadToTheirDefaults) {
  auto status = from_json_text<TaskStatus>(R"(["working"])");
  ASSERT_TRUE(status);
  // The array fills the members in order, and the message, left out at the end, stays empty.
  EXPECT_EQ(*status, (TaskStatus{"working", std::nullopt}));

  auto error =
      from_json_text<JsonRpcError>(R"({"code":-32004,"message":"terminal","data":[{"reason":"r"}]})");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, (JsonRpcError{-32004, "terminal", Json::parse(R"([{"reason":"r"}])")}));

  auto ref = from_json_text<RecallRef>(R"({"episode_id":"e","ts":1700000000,"passage_id":null})");
  ASSERT_TRUE(ref);
  // The integer "ts" is read as a double, and a null "passage_id" counts as absent. A missing
  // title becomes an empty string, whereas a null one is refused in ErrorTexts.
  EXPECT_EQ(*ref, (RecallRef{"e", std::nullopt, "", 1700000000.0}));

  auto array_ref = from_json_value<RecallRef>(Json::parse(R"(["e"])"));
  ASSERT_TRUE(array_ref);
  // The elements left out take the same defaults as missing keys, so the time is empty and not
  // zero.
  EXPECT_EQ(*array_ref, (RecallRef{"e", std::nullopt, "", std::nullopt}));

  for (const char* metadata : {R"("s")", "12.5", "[1,2]", "false"}) {
    // Doubled braces are literal to fmt and the single pair takes the raw JSON: "12.5" gives
    // {"id":"a","status":["s"],"metadata":12.5}.
    auto task = from_json_text<Task>(fmt::format(R"({{"id":"a","status":["s"],"metadata":{}}})", metadata));
    ASSERT_TRUE(task) << metadata;
    EXPECT_EQ(task->metadata, Json::parse(metadata));
  }
}

}  // namespace
