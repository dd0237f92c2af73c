/*
 * Keeps what was dropped on each window and writes the desktop-files log. record_dropped_files
 * resolves the dropped paths, logs the outcome and stores the usable ones in DropGrants under the
 * window's label; lookup hands them out until they expire. The grants are guarded by one mutex,
 * while the log relies on append mode and a single write per line.
 */
#include "attach/drops.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "base/fs.h"
#include "base/url.h"

namespace attach {
namespace {

// Codes without a name of their own become "Other"; the log line carries the number as well, so
// nothing is lost.
std::string_view error_kind(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case ENOTDIR:
      return "NotADirectory";
    case ELOOP:
      return "FilesystemLoop";
    default:
      return "Other";
  }
}

std::string clean_log_message(std::string_view message) {
  std::string out;
  std::size_t kept = 0;
  for (char32_t c : base::decode_utf8(message)) {
    // Removed characters do not count toward the 600. Line breaks go too, so a message cannot
    // spread over several log lines.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    if (kept++ == DESKTOP_FILES_LOG_LINE_MAX) break;
    base::append_utf8(out, c);
  }
  return out;
}

}  // namespace

void DropGrants::store(const std::string& label, std::vector<std::filesystem::path> paths) {
  auto now = clock_();
  std::lock_guard lock(mu_);
  grants_[label] = DropGrant{std::move(paths), now};
}

std::vector<std::filesystem::path> DropGrants::lookup(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = grants_.find(label);
  if (it == grants_.end()) return {};
  // Whole seconds, rounded down: at 1,799.9 seconds the age is 1,799 and the grant still holds, at
  // 1,800 it is over. An expired grant stays in the map until the next store for its label
  // replaces it.
  auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_() - it->second.granted_at);
  if (age >= DROP_GRANT_LIFETIME) return {};
  // A copy, so the caller can walk the files without holding the lock.
  return it->second.paths;
}

std::vector<std::filesystem::path> lookup_drop_grant(const DropGrants& grants, std::string_view label) {
  return grants.lookup(label);
}

std::string desktop_files_log_time(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  // floor, not a truncating cast, keeps the fraction from going negative for times before 1970.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t t = secs.count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Padded to nine digits before the zeros are trimmed: 250 ms gives "250000000" and then "25",
  // while a full second keeps a single "0".
  std::string fraction = fmt::format("{:09d}", nanos);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  return fmt::format("{:04d}-{:02d}-{:02d} {}:{:02d}:{:02d}.{} +00:00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

void write_desktop_files_log(const std::optional<std::filesystem::path>& log_dir, std::string_view message) {
  if (!log_dir) return;
  (void)base::ensure_dir(*log_dir);
  auto path = *log_dir / DESKTOP_FILES_LOG;
  struct stat st {};
  // The size is checked before the write, so a file may pass the limit by one line. The rename
  // replaces an earlier ".1", which leaves at most one old log.
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > DESKTOP_FILES_LOG_LIMIT) {
    auto previous = path;
    previous += ".1";
    (void)::rename(path.c_str(), previous.c_str());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string line = fmt::format("{} {}\n", desktop_files_log_time(std::chrono::system_clock::now()),
                                 clean_log_message(message));
  // One write per line: appends of concurrent writers never overwrite each other.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

void record_dropped_files(DropGrants& grants, const std::optional<std::filesystem::path>& log_dir,
                          const std::string& label, const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> kept;
  for (const std::string& path : paths) {
    std::error_code ec;
    // read_dropped_file compares canonical paths, so the grant has to hold them in that form.
    auto canonical = std::filesystem::canonical(path, ec);
    struct stat st {};
    if (!ec && ::lstat(canonical.c_str(), &st) != 0) ec = std::error_code(errno, std::generic_category());
    if (ec) {
      // Never the path itself: it may name what the person keeps private.
      write_desktop_files_log(log_dir, fmt::format("grant window={} unreadable kind={} os=Some({})", label,
                                                   error_kind(ec.value()), ec.value()));
      continue;
    }
    kept.push_back(std::move(canonical));
  }
  write_desktop_files_log(
      log_dir, fmt::format("grant window={} dropped={} readable={}", label, paths.size(), kept.size()));
  // Comes after the summary line, which still needs kept.size() before the move. With no usable
  // path the empty list still replaces the window's earlier grant.
  grants.store(label, std::move(kept));
}

}  // namespace attach
