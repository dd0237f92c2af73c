/*
 * Lends the shared error-body rules the HTTP client's headers: each reader wraps them as a lookup
 * function and hands that to its base namesake, and the error text joins status, hint and body.
 */
#include "a2a/agent_errors.h"

#include <fmt/format.h>

namespace a2a {

base::HeaderLookup header_lookup(const http::Headers& headers) {
  // The lookup keeps a reference, so the headers must outlive it.
  return [&headers](std::string_view name) { return headers.get(name); };
}

bool header_flag(const http::Headers& headers, std::string_view name) {
  return base::header_flag(header_lookup(headers), name);
}

std::string agent_http_error_hint(const http::Headers& headers) {
  return base::agent_http_error_hint(header_lookup(headers));
}

std::optional<std::string> agent_error_body(std::uint16_t status, const http::Headers& headers,
                                            std::string_view body) {
  return base::agent_error_body(status, header_lookup(headers), body);
}

std::string agent_http_error_text(std::uint16_t status, const http::Headers& headers, std::string_view body) {
  return fmt::format("HTTP {}{}: {}", http_status_text(status), agent_http_error_hint(headers), body);
}

}  // namespace a2a
