// The event-stream reading of the coordinator stream. Its rules are its own, not the standard
// ones: several data lines of one event are joined with nothing between them, each event's data
// is one JSON value, and a comment may announce how long the service may stay silent.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace coordinator {

// Neither bound is the service's; they keep a misbehaving body from growing without end.
inline constexpr std::size_t COORD_SSE_MAX_LINE_BYTES = 1024 * 1024;
inline constexpr std::size_t COORD_SSE_MAX_DATA_BYTES = 4 * 1024 * 1024;

inline constexpr std::chrono::seconds KEEPALIVE_FLOOR{45};

// The silence limit that a ":keepalive-every N" line announces: max(3 x N, 45) seconds. None for
// any other line, for N that is not a finite number above 0, and for N whose limit would not fit
// 2^64 seconds. A limit that fits but exceeds the nanosecond range saturates.
std::optional<std::chrono::nanoseconds> parse_keepalive_comment(std::string_view line);

class CoordSseDecoder {
 public:
  // Handles every complete line of `bytes`, appending the events they finish to `events`.
  // False when a line or an event's data grew past its bound; the decoder is then spent.
  bool feed(std::string_view bytes, std::vector<base::Json>& events);

  // The latest silence limit announced, none before the first.
  std::optional<std::chrono::nanoseconds> keepalive_limit() const { return keepalive_; }
  // A body ending now would cut a line or an event short.
  bool mid_event() const { return !line_.empty() || !data_.empty(); }

 private:
  bool line(std::string_view bytes, std::vector<base::Json>& events);

  std::string line_;  // bytes after the last line feed, undecoded
  std::string data_;
  std::optional<std::chrono::nanoseconds> keepalive_;
  bool spent_ = false;
};

}  // namespace coordinator
