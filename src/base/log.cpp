/*
 * Builds the complete line in memory first, then takes a process-wide lock and sends it to
 * standard error with raw write calls, so two threads' lines do not mix.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace base {

void log_text(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CRLF is one break
    line += (c == '\n' || c == '\r') ? ' ' : c;
  }
  line += '\n';

  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    // A write may take just part of the line; the loop sends what remains.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace base
