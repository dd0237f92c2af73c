/*
 * Writes files that arrive in chunks into one folder per transfer id, and later hands the finished
 * items to a drag. A request is parsed into a Chunk, then counted against its id's totals, and
 * only after that touches the disk, so a malformed or oversized one writes nothing. No descriptor
 * is kept between chunks: each one opens its target again by path, so a file's chunks must come in
 * order, with the first flag on the first alone. The totals are shared between calls behind a
 * mutex in RemoteDrops.
 */
#include "attach/remote_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "attach/dropped_files.h"
#include "attach/housekeeping.h"
#include "base/fd.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/url.h"
#include "context/description.h"
#include "platform/downloaded_mark.h"
#include "platform/paths.h"
#include "shell/extensions.h"

namespace attach {
namespace {

namespace fs = std::filesystem;

// Keeps the errno beside the text: ENOENT, 2 on Linux, reads "No such file or directory (os error
// 2)".
std::unexpected<base::Error> io_failure(int err) {
  return base::fail_system(fmt::format("{} (os error {})", std::strerror(err), err), err);
}

// Gives a helper's failure the same wording as a direct system call when it carries an errno;
// without one it passes through unchanged.
std::unexpected<base::Error> io_failure(const base::Error& e) {
  if (e.system_errno != 0) return io_failure(e.system_errno);
  return std::unexpected(e);
}

std::unexpected<base::Error> bad_path_error() { return base::fail("bad_path"); }

// Tab and the visible ASCII characters: all a header of ours may hold.
bool plain_header_text(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
  // 0x7E).
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Checks by round trip: bytes the decoder can't carry through unchanged come back different from
// what went in.
bool valid_utf8(std::string_view bytes) {
  std::string again;
  again.reserve(bytes.size());
  for (char32_t c : base::decode_utf8(bytes)) base::append_utf8(again, c);
  return again == bytes;
}

// -1 marks a character that is no hex digit, since 0 is a real value; 'b' gives 11.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// lstat looks at the entry itself, where stat would follow it. A failed lstat counts as no link,
// so a target that doesn't exist yet passes.
bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct Chunk {
  std::string id;
  std::string path;  // clean, relative
  bool first = false;
  bool last = false;
  // A view that owns nothing: the request's body must outlive the chunk.
  std::string_view body;
};

base::Result<Chunk> read_chunk(const ipc::RawRequest& request) {
  Chunk chunk;
  auto id = request.header(REMOTE_ID_HEADER);
  if (!id || !plain_header_text(*id) || !is_drop_id(*id)) return base::fail("bad_id");
  chunk.id = std::string(*id);

  auto encoded = request.header(REMOTE_PATH_HEADER);
  if (!encoded || !plain_header_text(*encoded)) return bad_path_error();
  // Decoding comes before cleaning because "%2E%2E%2Fa" shows itself as "../a" only once decoded.
  auto decoded = decode_path_header(*encoded);
  if (!decoded) return bad_path_error();
  auto clean = clean_relative_path(*decoded);
  if (!clean) return bad_path_error();
  chunk.path = std::move(*clean);

  // Only the exact value "1" sets a flag; a missing header or any other value leaves it false.
  chunk.first = request.header(REMOTE_FIRST_HEADER) == "1";
  chunk.last = request.header(REMOTE_LAST_HEADER) == "1";

  if (!request.body) return base::fail("bad_body");
  chunk.body = *request.body;
  return chunk;
}

// write may take fewer bytes than offered: if 4 of 10 go out, the next round offers the last 6. A
// call interrupted by a signal is repeated, and an empty chunk writes nothing.
base::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A first chunk makes a new file and never replaces one; any other appends to the file its first
// chunk made. O_NOFOLLOW: a link put at the target after the check is still not written through.
base::Result<base::UniqueFd> open_target(const fs::path& target, bool first) {
  // Without O_CREAT a later chunk whose file is missing fails with ENOENT instead of starting a
  // file midway; a repeated first chunk fails with EEXIST.
  const int flags = first ? (O_WRONLY | O_CREAT | O_EXCL) : (O_WRONLY | O_APPEND);
  base::UniqueFd fd(::open(target.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd) return fd;
  // Saved at once, because the lstat inside is_link may overwrite errno.
  const int err = errno;
  // O_EXCL answers a link at the target with EEXIST rather than ELOOP.
  if (err == ELOOP || (err == EEXIST && is_link(target))) return bad_path_error();
  return io_failure(err);
}

}  // namespace

// Adds first and compares afterwards, and the limits themselves are allowed: the 5000th file
// passes, the 5001st is refused. An id not seen before starts from zero.
bool RemoteDrops::account(const std::string& id, std::uint64_t length, bool first) {
  std::lock_guard lock(mu_);
  RemoteDropTotals& totals = totals_[id];
  totals.bytes += length;
  if (first) ++totals.files;
  return totals.bytes <= REMOTE_DROP_MAX_BYTES && totals.files <= REMOTE_DROP_MAX_FILES;
}

// Answers a copy made under the lock. An unknown id gives zeros and, unlike in account, is not
// added to the map.
RemoteDropTotals RemoteDrops::totals(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = totals_.find(id);
  return it == totals_.end() ? RemoteDropTotals{} : it->second;
}

// The id becomes a folder name. With neither "/" nor "." allowed it stays a single path component
// and can't be "..".
bool is_drop_id(std::string_view text) {
  if (text.size() < 8 || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Decodes in a single pass, so "a%20b" gives "a b" while "%252F" gives "%2F" and is not decoded
// again.
std::optional<std::string> decode_path_header(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // The "%" and its two digits must all be left: in "ab%4" only 2 characters remain at the "%",
    // so it fails.
    if (value.size() - i < 3) return std::nullopt;
    const int high = hex_digit(value[i + 1]);
    const int low = hex_digit(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

base::Result<fs::path> remote_drops_dir(const platform::EnvLookup& env) {
  return TRY(platform::app_cache_dir(context::IDENTIFIER, env)) / REMOTE_DROPS_DIR;
}

base::Result<void> write_remote_chunk(RemoteDrops& drops, const base::Result<fs::path>& remote_drops,
                                      const ipc::RawRequest& request, const BeforeOpen& before_open) {
  const Chunk chunk = TRY(read_chunk(request));
  // Counted before the folder's error is looked at and before any write, so a chunk that fails
  // later still uses up its id's allowance.
  if (!drops.account(chunk.id, chunk.body.size(), chunk.first)) return base::fail("too_large");
  if (!remote_drops) return std::unexpected(remote_drops.error());

  // operator/ drops its left side when the right one is absolute, so this join depends on
  // read_chunk letting only relative paths through.
  const fs::path target = *remote_drops / chunk.id / chunk.path;
  if (!target.has_parent_path()) return bad_path_error();
  if (auto made = base::ensure_dir(target.parent_path(), 0700); !made) return io_failure(made.error());
  if (is_link(target)) return bad_path_error();
  if (before_open) before_open(target);

  base::UniqueFd fd = TRY(open_target(target, chunk.first));
  TRY(write_all(fd.get(), chunk.body));
  // Closed by hand because close can still report a failed write, which a destructor could not
  // return.
  if (fd.close() != 0) return io_failure(errno);
  // Marked after the close has succeeded, so a last chunk that fails leaves the file unmarked.
  if (chunk.last) platform::mark_downloaded_file(target);
  return {};
}

base::Result<void> create_remote_drop_dir(const base::Result<fs::path>& remote_drops, std::string_view id,
                                          std::string_view path) {
  // The id and path are judged before the resolver's failure, so a bad id answers "bad_id" even
  // when there is no cache folder.
  if (!is_drop_id(id)) return base::fail("bad_id");
  auto clean = clean_relative_path(path);
  if (!clean) return bad_path_error();
  if (!remote_drops) return std::unexpected(remote_drops.error());
  if (auto made = base::ensure_dir(*remote_drops / id / *clean, 0700); !made) return io_failure(made.error());
  return {};
}

base::Result<std::vector<fs::path>> file_drag_paths(const base::Result<fs::path>& remote_drops,
                                                    std::string_view id,
                                                    const std::vector<std::string>& names) {
  if (!is_drop_id(id) || names.empty() || names.size() > FILE_DRAG_MAX_NAMES)
    return base::fail("bad_request");
  if (!remote_drops) return std::unexpected(remote_drops.error());
  const fs::path base = *remote_drops / id;
  std::vector<fs::path> kept;
  for (const std::string& name : names) {
    // One level only: the items the transfer put directly in its folder.
    auto clean = clean_relative_path(name);
    // Tests the name as given, so "a/b" is refused although it may clean to a valid path. One bad
    // name fails the whole request, while a missing entry or a link below is only skipped.
    if (!clean || name.find('/') != std::string::npos) return bad_path_error();
    fs::path item = base / *clean;
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    kept.push_back(std::move(item));
  }
  // Fails only when nothing is left: with two names of which one is gone, the drag goes on with
  // the other.
  if (kept.empty()) return base::fail("missing");
  return kept;
}

base::Result<void> start_file_drag(shell::App& app, const ipc::CallingWindow& caller, ipc::AnswerLater& later,
                                   const std::string& id, const std::vector<std::string>& names) {
  // Resolved before keep() takes the responder, so a failure here goes back as the plain return
  // value.
  const std::vector<fs::path> paths = TRY(file_drag_paths(remote_drops_dir(), id, names));
  std::shared_ptr<shell::FileDrags> drags = app.file_drags();
  if (!drags) {
    base::log_line("start_file_drag failed");
    return {};
  }
  // Shared by the callback, which may run long after this function returns, and the failure branch
  // below.
  auto responder = std::make_shared<ipc::Responder>(later.keep());
  auto started = drags->drag_files(caller.label, paths, [responder] { responder->json_text("null"); });
  if (!started) {
    base::log_line("start_file_drag failed");
    responder->json_text("null");
  }
  return {};
}

void append_desktop_files_log(const std::optional<fs::path>& log_dir, std::string_view label,
                              std::string_view line) {
  write_desktop_files_log(log_dir, fmt::format("[{}] {}", label, line));
}

}  // namespace attach
