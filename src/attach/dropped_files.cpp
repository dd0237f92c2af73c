/*
 * Lists the files behind a window's drop grant and reads them in ranges. build_drop_manifest takes
 * the granted paths from lookup_drop_grant and lets Walk descend each one, pairing a clean
 * relative path with an absolute source for every item; read_dropped_file later takes such a
 * source. Nothing is remembered between the two calls: each read resolves its path and looks the
 * grant up again, so a source listed earlier is refused once the grant has expired or another drop
 * has replaced it.
 */
#include "attach/dropped_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "base/fd.h"
#include "base/record.h"
#include "base/url.h"
#include "context/description.h"
#include "platform/paths.h"

// The field table for writing a DropItem in to_json below. It stands outside namespace attach
// because a specialization must be declared in a namespace that encloses its template, and before
// the use that would instantiate it.
template <>
struct base::record::Fields<attach::DropItem> {
  using T = attach::DropItem;
  static constexpr std::string_view NAME = "DropItem";
  static constexpr std::array LIST = {field<&T::path>("path"), field<&T::size>("size"), field<&T::dir>("dir"),
                                      field<&T::source>("source")};
};

template <>
struct base::record::Fields<attach::DropManifest> {
  using T = attach::DropManifest;
  static constexpr std::string_view NAME = "DropManifest";
  static constexpr std::array LIST = {field<&T::items>("items"), field<&T::total_bytes>("totalBytes"),
                                      field<&T::skipped>("skipped")};
};

namespace attach {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t RELATIVE_PATH_MAX_BYTES = 4096;
constexpr std::size_t COMPONENT_MAX_BYTES = 255;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// File names are bytes; the page reads text.
std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char32_t c : base::decode_utf8(bytes)) base::append_utf8(out, c);
  return out;
}

// Gathers one manifest across all granted paths. A folder is added before its children, so parents
// come first in the list.
struct Walk {
  DropManifest manifest;

  void add(std::string path, std::uint64_t size, bool dir, const fs::path& source) {
    manifest.items.push_back({std::move(path), size, dir, lossy_text(source.native())});
  }

  // Names of the folder's entries with the folder left open no longer than the listing, so a
  // deep tree holds no descriptors across the walk.
  static std::optional<std::vector<std::string>> list(const fs::path& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    ::closedir(d);
    return names;
  }

  // `relative` must already be clean; both callers pass it through clean_relative_path first.
  // lstat shows a link as itself, so links are not followed and cannot lead the recursion in a
  // circle.
  void entry(const fs::path& source, const std::string& relative) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) {
      ++manifest.skipped;
      return;
    }
    // One past the limit is enough to refuse the manifest; listing more only costs time.
    if (manifest.items.size() > DROP_MANIFEST_MAX_ITEMS) return;
    if (S_ISLNK(st.st_mode)) {
      ++manifest.skipped;
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      manifest.total_bytes += static_cast<std::uint64_t>(st.st_size);
      add(relative, static_cast<std::uint64_t>(st.st_size), false, source);
      return;
    }
    add(relative, 0, true, source);
    auto names = list(source);
    if (!names) return;
    std::vector<std::pair<std::string, std::string>> children;  // text, bytes
    children.reserve(names->size());
    // The text names the item for the page, while the original bytes open it: a name that is not
    // valid UTF-8 changes in lossy_text and would no longer find its file.
    for (auto& name : *names) children.emplace_back(lossy_text(name), std::move(name));
    // readdir promises no order; sorting makes the list repeatable for an unchanged tree.
    std::sort(children.begin(), children.end());
    for (const auto& [text, bytes] : children) {
      // The whole path is checked, not just the new name, so the 4,096-byte limit also bounds how
      // deep the recursion can go.
      auto child = clean_relative_path(relative + "/" + text);
      if (!child) {
        ++manifest.skipped;
        continue;
      }
      entry(source / bytes, *child);
    }
  }
};

// Both paths must be canonical, since this is a plain text comparison. A grant of /data/docs
// covers itself and /data/docs/a.txt but not /data/docs2, where the character after the prefix is
// "2" and not "/". The ends_with case is for a grant of "/" itself.
bool within(const fs::path& canonical, const fs::path& granted) {
  const std::string& c = canonical.native();
  const std::string& g = granted.native();
  if (!c.starts_with(g)) return false;
  return c.size() == g.size() || g.ends_with('/') || c[g.size()] == '/';
}

}  // namespace

