/*
 * Checks the table-driven mapping between C++ structs and JSON. Sample types come first, then the
 * tables that name their members, and the tests pass text or parsed values through the reader and
 * structs through the writer. Reading takes a style that decides what the parser tolerates and how
 * a fault is worded and placed, so the same input is tried under several styles. Writing has an
 * ordered form, which keeps the table's order, and a plain form, and the two must hold the same
 * tree.
 */
#include "base/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_write.h"

namespace {

enum class Color : std::uint8_t { Red, Green };
// Names stand in the order of the enumerators, so a new colour needs its name at the same
// position.
constexpr std::array<std::string_view, 2> COLOR_NAMES = {"red", "green"};

struct Sample {
  std::string name;
  std::uint16_t port = 0;
  std::optional<double> ratio;
  std::vector<std::string> tags;
  Color color = Color::Red;
  std::map<std::string, std::string> labels;
  // The round-trip test compares whole records, so a member added here but left out of the table
  // shows up as soon as that test gives it a value other than its default.
  bool operator==(const Sample&) const = default;
};

// Members of a page event that are told only when they say something.
// Mark has no comparison, so an empty list of them is told by its size alone.
struct Mark {
  std::int64_t at = 0;
};
struct Note {
  std::string text;
  std::optional<std::string> by;
  bool pinned = false;
  std::vector<Mark> marks;
};
using Event = std::variant<Note, Mark>;

// A codec with no reader makes its record one that is only ever written.
struct Upper {
  // Wraps the text in angle brackets so that the output shows this codec ran instead of the
  // default string writer.
  static void write(nlohmann::ordered_json& j, const std::string& v) { j = "<" + v + ">"; }
};
struct Shout {
  std::string text;
};

}  // namespace

template <>
struct base::record::EnumNames<Color> {
  static constexpr const auto& NAMES = COLOR_NAMES;
};

// The specialisations have to stand in a namespace that encloses base::record, which is why the
// unnamed namespace is closed before them.
template <>
struct base::record::Fields<Sample> {
  static constexpr std::string_view NAME = "Sample";
  // Table order is the order of writing, and also the order in which a record given as an array is
  // matched to its fields. The four fields without FAILS may be absent: {"name":"a","port":1}
  // reads successfully in the tests below.
  static constexpr std::array LIST = {
      field<&Sample::name>("name", FAILS, FAILS),
      field<&Sample::port>("port", FAILS, FAILS),
      field<&Sample::ratio>("ratio"),
      field<&Sample::tags>("tags"),
      field<&Sample::color>("color"),
      field<&Sample::labels>("labels"),
  };
};

template <>
struct base::record::Fields<Mark> {
  static constexpr std::string_view NAME = "Mark";
  static constexpr std::string_view TAG = "mark";
  static constexpr std::array LIST = {field<&Mark::at>("at")};
};

template <>
struct base::record::Fields<Note> {
  static constexpr std::string_view NAME = "Note";
  static constexpr std::string_view TAG = "note";
  // Empty means nullopt for by, false for pinned and no elements for marks. A by that holds "" is
  // still written, because the optional itself has a value.
  static constexpr std::array LIST = {field<&Note::text>("text"), field<&Note::by>("by").omitted_when_empty(),
                                      field<&Note::pinned>("pinned").omitted_when_empty(),
                                      field<&Note::marks>("marks").omitted_when_empty()};
};

template <>
struct base::record::Fields<Shout> {
  static constexpr std::string_view NAME = "Shout";
  static constexpr std::array LIST = {field<&Shout::text, Upper>("text")};
};

