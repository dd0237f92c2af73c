/*
 * Turns the chunks of an event stream into finished events. feed() settles whether a byte order
 * mark opens the stream, split() cuts the bytes into lines, and line() applies one line to the
 * event being gathered, which a blank line finishes. Partial lines and fields stay in members
 * between calls, so chunks must be fed in arrival order.
 */
#include "http/sse.h"

#include <algorithm>
#include <charconv>

namespace http {

std::vector<SseEvent> SseDecoder::feed(std::string_view bytes) {
  std::vector<SseEvent> out;
  if (!started_) {
    // A byte order mark may open the stream, possibly split over the first chunks.
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    head_.append(bytes);
    // EF followed by BB keeps waiting, but EF followed by 41 cannot become the mark and goes on as
    // ordinary bytes.
    if (head_.size() < BOM.size() && BOM.starts_with(head_)) return out;
    started_ = true;
    std::string first = std::move(head_);
    head_.clear();
    std::string_view rest = first;
    if (rest.starts_with(BOM)) rest.remove_prefix(BOM.size());
    split(rest, out);
    return out;
  }
  split(bytes, out);
  return out;
}

void SseDecoder::split(std::string_view bytes, std::vector<SseEvent>& out) {
  std::size_t i = 0;
  if (skip_lf_ && !bytes.empty()) {
    skip_lf_ = false;
    // The CR that ended the previous chunk already closed its line. Taken as a line end of its
    // own, this LF would look like a blank line and finish the event too early.
    if (bytes[0] == '\n') i = 1;
  }
  while (i < bytes.size()) {
    auto end = bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      line_.append(bytes.substr(i));
      break;
    }
    std::string_view piece = bytes.substr(i, end - i);
    if (line_.empty()) {
      line(piece, out);
    } else {
      line_.append(piece);
      std::string whole = std::move(line_);
      line_.clear();
      line(whole, out);
    }
    i = end + 1;
    if (bytes[end] == '\r') {
      if (i < bytes.size()) {
        if (bytes[i] == '\n') ++i;
      } else {
        skip_lf_ = true;
      }
    }
  }
}

void SseDecoder::line(std::string_view text, std::vector<SseEvent>& out) {
  if (text.empty()) {
    // A blank line without data before it yields no event and drops the type. The last id is not
    // cleared, so later events carry it too.
    if (has_data_) {
      SseEvent e;
      if (!type_.empty()) e.type = std::move(type_);
      e.data = std::move(data_);
      // Each data line added a line feed, so "data: a" and "data: b" give "a\nb" once the last one
      // is removed.
      if (!e.data.empty() && e.data.back() == '\n') e.data.pop_back();
      e.last_id = last_id_;
      out.push_back(std::move(e));
    }
    type_.clear();
    data_.clear();
    has_data_ = false;
    return;
  }
  if (text.front() == ':') {
    if (on_comment) on_comment(text.substr(1));
    return;
  }
  auto colon = text.find(':');
  std::string_view name = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    // Only one space is dropped: "data:  x" keeps " x".
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (name == "data") {
    data_.append(value);
    data_.push_back('\n');
    has_data_ = true;
  } else if (name == "event") {
    type_ = std::string(value);
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
  } else if (name == "retry") {
    if (!value.empty() &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint64_t ms = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), ms);
      // A number too large for 64 bits leaves the earlier retry value in place.
      if (r.ec == std::errc()) retry_ = ms;
    }
  }
}

}  // namespace http
