/*
 * Reads, replaces and creates files and folders through POSIX calls, turning failures into errors
 * that carry the operation, the path and the errno value. A replacement passes through a fixed
 * order: write and sync a temporary file, run the optional hook, rename, then sync the folder.
 * That order means a reader of the target finds either the old or the new content, not a part of
 * it.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.h"

namespace base {
namespace {

// Takes errno as a value, so the formatting here and the closing of descriptors on return cannot
// change what is reported.
std::unexpected<Error> sys_error(std::string_view operation, const std::filesystem::path& path, int err) {
  return fail_system(fmt::format("{} {}: {}", operation, path.string(), std::strerror(err)), err);
}

Result<> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error("write", path, errno);
    }
    // write may take fewer bytes than offered; the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<> fsync_dir(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return sys_error("open folder", dir, errno);
  // Some file systems cannot sync a folder; the rename has happened either way.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return sys_error("fsync folder", dir, errno);
  return {};
}

Result<> write_temp(const std::filesystem::path& tmp, std::string_view bytes) {
  // A stale temporary file (a crash, or a link someone left) is replaced, never written through.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return sys_error("remove", tmp, errno);
  // With O_EXCL the open fails if the name has reappeared since the unlink, so what is written is
  // a new file.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return sys_error("create", tmp, errno);
  TRY(write_all(fd.get(), bytes, tmp));
  if (::fsync(fd.get()) != 0) return sys_error("fsync", tmp, errno);
  // Closed by hand because the destructor would drop the error; close releases the descriptor
  // first, so it is not closed twice.
  if (fd.close() != 0) return sys_error("close", tmp, errno);
  return {};
}

}  // namespace

namespace detail {

Result<> write_file_atomic_hooked(const std::filesystem::path& path, std::string_view bytes,
                                  std::string_view tmp_suffix,
                                  const std::function<Result<>()>& before_rename) {
  if (path.filename().empty()) return failf("write {}: not a file path", path.string());
  std::filesystem::path tmp = path;
  // Appends to the name without a separator: "a/b.json" becomes "a/b.json.tmp". Sharing the folder
  // matters because rename does not work across file systems.
  tmp += std::string(tmp_suffix);

  // Each step runs only while staged still holds success, so the first failure skips the rest and
  // reaches the single cleanup below.
  auto staged = write_temp(tmp, bytes);
  if (staged && before_rename) staged = before_rename();
  if (staged && ::rename(tmp.c_str(), path.c_str()) != 0) staged = sys_error("rename", tmp, errno);
  if (!staged) {
    ::unlink(tmp.c_str());
    return staged;
  }
  std::filesystem::path dir = path.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  return fsync_dir(dir.empty() ? std::filesystem::path(".") : dir);
}

}  // namespace detail

Result<> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                           std::string_view tmp_suffix) {
  return detail::write_file_atomic_hooked(path, bytes, tmp_suffix, nullptr);
}

Result<std::optional<std::string>> read_file_capped(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return sys_error("open", path, errno);
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error("read", path, errno);
    }
    if (n == 0) break;
    // out never exceeds max_bytes, so the subtraction cannot wrap. With a cap of 10 and 8 bytes
    // held, 2 more are accepted and 3 are an error.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      return failf("read {}: larger than {} bytes", path.string(), max_bytes);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<> ensure_dir(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return fail("create folder: empty path");
  std::filesystem::path so_far;
  // For "a/b/c" this tries "a", "a/b" and "a/b/c" in turn. Trying mkdir first and looking only on
  // EEXIST tolerates another process creating the same folder meanwhile.
  for (const auto& part : path) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(so_far.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // Something other than a folder holds the name, so the error says that instead of "File
    // exists".
    if (err == EEXIST) err = ENOTDIR;
    return sys_error("create folder", so_far, err);
  }
  return {};
}

}  // namespace base
