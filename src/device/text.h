// The one text-cleaning rule of the device bridge, and the widget snapshot that only ever leaves
// the core in its rebuilt form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace device {

// One clean line of at most `limit` characters (Unicode scalar values), or none when nothing is
// left: control characters become spaces, runs of White_Space one space, none at either end; the
// cut comes last, so it may leave a space at the end. Each invalid UTF-8 sequence counts as one U+FFFD.
std::optional<std::string> clean_text(std::string_view text, std::size_t limit);

inline constexpr std::size_t WIDGET_SNAPSHOT_MAX_BYTES = 16'384;
inline constexpr std::size_t WIDGET_SNAPSHOT_MAX_DEPTH = 127;
inline constexpr std::size_t WIDGET_ROWS_EXAMINED = 50;
inline constexpr std::size_t WIDGET_ROWS_TAKEN = 3;
inline constexpr std::size_t WIDGET_AGENT_CHARS = 40;
inline constexpr std::size_t WIDGET_STATUS_CHARS = 80;
inline constexpr std::uint64_t WIDGET_ROW_NEEDS_MAX = 999;
inline constexpr std::uint64_t WIDGET_NEEDS_MAX = 9'999;

// The snapshot rebuilt as compact JSON text {"needsYou","rows","updatedAt"}, or one of
// "Widget snapshot is too large", "... is not JSON", "... must be an object", "... needs rows".
base::Result<std::string> normalize_widget_snapshot(std::string_view text);

}  // namespace device
