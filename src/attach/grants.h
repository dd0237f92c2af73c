// Attachment grants: the files the person put in play (picked, dropped, staged), which a send
// may read for the next 24 hours. Memory only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace attach {

inline constexpr std::chrono::seconds ATTACHMENT_GRANT_TTL{86400};

class AttachmentGrants {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit AttachmentGrants(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}
  AttachmentGrants(const AttachmentGrants&) = delete;
  AttachmentGrants& operator=(const AttachmentGrants&) = delete;

  // Prunes expired grants, then grants every path that canonicalises (restarting its 24 hours);
  // answers those paths in the form given, in order. Paths that do not resolve are left out.
  std::vector<std::string> grant(const std::vector<std::string>& paths);
  // Whether `path` resolves to a file granted less than 24 whole hours ago.
  bool is_granted(const std::string& path) const;
  // The same for a path already in canonical form, compared exactly.
  bool holds(const std::filesystem::path& canonical) const;
  // Entries in the map, expired ones included until the next grant prunes them.
  std::size_t size() const;

 private:
  Clock clock_;
  mutable std::mutex mu_;
  std::map<std::filesystem::path, std::chrono::steady_clock::time_point> granted_;
};

// The body the window-event handler and the picker use.
std::vector<std::string> grant_attachment_paths(AttachmentGrants& grants,
                                                const std::vector<std::string>& paths);

}  // namespace attach
