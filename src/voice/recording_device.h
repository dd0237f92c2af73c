// The native recorder as the web UI reaches it: the account scope that keeps one account's
// recordings apart from another's on the device, the "recording_device" command's checks before
// each hand-over, and the local extension "recorder", which on this platform keeps nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "base/result.h"
#include "shell/shell.h"
#include "voice/pipeline.h"
#include "voice/privacy.h"

namespace voice {

// The whole identity request, its body included.
inline constexpr std::chrono::seconds RECORDING_ACCOUNT_TIMEOUT{10};
// The largest live frame handed to the recorder, whatever the recording allows.
inline constexpr std::uint64_t LIVE_FRAME_BYTES_MAX = 128'000;

inline constexpr std::string_view ACCOUNT_UNREACHABLE = "Connect once to recover this account's recordings";
inline constexpr std::string_view ACCOUNT_REFUSED = "Sign in to recover recordings";
inline constexpr std::string_view ACCOUNT_INVALID = "Invalid recording account";
inline constexpr std::string_view ACCOUNT_NO_PERSON = "Recording requires a signed-in person";
inline constexpr std::string_view ACCOUNT_NO_CUSTOMER = "Recording requires a Customer";
inline constexpr std::string_view INVALID_RECORDER_CONTROL = "Invalid recorder control";
inline constexpr std::string_view INVALID_RECORDER_PAYLOAD = "Invalid recorder payload";
inline constexpr std::string_view LIVE_UNAVAILABLE = "Live transcription isn't available here right now";
inline constexpr std::string_view RECORDING_NOT_ACTIVE = "Recording is no longer active";

struct RecordingAccountEnvironment {
  std::chrono::milliseconds timeout = RECORDING_ACCOUNT_TIMEOUT;
  VoiceSender send;  // none: the service sender
};

// Lower-case hex SHA-256 of "{base}\n{token}": the cache never holds the token itself.
std::string recording_account_key(std::string_view base, std::string_view token);
// Lower-case hex SHA-256 of "{base}\n{customer_id}\n{user_id}".
std::string recording_account_scope(std::string_view base, std::uint64_t customer_id, std::uint64_t user_id);

// The signed-in account's scope, from the process-wide cache or from the coordinator's /me.
base::Result<std::string> resolve_recording_account(const account::AppHandle& app,
                                                    const RecordingAccountEnvironment& env = {});

struct RecordingDeviceEnvironment {
  RecordingAccountEnvironment account;
  VoiceEnvironment recordings;  // the recording lookup of "start"
};

// One recorder operation; answers what the recorder answered, or the first check's text.
base::Result<nlohmann::json> recording_device(const account::AppHandle& app, std::string_view operation,
                                              const nlohmann::json& payload,
                                              const RecordingDeviceEnvironment& env = {});

// The extension object the shell registers after the set-up hook and before the opener. It has no
// commands of its own and grants nothing to any window.
struct RecorderExtension {
  static constexpr std::string_view NAME = "recorder";

  std::string name{NAME};
  std::vector<std::string> permissions;  // always empty

  // The framework's set-up step: nothing to keep.
  base::Result<void> setup(shell::App& app, const nlohmann::json& config) const;
};

// Called once, by the shell during assembly.
RecorderExtension recorder_plugin_init();

}  // namespace voice
