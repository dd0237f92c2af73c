#include "chat/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "a2a/agent_http.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "chat/file_dialogs.h"
#include "coordinator/readers.h"
#include "platform/downloaded_mark.h"

namespace chat {

namespace detail {

DownloadIo& download_io() {
  static DownloadIo io{[](int fd, const char* bytes, std::size_t size) { return ::write(fd, bytes, size); },
                       [](int fd) { return ::fsync(fd); }};
  return io;
}

}  // namespace detail

namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;
constexpr int NAME_TRIES = 8;

std::string os_error(int code) { return std::strerror(code); }

// The hidden file a body is written into: created beside `target`, removed unless it was renamed.
class PartFile {
 public:
  static base::Result<PartFile> create(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    int error = EEXIST;
    for (int i = 0; i < NAME_TRIES && error == EEXIST; ++i) {
      auto random = base::random_bytes(4);
      if (!random) return base::failf("create {}: {}", target.string(), random.error().message);
      std::filesystem::path path = folder / ("." + base::hex_encode(*random) + ".part");
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return PartFile(std::move(path), fd);
      error = errno;
    }
    return base::failf("create {}: {}", target.string(), os_error(error));
  }

  PartFile(PartFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), kept_(other.kept_) {
    other.kept_ = true;
  }
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }

  // 0, or the errno of the failure.
  int write(std::string_view bytes) {
    auto& io = detail::download_io();
    while (!bytes.empty()) {
      ssize_t n = io.write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

  // Flushed, synced, closed and renamed over `target`; 0 or the errno of the step that failed.
  int commit(const std::filesystem::path& target) {
    if (detail::download_io().fsync(fd_) != 0) return errno;
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return errno;
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    kept_ = true;
    // The new name on disk too; the content is in place whatever this says.
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
    return 0;
  }

 private:
  PartFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

base::Result<http::Response> fetch(const a2a::AgentConnection& connection, const std::string& uri) {
  const a2a::AgentToken token = TRY(a2a::get_agent_token(connection, std::nullopt));
  auto response = TRY(a2a::agent_get(connection, uri, token));
  if (response.status() != UNAUTHORIZED || connection.auth.client_credentials() == nullptr) return response;
  { auto rejected = std::move(response); }  // its body is never read
  const a2a::AgentToken renewed = TRY(a2a::get_agent_token(connection, a2a::RejectedToken{token}));
  return a2a::agent_get(connection, uri, renewed);
}

}  // namespace

base::Result<base::Json> download_file(shell::App& app, const ipc::CallingWindow& window,
                                       const state::AppState& state, const std::string& agent_id,
                                       const std::string& uri, const std::string& name) {
  const auto connection = TRY(state.lookup_agent_connection(agent_id));
  std::optional<std::string> parent;
  if (!window.label.empty()) parent = window.label;
  const auto target = TRY(save_location_dialog(app, std::move(parent), name));
  if (!target) return base::Json();

  auto response = TRY(fetch(*connection, uri));
  const std::uint16_t status = response.status();
  if (status < 200 || status > 299) {
    auto body = response.read_all();
    return base::fail(coordinator::http_error_text(fmt::format("GET {}", uri), status,
                                                   body ? coordinator::body_text(*body) : std::string()));
  }

  PartFile part = TRY(PartFile::create(*target));
  platform::mark_downloaded_file(part.path());
  std::uint64_t count = 0;
  std::string chunk;
  while (true) {
    auto more = response.read_chunk_into(chunk);
    if (!more) return base::failf("download read: {}", more.error().message);
    if (!*more) break;
    if (int error = part.write(chunk); error != 0) {
      return base::failf("write {}: {}", target->string(), os_error(error));
    }
    count += chunk.size();
  }
  if (int error = part.commit(*target); error != 0) {
    return base::failf("write {}: {}", target->string(), os_error(error));
  }
  return base::Json(count);
}

}  // namespace chat
