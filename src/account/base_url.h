// The coordinator base as this machine knows it: the built-in default and legacy bases, the
// environment's global endpoint that overrides them, the normalising of a stored base, and the
// registry of the service's own origins.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"

namespace account {

// Build settings (src/account/CMakeLists.txt). The legacy base is an older address of the
// same service and always becomes the default.
extern const std::string_view DEFAULT_COORDINATOR_BASE;
extern const std::string_view LEGACY_COORDINATOR_BASE;

inline constexpr size_t SERVICE_HOST_CAP = 16;

// Start-up hands over the global endpoint of a verified environment manifest, once; from then
// on it is the coordinator base whatever else is asked for. Later calls change nothing.
void set_environment_global(std::string global);

// The base to talk to: the environment's global endpoint when there is one; otherwise the
// candidate trimmed of white space and of every trailing "/", the built-in default for nothing,
// an empty text or the legacy base. Not parsed here: a bad text fails when a URL is built.
std::string normalize_coordinator_base(std::optional<std::string_view> candidate);

// The origin text of a http, https, ws, wss or ftp URL; none for every other scheme.
std::optional<std::string> url_origin_key(const base::Url& url);

// The origins that count as the service's own: at most 16, oldest first, no duplicates.
class ServiceHostRegistry {
 public:
  // Ignores text that does not parse, schemes other than http and https, and an origin
  // already listed (which keeps its place). The 17th origin pushes out the oldest.
  void register_host(std::string_view url);
  bool contains(const base::Url& url) const;
  std::vector<std::string> origins() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> origins_;
};

ServiceHostRegistry& service_hosts();
void register_service_host(std::string_view url);
bool is_service_host(const base::Url& url);

}  // namespace account
