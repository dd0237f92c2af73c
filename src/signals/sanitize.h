// What may leave the client in a signal: dotted lower-case codes below "client.", source paths in
// our own trees, identifier-like names and a closed list of attribute keys with bounded values.
#pragma once

#include <optional>
#include <string_view>

#include "signals/records.h"

namespace signals {

bool is_reportable_path(std::string_view path);
std::optional<Frame> sanitize_frame(const Frame& frame);
// None when the code is refused; every other field that breaks its rule is dropped or reset.
std::optional<Signal> sanitize_signal(Signal signal);

// 1 to 64 bytes of A-Z a-z 0-9 + - . _
bool is_version_text(std::string_view text);
// 1 to 32 bytes of a-z 0-9 _ -
bool is_platform_text(std::string_view text);

// Seconds since the Unix epoch from the wall clock, 0 before 1970.
double now_unix_seconds();

}  // namespace signals
