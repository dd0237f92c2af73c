/*
 * Turns the paths of a send into names and bytes, checking each against the attachment grants on
 * the way. resolve_one does the work: it pins the file, asks the kernel where the pinned file is,
 * looks that path up in the grants and only then opens the file for reading. Both public resolvers
 * go through it; the view frame is a list of one path whose content is then wrapped as base64 in
 * JSON. Display names come from the path text alone and also stand in the error messages, in place
 * of the full path.
 */
#include "chat/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "a2a/context_metadata.h"
#include "base/encoding.h"
#include "base/fd.h"
#include "base/url.h"

namespace chat {
namespace {

// Decoding puts U+FFFD in place of ill-formed bytes, so only valid text encodes back to the same
// bytes. A genuine U+FFFD in the text passes.
bool is_valid_utf8(std::string_view text) {
  std::string again;
  for (char32_t c : base::decode_utf8(text)) base::append_utf8(again, c);
  return again == text;
}

std::string os_message(int error) { return std::system_category().message(error); }

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the descriptor's file is, links resolved: what the grants are keyed by.
base::Result<std::filesystem::path> canonical_of(int fd) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(proc_fd_path(fd), ec);
  if (ec) return base::fail(ec.message());
  return target;
}

base::Result<std::string> read_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::fail(os_message(errno));
  if (S_ISDIR(st.st_mode)) return base::fail(os_message(EISDIR));
  if (!S_ISREG(st.st_mode)) return base::fail("not a regular file");
  std::string bytes;
  // The size is just a hint for the buffer; the loop reads until the end, so a file that grows or
  // shrinks meanwhile is still handled.
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(os_message(errno));
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

base::Result<ResolvedAttachment> resolve_one(const attach::AttachmentGrants& grants,
                                             const std::string& path) {
  std::string name = attachment_display_name(path);
  auto read_error = [&](const std::string& why) { return base::failf("read {}: {}", name, why); };

  // A handle that reads nothing pins the file, so the grant is checked against the very file
  // that is then read, even if a link along the path is swapped meanwhile.
  const base::UniqueFd pinned(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!pinned) return read_error(os_message(errno));
  auto canonical = canonical_of(pinned.get());
  if (!canonical) return read_error(canonical.error().message);
  if (!grants.holds(*canonical)) return base::failf("{} can't be sent. Attach it again.", name);

  // Opening through the descriptor's /proc entry reaches the pinned file itself and does not walk
  // the original path again. O_NONBLOCK keeps a FIFO without a writer from blocking the open
  // before read_regular can refuse it.
  const base::UniqueFd readable(
      ::open(proc_fd_path(pinned.get()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!readable) return read_error(os_message(errno));
  auto bytes = read_regular(readable.get());
  if (!bytes) return read_error(bytes.error().message);
  return ResolvedAttachment{std::move(name), std::move(*bytes)};
}

}  // namespace

std::string attachment_display_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // A final "." names the directory it stands in.
  while (path.ends_with("/.")) {
    // "docs/." becomes "docs"; the loop also copes with "docs/./.".
    path.remove_suffix(2);
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  }
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "/" keeps its only slash above, so its last component is empty and it ends up here as well.
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "file";
  return std::string(last);
}

base::Result<std::vector<ResolvedAttachment>> resolve_attachment_grants(
    const attach::AttachmentGrants& grants, const std::vector<std::string>& paths) {
  std::vector<ResolvedAttachment> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) out.push_back(TRY(resolve_one(grants, path)));
  return out;
}

base::Result<std::vector<base::Json>> resolve_view_frame_grant(const attach::AttachmentGrants& grants,
                                                               const std::optional<std::string>& view_frame) {
  if (!view_frame) return std::vector<base::Json>{};
  std::vector<ResolvedAttachment> resolved = TRY(resolve_attachment_grants(grants, {*view_frame}));
  if (resolved.empty()) return base::fail("no frame");
  ResolvedAttachment& frame = resolved.front();
  // Checked on the display name, which is taken from the path as written and not from the resolved
  // one.
  if (!a2a::is_view_frame_name(frame.name)) return base::fail(std::string(PICTURE_REFUSED));
  base::Json part = {{"file", {{"bytes", base::base64_encode(frame.bytes)}, {"name", std::move(frame.name)}}},
                     {"kind", "file"}};
  return std::vector<base::Json>{std::move(part)};
}

}  // namespace chat
