/*
 * Keeps a map from canonical file path to the time it was granted, guarded by one mutex. Granting
 * prunes and writes the map; lookups only read it and test the age again, so an expired entry is
 * refused even while it still sits there.
 */
#include "attach/grants.h"

#include <system_error>

namespace attach {
namespace {

// An age of 86399.9 seconds truncates to 86399 and still holds; exactly 86400 is expired.
bool expired(std::chrono::steady_clock::duration age) {
  return std::chrono::duration_cast<std::chrono::seconds>(age) >= ATTACHMENT_GRANT_TTL;
}

}  // namespace

std::vector<std::string> AttachmentGrants::grant(const std::vector<std::string>& paths) {
  std::vector<std::string> answer;
  std::lock_guard lock(mu_);
  auto now = clock_();
  std::erase_if(granted_, [&](const auto& entry) { return expired(now - entry.second); });
  for (const std::string& path : paths) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) continue;
    granted_[canonical] = now;
    answer.push_back(path);
  }
  return answer;
}

bool AttachmentGrants::is_granted(const std::string& path) const {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return false;
  // holds locks the non-recursive mutex itself, so this method must not hold it here.
  return holds(canonical);
}

bool AttachmentGrants::holds(const std::filesystem::path& canonical) const {
  std::lock_guard lock(mu_);
  auto it = granted_.find(canonical);
  return it != granted_.end() && !expired(clock_() - it->second);
}

std::size_t AttachmentGrants::size() const {
  std::lock_guard lock(mu_);
  return granted_.size();
}

std::vector<std::string> grant_attachment_paths(AttachmentGrants& grants,
                                                const std::vector<std::string>& paths) {
  return grants.grant(paths);
}

}  // namespace attach
