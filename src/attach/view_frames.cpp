/*
 * Keeps a JPEG picture as a private file in the cache folder and grants its path. stage_view_frame
 * decodes the base64 and finds the folder; stage_view_frame_file does the rest in an order that
 * matters. The picture is checked before the disk is touched, the folder is checked before the
 * sweep deletes inside it, and the grant comes once the file is fully written.
 */
#include "attach/view_frames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "a2a/context_metadata.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fd.h"
#include "base/fs.h"
#include "context/description.h"
#include "platform/paths.h"

namespace attach {
namespace {

std::unexpected<base::Error> system_failure(int err) {
  return base::fail_system(fmt::format("view frame: {}", std::strerror(err)), err);
}

// Either way the text starts with "view frame: "; an errno, when there is one, is kept in the
// error.
std::unexpected<base::Error> failure_of(const base::Error& e) {
  if (e.is(base::ErrorKind::System) && e.system_errno != 0) return system_failure(e.system_errno);
  return base::failf("view frame: {}", e.message);
}

// Looks at the size, both bounds included, and at the three bytes that open a JPEG; the rest is
// not decoded.
bool is_picture(std::string_view bytes) {
  return bytes.size() >= VIEW_FRAME_MIN_BYTES && bytes.size() <= VIEW_FRAME_MAX_BYTES &&
         bytes.starts_with("\xFF\xD8\xFF");
}

// Seconds and nanoseconds are added first and cast once, since the system clock's own tick may be
// coarser than a nanosecond.
std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Never fails the staging: whatever cannot be listed, read or deleted is left alone.
void sweep_old_frames(const std::filesystem::path& dir) {
  // Closes the listing on every return; closedir is not called when opendir gave null.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;
  // Belongs to the listing, so it must not be closed here. Checking and deleting relative to it
  // keeps both in the folder that was opened, even if its path is swapped meanwhile.
  const int fd = ::dirfd(listing.get());
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(listing.get())) {
    // Only ASCII passes the name rule, so a name that is no UTF-8 is never a candidate.
    if (!a2a::is_view_frame_name(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    // A time in the future gives a negative age: such a frame stays.
    if (now - mtime_of(st) > VIEW_FRAME_MAX_AGE) (void)::unlinkat(fd, entry->d_name, 0);
  }
}

// Dropping the four hyphens turns the 36 characters of a UUID into 32 hex digits. The sweep
// deletes only names that is_view_frame_name accepts, so this pattern and that rule must change
// together.
base::Result<std::string> frame_name() {
  std::string uuid = TRY(base::uuid_v4());
  std::erase(uuid, '-');
  return "view-frame-" + uuid + ".jpg";
}

base::Result<> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // Pictures of the screen: readable by the person alone.
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return system_failure(errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A late write error may show up only at close, and the path must not be granted after one.
  if (fd.close() != 0) return system_failure(errno);
  return {};
}

}  // namespace

base::Result<std::filesystem::path> view_frames_dir(const platform::EnvLookup& env) {
  auto cache = platform::app_cache_dir(context::IDENTIFIER, env);
  if (!cache) return base::failf("view frame: {}", cache.error().message);
  return *cache / VIEW_FRAMES_FOLDER;
}

base::Result<std::string> stage_view_frame_file(AttachmentGrants& grants, const std::filesystem::path& dir,
                                                std::string_view jpeg) {
  if (!is_picture(jpeg)) return base::fail(std::string(PICTURE_UNREADABLE));

  if (auto made = base::ensure_dir(dir, 0700); !made) return failure_of(made.error());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return system_failure(errno);
  // A link could lead the frames, and the sweep's deletions, anywhere.
  if (!S_ISDIR(st.st_mode)) return base::fail(std::string(PICTURE_NOT_KEPT));

  sweep_old_frames(dir);

  auto name = frame_name();
  if (!name) return failure_of(name.error());
  const std::string path = (dir / *name).string();
  TRY(write_new_file(path, jpeg));

  // One path goes in, so the first one out is this file's; an empty answer means the grant was not
  // given.
  std::vector<std::string> granted = grant_attachment_paths(grants, {path});
  if (granted.empty()) return base::fail(std::string(PICTURE_NOT_KEPT));
  return std::move(granted.front());
}

base::Result<std::string> stage_view_frame(AttachmentGrants& grants, std::string_view jpeg_base64,
                                           const platform::EnvLookup& env) {
  // Broken base64 gets the same answer as bytes that are no JPEG.
  auto jpeg = base::base64_decode(jpeg_base64);
  if (!jpeg) return base::fail(std::string(PICTURE_UNREADABLE));
  const std::filesystem::path dir = TRY(view_frames_dir(env));
  return stage_view_frame_file(grants, dir, *jpeg);
}

}  // namespace attach
