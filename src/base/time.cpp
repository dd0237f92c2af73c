/*
 * Turns RFC 3339 text into instants and back. Both parsing functions go through parse, which
 * accepts or refuses the whole text and yields Unix seconds with the offset applied, plus a
 * separate nanosecond count. One then fits the pair into the range and tick of system_clock, the
 * other returns the seconds alone. Both formatters end in format_rfc3339_unix, which works on
 * whole seconds.
 */
#include "base/time.h"

#include <limits>
#include <optional>

namespace base {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct Parsed {
  std::int64_t unix_seconds;  // offset applied
  std::int64_t nanos;         // 0 to 999'999'999
};

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// False past the end, so parse can probe a position without checking the length first.
bool at(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

Result<Parsed> parse(std::string_view s) {
  auto invalid = [] { return fail("invalid RFC 3339 date-time"); };
  // YYYY-MM-DDTHH:MM:SS is 19 characters, the shortest zone "Z" one more.
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !at(s, 4, '-') || !at(s, 7, '-') ||
      !(at(s, 10, 'T') || at(s, 10, 't')) || !at(s, 13, ':') || !at(s, 16, ':')) {
    return invalid();
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (at(s, pos, '.')) {
    ++pos;
    std::size_t start = pos, scale = 0;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      // Digits past nanoseconds are read but dropped.
      if (scale < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++scale;
      }
    }
    if (pos == start) return invalid();
    // Pads to nine digits: ".5" leaves nanos 5 and scale 1, and eight more steps give 500'000'000.
    for (; scale < 9; ++scale) nanos *= 10;
  }
  int offset_minutes = 0;
  if (at(s, pos, 'Z') || at(s, pos, 'z')) {
    ++pos;
  } else if (at(s, pos, '+') || at(s, pos, '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || !at(s, pos + 3, ':') || *oh > 23 || *om > 59) return invalid();
    // The offset is subtracted below to reach UTC: "-05:30" gives -330 here and so adds 19800
    // seconds.
    offset_minutes = sign * (*oh * 60 + *om);
    pos += 6;
  } else {
    return invalid();
  }
  if (pos != s.size()) return invalid();

  // Built from unchecked numbers; ok() below refuses month 13 or 30 February.
  std::chrono::year_month_day date{std::chrono::year(*year),
                                   std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // Second 60 is a leap second; like POSIX time it counts as the first second after it.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return invalid();
  std::int64_t day_count = std::chrono::sys_days(date).time_since_epoch().count();
  std::int64_t unix_seconds = day_count * 86400 + *hour * 3600 + *minute * 60 + *second -
                              static_cast<std::int64_t>(offset_minutes) * 60;
  return Parsed{unix_seconds, nanos};
}

}  // namespace

Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text) {
  Parsed p = TRY(parse(text));
  using Rep = std::chrono::system_clock::duration::rep;
  using Period = std::chrono::system_clock::period;
  static_assert(Period::num == 1);
  constexpr std::int64_t per_second = Period::den;
  constexpr Rep max = std::numeric_limits<Rep>::max(), min = std::numeric_limits<Rep>::min();
  // Keeps a whole second free at the top because the fraction is added after this check. With
  // 64-bit nanosecond ticks, seconds from -9223372035 to 9223372035 pass.
  if (p.unix_seconds > (max - per_second) / per_second || p.unix_seconds < min / per_second + 1) {
    return fail("RFC 3339 date-time out of range");
  }
  // nanos is never negative, so digits lost to a coarser clock tick move the result towards the
  // past.
  auto since_epoch = seconds(p.unix_seconds) +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(nanoseconds(p.nanos));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

Result<std::int64_t> parse_rfc3339_unix(std::string_view text) { return TRY(parse(text)).unix_seconds; }

std::string format_rfc3339_unix(std::int64_t unix_seconds) {
  // Division truncates towards zero, so times before 1970 need the correction: -1 gives day 0 and
  // rest -1, then day -1 and rest 86399, which prints 1969-12-31T23:59:59Z.
  std::int64_t day_count = unix_seconds / 86400, rest = unix_seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --day_count;
  }
  std::chrono::year_month_day date{std::chrono::sys_days(days(day_count))};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), rest / 3600,
                     rest / 60 % 60, rest % 60);
}

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  // floor rather than a truncating cast: half a second before the epoch must give -1, not 0.
  return format_rfc3339_unix(std::chrono::floor<seconds>(t.time_since_epoch()).count());
}

}  // namespace base
