// URLs built from a base URL and path segments.
#pragma once

#include <span>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace base {

enum class TrailingSlash { Keep, Drop };

// `base` with each of `segments` appended as one path segment; "." and "..", which no path can
// hold, are left out. With TrailingSlash::Drop a path ending in "/" (other than "/" itself) loses
// that "/" first, so "https://h/api/" and "https://h/api" lead to one URL. An unparsable base fails
// with "{unparsable}: {cause}", one with an opaque path with `no_path`.
Result<Url> url_with_segments(std::string_view base, std::span<const std::string_view> segments,
                              TrailingSlash slash, std::string_view unparsable, std::string_view no_path);

}  // namespace base
