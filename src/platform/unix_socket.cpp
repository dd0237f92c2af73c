/*
 * Helpers for non-blocking Unix sockets, with every wait measured against one deadline. A sender
 * loops over partial writes and falls back to the poll wait when the socket is full, so the same
 * deadline bounds the whole transfer and does not restart per chunk. Failures come back as results
 * carrying the system's text.
 */
#include "platform/unix_socket.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/single_instance.h"

namespace platform {

std::string system_error_text(int err) {
  char buf[256];
  // The GNU form: returns either buf or a static string.
  return ::strerror_r(err, buf, sizeof buf);
}

base::Result<sockaddr_un> unix_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // One byte of sun_path is kept for the terminating zero, which the zero-initialised struct
  // supplies: with a 108-byte array, 107 bytes fit and 108 fail.
  if (p.empty() || p.size() >= sizeof(addr.sun_path)) {
    return base::failf("the socket path {} is longer than {} bytes", p, sizeof(addr.sun_path) - 1);
  }
  std::memcpy(addr.sun_path, p.data(), p.size());
  return addr;
}

base::Result<void> wait_fd(int fd, short events, rt::Deadline deadline) {
  using namespace std::chrono;
  for (;;) {
    auto left = deadline.remaining();
    // Checked before polling, so a deadline already passed fails even when the descriptor is
    // ready.
    if (left <= nanoseconds::zero())
      return base::fail(base::ErrorKind::TimedOut, std::string(SOCKET_TIMED_OUT));
    // Rounded up, so a wait never ends a little early and spins.
    auto ms = duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1)).count();
    pollfd p{fd, events, 0};
    // One poll lasts at most 60 seconds, which keeps the value within int; a longer wait goes
    // round the loop again.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 60'000)));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return base::fail_system(system_error_text(errno), errno);
  }
}

base::Result<void> send_all(int fd, std::string_view bytes, rt::Deadline deadline) {
  while (!bytes.empty()) {
    // A send may take only part: of 10 bytes with 4 taken, the next round offers the other 6.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::fail_system(system_error_text(errno), errno);
    TRY(wait_fd(fd, POLLOUT, deadline));
  }
  return {};
}

base::Result<void> check_peer_is_us(int fd, const PeerUid& peer_uid) {
  // An empty function falls back to SO_PEERCRED.
  auto uid = peer_uid ? peer_uid(fd) : socket_peer_uid(fd);
  if (!uid) return std::unexpected(uid.error());
  if (*uid != ::geteuid()) return base::failf("the peer belongs to uid {}", *uid);
  return {};
}

std::optional<std::filesystem::path> xdg_runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/') return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace platform
