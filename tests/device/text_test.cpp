// clean_text and the widget snapshot's rebuild.
#include "device/text.h"

#include <optional>
#include <string>

namespace {

using device::clean_text;
using device::normalize_widget_snapshot;

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// White space and control characters both act as separators: a run of them becomes one space, and
// those at the ends disappear. When nothing remains, or the limit is 0, the result is no value and
// not an empty string.
TEST(CleanText, Table) {
  struct Case {
    std::string text;
    // Counted in characters after decoding, so neither the byte length nor the raw white space
    // matters.
    std::size_t limit;
    std::optional<std::string> want;
  };
  // The cut comes after runs are collapsed, and the ends are not trimmed again. "a   b" with limit
  // 2 first becomes "a b" and is then cut to "a ", with its space. Invalid bytes are replaced, not
  // dropped: the two bytes of a broken-off sequence give one U+FFFD, while the two bytes of the
  // overlong form give two.
  const Case cases[] = {
      {"a\tb\n\n  c", 10, "a b c"},
      {"  hi  ", 10, "hi"},
      {" \t\r\n", 10, std::nullopt},
      {"\x01\x1f\x7f\u0080\u009f", 10, std::nullopt},  // controls only
      {std::string("\0", 1), 10, std::nullopt},
      {"", 10, std::nullopt},
      {"abc", 0, std::nullopt},
      {"abc", 3, "abc"},
      {"ab cd", 3, "ab "},  // the cut keeps the space it falls behind
      {"a   b", 2, "a "},
      {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},  // characters, not bytes
      {"a\u00a0z", 10, "a z"},
      {"a\u3000z", 10, "a z"},
      {"a\u2028z", 10, "a z"},
      {"a\u202fz", 10, "a z"},
      {"a\u1680z", 10, "a z"},
      {"a\u0085z", 10, "a z"},       // control and white space
      {"a\u009fz", 10, "a z"},       // control only
      {"a\u200bz", 10, "a\u200bz"},  // U+200B is no white space
      {"\u200b", 10, "\u200b"},
      {"x\x0by\x0cz", 10, "x y z"},
      {"\U0001F600 \U0001F600", 2, "\U0001F600 "},  // four-byte characters count once
      {"a\xffz", 10, "a\ufffdz"},                   // not UTF-8: U+FFFD
      {"\xe2\x82z", 10, "\ufffdz"},                 // a cut-off sequence counts once
      {"\xc0\xaf", 10, "\ufffd\ufffd"},             // an overlong form
  };
  for (const auto& c : cases) {
    // The text is printed through PrintToString because many inputs hold control or invalid bytes
    // that would be unreadable in a failure message.
    EXPECT_EQ(clean_text(c.text, c.limit), c.want) << testing::PrintToString(c.text) << " limit " << c.limit;
  }
}

// A snapshot text of exactly `size` bytes that is valid JSON: {"rows":[],"pad":"xxx…"}.
std::string padded_snapshot(std::size_t size) {
  const std::string head = R"({"rows":[],"pad":")";
  const std::string tail = R"("})";
  // The fixed parts take 18 and 2 bytes, so a size of 16,384 gets 16,364 x's. `size` must be at
  // least 20, since the unsigned subtraction would wrap below that.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// `levels` levels of nesting in all: the top object and levels - 1 arrays inside it.
