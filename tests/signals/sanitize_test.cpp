/*
 * Checks the filter that decides what a signal may carry. sanitize_signal refuses a signal only
 * for its code; otherwise it returns one whose bad optional parts are dropped and whose bad counts
 * and times are replaced. Frames go through rules of their own, with is_reportable_path judging
 * the file, and the tests take those rules first. Most of the later tests start from a valid
 * signal and spoil one part at a time.
 */
#include "signals/sanitize.h"

#include <cmath>
#include <limits>
#include <string>

#include "signals/constants.h"
#include "support.h"

using signals::Frame;
using signals::Json;
using signals::Signal;

namespace {

// A path needs an accepted source folder in front, no empty or dotted parts, plain ASCII names and
// exactly one dot, before a known lower-case extension. Drive letters, a leading slash and
// backslashes are refused, so a caller has to shorten an absolute path first. The length limit is
// inclusive: 4 + 193 + 3 = 200 bytes pass and one more fails.
TEST(Sanitize, ReportablePaths) {
  const struct {
    std::string path;
    bool reportable;
  } cases[] = {
      {"src/main.rs", true},
      {std::string(signals::CORE_SOURCE_DIR) + "signals.rs", true},
      {"assets/App.tsx", true},
      {"src/ui/room_view.ts", true},
      {"src/signals/panic.cpp", true},
      {"src/shell/states.h", true},
      {"src/a.hpp", true},
      {"src/a.cc", true},
      {"src/my-dir/under_score.py", true},
      {"src/", false},
      {"src/a.b.rs", false},
      {"src//a.rs", false},
      {"src/a/../b.rs", false},
      {"src/.rs", false},
      {"src/a.RS", false},
      {"src/a.jsx", false},
      {"src/a.c", false},
      {"src/a", false},
      {"lib/a.rs", false},
      {"C:/x/src/a.rs", false},
      {"src\\a.rs", false},
      {"/work/main/src/a.cpp", false},
      {"Src/a.rs", false},
      {"src/d\xc3\xa9/a.rs", false},
      {"src/" + std::string(193, 'a') + ".rs", true},   // 200 bytes
      {"src/" + std::string(194, 'a') + ".rs", false},  // 201 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signals::is_reportable_path(c.path), c.reportable) << c.path;
  }
}

TEST(Sanitize, FrameLinesAndFunctionNames) {
  // The highest line is itself allowed and one more drops the whole frame, while 0 passes because
  // it can mean that the line is unknown.
  EXPECT_TRUE(signals::sanitize_frame({"src/a.rs", 1'000'000, std::nullopt}));
  EXPECT_FALSE(signals::sanitize_frame({"src/a.rs", 1'000'001, std::nullopt}));
  EXPECT_TRUE(signals::sanitize_frame({"src/a.rs", 0, std::nullopt}));
  EXPECT_FALSE(signals::sanitize_frame({"lib/a.rs", 1, "f"}));

  // A name may start with a letter, an underscore, a dollar sign or an angle bracket and may be up
  // to 80 bytes long. Colons, blanks and parentheses are refused, so a C++ name such as a::b is
  // cleared and only the file and line remain.
  const struct {
    std::string name;
    bool kept;
  } names[] = {
      {"$closure", true},
      {"handle_event", true},
      {"Foo.bar<T>", true},
      {"<lambda>", true},
      {"_private", true},
      {"a::b", false},
      {"two words", false},
      {"call()", false},
      {"9lives", false},
      {std::string(80, 'f'), true},
      {std::string(81, 'f'), false},
      {"", false},
  };
  for (const auto& n : names) {
    auto f = signals::sanitize_frame({"src/a.rs", 3, n.name});
    ASSERT_TRUE(f) << n.name;  // a bad name never drops the frame
    EXPECT_EQ(f->function.has_value(), n.kept) << n.name;
    if (n.kept) {
      EXPECT_EQ(*f->function, n.name);
    }
  }
}

// After client. there must be one to five parts of lower-case letters, digits or underscores, with
// none of them empty. The limit on length covers the whole code: 7 + 89 = 96 bytes pass.
TEST(Sanitize, CodesDecideAlone) {
  const struct {
    std::string code;
    bool kept;
  } codes[] = {
      {"client.ui", true},
      {"client.a.b.c.d.e", true},
      {"client.a.b.c.d.e.f", false},
      {"client.", false},
      {"client.ui..x", false},
      {"client.UI.x", false},
      {"Client.ui.x", false},
      {"client-ui.x", false},
      {"client.ui.x_1", true},
      {"server.ui.x", false},
      {"client.ui.", false},
      {"client.ui-x", false},
      {"client." + std::string(89, 'a'), true},   // 96 bytes
      {"client." + std::string(90, 'a'), false},  // 97 bytes
  };
  for (const auto& c : codes) {
    EXPECT_EQ(signals::sanitize_signal(signals_test::make_signal(c.code)).has_value(), c.kept) << c.code;
  }
}

TEST(Sanitize, EverythingElseIsDroppedOrReset) {
  // Everything but the code and the severity is made unusable: both times are negative, the count
  // is 0, and each optional part breaks its rule.
  Signal s = signals_test::make_signal("client.ui.x", -1, -5, 0);
  s.severity = signals::Severity::error;
  s.error_class = "not a class";
  s.frames = {{"lib/a.rs", 1, std::nullopt}, {"src/a.RS", 1, std::nullopt}};
  s.attrs = {{"reason", "Timeout"}, {"unlisted", 1}};
  s.version = "1.0 beta";
  s.platform = "Windows";
  const double before = signals::now_unix_seconds();
  auto out = signals::sanitize_signal(s);
  const double after = signals::now_unix_seconds();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, "client.ui.x");
  EXPECT_EQ(out->severity, signals::Severity::error);
  EXPECT_EQ(out->count, 1u);
  EXPECT_GE(out->first_ts, before);
  EXPECT_LE(out->first_ts, after);
  // A bad last_ts takes the value of first_ts and not a second reading of the clock, so the two
  // can be compared exactly.
  EXPECT_EQ(out->last_ts, out->first_ts);
  EXPECT_FALSE(out->error_class);
  EXPECT_TRUE(out->frames.empty());
  EXPECT_TRUE(out->attrs.empty());
  EXPECT_FALSE(out->version);
  EXPECT_FALSE(out->platform);
}

