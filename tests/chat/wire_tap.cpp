/*
 * Accepts loopback connections and relays each to the upstream port on its own thread, copying
 * what the client sends into one string shared under the mutex. The constructor opens the listener
 * and starts the accept thread, which starts a pipe thread per client; that thread moves bytes
 * both ways until one side closes. The destructor raises the stop flag, wakes the accept thread
 * and joins them all.
 */
#include "chat/wire_tap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace chat_test {
namespace {

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the test process.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

}  // namespace

WireTap::WireTap(int upstream_port) : upstream_port_(upstream_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname reads back for base_url().
  sockaddr_in addr = loopback(0);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

WireTap::~WireTap() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Joined first: once the accept thread has ended nothing adds to pipes_, so the loop below needs
  // no lock.
  acceptor_.join();
  ::close(listener_);
  for (auto& t : pipes_) t.join();
}

std::string WireTap::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

void WireTap::accept_loop() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard lock(mu_);
    pipes_.emplace_back([this, client] { pipe(client); });
  }
}

void WireTap::pipe(int client) {
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(upstream_port_);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(upstream);
    ::close(client);
    return;
  }
  std::array<char, 16384> buffer{};
  std::array<pollfd, 2> fds{pollfd{client, POLLIN, 0}, pollfd{upstream, POLLIN, 0}};
  while (!stopping_) {
    // The 100 ms limit bounds how long an idle pipe takes to notice stopping_.
    if (::poll(fds.data(), fds.size(), 100) < 0) break;
    bool open = true;
    for (std::size_t i = 0; i < fds.size() && open; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        open = false;
        break;
      }
      // Index 0 is the client. Its bytes are recorded before they are forwarded, so whatever the
      // upstream has received is already in sent().
      if (i == 0) {
        std::lock_guard lock(mu_);
        sent_.append(buffer.data(), static_cast<std::size_t>(n));
      }
      open = send_all(fds[1 - i].fd, buffer.data(), static_cast<std::size_t>(n));
    }
    if (!open) break;
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace chat_test
