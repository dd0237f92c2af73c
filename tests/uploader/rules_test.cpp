// The uploader's pure rules: the 429 wait, the schedule after each outcome, the signals URL.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "uploader/uploader.h"

namespace {

using namespace std::chrono_literals;
using uploader::UploadOutcome;
using Kind = UploadOutcome::Kind;

TEST(RetryAfterSeconds, ReadsDelaySecondsAndFallsBackToSixty) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t secs;
  };
  // Readable values are clamped to 1 through 3600, so "0" gives 1 and "7200" gives 3600. One plus
  // sign and surrounding blanks or tabs are accepted. The largest 64-bit value still parses and is
  // clamped to 3600, while one more overflows and falls back to 60 like the other unreadable texts
  // here.
  const Case cases[] = {
      {std::nullopt, 60},
      {"0", 1},
      {"7200", 3600},
      {"3600", 3600},
      {" 30 ", 30},
      {"+30", 30},
      {"\t5\t", 5},
      {"-5", 60},
      {"+", 60},
      {"", 60},
      {"   ", 60},
      {"1.5", 60},
      {"3 0", 60},
      {"++3", 60},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 60},
      {"18446744073709551615", 3600},
      {"18446744073709551616", 60},
      {"30\x01", 60},
      {"30\xc3\xa9", 60},
  };
  for (const Case& c : cases) {
    http::Headers headers;
    // A missing header and an empty one are separate cases, so nothing is added for nullopt.
    if (c.header) headers.add("Retry-After", *c.header);
    EXPECT_EQ(uploader::retry_after_seconds(headers), c.secs) << (c.header ? *c.header : "(none)");
  }
}

TEST(NextUploadDelay, FailuresDoubleFromSixtyAndCapAtHalfAnHour) {
  // Runs the sequence with no jitter and with the largest, 15 s. The sixth wait would double 960
  // to 1920 and is capped at 1800. The cap holds for the sum: with 15 extra seconds it is still
  // 1800, not 1815.
  for (std::uint64_t extra : {0, 15}) {
    auto jitter = [extra](std::uint64_t base) -> std::chrono::nanoseconds {
      return std::chrono::seconds(base + extra);
    };
    std::uint32_t failures = 0;
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 9; ++i) {
      auto d = uploader::next_upload_delay({Kind::Failed}, failures, jitter);
      waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    }
    const std::int64_t e = static_cast<std::int64_t>(extra);
    EXPECT_EQ(waits, (std::vector<std::int64_t>{60 + e, 120 + e, 240 + e, 480 + e, 960 + e, 1800, 1800, 1800,
                                                1800}));
    EXPECT_EQ(failures, 9u);

    // Waits the cell asks for and idle outcomes leave the count; an accepted upload resets it.
    EXPECT_EQ(uploader::next_upload_delay({Kind::RetryAfter, false, 7}, failures, jitter), 7s);
    EXPECT_EQ(uploader::next_upload_delay({Kind::Empty}, failures, jitter), std::chrono::seconds(60 + extra));
    EXPECT_EQ(uploader::next_upload_delay({Kind::NoRoute}, failures, jitter),
              std::chrono::seconds(60 + extra));
    EXPECT_EQ(failures, 9u);
    // With the flag set, the next upload comes after a bare 2 s, without jitter; with it clear,
    // the wait is a full jittered minute.
    EXPECT_EQ(uploader::next_upload_delay({Kind::Accepted, true}, failures, jitter), 2s);
    EXPECT_EQ(failures, 0u);
    // The reset restarts the doubling at 60 s. This failure raises the count to 1, which the
    // accepted upload after it must clear again.
    EXPECT_EQ(uploader::next_upload_delay({Kind::Failed}, failures, jitter),
              std::chrono::seconds(60 + extra));
    EXPECT_EQ(uploader::next_upload_delay({Kind::Accepted, false}, failures, jitter),
              std::chrono::seconds(60 + extra));
    EXPECT_EQ(failures, 0u);
  }
}

// The count must saturate: wrapping from UINT32_MAX to 0 would lose the backoff and restart it at
// a minute.
TEST(NextUploadDelay, TheFailureCountStopsAtItsMaximum) {
  std::uint32_t failures = UINT32_MAX;
  auto jitter = [](std::uint64_t base) -> std::chrono::nanoseconds { return std::chrono::seconds(base); };
  EXPECT_EQ(uploader::next_upload_delay({Kind::Failed}, failures, jitter), 1800s);
  EXPECT_EQ(failures, UINT32_MAX);
}

TEST(JitteredDelay, AddsZeroToFifteenWholeSeconds) {
  std::set<std::int64_t> seen;
  for (int i = 0; i < 200; ++i) {
    auto d = uploader::jittered_delay(60, 0);
    ASSERT_EQ(d % 1s, 0ns);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    ASSERT_GE(secs, 60);
    ASSERT_LE(secs, 75);
    seen.insert(secs);
  }
  EXPECT_GT(seen.size(), 1u);  // the hash is keyed by the clock, not constant
  // The second argument is a nanosecond remainder that passes through beside the whole seconds of
  // jitter.
  EXPECT_EQ(uploader::jittered_delay(0, 7) % 1s, 7ns);
}

TEST(SignalsUrl, ExactlyOneSlashStandsBeforeTheVersion) {
  for (const char* base : {"http://127.0.0.1:1", "http://127.0.0.1:1/", "http://127.0.0.1:1//"}) {
    EXPECT_EQ(uploader::signals_url(base), "http://127.0.0.1:1/v1/signals") << base;
  }
  // A path in the base is kept; only its trailing slashes are dropped before the signals path is
  // appended.
  EXPECT_EQ(uploader::signals_url("http://127.0.0.1:1/v1/cells/proxy/"),
            "http://127.0.0.1:1/v1/cells/proxy/v1/signals");
}

}  // namespace
