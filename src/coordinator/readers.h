// Service answers turned into what a command returns: the answer's JSON or body text, or the one
// error text that the command hands to the UI unchanged. The forms of these texts are a contract
// with the UI: "code: message", "HTTP {status} ({label})[: {json body}]" and plain sentences.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/session_store.h"
#include "base/json.h"
#include "base/result.h"
#include "base/text.h"
#include "http/client.h"

namespace coordinator {

inline constexpr std::string_view SESSION_EXPIRED_TEXT =
    "session.expired: session expired \xE2\x80\x94 sign in again";
inline constexpr std::string_view STEP_UP_MESSAGE =
    "Vantor needs you to confirm it's you. Sign in again, then try once more.";
using account::STEP_UP_TEXT;
// Also what the session end shows, and what the service context recognises byte for byte.
inline constexpr std::string_view SIGN_IN_EXPIRED_TEXT = "Your sign-in expired. Sign in again.";
inline constexpr std::string_view NOT_MANAGEABLE = "not_manageable";
inline constexpr std::string_view STEP_UP_CODE = "step_up_required";
inline constexpr std::string_view BODY_NOT_JSON = "error decoding response body";

// "404 Not Found"; "599 <unknown status code>" for a code without a registered phrase.
std::string status_text(std::uint16_t status);

// Each "[", "]", "{" and ":" becomes a blank, so a label cannot fake the shape of an error text.
std::string clean_label(std::string_view label);

// Unicode White_Space.
inline bool is_white_space(char32_t c) { return base::is_unicode_white_space(c); }
// Empty, or nothing but white space (invalid UTF-8 counts as content).
bool is_blank(std::string_view text);

// The whole body as UTF-8, each invalid sequence replaced by U+FFFD.
std::string body_text(std::string_view bytes);

// A parse of the body as one JSON value; none for anything else (a byte-order mark included).
std::optional<base::Json> parse_body_json(std::string_view text);

// Which "detail" of a failed answer's body is shown as the error: only a string (the common
// rule), or also the string "message" of a "detail" object (`error_detail_text`).
enum class DetailRule { String, StringOrMessage };

// The common reader: the JSON of a 2xx answer ("error decoding response body" when it is none),
// the session-expired text on 401, `service_error_text` otherwise.
base::Result<base::Json> read_service_json(http::Response response, std::string_view label,
                                           std::stop_token stop = {}, DetailRule rule = DetailRule::String);
// For answers that may be empty: a 2xx body that is empty, not JSON or unreadable gives null.
base::Result<base::Json> read_json_or_null(http::Response response, std::string_view label,
                                           std::stop_token stop = {});
// Reads about agents the user may not manage: the body text of a 2xx answer; 404 and a 403 that
// is no step-up give "not_manageable"; any other failure "{label} returned {status text}".
base::Result<std::string> read_fleet_json(http::Response response, std::string_view label,
                                          std::stop_token stop = {});
// Answers whose error detail is shown as the service wrote it: the body text of a 2xx answer;
// on failure the step-up text, the detail text, or "{label} returned {code}".
base::Result<std::string> read_labeled_json(http::Response response, std::string_view label,
                                            std::stop_token stop = {});

// The error text of a failed answer: step-up, agent waking, the "detail" that `rule` takes, else
// `http_error_text`.
std::string service_error_text(std::uint16_t status, const http::Headers& headers, std::string_view body,
                               std::string_view label, DetailRule rule = DetailRule::String);
// "detail" as a string or as an object's "message", a non-blank "detail_localized" preferred.
std::optional<std::string> error_detail_text(const base::Json& value);
// "HTTP {status text} ({cleaned label})", followed by ": " and the body when it is a JSON object.
std::string http_error_text(std::string_view label, std::uint16_t status, std::string_view body);

// On a 403 whose "detail"."code" is "step_up_required": sets FRESH_SIGN_IN_REQUIRED, calls the
// step-up hook on this thread and gives the step-up text. Every match does all three again.
std::optional<std::string> step_up_error(std::uint16_t status, std::string_view body);

// Calls the session-expired hook with the token, then marks the token revoked for the rest of
// the process; gives "Your sign-in expired. Sign in again.". The hook runs first because it
// looks the stored token up, which a revoked token would already hide.
std::string mark_token_expired(std::string_view token);

}  // namespace coordinator