namespace base::record {
namespace {

// The conventions of the three families of records the client reads.
constexpr Style ANSWER{};
// The table below shows the effects. found_values = false drops `true` from the boolean's type
// error, float_range_checked = false lets 1e999 through where ANSWER calls it out of range,
// byte_order_mark_skipped accepts a leading EF BB BF, and parser_words makes the syntax fault
// begin with "parse error".
constexpr Style STORED{
    .column_origin = 1,
    .found_values = false,
    .syntax = Syntax::parser_words,
    .colon_with_key = false,
    .number_lookahead = true,
    .extra_element_at = Place::token,
    .float_range_checked = false,
    .byte_order_mark_skipped = true,
    .max_depth = std::numeric_limits<std::size_t>::max(),
};

std::string outcome(std::string_view text, const Style& style) {
  auto r = read_text<Sample>(text, style);
  // The error is turned into a message with the same text and style that produced it, since the
  // column depends on both.
  if (!r) return error_of(text, r.error(), style).message;
  return "ok";
}

TEST(Record, EachStylePlacesAndWordsFaultsItsOwnWay) {
  struct Case {
    std::string text;
    std::string answer, stored, document;  // a document's syntax errors by prefix
  };
  // Columns differ by style for the same fault. In the row with 70000 the digits fill columns 20
  // to 24: ANSWER names the last digit, DOCUMENT_STYLE the next column and STORED 26. In the array
  // row six elements fill Sample's six fields and the seventh is refused; ANSWER names column 24,
  // the comma before it. With `tru`, the first two styles report the earlier port mismatch, while
  // the document style reports the syntax fault instead.
  const Case cases[] = {
      {R"({"name":"a","name" :"b"})", "duplicate field `name` at line 1 column 20",
       "duplicate field `name` at line 1 column 19", "duplicate field `name` at line 1 column 18"},
      {R"({"name":["x"],"port":1})", "invalid type: sequence, expected a string at line 1 column 9",
       "invalid type: sequence, expected a string at line 1 column 10",
       "invalid type: sequence, expected a string at line 1 column 13"},
      {R"({"name":"a","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 24",
       "invalid value: integer `70000`, expected u16 at line 1 column 26",
       "invalid value: integer `70000`, expected u16 at line 1 column 25"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12",
       "invalid type: boolean, expected a string at line 1 column 13",
       "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"(["a",1,null,[],"red",{},[1]])", "trailing characters at line 1 column 24",
       "trailing characters at line 1 column 26", "trailing characters at line 1 column 27"},
      {R"({"port":"x", "name": tru})", "invalid type: string, expected u16 at line 1 column 11",
       "invalid type: string, expected u16 at line 1 column 12", "invalid JSON at line 1 column "},
      {R"({"name":"a","port":-0})", "ok", "ok",
       "invalid value: integer `-0`, expected u16 at line 1 column 22"},
      {"\xEF\xBB\xBF"
       R"({"name":"a","port":1})",
       "expected value at line 1 column 1", "ok", "expected value at line 1 column 1"},
      {R"({"name":"a","port":1,"ratio":1e999})", "number out of range at line 1 column 34", "ok", "ok"},
      {R"({"name":"a","port":1} x)", "trailing characters at line 1 column 23", "parse error",
       "trailing characters at line 1 column 23"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.text, ANSWER), c.answer) << c.text;
    if (c.stored.starts_with("parse error")) {
      EXPECT_THAT(outcome(c.text, STORED), testing::StartsWith(c.stored)) << c.text;
    } else {
      EXPECT_EQ(outcome(c.text, STORED), c.stored) << c.text;
    }
    // A row ending in "column " leaves the position open, so the message is matched by its
    // beginning.
    if (c.document.ends_with("column ")) {
      EXPECT_THAT(outcome(c.text, DOCUMENT_STYLE), testing::StartsWith(c.document)) << c.text;
    } else {
      EXPECT_EQ(outcome(c.text, DOCUMENT_STYLE), c.document) << c.text;
    }
  }
}

TEST(Record, StringsKeepEveryCharacterAndStopAtTheirFaults) {
  // Plain runs beside escapes, multi-byte characters and the faults that end a string early.
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string text;
    std::string outcome, name;
  };
  // The literals are split after \xA9 because a hex escape takes in every hex digit that follows,
  // and the next letter, d, is one. In the faulty rows the opening quote is column 9, so the bad
  // byte after abc is column 13, and the unterminated abcdef ends at column 15.
  const Case cases[] = {
      {R"({"name":"plain text","port":1})", "ok", "plain text"},
      {R"({"name":"ab\"c\u00e9d)" + euro + R"( e\n","port":1})", "ok",
       "ab\"c\xC3\xA9"
       "d" +
           euro + " e\n"},
      {std::string(R"({"name":"abc)") + "\x01" + R"(def"})",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13", ""},
      {std::string(R"({"name":"abc)") + "\xFF" + R"(def"})", "invalid unicode code point at line 1 column 13",
       ""},
      {R"({"name":"abcdef)", "EOF while parsing a string at line 1 column 15", ""},
  };
  for (const auto& c : cases) {
    auto r = read_text<Sample>(c.text, ANSWER);
    const std::string got = r ? "ok" : error_of(c.text, r.error(), ANSWER).message;
    EXPECT_EQ(got, c.outcome) << c.text;
    // There is no record to look at after a fault, so the empty names in those rows are not
    // compared.
    if (r) {
      EXPECT_EQ(r->name, c.name);
    }
  }
}

TEST(Record, AnyValueReadsTheSameTreeAsTheJsonParser) {
  // Nested objects and lists, every kind of scalar, and a key given twice (its later value holds).
  const std::string texts[] = {
      R"({"a":{"b":[1,-2,3.5,"x",true,null,{}],"c":{"d":"e"}},"f":[]})",
      R"({"k":"first","other":{"k":1,"k":{"deep":[2]}},"k":"second"})",
      R"([{"id":"b","result":{"kind":"artifact-update","append":true}},[[]],"\u00e9"])",
  };
  // Reading into Json bypasses the field tables. Comparing with nlohmann's parser pins the rule
  // for repeats at both depths: the outer k ends as "second", the inner one as {"deep":[2]}.
  for (const auto& text : texts) {
    auto r = read_text<Json>(text, ANSWER);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, Json::parse(text)) << text;
  }
}

