// The JSON-RPC request objects of "message/send" and "message/stream", and the X-A2A headers
// that go with them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "http/client.h"

namespace a2a {

using base::Json;

inline constexpr std::string_view DEVICE_ID_HEADER = "X-A2A-Device-Id";
inline constexpr std::string_view TIME_ZONE_HEADER = "X-A2A-Tz";
inline constexpr std::string_view LOCALE_HEADER = "X-A2A-Locale";
// Resume and stronger-answer ids longer than this are not sent.
inline constexpr std::size_t MAX_REFERENCED_MESSAGE_ID_BYTES = 200;

// Filled from a send command's arguments; every member is optional.
struct MessageRequestOptions {
  std::optional<std::string> context_id;
  std::optional<std::string> device_id;
  std::optional<std::string> locale;
  std::optional<std::string> resume_of_message_id;
  std::optional<std::string> stronger_answer_of_message_id;
  std::optional<Json> voice_context;  // JSON null counts as absent
  std::optional<Json> view_context;
};

// Fresh version 4 UUIDs, lower-case and hyphenated. Tests put in their own.
using UuidSource = std::function<std::string()>;
std::string random_uuid();

// The request object: its metadata from the options, then json_rpc_message_request. A usable
// resume id makes the message carry a new "messageId" in place of `message_id`.
Json build_message_request(const MessageRequestOptions& options, std::string_view method,
                           std::string_view text, const std::vector<Json>& extra_parts, bool blocking,
                           std::optional<std::string> message_id, const UuidSource& uuid = random_uuid);

// {"id", "jsonrpc": "2.0", "method", "params": {"configuration", "message"}}. The text part comes
// first, the extra parts follow unchanged; "metadata" only when `metadata` has members. The
// message id is drawn from `uuid` before the request id.
Json json_rpc_message_request(std::string_view method, std::string_view text,
                              const std::vector<Json>& extra_parts, bool blocking,
                              const std::optional<std::string>& context_id, const Json& metadata,
                              std::optional<std::string> message_id, const UuidSource& uuid = random_uuid);

// Adds "X-A2A-Device-Id", "X-A2A-Tz" and "X-A2A-Locale" as far as they apply, in that order. A
// value that is no valid header value turns the builder into its error.
http::RequestBuilder apply_agent_headers(http::RequestBuilder request, const MessageRequestOptions& options);
http::RequestBuilder apply_agent_headers(http::RequestBuilder request, const MessageRequestOptions& options,
                                         const std::optional<std::string>& time_zone);

// A language tag of 1 to 35 bytes: 2 or 3 letters, then up to three subtags of 2 to 8 letters
// or digits; trimmed, case kept. Anything else gives none.
std::optional<std::string> normalize_agent_locale(std::string_view locale);

// The system's time-zone name in IANA form ("Europe/Berlin"), looked up on first use and kept
// for the life of the process, also when the lookup failed.
const std::optional<std::string>& process_time_zone();

// The lookup itself, from the TZ variable (when set), the target of /etc/localtime and
// /etc/timezone, in that order.
std::optional<std::string> time_zone_from(const char* tz_variable,
                                          std::optional<std::string> localtime_target,
                                          std::optional<std::string> timezone_file);

}  // namespace a2a
