/*
 * Writes a download under a name that cannot clash with an existing file, then syncs, closes and
 * renames it over the target. The destructor unlinks the file unless commit succeeded or the
 * object was moved from. Writes and syncs go through download_io, which tests can replace.
 */
#include "chat/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/crypto.h"
#include "base/encoding.h"

namespace chat {

namespace detail {

DownloadIo& download_io() {
  static DownloadIo io{[](int fd, const char* bytes, std::size_t size) { return ::write(fd, bytes, size); },
                       [](int fd) { return ::fsync(fd); }};
  return io;
}

}  // namespace detail

namespace {

constexpr int NAME_TRIES = 8;

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  // A bare "a.txt" has no parent path; "." keeps the part file in the current folder, where the
  // target is.
  return folder.empty() ? "." : folder;
}

int open_new(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

}  // namespace

base::Result<PartFile> PartFile::create(const std::filesystem::path& target) {
  const std::filesystem::path folder = folder_of(target);
  int error = EEXIST;
  // Starting at EEXIST lets the loop begin. Only a name collision draws another random name; other
  // errors, such as a missing folder, stop at once.
  for (int i = 0; i < NAME_TRIES && error == EEXIST; ++i) {
    auto random = base::random_bytes(4);
    if (!random) return base::failf("create {}: {}", target.string(), random.error().message);
    std::filesystem::path path = folder / ("." + base::hex_encode(*random) + ".part");
    int fd = open_new(path);
    if (fd >= 0) return PartFile(std::move(path), fd);
    error = errno;
  }
  return base::failf("create {}: {}", target.string(), std::strerror(error));
}

base::Result<PartFile> PartFile::create_new(const std::filesystem::path& path) {
  int fd = open_new(path);
  if (fd < 0) return base::failf("create {}: {}", path.string(), std::strerror(errno));
  return PartFile(path, fd);
}

PartFile::PartFile(PartFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), kept_(other.kept_) {
  // The moved-from object must neither close nor unlink what the new owner now holds.
  other.kept_ = true;
}

PartFile::~PartFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_) ::unlink(path_.c_str());
}

int PartFile::write(std::string_view bytes) {
  auto& io = detail::download_io();
  while (!bytes.empty()) {
    ssize_t n = io.write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write may be short: 4 of 10 bytes accepted leaves 6 for the next turn. Zero progress
    // becomes EIO, since retrying could loop forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int PartFile::finish() {
  if (fd_ < 0) return 0;
  if (detail::download_io().fsync(fd_) != 0) return errno;
  // fd_ is cleared before the result is known, so the destructor does not close the descriptor
  // again after a failed close.
  if (::close(std::exchange(fd_, -1)) != 0) return errno;
  return 0;
}

int PartFile::commit(const std::filesystem::path& target) {
  if (int error = finish(); error != 0) return error;
  if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
  // Set only after the rename; finish alone leaves the file due for removal.
  kept_ = true;
  // The new name on disk too; the content is in place whatever this says.
  if (int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace chat