TEST(Record, EnumsReadAsANameOrAUnitVariant) {
  struct Case {
    std::string color;
    std::string from_text;   // from text, in the document style
    std::string from_value;  // from the parsed value
  };
  const std::string prefix = R"({"name":"a","port":1,"color":)";
  // The prefix is 29 characters long, so the colour starts at column 30 and "blue" ends at 35. A
  // parsed value has no text positions, hence the messages without line and column, and a wrong
  // shape is worded differently there too.
  const Case cases[] = {
      {R"("green")", "ok", "ok"},
      {R"({"green":null})", "ok", "ok"},
      {R"("blue")", "unknown variant `blue`, expected one of `red`, `green` at line 1 column 35",
       "unknown variant `blue`, expected one of `red`, `green`"},
      {R"({"green":1})", "invalid type: integer `1`, expected unit at line 1 column 40",
       "invalid type: integer `1`, expected unit"},
      {R"({})", "expected value at line 1 column 31", "invalid value: map, expected map with a single key"},
      {R"({"red":null,"green":null})", "expected value at line 1 column 48",
       "invalid value: map, expected map with a single key"},
      {"5", "expected value at line 1 column 31", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : cases) {
    const std::string text = prefix + c.color + "}";
    EXPECT_EQ(outcome(text, DOCUMENT_STYLE), c.from_text) << text;
    auto value = read_value<Sample>(Json::parse(text), DOCUMENT_STYLE);
    EXPECT_EQ(value ? "ok" : value.error().message, c.from_value) << text;
  }
}

TEST(Record, WritesEveryFieldInTableOrderAndReadsItBack) {
  // The labels are given as z, a but come out as a, z, because std::map sorts its keys; the
  // struct's own members keep the table order.
  Sample s{"n", 8080, std::nullopt, {"a", "b"}, Color::Green, {{"z", "1"}, {"a", "2"}}};
  const std::string text = base::compact_json(write(s));
  EXPECT_EQ(
      text,
      R"({"name":"n","port":8080,"ratio":null,"tags":["a","b"],"color":"green","labels":{"a":"2","z":"1"}})");
  for (const Style* style : {&ANSWER, &STORED, &DOCUMENT_STYLE}) {
    auto back = read_text<Sample>(text, *style);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
    auto from_value = read_value<Sample>(Json::parse(text), *style);
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_value, s);
  }
  // The plain value holds the same tree, built without the ordered one.
  static_assert(PlainWritable<Sample>);
  // The ordered tree is converted first, so that both sides have the same type and member order
  // plays no part.
  EXPECT_EQ(write_plain(s), Json(write(s)));
  s.ratio = std::numeric_limits<double>::infinity();
  // JSON has no infinity. The writer itself stores null, so the tree already holds it before any
  // text is made.
  EXPECT_EQ(write(s)["ratio"], nullptr);
  EXPECT_EQ(write_plain(s), Json(write(s)));
}

TEST(Record, LeavesOutEmptyMembersMarkedSoAndWritesUnionsWithTheirTag) {
  struct Case {
    Event event;
    std::string_view json;
  };
  // The tag is written first and belongs to the union, not to the record: a Mark standing alone
  // gets "type":"mark", while one inside a Note's marks is just {"at":1}.
  const Case cases[] = {
      {Note{"hi", std::nullopt, false, {}}, R"({"type":"note","text":"hi"})"},
      {Note{"", "me", true, {}}, R"({"type":"note","text":"","by":"me","pinned":true})"},
      {Note{"x", "", false, {}}, R"({"type":"note","text":"x","by":""})"},
      {Note{"x", std::nullopt, false, {Mark{1}}}, R"({"type":"note","text":"x","marks":[{"at":1}]})"},
      {Mark{0}, R"({"type":"mark","at":0})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::compact_json(write_tagged("type", c.event)), c.json);
    EXPECT_EQ(write_tagged_plain("type", c.event), Json::parse(c.json));
    // In {"type":"note" the tag starts at index 9, after {"type":" and both tags are four letters
    // long. A tag of another length would need a different way to cut it out.
    EXPECT_EQ(tag_of(c.event), c.json.substr(9, 4));
  }
  // Left out when written only: reading still takes the member, and its absence.
  auto note = read_text<Note>(R"({"text":"t","pinned":true})", ANSWER);
  ASSERT_TRUE(note) << note.error().message;
  EXPECT_TRUE(note->pinned);
  EXPECT_EQ(note->by, std::nullopt);

  static_assert(Readable<Note> && Writable<Note>);
  // Upper has no read function, so Shout cannot be read, and the next line shows that this carries
  // over to a vector or optional of it.
  static_assert(!Readable<Shout> && Writable<Shout>);
  static_assert(!Readable<std::vector<Shout>> && !Readable<std::optional<Shout>>);
  EXPECT_EQ(base::compact_json(write(Shout{"a"})), R"({"text":"<a>"})");
  // A codec that writes only in table order still gives the plain value, through a conversion.
  static_assert(!PlainWritable<Shout>);
  EXPECT_EQ(write_plain(Shout{"a"}), Json::parse(R"({"text":"<a>"})"));
}

}  // namespace
}  // namespace base::record
