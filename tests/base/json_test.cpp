/*
 * Checks how JSON text is parsed, how members are read as fixed types and how a tree is written in
 * canonical form, mainly by running tables of inputs against exact results. The reader tests parse
 * a document first and then fetch one member, comparing values at the type's limits and error
 * texts for wrong forms. The parsing tests feed raw text to a plain parser, to one that refuses
 * repeated keys and to two scanners that report such keys. Many messages are compared in full, so
 * a change of wording fails here. The tests share no state.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace {

using base::Json;

// Reads member "v" of `doc` with the named reader; the error text, or "" when it succeeds.
std::string read_error(const std::string& reader, const Json& doc) {
  // Generic because the readers return Results of different value types; here just success and the
  // message matter.
  auto err = [](const auto& r) { return r ? std::string() : r.error().message; };
  if (reader == "text") return err(base::req_text(doc, "v"));
  if (reader == "bool") return err(base::req_bool(doc, "v"));
  if (reader == "u32") return err(base::req_u32(doc, "v"));
  if (reader == "u64") return err(base::req_u64(doc, "v"));
  if (reader == "i64") return err(base::req_i64(doc, "v"));
  if (reader == "double") return err(base::req_double(doc, "v"));
  if (reader == "object") return err(base::req_object(doc, "v"));
  if (reader == "array") return err(base::req_array(doc, "v"));
  if (reader == "strings") return err(base::req_strings(doc, "v"));
  if (reader == "opt_text") return err(base::opt_text(doc, "v"));
  if (reader == "opt_u32") return err(base::opt_u32(doc, "v"));
  if (reader == "opt_object") return err(base::opt_object(doc, "v"));
  // Without this failure a mistyped reader name would return the same empty text as a successful
  // read.
  ADD_FAILURE() << "no reader " << reader;
  return "";
}

TEST(JsonReaders, RefuseEveryWrongForm) {
  struct Case {
    const char* reader;
    const char* doc;
    const char* error;
  };
  // The parser's number kinds decide which error appears. 18446744073709551616 is 2^64, too large
  // for its integers, so it becomes a double and is refused as floating point. 9223372036854775808
  // is 2^63, which still fits an unsigned integer, so the i64 reader meets an integer out of
  // range. 1.0 and 1e3 are whole numbers but stored as floating point, so u32 refuses them.
  const Case cases[] = {
      {"text", R"({})", "missing field `v`"},
      {"text", R"({"v":null})", "invalid type: null, expected a string"},
      {"text", R"({"v":5})", "invalid type: integer, expected a string"},
      {"text", R"({"v":["s"]})", "invalid type: sequence, expected a string"},
      {"bool", R"({"v":"true"})", "invalid type: string, expected a boolean"},
      {"bool", R"({"v":1})", "invalid type: integer, expected a boolean"},
      {"u32", R"({"v":1.0})", "invalid type: floating point, expected u32"},
      {"u32", R"({"v":1e3})", "invalid type: floating point, expected u32"},
      {"u32", R"({"v":-1})", "invalid value: integer, expected u32"},
      {"u32", R"({"v":4294967296})", "invalid value: integer, expected u32"},
      {"u32", R"({"v":"7"})", "invalid type: string, expected u32"},
      {"u64", R"({"v":-1})", "invalid value: integer, expected u64"},
      {"u64", R"({"v":18446744073709551616})", "invalid type: floating point, expected u64"},
      {"i64", R"({"v":9223372036854775808})", "invalid value: integer, expected i64"},
      {"i64", R"({"v":-0.5})", "invalid type: floating point, expected i64"},
      {"double", R"({"v":"1.5"})", "invalid type: string, expected f64"},
      {"object", R"({"v":[]})", "invalid type: sequence, expected a map"},
      {"array", R"({"v":{}})", "invalid type: map, expected a sequence"},
      {"strings", R"({"v":"a"})", "invalid type: string, expected a sequence"},
      {"strings", R"({"v":["a",1]})", "invalid type: integer, expected a string"},
      {"opt_text", R"({"v":false})", "invalid type: boolean, expected a string"},
      {"opt_u32", R"({"v":2.5})", "invalid type: floating point, expected u32"},
      {"opt_object", R"({"v":"x"})", "invalid type: string, expected a map"},
      // The value of a wrong-typed member (here a secret) never appears in the text.
      {"u64", R"({"v":"hunter2"})", "invalid type: string, expected u64"},
      // Members of something that is not an object.
      {"text", R"(["v"])", "invalid type: sequence, expected a map"},
      {"opt_text", R"("v")", "invalid type: string, expected a map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.reader, Json::parse(c.doc)), c.error) << c.reader << " " << c.doc;
  }
}

TEST(JsonReaders, AcceptExactBoundsAndAbsentOptionals) {
  Json doc = Json::parse(R"({"u32":4294967295,"u64":18446744073709551615,"imin":-9223372036854775808,
                            "imax":9223372036854775807,"d":3,"n":null,"s":["a","b"]})");
  EXPECT_EQ(base::req_u32(doc, "u32").value(), 4294967295u);
  EXPECT_EQ(base::req_u64(doc, "u64").value(), 18446744073709551615u);
  EXPECT_EQ(base::req_i64(doc, "imin").value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(base::req_i64(doc, "imax").value(), std::numeric_limits<std::int64_t>::max());
  // An integer literal satisfies the double reader, although the integer readers refuse 1.0.
  EXPECT_EQ(base::req_double(doc, "d").value(), 3.0);
  EXPECT_EQ(base::req_strings(doc, "s").value(), (std::vector<std::string>{"a", "b"}));
  // A null member and a missing one both count as success without a value, not as errors.
  EXPECT_EQ(base::opt_text(doc, "n").value(), std::nullopt);
  EXPECT_EQ(base::opt_u64(doc, "absent").value(), std::nullopt);
  // Absence shows here as a null pointer inside a successful Result, so a caller has to test both
  // the Result and the pointer.
  EXPECT_EQ(base::opt_array(doc, "n").value(), nullptr);
  // Values built in code are signed integers even when positive.
  EXPECT_EQ(base::as_u32(Json(7)).value(), 7u);
  EXPECT_FALSE(base::as_u32(Json(-7)));
}

TEST(JsonParse, NoDuplicatesRefusesRepeatedKeysAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // "" = accepted
  };
  // Keys are compared within one object, so siblings in an array and a key nested under its own
  // name may share it. Equal values do not excuse a repeat, and a null first value still counts as
  // an occurrence.
  const Case cases[] = {
      {R"({"a":1,"a":1})", "duplicate field `a`"},
      {R"({"a":null,"a":2})", "duplicate field `a`"},
      {R"({"x":{"b":{},"b":[]}})", "duplicate field `b`"},
      {R"([1,{"c":[{"d":1,"e":2,"d":3}]}])", "duplicate field `d`"},
      {R"([{"a":1},{"a":1}])", ""},
      {R"({"a":{"a":{"a":1}}})", ""},
  };
  for (const auto& c : cases) {
    auto r = base::parse_json_no_duplicates(c.text);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.text;
  }
  auto parsed = base::parse_json_no_duplicates(R"({"k":[1,{"z":"y"}],"n":null})");
  ASSERT_TRUE(parsed);
  // Looking for repeats must not change the tree, so the result has to equal what nlohmann's own
  // parser gives.
  EXPECT_EQ(*parsed, Json::parse(R"({"k":[1,{"z":"y"}],"n":null})"));
  // The plain parser keeps the last of repeated keys.
  EXPECT_EQ(base::parse_json(R"({"a":1,"a":2})").value(), Json::parse(R"({"a":2})"));
}

TEST(JsonParse, TopLevelRepeatedKeyLooksOnlyAtTheOuterObject) {
  struct Case {
    const char* text;
    const char* repeated;  // "" = none
  };
  // The key reported is the one whose second occurrence comes first in the text, x in the fourth
  // row. The text need not be complete: {"a":1,"a": already yields a, although it would not parse.
  const Case cases[] = {
      {R"({"a":1,"b":{"c":1,"c":2},"a":3})", "a"},
      {R"({"b":{"c":1,"c":2},"d":[{"e":1,"e":1}]})", ""},
      {R"([{"a":1,"a":2}])", ""},
      {R"({"x":1,"x":2,"a":1,"a":2})", "x"},
      {R"({"a":1,"a":)", "a"},
      {R"({"a":1,)", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::top_level_repeated_key(c.text).value_or(""), c.repeated) << c.text;
  // Only the names that count: a repeat of another name does not hide a later one that counts.
  auto only_a = [](std::string_view key) { return key == "a"; };
  EXPECT_EQ(base::top_level_repeated_key(R"({"x":1,"x":2,"a":1,"a":2})", only_a).value_or(""), "a");
  EXPECT_FALSE(base::top_level_repeated_key(R"({"x":1,"x":2})", only_a));
}

TEST(JsonParse, RepeatedKeyPointersNameEveryRepeatWhereItStands) {
  struct Case {
    const char* text;
    std::vector<std::string> pointers;
  };
  // There is one pointer for every occurrence after the first, so three a members give /a twice.
  // Order follows the text: the y inside the second run is listed before that run's own second
  // run_id. In a key, / is written ~1 and ~ is written ~0. Truncated text gives an empty list,
  // whereas the top-level scan above still reports its key.
  const Case cases[] = {
      {R"({"a":1,"b":2})", {}},
      {R"({"a":1,"a":2,"a":3})", {"/a", "/a"}},
      {R"({"args":{"runs":[{"run_id":"r"},{"run_id":"r","x":[1,{"y":1,"y":2}],"run_id":"s"}]}})",
       {"/args/runs/1/x/1/y", "/args/runs/1/run_id"}},
      {R"([[{"k":1}],{"k":1,"k":2}])", {"/1/k"}},
      {R"({"a/b":1,"a/b":2,"~":1,"~":2})", {"/a~1b", "/~0"}},
      {R"({"a":1,"a":)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(base::repeated_key_pointers(c.text), c.pointers) << c.text;
}

TEST(JsonParse, ErrorsGivePositionButNeverEchoInput) {
  // The texts break off inside a string, hold a bare word, carry extra characters after the value,
  // or are empty. In the first three, s3cr3t stands right where a parser tends to quote what it
  // last read.
  for (const char* text : {R"({"token":"s3cr3t-value)", R"({"token":s3cr3t})", R"({"a":1} s3cr3t)", ""}) {
    auto r = base::parse_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message.find("s3cr3t"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("line 1"), std::string::npos) << r.error().message;
    EXPECT_FALSE(base::parse_json_no_duplicates(text)) << text;
  }
  // The unexpected ] is the fourth character, so columns count from one.
  EXPECT_EQ(base::parse_json("[1,]").error().message,
            "parse error at line 1, column 4: syntax error while parsing value - unexpected ']'; expected "
            "'[', '{', or a literal");
}

TEST(JsonParse, ANulByteIsNotTheEndOfInput) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after the NUL. A plain literal would end there, and the first
  // text would shrink to a valid {}.
  for (auto text : {"{}\0junk"sv, "{\"a\":\"x\0y\"}"sv, "\0"sv}) {
    EXPECT_FALSE(base::parse_json(text)) << text.size();
    EXPECT_FALSE(base::parse_json_no_duplicates(text)) << text.size();
  }
}

TEST(JsonParse, RefusesNestingThatWouldExhaustTheStack) {
  // This text is also unterminated, so the exact message proves that the depth limit stops the
  // parser before the end of input does.
  std::string deep(200000, '[');
  auto r = base::parse_json(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "nesting deeper than 512 levels");
  // The limit is inclusive: 512 open arrays still parse.
  std::string ok = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(base::parse_json(ok));
}

TEST(CanonicalJson, SortsByUtf8BytesAtEveryDepthAndWritesRawUtf8) {
  // Escapes in the input (\u00e9, \/, a surrogate pair) do not survive; order of writing neither.
  auto doc = base::parse_json(
      R"({"signature":"top","b":1,"ab":-5,"a":{"\u00e9":"\u00e9\u0001\t\/)"
      "\x7f"
      R"(","signature":"kept","Z":[{"y":true,"x":null},"\ud83d\ude00"],"z":""},"B":"q\"\\"})");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(base::canonical_json(*doc).value(),
            R"({"B":"q\"\\","a":{"Z":[{"x":null,"y":true},"😀"],"signature":"kept","z":"","é":"é\u0001\t/)"
            "\x7f"
            R"("},"ab":-5,"b":1})");
}

TEST(CanonicalJson, RefusesNonObjectsAndInvalidUtf8) {
  EXPECT_EQ(base::canonical_json(Json::array()).error().message, "invalid type: sequence, expected a map");
  // The inner braces make nlohmann build an object with the member k, so the refusal comes from
  // 0xff, a byte that UTF-8 cannot contain, and not from the top-level type.
  Json bad = {{"k", std::string("\xff")}};
  EXPECT_FALSE(base::canonical_json(bad));
}

}  // namespace