std::optional<fs::path> desktop_files_log_dir(const platform::EnvLookup& env) {
  auto dir = platform::app_log_dir(context::IDENTIFIER, env);
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

std::optional<std::string> clean_relative_path(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty() || text.starts_with('/') || text.contains('\\') || text.size() > RELATIVE_PATH_MAX_BYTES) {
    return std::nullopt;
  }
  std::size_t start = 0;
  // For "a/b" the parts start at 0 and 2, and the next start, 4, ends the loop. The "<=" lets a
  // missing last part be seen as empty instead of passing unnoticed.
  while (start <= text.size()) {
    std::size_t end = std::min(text.find('/', start), text.size());
    std::string_view part = text.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.size() > COMPONENT_MAX_BYTES ||
        part.contains(':')) {
      return std::nullopt;
    }
    for (char32_t c : base::decode_utf8(part)) {
      if (is_control(c)) return std::nullopt;
    }
    start = end + 1;
  }
  return std::string(text);
}

void to_json(nlohmann::ordered_json& j, const DropItem& item) { j = base::record::write(item); }
void to_json(nlohmann::ordered_json& j, const DropManifest& manifest) { j = base::record::write(manifest); }

base::Result<DropManifest> build_drop_manifest(const DropGrants& grants,
                                               const std::optional<fs::path>& log_dir,
                                               const std::string& label) {
  Walk walk;
  std::set<std::string> top_level;
  for (const fs::path& granted : lookup_drop_grant(grants, label)) {
    auto name = clean_relative_path(lossy_text(granted.filename().native()));
    // Granted files from different folders may share a name: with /a/x.txt and /b/x.txt the first
    // becomes "x.txt" and the second is skipped and counted. A grant of "/" has no file name and
    // is skipped too.
    if (!name || !top_level.insert(*name).second) {
      ++walk.manifest.skipped;
      continue;
    }
    walk.entry(granted, *name);
  }
  const DropManifest& m = walk.manifest;
  // Written before the limits, so a refused manifest still leaves its counts.
  write_desktop_files_log(log_dir, fmt::format("manifest window={} items={} bytes={} skipped={}", label,
                                               m.items.size(), m.total_bytes, m.skipped));
  // Tested before the size, because a walk cut off at 5,001 items has an incomplete byte total.
  // Exactly 5,000 items pass.
  if (m.items.size() > DROP_MANIFEST_MAX_ITEMS) return base::fail("too_many");
  if (m.total_bytes > DROP_MANIFEST_MAX_BYTES) return base::fail("too_large");
  return std::move(walk.manifest);
}

std::unexpected<base::Error> unreadable_error() { return base::fail("unreadable"); }

base::Result<std::string> read_dropped_file(const DropGrants& grants, std::string_view label,
                                            std::string_view source, std::uint64_t offset,
                                            std::uint32_t len) {
  const fs::path given(source);
  std::error_code ec;
  // Resolves links and "..", so the grant check below judges where the file really lies.
  const fs::path canonical = fs::canonical(given, ec);
  if (ec) return base::fail("unreadable");

  auto granted = lookup_drop_grant(grants, label);
  if (std::none_of(granted.begin(), granted.end(), [&](const fs::path& g) { return within(canonical, g); })) {
    return base::fail("not_granted");
  }

  struct stat st {};
  // Looks at the path as given, not the canonical one: a link as the last component is refused
  // even when its target is granted.
  if (::lstat(given.c_str(), &st) != 0) return base::fail("unreadable");
  // A FIFO, socket or device would block the open or the read and hold a worker for good.
  if (!S_ISREG(st.st_mode)) return base::fail("not_a_file");

  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the file's place;
  // O_NOFOLLOW makes it fail if a link has.
  base::UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::fail("unreadable");
  // The entry may have been swapped since the lstat.
  if (::fstat(fd.get(), &st) != 0) return base::fail("unreadable");
  if (!S_ISREG(st.st_mode)) return base::fail("not_a_file");
  // The range test must come before the cast, which would turn a larger offset negative. An offset
  // past the end is no error: the seek succeeds and the result is empty.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return unreadable_error();
  }

  std::string buffer(std::min<std::size_t>(len, DROP_READ_MAX_BYTES), '\0');
  std::size_t filled = 0;
  // read may deliver less than asked, so the loop goes on until the buffer is full or the file
  // ends.
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail("unreadable");
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  buffer.resize(filled);
  return buffer;
}

}  // namespace attach
