/*
 * Lets a later launch pass its arguments and working folder to the instance already running, over
 * a Unix socket. try_hand_over connects first: if somebody listens, it sends a JSON message, ends
 * its side of the stream and waits for the reply; otherwise it binds the socket itself and returns
 * a Primary that holds the listener. The listener's thread serves one client at a time, queues the
 * launch under mu and passes queued launches to the handler with the lock released. An eventfd
 * wakes that thread when a handler is set or the listener is destroyed.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/json_write.h"
#include "base/log.h"
#include "platform/unix_socket.h"
#include "rt/rt.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SOCKET_NAME = "instance.sock";
constexpr std::string_view OK_REPLY = "ok";
// Launches that arrive before the shell takes them; more would only mean a flood.
constexpr std::size_t MAX_WAITING = 32;
constexpr std::size_t MAX_REPLY_BYTES = 1024;

// Everything up to the peer's end of writing; more than `cap` bytes is an error.
base::Result<std::string> receive_all(int fd, std::size_t cap, rt::Deadline deadline) {
  std::string out;
  char buf[8192];
  for (;;) {
    // The descriptor must be non-blocking: recv is tried first, and the deadline comes into play
    // only once there is nothing to read.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n > 0) {
      // Checked before appending, so out never exceeds the cap. With a cap of 1024 and 1000 bytes
      // held, 24 more are accepted and 25 are an error.
      if (out.size() + static_cast<std::size_t>(n) > cap) return base::failf("larger than {} bytes", cap);
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::fail(system_error_text(errno));
    TRY(wait_fd(fd, POLLIN, deadline));
  }
}

// A folder of our own that nobody else can enter.
base::Result<void> ensure_private_dir(const fs::path& dir) {
  // A folder that already exists is fine here; the checks below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::failf("single instance: create folder {}: {}", dir.string(), system_error_text(errno));
  }
  struct stat st {};
  // lstat doesn't follow a symbolic link, so a link planted under this name, which is possible in
  // /tmp, fails the folder test.
  if (::lstat(dir.c_str(), &st) != 0) {
    return base::failf("single instance: {}: {}", dir.string(), system_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) return base::failf("single instance: {} is not a folder", dir.string());
  if (st.st_uid != ::geteuid()) {
    return base::failf("single instance: the folder {} belongs to another user", dir.string());
  }
  // Any group or other permission triggers the chmod: 0755 & 077 is 055, while 0700 gives 0 and is
  // left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return base::failf("single instance: make {} private: {}", dir.string(), system_error_text(errno));
  }
  return {};
}

// The runtime folder as its rules have it: ours, and closed to everyone else.
bool usable_runtime_dir(const fs::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// The keys must stay those that read_hand_over asks for, as the two ends run in different
// processes.
std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd) {
  nlohmann::json msg = {{"args", args}, {"cwd", cwd}};
  return base::compact_json(msg);
}

base::Result<SecondLaunch> read_hand_over(std::string_view text) {
  auto msg = TRY(base::parse_json(text));
  if (!msg.is_object()) return std::unexpected(base::json_invalid_type(msg, "a map"));
  SecondLaunch launch;
  launch.args = TRY_CTX("args", base::req_strings(msg, "args"));
  launch.cwd = TRY_CTX("cwd", base::req_text(msg, "cwd"));
  return launch;
}

// The client's side of one hand-over on a connected socket.
HandedOver hand_over(int fd, const std::vector<std::string>& args, const std::string& cwd,
                     const SingleInstanceOptions& options) {
  // One deadline covers both sending and waiting for the reply. A default result means the launch
  // was accepted; otherwise the result carries the reason.
  auto deadline = rt::Deadline::after(options.timeout);
  std::string msg = hand_over_message(args, cwd);
  // The listener applies the same limit when reading, so an oversized message is turned down
  // before a byte is sent.
  if (msg.size() > HAND_OVER_MAX_BYTES) {
    return {fmt::format("the command line is larger than {} bytes", HAND_OVER_MAX_BYTES)};
  }
  if (auto sent = send_all(fd, msg, deadline); !sent) return {"send: " + sent.error().message};
  ::shutdown(fd, SHUT_WR);
  // The listener reads to the end of the stream, so without the shutdown above it would never see
  // the message as complete, and both sides would wait for their deadlines.
  auto reply = receive_all(fd, MAX_REPLY_BYTES, deadline);
  if (!reply) return {"no answer: " + reply.error().message};
  if (*reply == OK_REPLY) return {};
  return {reply->empty() ? std::string("the running instance refused the hand-over") : *reply};
}

}  // namespace

// For a connected client, SO_PEERCRED gives the user that called listen; for an accepted socket,
// the user that called connect.
base::Result<uid_t> socket_peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return base::failf("peer credentials: {}", system_error_text(errno));
  }
  return cred.uid;
}

base::Result<fs::path> instance_socket_path(std::string_view identifier) {
  if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
      identifier == "..") {
    return base::failf("single instance: unusable identifier `{}`", identifier);
  }
  auto runtime = xdg_runtime_dir();
  // With a usable /run/user/1000 and the identifier app, the socket is
  // /run/user/1000/app/instance.sock; otherwise it is /tmp/app-1000/instance.sock. The user id
  // keeps users apart in the shared /tmp.
  fs::path dir = runtime && usable_runtime_dir(*runtime)
                     ? *runtime / identifier
                     : fs::path("/tmp") / fmt::format("{}-{}", identifier, ::geteuid());
  TRY(ensure_private_dir(dir));
  return dir / SOCKET_NAME;
}

// ---------------------------------------------------------------- the listener

struct InstanceListener::Impl {
  SingleInstanceOptions options;
  base::UniqueFd socket;
  base::UniqueFd wake;
  // Identity of the socket file as bound, which the destructor compares before it unlinks the
  // path.
  dev_t dev = 0;
  ino_t ino = 0;

  // Guards stopping, handler and waiting. The options, descriptors and file identity are set
  // before the thread starts and stay unchanged while it runs.
  std::mutex mu;
  bool stopping = false;
  Handler handler;
  std::deque<SecondLaunch> waiting;
  std::thread thread;

  void run();
  void serve(int client);
  void deliver();
  // Pokes add up in the eventfd's counter, so several before the thread wakes amount to one
  // wake-up and none is lost.
  void poke() const {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }
};

void InstanceListener::Impl::run() {
  rt::set_thread_name("single-instance");
  for (;;) {
    pollfd fds[2] = {{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    // There is no timeout, so a new handler or a stop is noticed only through the wake descriptor.
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      base::log_line("single instance: poll: {}", system_error_text(errno));
      return;
    }
    // Handled before the socket, so a stop wins over a client that is waiting to be accepted.
    if (fds[1].revents) {
      std::uint64_t count = 0;
      // Reading resets the counter to zero; otherwise poll would return at once in every later
      // round.
      [[maybe_unused]] ssize_t r = ::read(wake.get(), &count, sizeof count);
      {
        std::lock_guard lock(mu);
        if (stopping) return;
      }
      deliver();
    }
    if (fds[0].revents & POLLIN) {
      // The client may be gone by now, and a non-blocking listening socket then returns instead of
      // stalling the thread. Accepted sockets don't inherit that flag, so it is asked for again;
      // the deadlines in serve depend on it.
      base::UniqueFd client(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.get() >= 0) {
        // The client gets its reply before the handler runs, so a slow handler doesn't keep this
        // launch waiting.
        serve(client.get());
        deliver();
      } else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
        base::log_line("single instance: accept: {}", system_error_text(errno));
      }
    }
  }
}

void InstanceListener::Impl::serve(int client) {
  // Only our own user may hand over a command line: it can carry sign-in links.
  if (auto peer = check_peer_is_us(client, options.peer_uid); !peer) {
    base::log_line("single instance: refused a hand-over: {}", peer.error().message);
    return;
  }
  auto deadline = rt::Deadline::after(options.timeout);
  // A failed reply is ignored: a launch already queued is still delivered when its sender has
  // gone.
  auto reply = [&](std::string_view text) { (void)send_all(client, text, deadline); };
  auto text = receive_all(client, HAND_OVER_MAX_BYTES, deadline);
  if (!text) {
    base::log_line("single instance: refused a hand-over: {}", text.error().message);
    return reply(fmt::format("refused: {}", text.error().message));
  }
  auto launch = read_hand_over(*text);
  if (!launch) {
    base::log_line("single instance: refused a hand-over: {}", launch.error().message);
    return reply(fmt::format("refused: {}", launch.error().message));
  }
  {
    std::lock_guard lock(mu);
    if (waiting.size() >= MAX_WAITING) return reply("refused: too many launches are waiting");
    waiting.push_back(std::move(*launch));
  }
  // Says that the launch is queued, not that a handler has seen it; there may be no handler yet.
  reply(OK_REPLY);
}

// Runs only on the listener's thread, so launches reach the handler one at a time and in order of
// arrival. Without a handler they stay queued.
void InstanceListener::Impl::deliver() {
  for (;;) {
    Handler h;
    SecondLaunch launch;
    {
      std::lock_guard lock(mu);
      if (!handler || waiting.empty() || stopping) return;
      // Copied so that it can be called without mu. The handler may therefore call set_handler,
      // but it must not destroy the listener, whose destructor joins this very thread.
      h = handler;
      launch = std::move(waiting.front());
      waiting.pop_front();
    }
    // An exception that left the thread function would terminate the process, so it is reported
    // and the next launch is taken.
    try {
      h(std::move(launch));
    } catch (const std::exception& e) {
      rt::report_panic({fmt::format("second launch handler: {}", e.what()), "single-instance", {}});
    } catch (...) {
      rt::report_panic({"second launch handler: unknown exception", "single-instance", {}});
    }
  }
}

// The thread starts at once, so impl must arrive completely filled in. Its raw pointer stays valid
// because the destructor joins the thread before impl_ is released.
InstanceListener::InstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

// The flag is set before the poke, so the woken thread is sure to see it. A handler call in
// progress is waited for, while launches still queued are dropped.
InstanceListener::~InstanceListener() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->poke();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Only the socket we made: a later instance may have replaced it.
  struct stat st {};
  const fs::path& path = impl_->options.socket_path;
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == impl_->dev && st.st_ino == impl_->ino) {
    ::unlink(path.c_str());
  }
}

// The poke makes the thread deliver launches that were queued before there was a handler.
void InstanceListener::set_handler(Handler handler) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->handler = std::move(handler);
  }
  impl_->poke();
}

const fs::path& InstanceListener::path() const { return impl_->options.socket_path; }

// ---------------------------------------------------------------- the hand-over

namespace {

// in_use is an ordinary outcome, not an error: another launch was faster, and the caller tries to
// connect again.
enum class BindOutcome { bound, in_use };

base::Result<BindOutcome> listen_at(const SingleInstanceOptions& options, const sockaddr_un& addr,
                                    std::unique_ptr<InstanceListener>& out) {
  const fs::path& path = options.socket_path;
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return base::failf("single instance: socket: {}", system_error_text(errno));
  // bind creates the socket file and fails if the name exists, so of several launches racing for
  // the path only one gets it.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EADDRINUSE) return BindOutcome::in_use;
    return base::failf("single instance: bind {}: {}", path.string(), system_error_text(errno));
  }
  struct stat st {};
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(fd.get(), 16) != 0) {
    // Saved first, since unlink may overwrite errno. Once bind has succeeded, the failure paths
    // remove the file it made.
    int err = errno;
    ::unlink(path.c_str());
    return base::failf("single instance: listen on {}: {}", path.string(), system_error_text(err));
  }
  auto impl = std::make_unique<InstanceListener::Impl>();
  impl->options = options;
  impl->socket = std::move(fd);
  impl->dev = st.st_dev;
  impl->ino = st.st_ino;
  impl->wake = base::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (impl->wake.get() < 0) {
    int err = errno;
    ::unlink(path.c_str());
    return base::failf("single instance: eventfd: {}", system_error_text(err));
  }
  // Comes last because constructing the listener starts the thread, which polls both descriptors
  // immediately.
  out = std::make_unique<InstanceListener>(std::move(impl));
  return BindOutcome::bound;
}

// A socket file that nobody listens on is left from an instance that ended without cleaning
// up. It goes only when it is a socket of ours.
base::Result<void> remove_stale(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Another launch has already removed it, which is just as good.
    if (errno == ENOENT) return {};
    return base::failf("single instance: {}: {}", path.string(), system_error_text(errno));
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::failf("single instance: {} is in the way and is not a socket of ours", path.string());
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::failf("single instance: remove the stale socket {}: {}", path.string(),
                       system_error_text(errno));
  }
  return {};
}

}  // namespace

base::Result<HandOver> try_hand_over(const std::vector<std::string>& args, const std::string& cwd,
                                     const SingleInstanceOptions& options) {
  auto addr = TRY_CTX("single instance", unix_address(options.socket_path));
  // Limits only the waiting on a full queue below; hand_over starts a deadline of its own.
  auto deadline = rt::Deadline::after(options.timeout);
  // Another launch may bind or go away between our steps; a few rounds settle it.
  for (int round = 0; round < 5; ++round) {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return base::failf("single instance: socket: {}", system_error_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      // The check runs in this direction too, before any argument is sent.
      if (auto peer = check_peer_is_us(fd.get(), options.peer_uid); !peer) {
        return base::failf("single instance: refused the socket {}: {}", options.socket_path.string(),
                           peer.error().message);
      }
      // A hand-over that failed is still returned as a value, so the caller learns that another
      // instance holds the socket and doesn't become primary.
      return HandOver(hand_over(fd.get(), args, cwd, options));
    }
    int err = errno;
    if (err == EAGAIN) {
      // Its queue is full: it runs, but is slow to take launches.
      if (deadline.expired()) return HandOver(HandedOver{"the running instance does not answer"});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Offsets the loop's increment, so waiting on a full queue uses up none of the five rounds;
      // the deadline ends it instead.
      --round;
      continue;
    }
    // Refused means that the file exists without a listener, and ENOENT that there is no file.
    // Both lead on to binding.
    if (err == ECONNREFUSED) {
      TRY(remove_stale(options.socket_path));
    } else if (err != ENOENT) {
      return base::failf("single instance: connect {}: {}", options.socket_path.string(),
                         system_error_text(err));
    }
    std::unique_ptr<InstanceListener> listener;
    // On in_use the loop starts over, and the next connect should reach whoever won the path.
    if (TRY(listen_at(options, addr, listener)) == BindOutcome::bound) {
      return HandOver(Primary{std::move(listener)});
    }
  }
  return base::failf("single instance: {} keeps changing hands", options.socket_path.string());
}

base::Result<HandOver> try_hand_over(std::string_view identifier, const std::vector<std::string>& args,
                                     const std::string& cwd) {
  SingleInstanceOptions options;
  options.socket_path = TRY(instance_socket_path(identifier));
  return try_hand_over(args, cwd, options);
}

}  // namespace platform
