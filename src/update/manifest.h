// The release manifest the update endpoint serves, and how its version compares with ours.
//
//   {"version": "1.2.3", "notes": "…", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of a signature file>"}}}
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "context/description.h"

namespace update {

inline constexpr std::size_t MANIFEST_MAX_BYTES = 1024 * 1024;

// "linux-" and the processor of this build, the one name a manifest entry is looked up by.
std::string_view platform_key();

// Semantic Versioning 2.0.0 precedence: build metadata does not count.
std::strong_ordering compare_versions(const context::SemVer& a, const context::SemVer& b);

struct Release {
  std::string version;  // as the manifest gives it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of the package, absolute http or https
  std::string signature;  // base64 of the package's signature file
};

enum class Outcome { Newer, NotNewer, PlatformMissing };

struct Check {
  Outcome outcome = Outcome::NotNewer;
  std::optional<Release> release;  // with Newer only
};

// Reads a manifest body against the running version. A failure is a short text that names what
// is wrong and never echoes the manifest's values.
base::Result<Check> read_manifest(std::string_view body, std::string_view platform,
                                  const context::SemVer& current);

}  // namespace update