std::string nested_snapshot(std::size_t levels) {
  // For 127 levels this writes 126 opening and 126 closing brackets inside the object. `levels`
  // must be at least 1, or the subtraction wraps.
  return R"({"rows":[],"d":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// The agent is pasted in without escaping, so pass just text that needs none inside a JSON string.
std::string row(const std::string& agent, int needs = 1) {
  return R"({"agent":")" + agent + R"(","needsYou":)" + std::to_string(needs) + "}";
}

// Each row feeds one snapshot text through the rebuild and expects either the exact output text or
// the exact error message. The groups follow the input from size and syntax through shape, rows
// and totals to the written form.
TEST(WidgetSnapshot, Table) {
  // What a valid snapshot without usable rows, total or time stamp becomes. Many rows share it,
  // which also shows that unknown keys such as "pad" and "d" are dropped.
  const std::string empty = R"({"needsYou":0,"rows":[],"updatedAt":0})";
  // Two more fit rows than the output keeps. The expected total is 3 and not 5, because just the
  // kept rows are summed.
  const std::string five_rows =
      "[" + row("a1") + "," + row("a2") + "," + row("a3") + "," + row("a4") + "," + row("a5") + "]";
  // Fifty numbers followed by ten fit rows, 60 elements in all. The unfit numbers use up the 50
  // elements that are examined, so the fit rows from the 51st on are never reached and the result
  // has no rows.
  const std::string sixty = "[" + repeat("1,", 50) + repeat(row("late") + ",", 9) + row("late") + "]";
  struct Case {
    std::string name;
    // Inputs with an embedded NUL need the explicit length: the 11 bytes of the object, the NUL
    // and the x make 13, where a plain literal would end at the NUL.
    std::string input;
    std::string want;  // the rebuilt text, or the error message
    // Decides how `want` is read: as output text when true, as an error message when false.
    bool ok;
  };
  // Size is judged before syntax, so 16,385 braces are "too large" and not "not JSON". A row count
  // of 5000 is capped to 999, while negative, fractional or text counts become 0. The total is the
  // given one, capped at 9999 (20000 gives 9999); if it is absent or negative, the sum of the kept
  // rows is used, as in 3 × 999 = 2997. A time stamp is kept up to 2^64 - 1, and one more gives 0.
  // An unfit agent drops its row, but an unfit status just becomes empty.
  const Case cases[] = {
      // size, then strictness and depth
      {"16,384 bytes are read", padded_snapshot(16'384), empty, true},
      {"16,385 bytes are too large", padded_snapshot(16'385), "Widget snapshot is too large", false},
      {"too large even when not JSON", std::string(16'385, '{'), "Widget snapshot is too large", false},
      {"127 levels", nested_snapshot(127), empty, true},
      {"128 levels", nested_snapshot(128), "Widget snapshot is not JSON", false},
      {"trailing text", R"({"rows":[]} x)", "Widget snapshot is not JSON", false},
      {"two values", R"({"rows":[]}{})", "Widget snapshot is not JSON", false},
      {"empty text", "", "Widget snapshot is not JSON", false},
      {"JSON white space around", " \t\r\n{\"rows\":[]}\n ", empty, true},
      {"form feed around", "\f{\"rows\":[]}", "Widget snapshot is not JSON", false},
      {"no-break space around", "\xc2\xa0{\"rows\":[]}", "Widget snapshot is not JSON", false},
      {"comment", R"({"rows":[] /* c */})", "Widget snapshot is not JSON", false},
      {"NUL after the value", std::string("{\"rows\":[]}\0x", 13), "Widget snapshot is not JSON", false},
      {"lone surrogate", R"({"rows":[],"x":"\ud800"})", "Widget snapshot is not JSON", false},
      // shape
      {"array", "[]", "Widget snapshot must be an object", false},
      {"number", "3", "Widget snapshot must be an object", false},
      {"empty object", "{}", "Widget snapshot needs rows", false},
      {"rows an object", R"({"rows":{}})", "Widget snapshot needs rows", false},
      {"rows null", R"({"rows":null})", "Widget snapshot needs rows", false},
      {"repeated key, last counts (array)", R"({"rows":{},"rows":[]})", empty, true},
      {"repeated key, last counts (number)", R"({"rows":[],"rows":1})", "Widget snapshot needs rows", false},
      // the row walk
      {"empty rows", R"({"rows":[]})", empty, true},
      {"only the first 50 elements are looked at", R"({"rows":)" + sixty + "}", empty, true},
      {"three of five", R"({"rows":)" + five_rows + "}",
       R"({"needsYou":3,"rows":[{"agent":"a1","needsYou":1,"status":""},{"agent":"a2","needsYou":1,"status":""},)"
       R"({"agent":"a3","needsYou":1,"status":""}],"updatedAt":0})",
       true},
      {"unfit rows give way to the next",
       R"({"rows":[{"agent":"  "},{"agent":5},"x",null,{"name":"n"},)" + row("b1") + "," + row("b2") + "]}",
       R"({"needsYou":2,"rows":[{"agent":"b1","needsYou":1,"status":""},{"agent":"b2","needsYou":1,"status":""}],)"
       R"("updatedAt":0})",
       true},
      {"agent and status cut",
       R"({"rows":[{"agent":")" + std::string(45, 'g') + R"(","status":")" + std::string(100, 's') +
           R"("}]})",
       R"({"needsYou":0,"rows":[{"agent":")" + std::string(40, 'g') + R"(","needsYou":0,"status":")" +
           std::string(80, 's') + R"("}],"updatedAt":0})",
       true},
      {"status cleaned, blank and non-text status empty",
       R"({"rows":[{"agent":" x\t y ","status":"  a \n b "},{"agent":"y","status":" \t"},{"agent":"z","status":7}]})",
       R"({"needsYou":0,"rows":[{"agent":"x y","needsYou":0,"status":"a b"},{"agent":"y","needsYou":0,"status":""},)"
       R"({"agent":"z","needsYou":0,"status":""}],"updatedAt":0})",
       true},
      {"row counts capped or dropped",
       R"({"rows":[{"agent":"a","needsYou":5000},{"agent":"b","needsYou":-1},{"agent":"c","needsYou":1.5}]})",
       R"({"needsYou":999,"rows":[{"agent":"a","needsYou":999,"status":""},{"agent":"b","needsYou":0,"status":""},)"
       R"({"agent":"c","needsYou":0,"status":""}],"updatedAt":0})",
       true},
      {"count as text, 2.0 or 1e2 is none",
       R"({"rows":[{"agent":"a","needsYou":"3"},{"agent":"b","needsYou":2.0},{"agent":"c","needsYou":1e2}]})",
       R"({"needsYou":0,"rows":[{"agent":"a","needsYou":0,"status":""},{"agent":"b","needsYou":0,"status":""},)"
       R"({"agent":"c","needsYou":0,"status":""}],"updatedAt":0})",
       true},
      // the total and the time stamp
      {"sum of the rows", R"({"rows":[)" + row("a", 999) + "," + row("b", 999) + "," + row("c", 999) + "]}",
       R"({"needsYou":2997,"rows":[{"agent":"a","needsYou":999,"status":""},{"agent":"b","needsYou":999,"status":""},)"
       R"({"agent":"c","needsYou":999,"status":""}],"updatedAt":0})",
       true},
      {"total capped", R"({"rows":[],"needsYou":20000})", R"({"needsYou":9999,"rows":[],"updatedAt":0})",
       true},
      {"negative total falls back to the sum", R"({"rows":[)" + row("a", 4) + R"(],"needsYou":-2})",
       R"({"needsYou":4,"rows":[{"agent":"a","needsYou":4,"status":""}],"updatedAt":0})", true},
      {"total given wins over the sum", R"({"rows":[)" + row("a", 4) + R"(],"needsYou":1})",
       R"({"needsYou":1,"rows":[{"agent":"a","needsYou":4,"status":""}],"updatedAt":0})", true},
      {"updatedAt fractional", R"({"rows":[],"updatedAt":1.5})", empty, true},
      {"updatedAt negative", R"({"rows":[],"updatedAt":-1})", empty, true},
      {"updatedAt text", R"({"rows":[],"updatedAt":"1"})", empty, true},
      {"updatedAt largest u64", R"({"rows":[],"updatedAt":18446744073709551615})",
       R"({"needsYou":0,"rows":[],"updatedAt":18446744073709551615})", true},
      {"updatedAt beyond u64", R"({"rows":[],"updatedAt":18446744073709551616})", empty, true},
      // the written form
      {"key order whatever the input's",
       R"({"updatedAt":5,"other":1,"rows":[{"status":"s","x":1,"needsYou":1,"agent":"a"}],"needsYou":2})",
       R"({"needsYou":2,"rows":[{"agent":"a","needsYou":1,"status":"s"}],"updatedAt":5})", true},
      {"non-ASCII raw, quote and backslash escaped",
       R"({"rows":[{"agent":"Zo\u00eb \"q\" \\ \u65e5","status":"\u00e9"}]})",
       "{\"needsYou\":0,\"rows\":[{\"agent\":\"Zo\xc3\xab \\\"q\\\" \\\\ \xe6\x97\xa5\",\"needsYou\":0,"
       "\"status\":\"\xc3\xa9\"}],\"updatedAt\":0}",
       true},
      {"escaped controls become spaces", R"({"rows":[{"agent":"a\u0000b\u0007c"}]})",
       R"({"needsYou":0,"rows":[{"agent":"a b c","needsYou":0,"status":""}],"updatedAt":0})", true},
  };
  for (const auto& c : cases) {
    auto got = normalize_widget_snapshot(c.input);
    if (c.ok) {
      // Fatal, since the next line dereferences the result. It ends the whole table at the first
      // row that fails where success was expected.
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      // A comparison of text, not of parsed JSON, so key order, spacing and escaping all count.
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      // Fatal for the mirrored reason: the error may be read just when there is no value. The
      // streamed `*got` is evaluated only if the assertion fails, when a value does exist.
      ASSERT_FALSE(got) << c.name << ": " << *got;
      EXPECT_EQ(got.error().message, c.want) << c.name;
    }
  }
}

}  // namespace
