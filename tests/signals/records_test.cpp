/*
 * Fixes the text form of spool files and panic records: which documents the readers take, what
 * values come out and which bytes the writers produce. The reader tests pass raw JSON and get
 * either a whole value or nothing, while the writer tests compare complete strings. Two further
 * checks send data through both directions and expect no change. Everything happens in memory, and
 * no test depends on another.
 */
#include "signals/records.h"

#include <cmath>
#include <limits>
#include <string>

using signals::Component;
using signals::Frame;
using signals::Json;
using signals::PanicRecord;
using signals::Severity;
using signals::Signal;
using signals::Spool;

namespace {

// A valid group with every required key; the cases append further members and close it.
const std::string G =
    R"({"component":"client_desktop","code":"client.a.b","severity":"error","count":1,"first_ts":1.0,"last_ts":2.0)";

// Wraps the text of one group into a spool document. G leaves its object open, so callers must add
// the closing brace, as in spool_of(G + "}").
std::string spool_of(const std::string& group) { return R"({"groups":[)" + group + "]}"; }

// accepted says only whether the reader returns a value at all; what that value holds is checked
// in the tests that follow.
struct ReadCase {
  const char* name;
  std::string text;
  bool accepted;
};

// One bad member refuses the whole document, even a single bad frame among good ones. Null is fine
// for optional members such as error_class and a frame's function, but not for groups, overflow,
// frames or attrs. Unlisted keys are skipped at every level, even when doubled, while a listed key
// given twice is refused. A count must be written as plain digits, so 1e2 fails although it is a
// whole number.
TEST(SignalFiles, SpoolReaderAcceptsAndRefusesWholeDocuments) {
  // Objects may also come as arrays with their members in fixed order. A signal then needs all 11
  // values, so 10 or 12 are refused; a frame takes 2 or 3, its function being optional; a spool
  // takes up to 2, and an empty array will do. Enumerations may be a name or a one-key object
  // whose value is null. The last two rows put the nesting limit somewhere between 101 levels,
  // which pass, and 201, which do not.
  const ReadCase cases[] = {
      {"empty object", "{}", true},
      {"white space around", " \t\r\n{}\n ", true},
      {"second object after", "{}{}", false},
      {"other text after", "{} x", false},
      {"nothing", "", false},
      {"null document", "null", false},
      {"groups null", R"({"groups":null})", false},
      {"overflow null", R"({"overflow":null})", false},
      {"a complete group", spool_of(G + "}"), true},
      {"group without count",
       spool_of(R"({"component":"client_desktop","code":"c","severity":"info","first_ts":1,"last_ts":1})"),
       false},
      {"group without first_ts",
       spool_of(R"({"component":"client_desktop","code":"c","severity":"info","count":1,"last_ts":1})"),
       false},
      {"group without last_ts",
       spool_of(R"({"component":"client_desktop","code":"c","severity":"info","count":1,"first_ts":1})"),
       false},
      {"severity with a capital",
       spool_of(
           R"({"component":"client_desktop","code":"c","severity":"Error","count":1,"first_ts":1,"last_ts":1})"),
       false},
      {"component with a trailing blank",
       spool_of(
           R"({"component":"client_desktop ","code":"c","severity":"info","count":1,"first_ts":1,"last_ts":1})"),
       false},
      {"severity as a one-key object",
       spool_of(
           R"({"component":"client_desktop","code":"c","severity":{"error":null},"count":1,"first_ts":1,"last_ts":1})"),
       true},
      {"severity object with a value",
       spool_of(
           R"({"component":"client_desktop","code":"c","severity":{"error":1},"count":1,"first_ts":1,"last_ts":1})"),
       false},
      {"severity object with two keys",
       spool_of(R"({"component":"client_desktop","code":"c","severity":{"error":null,"info":null},)"
                R"("count":1,"first_ts":1,"last_ts":1})"),
       false},
      {"error_class null", spool_of(G + R"(,"error_class":null})"), true},
      {"error_class a number", spool_of(G + R"(,"error_class":5})"), false},
      {"frames null", spool_of(G + R"(,"frames":null})"), false},
      {"attrs null", spool_of(G + R"(,"attrs":null})"), false},
      {"attrs an array", spool_of(G + R"(,"attrs":[]})"), false},
      {"count with a fraction",
       spool_of(
           R"({"component":"client_desktop","code":"c","severity":"info","count":1.5,"first_ts":1,"last_ts":1})"),
       false},
      {"count with a minus",
       spool_of(
           R"({"component":"client_desktop","code":"c","severity":"info","count":-1,"first_ts":1,"last_ts":1})"),
       false},
      {"count with an exponent",
       spool_of(
           R"({"component":"client_desktop","code":"c","severity":"info","count":1e2,"first_ts":1,"last_ts":1})"),
       false},
      {"count beyond 64 bits",
       spool_of(R"({"component":"client_desktop","code":"c","severity":"info","count":18446744073709551616,)"
                R"("first_ts":1,"last_ts":1})"),
       false},
      {"time a string",
       spool_of(
           R"({"component":"client_desktop","code":"c","severity":"info","count":1,"first_ts":"1","last_ts":1})"),
       false},
      {"frame line at 32 bits", spool_of(G + R"(,"frames":[{"file":"src/a.rs","line":4294967295}]})"), true},
      {"frame line beyond 32 bits", spool_of(G + R"(,"frames":[{"file":"src/a.rs","line":4294967296}]})"),
       false},
      {"frame without line", spool_of(G + R"(,"frames":[{"file":"src/a.rs"}]})"), false},
      {"frame function null", spool_of(G + R"(,"frames":[{"file":"src/a.rs","line":1,"function":null}]})"),
       true},
      {"one bad frame among good ones",
       spool_of(G + R"(,"frames":[{"file":"src/a.rs","line":1},{"file":7,"line":1}]})"), false},
      {"code given twice", spool_of(G + R"(,"code":"client.c.d"})"), false},
      {"unlisted key given twice", spool_of(G + R"(,"x":1,"x":2})"), true},
      {"unlisted keys skipped everywhere",
       R"({"x":[1,{"y":[null,true,"s"]}],"groups":[)" + G +
           R"(,"extra":[[]],"frames":[{"file":"src/a.rs","line":1,"z":{"a":[]}}]}],"w":{}})",
       true},
      {"overflow of an unknown component", R"({"overflow":{"client_web":1}})", false},
      {"overflow negative", R"({"overflow":{"client_desktop":-1}})", false},
      {"signal in array form",
       spool_of(R"(["client_desktop","client.a.b","info",null,[],{},null,null,1,1.0,2.0])"), true},
      {"signal array one short",
       spool_of(R"(["client_desktop","client.a.b","info",null,[],{},null,null,1,1.0])"), false},
      {"signal array one long",
       spool_of(R"(["client_desktop","client.a.b","info",null,[],{},null,null,1,1.0,2.0,3])"), false},
      {"frame as a pair", spool_of(G + R"(,"frames":[["src/a.rs",3]]})"), true},
      {"frame as a triple", spool_of(G + R"(,"frames":[["src/a.rs",3,"f"]]})"), true},
      {"frame as a single", spool_of(G + R"(,"frames":[["src/a.rs"]]})"), false},
      {"frame as four values", spool_of(G + R"(,"frames":[["src/a.rs",3,"f",1]]})"), false},
      {"spool as an empty array", "[]", true},
      {"spool as a pair", "[[],{}]", true},
      {"spool array too long", "[[],{},1]", false},
      {"string with a valid surrogate pair", spool_of(G + R"(,"version":"\ud83d\ude00"})"), true},
      {"string with a lone surrogate", spool_of(G + R"(,"version":"\ud800"})"), false},
      {"string with a raw control byte", spool_of(G + ",\"version\":\"a\x01\"}"), false},
      {"string not UTF-8", spool_of(G + ",\"version\":\"\xc3\x28\"}"), false},
      {"nesting within bounds", "{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}", true},
      {"nesting beyond bounds", "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}", false},
  };
  for (const auto& c : cases) {
    // Compares only has_value, and prints the case name because the texts are too alike to tell
    // apart in a failure.
    EXPECT_EQ(signals::read_spool(c.text).has_value(), c.accepted) << c.name;
  }
}

TEST(SignalFiles, SpoolReaderValues) {
  // Mixes the accepted spellings in one group: the component as a one-key object, one frame as a
  // pair and one as an object with its keys in another order. All must end up as the same plain
  // values.
  auto spool = signals::read_spool(spool_of(
      R"({"component":{"client_ios":null},"code":"client.a.b","severity":"warning","error_class":null,)"
      R"("frames":[["src/a.rs",3],{"line":4,"file":"src/b.rs","function":"run"}],)"
      R"("attrs":{"reason":"x","reason":"y","n":-5,"f":2.5,"big":18446744073709551615},)"
      R"("count":7,"first_ts":10,"last_ts":1e1})"));
  ASSERT_TRUE(spool);
  ASSERT_EQ(spool->groups.size(), 1u);
  const Signal& g = spool->groups[0];
  EXPECT_EQ(g.component, Component::client_ios);
  EXPECT_EQ(g.severity, Severity::warning);
  EXPECT_FALSE(g.error_class);
  EXPECT_EQ(g.frames, (std::vector<Frame>{{"src/a.rs", 3, std::nullopt}, {"src/b.rs", 4, "run"}}));
  EXPECT_EQ(g.attrs.at("reason"), "y");  // the last of two keeps
  // The number kind is kept from the text: -5 stays an integer and 2.5 a float, which matters to
  // code that later checks the type of an attribute.
  EXPECT_TRUE(g.attrs.at("n").is_number_integer());
  EXPECT_TRUE(g.attrs.at("f").is_number_float());
  // This is the largest 64-bit value; it would be rounded if the reader passed it through a
  // double.
  EXPECT_EQ(g.attrs.at("big").get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(g.count, 7u);
  EXPECT_EQ(g.first_ts, 10.0);
  // Times are read as doubles, so 10 and 1e1 both give 10.0. The exponent that a count may not
  // have is allowed here.
  EXPECT_EQ(g.last_ts, 10.0);

  auto overflow = signals::read_spool(R"({"overflow":{"client_desktop":1,"client_desktop":4}})");
  ASSERT_TRUE(overflow);
  // In a map such as overflow a repeated key is no error and the last value wins: 4, not 1 and not
  // the sum 5. Compare the listed members of a group, where a repeat refuses the document.
  EXPECT_EQ(overflow->overflow.at(Component::client_desktop), 4u);
  // Both members of a spool are optional, so an empty object equals a default Spool.
  EXPECT_EQ(signals::read_spool("{}"), Spool{});
}

// No member is required here, unlike in a group, so an empty object is a valid record. The other
// rules match the spool reader: unlisted keys are skipped, a listed key given twice is refused,
// and nothing but white space may follow the value.
TEST(SignalFiles, PanicRecordReader) {
  const ReadCase cases[] = {
      {"empty object", "{}", true},
      {"file null", R"({"file":null,"line":3})", true},
      {"file a number", R"({"file":1})", false},
      {"line beyond 32 bits", R"({"line":4294967296})", false},
      {"count negative", R"({"count":-1})", false},
      {"count twice", R"({"count":1,"count":2})", false},
      {"unlisted key", R"({"message":["x"],"count":2})", true},
      {"array of five", R"(["src/a.rs",1,2,3.5,4.5])", true},
      {"array of six", R"(["src/a.rs",1,2,3.5,4.5,6])", false},
      {"not JSON", "panic!", false},
      {"second value", "{} {}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signals::read_panic_record(c.text).has_value(), c.accepted) << c.name;
  }
  EXPECT_EQ(signals::read_panic_record("{}"), PanicRecord{});
  // An array may stop early, and what is left out stays at its default: count and both times are 0
  // here. More than five values are refused.
  EXPECT_EQ(signals::read_panic_record(R"(["src/a.rs",7])"), (PanicRecord{"src/a.rs", 7, 0, 0, 0}));
  // Members are found by name, so the reversed key order makes no difference.
  EXPECT_EQ(
      signals::read_panic_record(R"({"last_ts":2,"first_ts":1.5,"count":3,"line":9,"file":"src/x.cpp"})"),
      (PanicRecord{"src/x.cpp", 9, 3, 1.5, 2}));
}

// Compares complete output, so a changed key order, an extra space or another number format shows
// up here. Optional members and empty lists are left out of a group, while the count and the times
// are written in any case.
TEST(SignalFiles, WriterBytes) {
  // Component and severity are left at their defaults, which appear in the output as
  // client_desktop and info.
  Signal minimal;
  minimal.code = "client.x.y";
  minimal.count = 1;
  minimal.first_ts = 10.5;
  // A whole number on purpose: it has to come out as 11.0, so that a time still looks like a
  // float.
  minimal.last_ts = 11;

  // Sets every member once to pin down the order of keys in a group, with error_class between
  // severity and frames and the numbers at the end.
  Signal full;
  full.component = Component::client_ios;
  full.code = "client.a.b";
  full.severity = Severity::fatal;
  full.error_class = "Timeout";
  full.frames = {{"src/a.rs", 3, "run"}, {"src/b.rs", 4, std::nullopt}};
  // Listed out of order on purpose; the map sorts by key, so attempt is written first and reason
  // last.
  full.attrs = {{"reason", "x"}, {"attempt", 2}, {"duration_ms", 12.5}};
  full.version = "1.2.3";
  full.platform = "linux-x86_64";
  full.count = 7;
  full.first_ts = 1.25;
  full.last_ts = 2.5;

  // client_ios is put in first but client_desktop is written first, as overflow too is ordered by
  // its key and not by insertion.
  Spool spool{{minimal, full}, {{Component::client_ios, 1}, {Component::client_desktop, 3}}};
  EXPECT_EQ(
      signals::write_spool(spool),
      R"({"groups":[)"
      R"({"component":"client_desktop","code":"client.x.y","severity":"info","count":1,"first_ts":10.5,"last_ts":11.0},)"
      R"({"component":"client_ios","code":"client.a.b","severity":"fatal","error_class":"Timeout",)"
      R"("frames":[{"file":"src/a.rs","line":3,"function":"run"},{"file":"src/b.rs","line":4}],)"
      R"("attrs":{"attempt":2,"duration_ms":12.5,"reason":"x"},"version":"1.2.3","platform":"linux-x86_64",)"
      R"("count":7,"first_ts":1.25,"last_ts":2.5}],)"
      R"("overflow":{"client_desktop":3,"client_ios":1}})");
  // The two top-level keys are written even when empty, unlike the empty frames and attrs of a
  // group.
  EXPECT_EQ(signals::write_spool(Spool{}), R"({"groups":[],"overflow":{}})");

  // An absent file is written as null here and not left out, in contrast to the optional members
  // of a group.
  EXPECT_EQ(signals::write_panic_record(PanicRecord{}),
            R"({"file":null,"line":0,"count":0,"first_ts":0.0,"last_ts":0.0})");
  EXPECT_EQ(signals::write_panic_record(PanicRecord{"src/lib.rs", 601, 2, 1700000000.25, 1700000001.5}),
            R"({"file":"src/lib.rs","line":601,"count":2,"first_ts":1700000000.25,"last_ts":1700000001.5})");
}

TEST(SignalFiles, WriterEscapesOnlyWhatJsonNeedsAndWritesShortestFloats) {
  PanicRecord r;
  // The length of 17 counts every byte, with the accented letter as two. The blank after \x7f also
  // ends that escape, which would otherwise take in any hex digits that follow.
  r.file = std::string("q\"b\\c\x01n\nt\tdel\x7f \xc3\xa9", 17);
  EXPECT_EQ(signals::write_panic_record(r),
            "{\"file\":\"q\\\"b\\\\c\\u0001n\\nt\\tdel\x7f \xc3\xa9\",\"line\":0,\"count\":0,"
            "\"first_ts\":0.0,\"last_ts\":0.0}");

  // A whole value keeps its .0, an exponent has a sign and at least two digits, and the sign of
  // negative zero survives. JSON has no way to write NaN or infinity, so both become null.
  const struct {
    double value;
    const char* text;
  } floats[] = {
      {0.1, "0.1"},
      {5.0, "5.0"},
      {-0.0, "-0.0"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& f : floats) {
    PanicRecord p;
    p.first_ts = f.value;
    std::string text = signals::write_panic_record(p);
    // The comma in the searched text marks the end of the number; without it 0.1 would also match
    // a longer form such as 0.10000000000000001.
    EXPECT_NE(text.find(std::string("\"first_ts\":") + f.text + ","), std::string::npos) << text;
  }

  // Every time this client writes reads back to the very same value.
  for (double t : {1734567890.1234567, 1700000000.0000001, 0.30000000000000004}) {
    PanicRecord p;
    p.first_ts = t;
    auto back = signals::read_panic_record(signals::write_panic_record(p));
    ASSERT_TRUE(back);
    // Exact equality, with no tolerance. 0.30000000000000004 is the next double above 0.3, so a
    // writer that dropped the last digit would give back a different value.
    EXPECT_EQ(back->first_ts, t);
  }
}

TEST(SignalFiles, RoundTripKeepsEveryValue) {
  // The text must already be in the writer's own form, with its key order, sorted attrs and no
  // blanks, or the comparison of bytes below would fail. It leaves out platform and the frame's
  // function, so it also shows that absent members stay absent.
  const std::string text =
      R"({"groups":[{"component":"client_desktop","code":"client.a.b","severity":"warning","error_class":"E",)"
      R"("frames":[{"file":"src/a.rs","line":1}],"attrs":{"attempt":2,"exit_code":-3,"ok":true},"version":"1.0.0",)"
      R"("count":3,"first_ts":1.5,"last_ts":2.75}],"overflow":{"client_ios":9}})";
  auto spool = signals::read_spool(text);
  ASSERT_TRUE(spool);
  EXPECT_EQ(signals::write_spool(*spool), text);
}

// The generic Json form sorts the keys by name, so attrs comes first and version last, while
// write_spool uses a fixed order of its own. Which members are left out is the same in both.
TEST(SignalFiles, GenericFormSortsKeysAndLeavesOutWhatIsAbsent) {
  Signal full;
  full.code = "client.a.b";
  full.error_class = "E";
  full.frames = {{"src/a.rs", 3, "run"}};
  full.attrs = {{"reason", "x"}};
  full.version = "1.2.3";
  full.platform = "linux-x86_64";
  full.count = 2;
  full.first_ts = 1.5;
  // NaN stands in for a time that has no JSON number; it appears as null in the dump and the rest
  // of the signal is kept.
  full.last_ts = std::nan("");
  Signal minimal;
  minimal.code = "client.c";
  minimal.count = 1;

  // The array keeps the order of the signals passed in; only the keys inside each object are
  // sorted.
  Json j = signals::signals_to_json({full, minimal});
  EXPECT_EQ(
      j.dump(),
      R"([{"attrs":{"reason":"x"},"code":"client.a.b","component":"client_desktop","count":2,)"
      R"("error_class":"E","first_ts":1.5,"frames":[{"file":"src/a.rs","function":"run","line":3}],)"
      R"("last_ts":null,"platform":"linux-x86_64","severity":"info","version":"1.2.3"},)"
      R"({"code":"client.c","component":"client_desktop","count":1,"first_ts":0.0,"last_ts":0.0,"severity":"info"}])");
}

// Names are compared byte by byte, with no folding of case and no trimming, and an unknown name
// gives nothing. The readers' refusal of "Error" and of a trailing blank follows the same rule.
TEST(SignalFiles, EnumerationNamesAreExact) {
  EXPECT_EQ(signals::severity_from_name("fatal"), Severity::fatal);
  EXPECT_FALSE(signals::severity_from_name("Fatal"));
  EXPECT_FALSE(signals::severity_from_name("critical"));
  EXPECT_EQ(signals::component_from_name("client_ios"), Component::client_ios);
  EXPECT_FALSE(signals::component_from_name("client_ios "));
  EXPECT_EQ(signals::severity_name(Severity::warning), "warning");
  EXPECT_EQ(signals::component_name(Component::client_desktop), "client_desktop");
}

}  // namespace