TEST(Sanitize, TimesCountsVersionsAndPlatforms) {
  const double now = signals::now_unix_seconds();
  // The result is dereferenced unchecked, which is fine here because client.a is a valid code and
  // times never refuse a signal.
  auto times = [](double first, double last) {
    return *signals::sanitize_signal(signals_test::make_signal("client.a", first, last));
  };
  auto a = times(-1, 10);  // first becomes now, then the two are put in order
  EXPECT_EQ(a.first_ts, 10);
  EXPECT_GE(a.last_ts, now);
  // Only last is bad, so it falls back to first, 20, and not to the current time.
  auto b = times(20, -3);
  EXPECT_EQ(b.first_ts, 20);
  EXPECT_EQ(b.last_ts, 20);
  // Both times are usable but reversed; they are swapped and neither is lost.
  auto c = times(30, 10);
  EXPECT_EQ(c.first_ts, 10);
  EXPECT_EQ(c.last_ts, 30);
  // Negative zero is not below zero, so it counts as a usable time, and the NaN then falls back to
  // it.
  auto d = times(-0.0, std::nan(""));
  EXPECT_EQ(d.first_ts, 0);
  EXPECT_EQ(d.last_ts, 0);
  // Infinity is treated like a negative time: first becomes now, and the swap then leaves 5 in
  // front.
  auto e = times(std::numeric_limits<double>::infinity(), 5);
  EXPECT_EQ(e.first_ts, 5);
  EXPECT_GE(e.last_ts, now);

  // A count that is too high is cut to 1,000,000 and the signal is kept.
  EXPECT_EQ(signals::sanitize_signal(signals_test::make_signal("client.a", 1, 1, 5'000'000))->count,
            1'000'000u);
  EXPECT_EQ(signals::sanitize_signal(signals_test::make_signal("client.a", 1, 1, 999'999))->count, 999'999u);

  for (const char* v : {"0.9.107", "1.2.3-rc.1+build.5"}) {
    Signal s = signals_test::make_signal("client.a");
    s.version = v;
    EXPECT_EQ(signals::sanitize_signal(s)->version, v);
  }
  Signal p = signals_test::make_signal("client.a");
  p.platform = std::string(signals::SIGNAL_PLATFORM);
  EXPECT_EQ(signals::sanitize_signal(p)->platform, signals::SIGNAL_PLATFORM);
  p.platform = "windows-x86_64";
  // A platform is judged by its form alone and need not be the one this client runs on.
  EXPECT_TRUE(signals::sanitize_signal(p)->platform);
  p.platform = std::string(33, 'a');
  EXPECT_FALSE(signals::sanitize_signal(p)->platform);
  p.version = std::string(65, '1');
  EXPECT_FALSE(signals::sanitize_signal(p)->version);
}

TEST(Sanitize, ErrorClassesAndFrameLimit) {
  for (auto [cls, kept] :
       std::initializer_list<std::pair<std::string, bool>>{{"TimeoutError", true},
                                                           {"_E", true},
                                                           {"E2", true},
                                                           {"2E", false},
                                                           {"a.b", false},
                                                           {"", false},
                                                           {std::string(80, 'E'), true},
                                                           {std::string(81, 'E'), false}}) {
    // A class follows the pattern of an identifier of at most 80 bytes, without dots; a bad one is
    // cleared and the signal stays.
    Signal s = signals_test::make_signal("client.a");
    s.error_class = cls;
    EXPECT_EQ(signals::sanitize_signal(s)->error_class.has_value(), kept) << cls;
  }

  Signal s = signals_test::make_signal("client.a");
  for (std::uint32_t i = 1; i <= 25; ++i)
    s.frames.push_back({i <= 3 ? "lib/x.rs" : "src/x.rs", i, std::nullopt});
  auto out = signals::sanitize_signal(s);
  ASSERT_EQ(out->frames.size(), 20u);
  EXPECT_EQ(out->frames.front().line, 4u);
  EXPECT_EQ(out->frames.back().line, 23u);
}

// Each key has its own type and range. The words for reason are stricter than those for model,
// which may hold slashes, colons and an at sign. attempt wants an integer, so 1.0 is refused,
// while duration_ms takes integers and floats up to 604800000 inclusive. Nothing is converted or
// cut to fit: a value that breaks its rule is dropped with its key.
TEST(Sanitize, AttributeAllowList) {
  const struct {
    const char* key;
    Json value;
    bool kept;
  } cases[] = {
      {"reason", "timeout", true},
      {"reason", "Timeout", false},
      {"reason", "", false},
      {"reason", "9lives", false},
      {"reason", std::string(48, 'a'), true},
      {"reason", std::string(49, 'a'), false},
      {"framework", "x_1", true},
      {"model", "family-4o:2024/x+y_z", true},
      {"model", "model@vendor", true},
      {"model", "a b", false},
      {"provider", std::string(161, 'a'), false},
      {"attempt", 1.0, false},
      {"attempt", -1, false},
      {"attempt", 1000001, false},
      {"attempt", 1000000, true},
      {"consecutive_failures", 0, true},
      {"http_status", 999, true},
      {"http_status", 1000, false},
      {"exit_code", -1025, false},
      {"exit_code", -1024, true},
      {"exit_code", 1024, true},
      {"duration_ms", 12.5, true},
      {"duration_ms", 604800000, true},
      {"duration_ms", 604800000.5, false},
      {"duration_ms", -1, false},
      {"retryable", true, true},
      {"retryable", "true", false},
      {"unlisted", "x", false},
  };
  for (const auto& c : cases) {
    Signal s = signals_test::make_signal("client.a");
    s.attrs = {{c.key, c.value}};
    auto out = signals::sanitize_signal(s);
    EXPECT_EQ(out->attrs.count(c.key), c.kept ? 1u : 0u) << c.key << " = " << c.value.dump();
    // The second half of the condition keeps at() from throwing when the check above has already
    // failed.
    if (c.kept && out->attrs.count(c.key)) {
      EXPECT_EQ(out->attrs.at(c.key), c.value);
      // Json treats 1 and 1.0 as equal, so the comparison of values alone would miss an integer
      // that had turned into a float.
      EXPECT_EQ(out->attrs.at(c.key).type(), c.value.type());  // an integer stays an integer
    }
  }
}

TEST(Sanitize, AttributesStopAtTwelveInKeyOrder) {
  Signal s = signals_test::make_signal("client.a");
  // Fourteen acceptable attributes, two over the limit. The map walks its keys in sorted order, so
  // signal is the twelfth and last to be kept, and stage and state are cut.
  s.attrs = {{"attempt", 1},      {"consecutive_failures", 1},
             {"duration_ms", 1},  {"exit_code", 1},
             {"framework", "f"},  {"http_status", 200},
             {"model", "m"},      {"phase", "p"},
             {"provider", "p"},   {"reason", "r"},
             {"retryable", true}, {"signal", "s"},
             {"stage", "s"},      {"state", "s"}};
  auto out = signals::sanitize_signal(s);
  EXPECT_EQ(out->attrs.size(), 12u);
  EXPECT_EQ(out->attrs.count("stage"), 0u);
  EXPECT_EQ(out->attrs.count("state"), 0u);
  EXPECT_EQ(out->attrs.count("signal"), 1u);
}

}  // namespace
