// The client of the cell's recordings API: the seven recordings operations, the checks and the
// privacy rule in front of them, and what their answers and failures become. The recorder, the
// download and the room transcripts share its smaller rules.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/result.h"
#include "base/url.h"
#include "voice/pipeline.h"

namespace voice {

// The error of every recordings operation; "recording_request_status" answers with its JSON form.
struct RecordingError {
  std::string message;
  std::optional<std::uint16_t> status;  // the HTTP status of a failed answer
  std::optional<std::string> code;      // "recording.access_changed" or "recording.live_interrupted"

  static constexpr std::string_view ERROR_NAME = "RecordingError";
};

// Absent members are left out, never written as null.
nlohmann::ordered_json recording_error_to_json(const RecordingError& e);
inline void to_json(nlohmann::ordered_json& j, const RecordingError& e) { j = recording_error_to_json(e); }

using RecordingResult = std::expected<nlohmann::json, RecordingError>;

// The largest payload, as compact JSON, and the largest answer body.
inline constexpr std::size_t RECORDING_PAYLOAD_MAX = 1'400'000;
inline constexpr std::size_t RECORDING_RESPONSE_MAX = 2'000'000;
inline constexpr std::chrono::seconds RECORDING_AUDIO_TIMEOUT{15};
inline constexpr std::chrono::seconds RECORDING_REQUEST_TIMEOUT{110};
inline constexpr std::size_t RECORDING_CONTEXT_VALUE_MAX = 200;

inline constexpr std::string_view ACCESS_CHANGED_CODE = "recording.access_changed";
inline constexpr std::string_view LIVE_INTERRUPTED_CODE = "recording.live_interrupted";
inline constexpr std::string_view INVALID_RECORDING_ROUTE = "Invalid recording route";

// The payload's "session_id" when it is "rs_" and 32 hexadecimal digits of either case, unchanged;
// else "Recording is missing" (no such string) or "Invalid recording".
base::Result<std::string> recording_session_id(const nlohmann::json& payload);

// The base (http or https, no user information) without its query and fragment and one trailing
// empty segment, with `segments` appended, each encoded as one segment; "Invalid recording route".
base::Result<base::Url> recording_url(std::string_view base,
                                      std::initializer_list<std::string_view> segments);

// A 2xx answer's JSON object, or the error the status and body give.
RecordingResult recording_response_json(std::uint16_t status, std::string_view body);
// The error of a failed answer's JSON body; its status is left for the caller.
RecordingError recording_error(std::uint16_t status, const nlohmann::json& body);
// Only a 409 carries one: "recording.access_changed" or "recording.live_interrupted".
std::optional<std::string> recording_conflict_code(std::uint16_t status, const nlohmann::json& body);

// One recordings operation ("list", "get", "requests", "create", "audio", "stop",
// "finish-accepted") for the signed-in account. `context` counts only for "audio" and "create".
RecordingResult send_recording_request(const account::AppHandle& app, std::string_view operation,
                                       const nlohmann::json& payload,
                                       const std::optional<nlohmann::json>& context,
                                       const VoiceEnvironment& env = {});

// The same with the error reduced to its message.
base::Result<nlohmann::json> send_recording_request_text(const account::AppHandle& app,
                                                         std::string_view operation,
                                                         const nlohmann::json& payload,
                                                         const std::optional<nlohmann::json>& context,
                                                         const VoiceEnvironment& env = {});

// A JSON number written as a non-negative integer (no fraction, no exponent) that fits 64 bits.
std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value);

}  // namespace voice
