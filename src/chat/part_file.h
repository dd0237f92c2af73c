// The file a download is written into before it counts: a hidden ".{8 hex}.part" file beside
// its target that replaces the target only once it is whole and on disk, or a new file of an
// exact name that nothing else may have created. Chat's and the recording's downloads share it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace chat {

namespace detail {
// The file calls of a download, for tests that make them fail; ::write and ::fsync by default.
struct DownloadIo {
  std::function<ssize_t(int fd, const char* bytes, std::size_t size)> write;
  std::function<int(int fd)> fsync;
};
DownloadIo& download_io();
}  // namespace detail

// Removed when it goes, unless it was renamed over its target.
class PartFile {
 public:
  // A new hidden file in the folder of `target`; fails with "create {target}: {cause}".
  static base::Result<PartFile> create(const std::filesystem::path& target);
  // Exactly `path`, which must not exist yet; fails with "create {path}: {cause}".
  static base::Result<PartFile> create_new(const std::filesystem::path& path);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();

  const std::filesystem::path& path() const { return path_; }

  // The whole of `bytes`; 0, or the errno of the failure.
  int write(std::string_view bytes);
  // Synced to stable storage and closed; 0 or the errno of the step that failed.
  int finish();
  // Finished, then renamed over `target`; 0 or the errno of the step that failed.
  int commit(const std::filesystem::path& target);

 private:
  PartFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace chat
