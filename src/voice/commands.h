// Commands of voice and recording.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/registry.h"

namespace voice {

// The error object of "recording_request_status".
struct RecordingError {
  std::string message;
  std::optional<std::uint16_t> status;  // the HTTP status of a failed answer
  std::optional<std::string> code;      // "recording.access_changed" or "recording.live_interrupted"

  static constexpr std::string_view ERROR_NAME = "RecordingError";
};

// Absent members are left out, never written as null.
inline void to_json(nlohmann::ordered_json& j, const RecordingError& e) {
  j = nlohmann::ordered_json{{"message", e.message}};
  if (e.status) j["status"] = *e.status;
  if (e.code) j["code"] = *e.code;
}

void register_commands(ipc::Registry& r);

}  // namespace voice
