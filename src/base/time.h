// RFC 3339 date-times: full date, "T", time with seconds and an optional fraction, then "Z" or a
// numeric offset ("t" and "z" in lower case too).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The instant, offset applied. Years outside what system_clock holds (about 1678 to 2261) fail.
Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// The instant in whole seconds since the Unix epoch (fraction dropped, towards the past); every
// year from 0000 to 9999.
Result<std::int64_t> parse_rfc3339_unix(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; the fraction is dropped.
std::string format_rfc3339(std::chrono::system_clock::time_point t);
std::string format_rfc3339_unix(std::int64_t unix_seconds);

}  // namespace base
