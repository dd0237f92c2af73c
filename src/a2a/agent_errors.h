// Reading an agent's HTTP failure: the waking and retry hints of its headers and body. The rules
// live in base/error_body.h, which the service client shares; these take the HTTP client's headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_body.h"
#include "http/headers.h"

namespace a2a {

using base::AGENT_RETRY_AFTER_CAP;
using base::agent_waking_code;
using base::http_status_text;
using base::retry_after_seconds_of;

base::HeaderLookup header_lookup(const http::Headers& headers);

bool header_flag(const http::Headers& headers, std::string_view name);
std::string agent_http_error_hint(const http::Headers& headers);
std::optional<std::string> agent_error_body(std::uint16_t status, const http::Headers& headers,
                                            std::string_view body);

// "HTTP {status}{hint}: {body}", how an agent's JSON-RPC failure reads.
std::string agent_http_error_text(std::uint16_t status, const http::Headers& headers, std::string_view body);

}  // namespace a2a
