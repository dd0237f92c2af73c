#include "base/url_segments.h"

#include <string>

namespace base {

Result<Url> url_with_segments(std::string_view base, std::span<const std::string_view> segments,
                              TrailingSlash slash, std::string_view unparsable, std::string_view no_path) {
  auto url = Url::parse(base);
  if (!url) return failf("{}: {}", unparsable, url.error().message);
  if (url->has_opaque_path()) return fail(std::string(no_path));
  const auto& path = url->path_segments();
  if (slash == TrailingSlash::Drop && path.size() > 1 && path.back().empty()) {
    std::string pathname = url->pathname();
    pathname.pop_back();
    // The segments are encoded already and hold no dot segments, so they parse back unchanged.
    url->set_pathname(pathname);
  }
  for (std::string_view segment : segments) url->push_path_segment(segment);
  return url;
}

}  // namespace base
