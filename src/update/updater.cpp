/*
 * Takes an update from the manifest request to the replaced executable. UpdaterBuilder validates
 * endpoints and headers and yields an Updater, whose check result feeds download, whose Package
 * feeds install. The Package owns the temporary file between those two steps, so an early return
 * closes and removes it. During a download a StallWatch thread can end the transfer through a stop
 * token that the HTTP calls observe.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "context/description.h"
#include "http/status.h"
#include "update/signature.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

base::Error system_error(std::string text, int err) {
  return base::Error(fmt::format("{}: {}", text, std::strerror(err)), base::ErrorKind::System, 0, err);
}

// The g format drops trailing zeros: 60000 ms reads "60 s" and 1500 ms "1.5 s".
std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{:g} s", std::chrono::duration<double>(d).count());
}

base::Result<base::Url> endpoint_url(std::string_view text) {
  auto url = base::Url::parse(text);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
    return base::failf("update endpoint {} is not an absolute http or https URL", text);
  }
  return *url;
}

// Ends a transfer that receives nothing for `limit`, through a stop token of its own that also
// follows the caller's.
class StallWatch {
 public:
  // The thread starts in the body, once all the other members exist. If the outer token is already
  // stopped, forward_ runs its callback during construction, so the transfer begins with a stopped
  // token.
  StallWatch(std::chrono::milliseconds limit, std::stop_token outer)
      : limit_(limit), last_(Clock::now()), forward_(std::move(outer), [this] { source_.request_stop(); }) {
    thread_ = std::thread([this] { watch(); });
  }
  // The flag is set under the mutex so that the watcher cannot miss the wake-up between testing it
  // and going to sleep. The join must finish before the members the thread uses are destroyed.
  ~StallWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // No notification is needed: the watcher wakes at the old deadline and computes a new one. With
  // a 60 s limit and a chunk at 50 s, it wakes at 60 s and waits on until 110 s.
  void touch() {
    std::lock_guard lock(mutex_);
    last_ = Clock::now();
  }
  bool fired() const { return fired_.load(); }
  std::stop_token token() const { return source_.get_token(); }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      auto until = last_ + limit_;
      if (Clock::now() >= until) {
        // Set before the stop request, so a transfer that fails because of that stop already finds
        // fired() true. Stop callbacks run in this thread with the mutex held, so they must not
        // call touch.
        fired_ = true;
        source_.request_stop();
        return;
      }
      cv_.wait_until(lock, until, [&] { return done_; });
    }
  }

  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point last_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  // Must stay declared before forward_, whose callback uses it: members are built in this order
  // and destroyed in reverse.
  std::stop_source source_;
  std::stop_callback<std::function<void()>> forward_;
  std::thread thread_;
};

// The whole value must be a decimal number that fits 64 bits. Anything else, such as "12, 12",
// counts as no length, and download then skips its length check.
std::optional<std::uint64_t> content_length(const http::Headers& headers) {
  auto value = headers.get("content-length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

// write may accept only part of the bytes, so the loop drops what was taken and goes on with the
// rest.
base::Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error(fmt::format("cannot write {}", path.string()), errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A bare file name has an empty parent path, which could not be opened as a folder.
fs::path folder_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// A new file beside `target` under a random name, so that two installs never share one and the
// rename stays on one file system.
base::Result<std::pair<int, fs::path>> create_beside(const fs::path& target) {
  fs::path dir = folder_of(target);
  for (int attempt = 0;; ++attempt) {
    auto random = TRY(base::random_bytes(8));
    fs::path path = dir / fmt::format(".{}.update-{}", target.filename().string(), base::hex_encode(random));
    // O_EXCL refuses an existing name instead of reusing its file. Reading is allowed because the
    // signature check uses this same descriptor, and mode 0600 keeps the file non-executable until
    // install.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::pair{fd, path};
    // Only a name collision is retried, with a fresh random name: attempts 0 to 3, so four at
    // most.
    if (errno == EEXIST && attempt < 3) continue;
    return std::unexpected(system_error(fmt::format("cannot write to {}", dir.string()), errno));
  }
}

}  // namespace

// --- Package ---------------------------------------------------------------------------------------

Package::Package(int fd, fs::path path, fs::path target)
    : fd_(fd), path_(std::move(path)), target_(std::move(target)) {}

// The source is left with -1 and an empty path, so its destructor neither closes nor removes what
// now belongs here.
Package::Package(Package&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      size_(other.size_) {}

// The file held so far is removed first; without the self test, assigning a package to itself
// would delete its own file.
Package& Package::operator=(Package&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
    target_ = std::move(other.target_);
    size_ = other.size_;
  }
  return *this;
}

Package::~Package() { discard(); }

// The exchanges make a second call harmless. After install has cleared path_, only the descriptor
// is closed.
void Package::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) ::unlink(std::exchange(path_, {}).c_str());
}

// --- Updater ---------------------------------------------------------------------------------------

base::Result<CheckResult> Updater::check(std::stop_token stop) const {
  base::Error last("no update endpoint is configured");
  for (const base::Url& endpoint : endpoints_) {
    // The lambda lets a failure end this endpoint's attempt without leaving the loop.
    auto attempt = [&]() -> base::Result<CheckResult> {
      auto response = client_.request(http::Method::Get, endpoint)
                          .headers(headers_)
                          .header("Accept", "application/json")
                          .timeout(settings_.manifest_timeout)
                          .send(stop);
      if (!response) return base::failf("manifest request failed: {}", response.error().message);
      if (response->status() != 200)
        return base::failf("manifest request answered HTTP {}", response->status());
      std::string body, chunk;
      for (;;) {
        auto more = response->read_chunk_into(chunk, stop);
        if (!more) return base::failf("manifest request failed: {}", more.error().message);
        if (!*more) break;
        // The limit is applied before the chunk is appended, so body never exceeds it and the
        // subtraction cannot wrap. With 1,000,000 bytes held, a chunk above 48,576 is refused.
        if (chunk.size() > MANIFEST_MAX_BYTES - body.size())
          return base::fail("manifest is larger than 1 MiB");
        body += chunk;
      }
      auto read = TRY(read_manifest(body, settings_.platform, settings_.current_version));
      return CheckResult{read.outcome, std::move(read.release), endpoint.href()};
    };
    auto result = attempt();
    // NotNewer and PlatformMissing are answers too: the later endpoints are asked only after a
    // failure.
    if (result) return result;
    last = std::move(result.error());
    if (stop.stop_requested()) break;
  }
  return std::unexpected(std::move(last));
}

base::Result<Package> Updater::download(const CheckResult& found, const ChunkCallback& on_chunk,
                                        const FinishCallback& on_finish, std::stop_token stop) const {
  if (found.outcome != Outcome::Newer || !found.release) return base::fail("no newer release to download");
  const Release& release = *found.release;
  auto url = base::Url::parse(release.url);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
    return base::fail("the package URL is not an http or https URL");
  }
  // The target is resolved and the file beside it created before any request, so an unwritable
  // folder fails without a download.
  fs::path target = settings_.target ? *settings_.target : TRY(running_executable());
  auto [fd, path] = TRY(create_beside(target));
  Package package(fd, path, target);

  // The session token goes only where the manifest came from.
  http::Headers headers = headers_;
  auto manifest_origin = base::Url::parse(found.endpoint);
  // An origin includes scheme and port, so the same host on another port loses the header too. An
  // endpoint that does not parse counts as foreign.
  if (!manifest_origin || manifest_origin->origin() != url->origin()) headers.remove("Authorization");

  // Started before the request, so the wait for a connection and for headers is limited as well. A
  // long download passes as long as bytes keep arriving.
  StallWatch watch(settings_.stall_limit, stop);
  auto stalled = [&] {
    return base::failf("package download stalled: nothing received for {}",
                       seconds_text(settings_.stall_limit));
  };
  auto response = client_.request(http::Method::Get, *url)
                      .headers(headers)
                      .header("Accept", "application/octet-stream")
                      .send(watch.token());
  if (!response) {
    // A stall surfaces as an ordinary request failure, so the watch is asked first to name the
    // real cause.
    if (watch.fired()) return stalled();
    return base::failf("package download failed: {}", response.error().message);
  }
  if (!http::is_2xx(response->status())) {
    return base::failf("package download answered HTTP {}", response->status());
  }
  watch.touch();
  const auto total = content_length(response->headers());
  std::uint64_t received = 0;
  std::string chunk;
  for (;;) {
    auto more = response->read_chunk_into(chunk, watch.token());
    if (!more) {
      if (watch.fired()) return stalled();
      return base::failf("package download failed: {}", more.error().message);
    }
    if (!*more) break;
    watch.touch();
    // Written before the callback runs, so reported progress counts only bytes already handed to
    // the file.
    TRY(write_all(package.fd_, chunk, path));
    received += chunk.size();
    if (on_chunk) on_chunk(chunk.size(), total);
  }
  // Reports a cut-off transfer as such, before the signature check would fail with a less telling
  // message.
  if (total && received != *total) {
    return base::failf("package download ended after {} of {} bytes", received, *total);
  }
  // Signals the end of the transfer only; the flush and the signature check can still fail
  // afterwards.
  if (on_finish) on_finish();
  if (::fsync(package.fd_) != 0) {
    return std::unexpected(system_error(fmt::format("cannot write {}", path.string()), errno));
  }
  package.size_ = received;
  // Reads back through the descriptor that was written rather than reopening the path, so the name
  // is not looked up again. The package is returned only if this passes.
  TRY(verify_package_fd(package.fd_, settings_.pubkey, release.signature));
  return package;
}

base::Result<fs::path> Updater::install(Package package) const {
  // A moved-from package has neither descriptor nor path.
  if (package.fd_ < 0 || package.path_.empty()) return base::fail("the package is gone");
  const fs::path& path = package.path_;
  const fs::path& target = package.target_;
  if (::fchmod(package.fd_, 0755) != 0) {
    return std::unexpected(system_error(fmt::format("cannot make {} executable", path.string()), errno));
  }
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on an incomplete file.
  if (::fsync(package.fd_) != 0) {
    return std::unexpected(system_error(fmt::format("cannot write {}", path.string()), errno));
  }
  // The name switches in one step, so others see either the old file or the new one, and a process
  // running the old one keeps it.
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return std::unexpected(system_error(fmt::format("cannot replace {}", target.string()), errno));
  }
  package.path_.clear();  // it is the target now
  // path is a reference to the member just cleared, so it is empty from here on; later messages
  // name the folder.
  fs::path dir = folder_of(target);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Flushing the folder makes the rename itself durable. errno is saved first because close may
  // change it.
  if (dfd < 0 || ::fsync(dfd) != 0) {
    int err = errno;
    if (dfd >= 0) ::close(dfd);
    return std::unexpected(system_error(fmt::format("cannot flush {}", dir.string()), err));
  }
  ::close(dfd);
  return target;
}

// --- UpdaterBuilder --------------------------------------------------------------------------------

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings) : settings_(std::move(settings)) {}

base::Result<void> UpdaterBuilder::endpoints(const std::vector<std::string>& urls) {
  // The whole list is checked before it is stored, so one bad URL leaves the earlier list in
  // place.
  for (const auto& u : urls) TRY(endpoint_url(u));
  settings_.endpoints = urls;
  return {};
}

base::Result<void> UpdaterBuilder::header(std::string_view name, std::string_view value) {
  if (!http::is_token(name)) return base::fail("invalid update request header name");
  // The value may be a session token: it is never named.
  if (!http::is_valid_header_value(value))
    return base::failf("invalid value for update request header {}", name);
  headers_.add(std::string(name), std::string(value));
  return {};
}

base::Result<Updater> UpdaterBuilder::build() && {
  Updater u;
  if (settings_.endpoints.empty()) return base::fail("no update endpoint is configured");
  // Parsed again because the settings given to the constructor may hold endpoints that never went
  // through endpoints().
  for (const auto& e : settings_.endpoints) u.endpoints_.push_back(TRY(endpoint_url(e)));
  auto client = http::Client::build(
      {.user_agent = fmt::format("ombrel-client/{}", context::semver_text(settings_.current_version))});
  if (!client) return base::failf("update client: {}", client.error().message);
  u.client_ = std::move(*client);
  u.headers_ = std::move(headers_);
  // Moved last, since the endpoints and the user agent above are read from it. The builder is
  // spent afterwards.
  u.settings_ = std::move(settings_);
  return u;
}

// --- The running executable ------------------------------------------------------------------------

base::Result<fs::path> running_executable() {
  std::error_code ec;
  fs::path link = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::failf("cannot find the running executable: {}", ec.message());
  // The link names a deleted or replaced file by its old path (with " (deleted)" appended once it
  // is gone); only a file that is still this process's image can be replaced.
  struct stat running {
  }, named{};
  // The first stat reaches the running image and the second whatever the path names now; equal
  // device and inode mean one file. After an install over the running executable they no longer
  // match, so a second one fails here.
  if (::stat("/proc/self/exe", &running) != 0 || ::stat(link.c_str(), &named) != 0 ||
      running.st_dev != named.st_dev || running.st_ino != named.st_ino) {
    return base::failf("the running executable {} has been deleted or replaced", link.string());
  }
  return link;
}

}  // namespace update
