/*
 * Picks the coordinator base the process talks to and remembers which origins count as the
 * service's own. A global handed over at start-up wins over a stored base. That value and the
 * origin list each have their own mutex. Registering and looking up a host both go through
 * url_origin_key, so the two sides compare the same kind of text.
 */
#include "account/base_url.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

#ifndef VANTOR_COORDINATOR_BASE
#error "VANTOR_COORDINATOR_BASE is set by src/account/CMakeLists.txt"
#endif
#ifndef VANTOR_LEGACY_COORDINATOR_BASE
#error "VANTOR_LEGACY_COORDINATOR_BASE is set by src/account/CMakeLists.txt"
#endif

namespace account {

const std::string_view DEFAULT_COORDINATOR_BASE = VANTOR_COORDINATOR_BASE;
const std::string_view LEGACY_COORDINATOR_BASE = VANTOR_LEGACY_COORDINATOR_BASE;

namespace {

std::mutex environment_mutex;
std::optional<std::string> environment_global;

}  // namespace

void set_environment_global(std::string global) {
  std::lock_guard lock(environment_mutex);
  if (!environment_global) environment_global = std::move(global);
}

std::string normalize_coordinator_base(std::optional<std::string_view> candidate) {
  {
    // The lock covers only this look at the global and the copy of it; the text work below touches
    // nothing shared.
    std::lock_guard lock(environment_mutex);
    if (environment_global) return *environment_global;
  }
  if (!candidate) return std::string(DEFAULT_COORDINATOR_BASE);
  std::string_view text = base::trim_unicode_white_space(*candidate);
  while (text.ends_with('/')) text.remove_suffix(1);
  // Tested after trimming, so a candidate of "//" or of white space alone has shrunk to nothing
  // here and gives the default.
  if (text.empty() || text == LEGACY_COORDINATOR_BASE) return std::string(DEFAULT_COORDINATOR_BASE);
  return std::string(text);
}

std::optional<std::string> url_origin_key(const base::Url& url) {
  const std::string& s = url.scheme();
  // Under the URL standard most other schemes have an opaque origin written as "null", a key that
  // unrelated URLs would share.
  if (s != "http" && s != "https" && s != "ws" && s != "wss" && s != "ftp") return std::nullopt;
  return url.origin();
}

void ServiceHostRegistry::register_host(std::string_view text) {
  auto url = base::Url::parse(text);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return;
  auto origin = url_origin_key(*url);
  if (!origin) return;
  std::lock_guard lock(mutex_);
  if (std::find(origins_.begin(), origins_.end(), *origin) != origins_.end()) return;
  // The duplicate test comes first, so a known origin pushes nothing out of a full list. A new one
  // at 16 entries drops the front and leaves the size at 16.
  if (origins_.size() >= SERVICE_HOST_CAP) origins_.pop_front();
  origins_.push_back(std::move(*origin));
}

bool ServiceHostRegistry::contains(const base::Url& url) const {
  auto origin = url_origin_key(url);
  if (!origin) return false;
  std::lock_guard lock(mutex_);
  return std::find(origins_.begin(), origins_.end(), *origin) != origins_.end();
}

std::vector<std::string> ServiceHostRegistry::origins() const {
  std::lock_guard lock(mutex_);
  return {origins_.begin(), origins_.end()};
}

ServiceHostRegistry& service_hosts() {
  static auto* registry = new ServiceHostRegistry();  // never destroyed: workers ask it during exit
  return *registry;
}

void register_service_host(std::string_view url) { service_hosts().register_host(url); }

bool is_service_host(const base::Url& url) { return service_hosts().contains(url); }

}  // namespace account
