// Server-sent events as agents' task streams carry them: only "data:" lines count, one trailing
// CR is removed from a line, data lines join with LF, and an empty value still makes an event.
// Event names, ids, retry hints and comments are dropped unread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace a2a {

// The longest line, and the longest data of one event, a stream may carry. A first "task" frame
// can echo inline attachments, so this is generous; past it a stream cannot be read on.
inline constexpr std::size_t MAX_STREAM_FRAME_BYTES = 64u * 1024 * 1024;

// The state kept between the chunks of one body; a fresh one for every body.
struct SseDecoder {
  std::string line;  // bytes of the current line, not yet ended by LF
  std::string data;  // the current event's data, not yet dispatched
  bool has_data = false;

  std::size_t limit = MAX_STREAM_FRAME_BYTES;
  // A line or an event's data outgrew `limit`; the decoder reads nothing further.
  bool too_large = false;
};

// The data texts of the events this chunk completes, in order. Lines are decoded as UTF-8 with
// every invalid sequence replaced by U+FFFD.
std::vector<std::string> sse_decode(SseDecoder& decoder, std::string_view chunk);

}  // namespace a2a
