// Live desktop media: the token, direct-connection, codec fallback and diagnostics requests toward
// a connected agent or, for a host of the fleet, toward the coordinator; the screen recovery of a
// workspace Agent; and the structured failures the web UI branches on.
//
// Each call sends one request on the shared service client and blocks its task until the answer
// has been read; nothing is kept between calls. Only the token and direct-connection commands fail
// with a DesktopError; the others fail with plain texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/app_handle.h"
#include "attach/commands.h"
#include "base/json.h"
#include "base/result.h"
#include "base/url.h"
#include "http/client.h"
#include "ipc/answer.h"
#include "state/app_state.h"

namespace attach {

inline constexpr std::string_view DESKTOP_REQUEST_FAILED = "desktop_request_failed";
inline constexpr std::string_view DESKTOP_UNAVAILABLE = "desktop_unavailable";
inline constexpr std::string_view SESSION_EXPIRED = "session_expired";
inline constexpr std::string_view SESSION_EXPIRED_REASON = "session expired \u2014 sign in again";
inline constexpr std::string_view DIRECT_OFFER_TOO_LARGE = "direct offer too large";
inline constexpr std::string_view INVALID_HOST_ID = "invalid host id";
inline constexpr std::string_view DESKTOP_ANSWER_TOO_LARGE = "answer too large";
inline constexpr std::string_view RECOVERY_UNAVAILABLE =
    "screen.recovery_unavailable: Screen recovery is unavailable";
inline constexpr std::string_view INVALID_RECOVERY_RESPONSE = "Invalid screen recovery response";
inline constexpr std::string_view LOCAL_ROUTE_UNAVAILABLE =
    "same-Mac desktop routing is available only on macOS";

// For the whole recovery exchange, head and body.
inline constexpr std::chrono::milliseconds DESKTOP_RECOVERY_LIMIT{20'000};

// Byte lengths of UTF-8 texts.
inline constexpr std::size_t DESKTOP_CODE_MAX = 64;
inline constexpr std::size_t DESKTOP_REASON_MAX = 256;
inline constexpr std::size_t DIRECT_DTLS_MAX = 128;
inline constexpr std::size_t DIRECT_RENEW_MAX = 4096;
inline constexpr std::size_t DIRECT_GRANT_MAX = 4096;
inline constexpr std::size_t DIRECT_OFFER_MAX = 32768;
// Agents answer without a time limit, so their answers get the same bound as the Host's.
inline constexpr std::size_t DESKTOP_ANSWER_MAX = 8 * 1024 * 1024;

using DesktopResult = std::expected<base::Json, DesktopError>;

// A failure found on this side: code "desktop_request_failed", not retryable.
DesktopError desktop_request_error(std::string message);

// The failure a non-2xx answer describes: "session_expired" for 401 whatever the body; otherwise
// the members of an object "detail", each falling back on its own default.
DesktopError desktop_error_from_body(std::uint16_t status, std::string_view body);

// The whole answer: its JSON value when 2xx, else the failure it describes. More than `limit`
// bytes is a read failure.
DesktopResult read_desktop_response(http::Response response, std::size_t limit = DESKTOP_ANSWER_MAX);

// The token request's body; values out of their byte range are left out without a word.
base::Json livekit_token_body(const std::vector<std::string>& video_codecs,
                              const std::optional<std::string>& e2ee_epk,
                              const std::optional<std::string>& direct_dtls,
                              const std::optional<std::string>& direct_renew);

// The coordinator base, a "/" at its end dropped, then "fleet", "hosts", the host id and `endpoint`,
// each one percent-encoded path segment.
base::Result<base::Url> host_media_url(std::string_view base, std::string_view host_id,
                                       std::string_view endpoint);

DesktopResult livekit_token(state::AppState& state, const std::string& agent_id,
                            const std::vector<std::string>& video_codecs,
                            const std::optional<std::string>& e2ee_epk,
                            const std::optional<std::string>& direct_dtls,
                            const std::optional<std::string>& direct_renew);
DesktopResult livekit_host_token(const account::AppHandle& app, const std::string& host_id,
                                 const std::vector<std::string>& video_codecs,
                                 const std::optional<std::string>& e2ee_epk,
                                 const std::optional<std::string>& direct_dtls,
                                 const std::optional<std::string>& direct_renew);

// Both refuse an oversized grant or offer before anything else.
DesktopResult livekit_direct(state::AppState& state, const std::string& agent_id, const std::string& grant,
                             const std::string& offer);
DesktopResult livekit_host_direct(const account::AppHandle& app, const std::string& host_id,
                                  const std::string& grant, const std::string& offer);

// A 2xx answer is null, its body unread; another status is "{endpoint} returned {status}".
base::Result<void> livekit_fallback(state::AppState& state, const std::string& agent_id);
base::Result<void> livekit_diagnostics(state::AppState& state, const std::string& agent_id,
                                       const base::Json& payload);
base::Result<void> livekit_host_fallback(const account::AppHandle& app, const std::string& host_id);
base::Result<void> livekit_host_diagnostics(const account::AppHandle& app, const std::string& host_id,
                                            const base::Json& payload);

// Reads the recovery state (no body, or null) or confirms a restart (a body), for an agent
// connected under the current sign-in; a 2xx answer's JSON is handed on unchanged.
base::Result<base::Json> desktop_recovery(const account::AppHandle& app, state::AppState& state,
                                          const std::string& agent_id, const std::optional<base::Json>& body,
                                          std::chrono::milliseconds limit = DESKTOP_RECOVERY_LIMIT);

// Not offered on this platform.
base::Result<ipc::Never> local_desktop_route(const std::optional<std::string>& host_id,
                                             const std::optional<std::string>& agent_name);

}  // namespace attach
