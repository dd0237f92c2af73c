// "recording_download": one file of a recording, its transcript, saved where the person chooses.
// The body is staged under the cache folder, checked, and only then put in place, so a failed
// download leaves the chosen place as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "account/session.h"
#include "base/result.h"
#include "http/client.h"
#include "ipc/args.h"
#include "platform/credential_store.h"
#include "voice/pipeline.h"

namespace voice {

// Decimal: the largest body accepted.
inline constexpr std::uint64_t RECORDING_DOWNLOAD_MAX = 500'000'000;
// From the start of the request to the last byte of the body.
inline constexpr std::chrono::seconds RECORDING_DOWNLOAD_TIMEOUT{300};
inline constexpr std::string_view STAGING_PREFIX = "recording-export-";
inline constexpr std::string_view STAGED_NAME = "transcript.md";

struct RecordingDownloadOptions {
  std::uint64_t limit = RECORDING_DOWNLOAD_MAX;
  std::chrono::milliseconds timeout = RECORDING_DOWNLOAD_TIMEOUT;
  VoiceEnvironment env;
  // Where the cache folder is looked up.
  platform::EnvLookup folders = platform::process_env;
};

// Nothing on success and when the person cancelled the save dialog; otherwise the error text.
base::Result<void> download_recording(const account::AppHandle& app, const ipc::CallingWindow& window,
                                      std::string_view session_id, std::string_view kind,
                                      const RecordingDownloadOptions& options = {});

// The body of an answer already known to be 2xx into a new file at `staged_path`, checked
// against the file record's "size_bytes", then put in place of `destination`.
base::Result<void> save_recording_stream(http::Response& response, const std::filesystem::path& staged_path,
                                         const nlohmann::json& file, const std::filesystem::path& destination,
                                         std::uint64_t limit = RECORDING_DOWNLOAD_MAX);

}  // namespace voice
