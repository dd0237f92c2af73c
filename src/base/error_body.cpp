/*
 * Builds one-line error texts for HTTP answers and recognises those that say an agent is waking.
 * The waking signal can come from the JSON body or from a header; agent_error_body asks the body
 * first and falls back to the header. Body and header values are not copied through as they are:
 * codes must match known words, delays must be whole numbers and are capped, and the resulting
 * object is built afresh. The functions keep no state, so they can be called in any order.
 */
#include "base/error_body.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace base {

namespace {

constexpr std::string_view WAKING = "agent_waking";
constexpr std::string_view WAKING_AFTER_SEND = "agent_waking_after_send";

struct Phrase {
  std::uint16_t status;
  std::string_view text;
};

// RFC 9110 and the IANA status code registry.
constexpr Phrase REASON_PHRASES[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// A linear scan over the table; a code that is not listed, such as 299, gets the placeholder text.
std::string_view reason_phrase(std::uint16_t status) {
  for (const Phrase& p : REASON_PHRASES) {
    if (p.status == status) return p.text;
  }
  return "<unknown status code>";
}

// Tab and visible ASCII only, trimmed of spaces and tabs; none for anything else.
std::optional<std::string_view> plain_header(const HeaderLookup& headers, std::string_view name) {
  // Calling an empty std::function throws, so a missing lookup is treated like a missing header.
  if (!headers) return std::nullopt;
  auto value = headers(name);
  if (!value) return std::nullopt;
  std::string_view v = *value;
  for (char c : v) {
    // As unsigned, bytes from 0x80 up compare above 0x7E and are refused even where char is
    // signed. The check covers the whole value before trimming, so one bad byte anywhere discards
    // it.
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// "+"? digits, within 64 bits.
std::optional<std::uint64_t> parse_delay(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161 a final digit 5 still
    // fits (the 64-bit maximum), while 6 lowers the limit to 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Yields null for a value that is not an object as well as for a missing key, so callers can walk
// down nested values without checking each level's type.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string http_status_text(std::uint16_t status) {
  return fmt::format("{} {}", status, reason_phrase(status));
}

bool header_flag(const HeaderLookup& headers, std::string_view name) {
  auto v = plain_header(headers, name);
  if (!v) return false;
  std::string lower(*v);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower == "true" || lower == "1";
}

std::string agent_http_error_hint(const HeaderLookup& headers) {
  const bool waking = header_flag(headers, "x-a2a-agent-waking");
  const bool retry_safe = header_flag(headers, "x-a2a-retry-safe");
  // A "retry-after" header alone produces no hint; it is read only once one of the two flags is
  // set.
  if (!waking && !retry_safe) return {};
  std::string parts;
  auto add = [&](std::string_view part) {
    if (!parts.empty()) parts += ' ';
    parts += part;
  };
  if (waking) add("agent-waking");
  if (retry_safe) add("retry-safe");
  if (auto v = plain_header(headers, "retry-after")) {
    // A date in "retry-after" is not a run of digits, so that part is left out and the flags still
    // appear.
    if (auto delay = parse_delay(*v))
      add(fmt::format("retry-after={}", std::min(*delay, AGENT_RETRY_AFTER_CAP)));
  }
  return fmt::format(" [{}]", parts);
}

// Depth first: everything below "error" is searched before "code" is looked at. A string that is
// neither known word does not end the search, so {"error":"busy","code":"agent_waking"} gives
// "agent_waking".
std::optional<std::string> agent_waking_code(const Json& value) {
  for (std::string_view key : {"error", "code", "detail"}) {
    const Json* m = member(value, key);
    if (!m) continue;
    if (m->is_string()) {
      const auto& s = m->get_ref<const std::string&>();
      if (s == WAKING || s == WAKING_AFTER_SEND) return s;
    } else if (m->is_object()) {
      if (auto code = agent_waking_code(*m)) return code;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> retry_after_seconds_of(const Json& value) {
  if (const Json* m = member(value, "retry_after_seconds")) {
    if (m->is_number_unsigned()) return std::min(m->get<std::uint64_t>(), AGENT_RETRY_AFTER_CAP);
    // The parser stores non-negative integers as unsigned; this branch takes values held as
    // signed. The sign is checked before the cast, since -1 would otherwise become a huge number
    // and be capped to 3600.
    if (m->is_number_integer() && m->get<std::int64_t>() >= 0) {
      return std::min(static_cast<std::uint64_t>(m->get<std::int64_t>()), AGENT_RETRY_AFTER_CAP);
    }
  }
  // Reached also when the outer member has the wrong type or is negative. The recursion ends at
  // the first level without "detail", as member gives null there.
  if (const Json* detail = member(value, "detail")) return retry_after_seconds_of(*detail);
  return std::nullopt;
}

std::optional<std::string> agent_error_body(std::uint16_t status, const HeaderLookup& headers,
                                            std::string_view body) {
  // A body that is not JSON is no error here: the header may still say that the agent is waking.
  auto parsed = parse_json(body);
  const Json* json = parsed ? &*parsed : nullptr;

  std::optional<std::string> code;
  if (json) code = agent_waking_code(*json);
  if (!code) {
    if (!header_flag(headers, "x-a2a-agent-waking")) return std::nullopt;
    // The header cannot tell the two codes apart, so it stands for the plain one.
    code = std::string(WAKING);
  }

  Json error = Json::object();
  error["error"] = *code;
  if (json) {
    // Only the plain code may carry "retry_safe"; with "agent_waking_after_send" the member is
    // left out even if the body sets it.
    if (*code == WAKING) {
      // Goes from the outermost object down through "detail" and stops at the first true. A false
      // on an outer level does not hide a true further in.
      for (const Json* level = json; level; level = member(*level, "detail")) {
        const Json* safe = member(*level, "retry_safe");
        if (safe && safe->is_boolean() && safe->get<bool>()) {
          error["retry_safe"] = true;
          break;
        }
      }
    }
    if (auto delay = retry_after_seconds_of(*json)) error["retry_after_seconds"] = *delay;
  }
  // For a 503 with only the waking header and no usable body this reads: HTTP 503 Service
  // Unavailable [agent-waking]: {"error":"agent_waking"}.
  return fmt::format("HTTP {}{}: {}", http_status_text(status), agent_http_error_hint(headers), error.dump());
}

}  // namespace base
