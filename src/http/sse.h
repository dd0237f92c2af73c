// Incremental decoding of a text/event-stream body as it arrives, chunk by chunk. Only the bytes of
// the current line and of the current event are held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct SseEvent {
  std::string type = "message";  // the "event" field, "message" when absent
  std::string data;              // the "data" lines joined by line feeds, as bytes
  std::string last_id;           // the last "id" seen up to this event
};

class SseDecoder {
 public:
  // The events that `bytes` complete, in order. Lines end with CR, LF or CR LF, also when the end
  // is split across chunks; bytes after the last line end wait for the next chunk.
  std::vector<SseEvent> feed(std::string_view bytes);

  // Called with the text after ":" of each comment line (keep-alive announcements travel so).
  std::function<void(std::string_view)> on_comment;

  const std::string& last_event_id() const { return last_id_; }
  // The latest "retry" field, in milliseconds.
  std::optional<std::uint64_t> retry() const { return retry_; }
  // True when a body ending here would cut a line or an event short.
  bool mid_event() const { return !head_.empty() || !line_.empty() || has_data_ || !type_.empty(); }

 private:
  void split(std::string_view bytes, std::vector<SseEvent>& out);
  void line(std::string_view text, std::vector<SseEvent>& out);

  std::string head_;  // the first bytes, until they show whether a byte order mark opens the stream
  std::string line_;
  bool skip_lf_ = false;
  bool started_ = false;
  std::string type_;
  std::string data_;
  bool has_data_ = false;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
};

}  // namespace http
