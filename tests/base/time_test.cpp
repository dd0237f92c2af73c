/*
 * Checks parsing and formatting of RFC 3339 date-times, both as Unix seconds and as system_clock
 * time points. The tables hold instants worked out beforehand, so parser and formatter are not
 * merely tested against each other.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

TEST(Rfc3339, ParsesOffsetsFractionsAndLowerCase) {
  struct Case {
    const char* text;
    std::int64_t unix_seconds;
    std::int64_t nanos;
  };
  // Offsets are subtracted: 12:00:00+01:30 is 10:30:00Z. The leap second 23:59:60 gives the same
  // number as the following midnight. Nanoseconds add forward even before 1970, so the 1937 row is
  // -1041337173 s plus 0.87 s. Digits after the ninth are cut off.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1985-04-12T23:20:50.52Z", 482196050, 520000000},
      {"1996-12-19T16:39:57-08:00", 851042397, 0},
      {"1937-01-01T12:00:27.87+00:20", -1041337173, 870000000},
      {"1990-12-31T23:59:60Z", 662688000, 0},  // leap second
      {"2026-11-16t23:22:22z", 1794871342, 0},
      {"2024-02-29T12:00:00.123456789123+01:30", 1709202600, 123456789},
      {"2000-01-01T00:00:00.5-00:00", 946684800, 500000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::parse_rfc3339_unix(c.text).value(), c.unix_seconds) << c.text;
    auto t = base::parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(duration_cast<nanoseconds>(t->time_since_epoch()).count(),
              c.unix_seconds * 1'000'000'000 + c.nanos)
        << c.text;
  }
}

TEST(Rfc3339, RefusesInvalidForms) {
  for (const char* text : {
           "2023-02-29T00:00:00Z",       // not a leap year
           "2023-02-30T00:00:00Z",       // no such day
           "2023-04-31T00:00:00Z",       //
           "2023-13-01T00:00:00Z",       // month
           "2023-00-10T00:00:00Z",       //
           "2023-01-00T00:00:00Z",       // day
           "2023-01-01T24:00:00Z",       // hour
           "2023-01-01T23:60:00Z",       // minute
           "2023-01-01T23:59:61Z",       // second
           "2023-01-01 00:00:00Z",       // blank instead of T
           "2023-01-01T00:00:00",        // no zone
           "2023-01-01T00:00Z",          // no seconds
           "2023-01-01T00:00:00.Z",      // empty fraction
           "2023-01-01T00:00:00,5Z",     // comma
           "2023-01-01T00:00:00+0100",   // offset without colon
           "2023-01-01T00:00:00+01",     //
           "2023-01-01T00:00:00+24:00",  // offset hour
           "2023-01-01T00:00:00+01:60",  // offset minute
           "2023-01-01T00:00:00Zjunk",   // trailing
           "2023-1-01T00:00:00Z",        // one-digit month
           "+2023-01-01T00:00:00Z",      //
           "2023-01-01",                 // date only
           "",
       }) {
    // Both entry points have to refuse the text, so that neither accepts a form the other rejects.
    EXPECT_FALSE(base::parse_rfc3339_unix(text)) << text;
    EXPECT_FALSE(base::parse_rfc3339(text)) << text;
  }
}

TEST(Rfc3339, FarYearsFitUnixSecondsButNotTheClock) {
  EXPECT_EQ(base::parse_rfc3339_unix("9999-12-31T23:59:59Z").value(), 253402300799);
  EXPECT_EQ(base::parse_rfc3339_unix("0001-01-01T00:00:00Z").value(), -62135596800);
  // 253402300799 s is about 2.5e20 ns, while a signed 64-bit count ends near 9.2e18, so a clock
  // counting nanoseconds that way cannot hold it. The parser must report this instead of wrapping
  // around.
  EXPECT_EQ(base::parse_rfc3339("9999-12-31T23:59:59Z").error().message, "RFC 3339 date-time out of range");
}

TEST(Rfc3339, FormatsWholeSecondsInUtc) {
  EXPECT_EQ(base::format_rfc3339_unix(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(base::format_rfc3339_unix(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(base::format_rfc3339_unix(253402300799), "9999-12-31T23:59:59Z");
  // The fraction .999 is dropped, not rounded up, and the offset of two hours turns 23:22:22 into
  // 21:22:22Z.
  auto t = base::parse_rfc3339("2026-11-16T23:22:22.999+02:00").value();
  EXPECT_EQ(base::format_rfc3339(t), "2026-11-16T21:22:22Z");
  // Half a second before the epoch rounds down to -1 s; cutting towards zero would give
  // 1970-01-01T00:00:00Z.
  EXPECT_EQ(base::format_rfc3339(system_clock::time_point(milliseconds(-500))), "1969-12-31T23:59:59Z");
}

}  // namespace
