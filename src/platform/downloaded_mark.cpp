/*
 * Sets the mark with one setxattr call, which follows symbolic links, and ignores its result.
 */
#include "platform/downloaded_mark.h"

#include <sys/xattr.h>

#include <string>

namespace platform {

void mark_downloaded_file(const std::filesystem::path& path) {
  // Copied because the call needs a terminated string, which a string_view does not promise.
  const std::string name(DOWNLOADED_MARK_ATTRIBUTE);
  (void)::setxattr(path.c_str(), name.c_str(), DOWNLOADED_MARK.data(), DOWNLOADED_MARK.size(), 0);
}

}  // namespace platform
