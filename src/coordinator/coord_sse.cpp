/*
 * Turns the bytes of the event stream into JSON values, however the chunks cut them. feed splits
 * its input at line feeds and keeps an unfinished line for the next call; line collects data
 * lines, parses them at a blank line and checks other lines for a keepalive announcement. The
 * partial line, the collected data and the last limit live on between calls, so a decoder belongs
 * to one response body.
 */
#include "coordinator/coord_sse.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/text.h"
#include "base/url.h"
#include "coordinator/readers.h"

namespace coordinator {
namespace {

constexpr std::string_view KEEPALIVE_WORD = "keepalive-every";
constexpr std::string_view DATA_FIELD = "data:";

bool is_ascii(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // The second byte's range narrows after four lead bytes: E0 and F0 need a higher start to rule
    // out overlong forms, ED stops before the surrogates and F4 before code points past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off at the end is invalid; this check has to precede the reads of its later
    // bytes.
    if (i + len > n) return false;
    const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const auto ck = static_cast<unsigned char>(bytes[i + k]);
      if (ck < 0x80 || ck > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// The line as text: invalid sequences become U+FFFD.
std::string as_text(std::string_view bytes) {
  if (is_ascii(bytes) || is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (char32_t c : base::decode_utf8(bytes)) base::append_utf8(out, c);
  return out;
}

}  // namespace

std::optional<std::chrono::nanoseconds> parse_keepalive_comment(std::string_view line) {
  if (!line.starts_with(':')) return std::nullopt;
  std::string text = as_text(line.substr(1));
  std::string_view rest = base::trim_unicode_white_space(text);
  if (!rest.starts_with(KEEPALIVE_WORD)) return std::nullopt;
  rest = base::trim_unicode_white_space(rest.substr(KEEPALIVE_WORD.size()));
  if (rest.empty()) return std::nullopt;
  double n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  if (!std::isfinite(n) || !(n > 0)) return std::nullopt;
  // N = 10 gives max(30, 45) = 45 seconds, N = 20 gives 60.
  const double secs = std::max(3 * n, static_cast<double>(KEEPALIVE_FLOOR.count()));
  // The bound must fit 2^64 seconds; beyond that the announcement is taken as no announcement.
  if (!(secs < 18446744073709551616.0)) return std::nullopt;
  // 64-bit nanoseconds end near 9.22e9 seconds; the sum below would overflow beyond that.
  if (secs >= static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e9) {
    return std::chrono::nanoseconds::max();
  }
  const double whole = std::floor(secs);
  // For N = 15.5, secs is 46.5, so whole is 46 and nanos 500000000.
  const auto nanos = static_cast<std::int64_t>(std::llround((secs - whole) * 1e9));
  return std::chrono::seconds(static_cast<std::int64_t>(whole)) + std::chrono::nanoseconds(nanos);
}

bool CoordSseDecoder::feed(std::string_view bytes, std::vector<base::Json>& events) {
  if (spent_) return false;
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      if (line_.size() + bytes.size() > COORD_SSE_MAX_LINE_BYTES) return spent_ = true, false;
      line_.append(bytes);
      return true;
    }
    bool ok = true;
    // With nothing held over, the line is read in place; only a line split over chunks is copied
    // together.
    if (line_.empty()) {
      ok = line(bytes.substr(0, lf), events);
    } else {
      if (line_.size() + lf > COORD_SSE_MAX_LINE_BYTES) return spent_ = true, false;
      line_.append(bytes.substr(0, lf));
      std::string whole = std::move(line_);
      // A moved-from string has no specified content, so it is emptied explicitly before the next
      // line.
      line_.clear();
      ok = line(whole, events);
    }
    if (!ok) return spent_ = true, false;
    bytes.remove_prefix(lf + 1);
  }
  return true;
}

bool CoordSseDecoder::line(std::string_view bytes, std::vector<base::Json>& events) {
  if (bytes.size() > COORD_SSE_MAX_LINE_BYTES) return false;
  while (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  if (bytes.empty()) {
    if (data_.empty()) return true;
    std::string_view trimmed = base::trim_unicode_white_space(data_);
    // With exceptions turned off, bad JSON comes back as a discarded value; that event is dropped
    // and the stream goes on.
    base::Json value = base::Json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
    if (!value.is_discarded()) events.push_back(std::move(value));
    data_.clear();
    return true;
  }
  if (bytes.starts_with(DATA_FIELD)) {
    std::string_view rest = bytes.substr(DATA_FIELD.size());
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    if (data_.size() + rest.size() > COORD_SSE_MAX_DATA_BYTES) return false;
    if (is_ascii(rest)) {
      data_.append(rest);
    } else {
      data_.append(as_text(rest));
      // U+FFFD takes three bytes and may replace a single one, so the text can be longer than rest
      // and is measured again.
      if (data_.size() > COORD_SSE_MAX_DATA_BYTES) return false;
    }
    return true;
  }
  // A line that announces nothing leaves the earlier limit in force.
  if (auto limit = parse_keepalive_comment(bytes)) keepalive_ = limit;
  return true;
}

}  // namespace coordinator
