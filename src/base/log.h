// Start-up facts and non-fatal failures, to standard error, one line per call.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace base {

// Writes `text` and a newline in one piece; line breaks inside `text` become blanks, so a
// message never spans lines. Safe from any thread.
void log_text(std::string_view text);

template <class... Args>
void log_line(fmt::format_string<Args...> f, Args&&... args) {
  log_text(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace base
