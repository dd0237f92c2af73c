// The answer text and the produced files of a task, a message or an artifact.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "a2a/records.h"
#include "a2a/stream_events.h"

namespace a2a {

// The text of every text part, in order, without separator.
std::string parts_text(const std::vector<Part>& parts);

// "sha256:" + 64 lower-case hex digits when the uri names a content-addressed artifact.
std::optional<std::string> content_reference(std::string_view uri);

// One FileRef per distinct file part with a uri, in part order; a file is the same when its
// content reference, or else its uri, is.
std::vector<FileRef> artifact_file_refs(const std::vector<Part>& parts);

// The "response" artifacts' text, else all artifacts' text, else the status message's.
std::string task_final_text(const Task& task);

// The artifacts' files, distinct across the whole task, first occurrence kept.
std::vector<FileRef> task_files(const Task& task);

}  // namespace a2a
