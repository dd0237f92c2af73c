// The closed table of voice operations the web UI may ask for, and what turns an operation, its
// payload and its context into the request sent to the account's cell.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"
#include "http/client.h"

#ifndef VANTOR_LIVE_SESSION_REF_PREFIX
#error "VANTOR_LIVE_SESSION_REF_PREFIX comes from the build (cmake/Vantor.cmake)"
#endif

namespace voice {

// What the cell puts in front of every live voice session reference.
inline constexpr std::string_view LIVE_SESSION_REF_PREFIX = VANTOR_LIVE_SESSION_REF_PREFIX;
static_assert(LIVE_SESSION_REF_PREFIX.size() == 4);
inline constexpr std::size_t LIVE_SESSION_REF_SIZE = 36;
inline constexpr std::size_t VOICE_CONTEXT_VALUE_MAX = 200;

inline constexpr std::string_view INVALID_VOICE_ROUTE = "Invalid voice route";
inline constexpr std::string_view INVALID_VOICE_CONTEXT = "Invalid voice context";
inline constexpr std::string_view INVALID_VOICE_REQUEST = "Invalid voice request";

struct VoiceOperation {
  std::string_view path;  // under the route base; may hold "{ref}"
  http::Method method;
  std::uint64_t timeout_secs;
  bool carries_audio;  // the privacy policy check applies
};

// The row of an operation name, matched byte for byte; none for a name outside the table.
std::optional<VoiceOperation> voice_operation_route(std::string_view operation);

// The parsed route base and the query text its context gives: "" or "?" and the form pairs.
struct VoiceRouteBase {
  base::Url url;      // the base with the context pairs in its query
  std::string query;  // the same text feeds the policy URL and the request
};

// Fails with "Invalid voice route" before the context is looked at, then "Invalid voice context".
base::Result<VoiceRouteBase> voice_context_query(std::string_view base_url,
                                                 const std::optional<nlohmann::json>& context);

// A reference of the prefix and 32 lower-case hexadecimal digits.
bool is_live_session_ref(std::string_view text);

// The row's path with "{ref}" filled from the payload's "session_ref"; "Invalid voice request".
base::Result<std::string> resolve_voice_path(const VoiceOperation& op, const nlohmann::json& payload);

// The operation's request, not yet sent: base text, path and query; the payload as a JSON body
// unless GET; the bearer token and the row's time-out.
http::RequestBuilder build_voice_request(const http::Client& client, const VoiceOperation& op,
                                         std::string_view base_url, std::string_view path,
                                         std::string_view query, const nlohmann::json& payload,
                                         std::string_view token);

}  // namespace voice
