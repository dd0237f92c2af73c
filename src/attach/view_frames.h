// View frames: JPEG pictures of what the person is looking at, kept as files of their own under
// the cache folder and granted so that a send may carry them. Staging also clears frames older
// than a day.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "attach/grants.h"
#include "base/result.h"
#include "platform/credential_store.h"

namespace attach {

inline constexpr char VIEW_FRAMES_FOLDER[] = "view-frames";
inline constexpr std::size_t VIEW_FRAME_MIN_BYTES = 3;
inline constexpr std::size_t VIEW_FRAME_MAX_BYTES = 4194304;
inline constexpr std::chrono::seconds VIEW_FRAME_MAX_AGE{86400};
inline constexpr std::string_view PICTURE_UNREADABLE = "That picture couldn't be read.";
inline constexpr std::string_view PICTURE_NOT_KEPT = "That picture couldn't be kept.";

// The cache folder's "view-frames"; only computed, not created. Fails with "view frame: {}".
base::Result<std::filesystem::path> view_frames_dir(const platform::EnvLookup& env = platform::process_env);

// Checks the picture, prepares `dir` (0700), sweeps frames older than a day, writes the picture
// as a new "view-frame-{32 hex}.jpg" (0600) and grants it. Answers the path as `dir` / name, not
// canonicalised.
base::Result<std::string> stage_view_frame_file(AttachmentGrants& grants, const std::filesystem::path& dir,
                                                std::string_view jpeg);

// The command: the picture arrives in strict, padded base64.
base::Result<std::string> stage_view_frame(AttachmentGrants& grants, std::string_view jpeg_base64,
                                           const platform::EnvLookup& env = platform::process_env);

}  // namespace attach
