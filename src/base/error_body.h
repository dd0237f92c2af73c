// HTTP status texts and the reading of "agent is waking" answers, shared by the agent client and
// the service client so that a sleeping agent reads the same behind either road.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace base {

// Retry delays taken from a header or a body are capped to this many seconds.
inline constexpr std::uint64_t AGENT_RETRY_AFTER_CAP = 3600;

// The first value of a response header, its name compared without regard to case.
using HeaderLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// "503 Service Unavailable": the code and its standard reason phrase, "<unknown status code>"
// for a code that has none.
std::string http_status_text(std::uint16_t status);

// The first value of `name` is "true" or "1", ignoring case and surrounding white space; a
// value with bytes outside tab and 0x20-0x7E is false.
bool header_flag(const HeaderLookup& headers, std::string_view name);

// "" or " [agent-waking retry-safe retry-after=N]": the parts that apply, N capped. Without
// either flag it is empty whatever "retry-after" says.
std::string agent_http_error_hint(const HeaderLookup& headers);

// "agent_waking" or "agent_waking_after_send" from the members "error", "code" and "detail"
// (searched into nested objects), in that order.
std::optional<std::string> agent_waking_code(const Json& value);

// "retry_after_seconds" when it is a non-negative integer, else the same of "detail"; capped.
std::optional<std::uint64_t> retry_after_seconds_of(const Json& value);

// "HTTP {status}{hint}: {object}" when the answer says an agent is waking, the object holding
// "error", and "retry_after_seconds" and "retry_safe" where the body gives them; none otherwise.
std::optional<std::string> agent_error_body(std::uint16_t status, const HeaderLookup& headers,
                                            std::string_view body);

}  // namespace base
