/*
 * Relays bytes between clients and a server on loopback, using one thread to accept and a further
 * thread for each accepted connection. The connection with index 0 is closed once one server-sent
 * event has gone to the client; a later one first waits while hold_ is set, then passes bytes both
 * ways until one side ends. hold_ and cut_ are guarded by mu_ and signalled through cv_, while
 * stopping_ is atomic so the relay loop can read it without the lock.
 */
#include "drop_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string_view>

namespace turn_test {

namespace {

// The end of the first server-sent event in the bytes seen so far, counted past it; 0 when none.
std::size_t first_event_end(const std::string& seen) {
  // Searching for the blank line from "data:" onward skips blank lines ahead of it: ": hi\n\ndata:
  // a\n\n" gives 15, not 6.
  const std::size_t data = seen.find("data:");
  if (data == std::string::npos) return 0;
  const std::size_t blank = seen.find("\n\n", data);
  return blank == std::string::npos ? 0 : blank + 2;
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole test process.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

DropProxy::DropProxy(int upstream_port) : upstream_port_(upstream_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

DropProxy::~DropProxy() {
  // Set before release() so that a woken wait_released() returns false. The acceptor is joined
  // before relays_ is walked, because accept_loop() appends to it.
  stopping_ = true;
  release();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  for (auto& t : relays_) t.join();
}

std::string DropProxy::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void DropProxy::hold_later_connections() {
  std::lock_guard lock(mu_);
  hold_ = true;
}

void DropProxy::release() {
  std::lock_guard lock(mu_);
  hold_ = false;
  cv_.notify_all();
}

bool DropProxy::wait_cut(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return cut_; });
}

bool DropProxy::wait_released() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !hold_ || stopping_.load(); });
  return !stopping_;
}

void DropProxy::accept_loop() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;  // the listener was shut down
    if (stopping_) {
      ::close(client);
      return;
    }
    const std::size_t index = accepted_++;
    relays_.emplace_back([this, client, index] { relay(client, index); });
  }
}

void DropProxy::relay(int client, std::size_t index) {
  // A held connection has no upstream socket yet, so the peer sees nothing of it until release().
  if (index > 0 && !wait_released()) {
    ::close(client);
    return;
  }
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(upstream_port_));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(upstream);
    ::close(client);
    return;
  }

  const bool cutting = index == 0;
  std::string seen;  // what the peer sent on a connection to be cut
  std::array<char, 64 * 1024> buf;
  std::array<pollfd, 2> fds = {pollfd{client, POLLIN, 0}, pollfd{upstream, POLLIN, 0}};
  while (!stopping_) {
    // The 100 ms timeout bounds how long an idle relay takes to notice stopping_.
    if (::poll(fds.data(), fds.size(), 100) < 0) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
      if (n <= 0 || !send_all(upstream, buf.data(), static_cast<std::size_t>(n))) break;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(upstream, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      if (!cutting) {
        if (!send_all(client, buf.data(), static_cast<std::size_t>(n))) break;
        continue;
      }
      const std::size_t before = seen.size();
      seen.append(buf.data(), static_cast<std::size_t>(n));
      const std::size_t end = first_event_end(seen);
      // Bytes past the event are dropped: with "data: a" already sent (7) and "\n\ndata: b"
      // arriving, end is 9 and 2 bytes go out.
      const std::size_t upto = end ? end : seen.size();
      if (!send_all(client, seen.data() + before, upto - before)) break;
      if (end) {
        std::lock_guard lock(mu_);
        cut_ = true;
        cv_.notify_all();
        break;
      }
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
  ::close(upstream);
}

}  // namespace turn_test
