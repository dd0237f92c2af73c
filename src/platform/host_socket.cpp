#include "platform/host_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

namespace {

base::Result<void> or_no_answer(base::Result<void> r) {
  if (!r && r.error().is(base::ErrorKind::TimedOut)) return base::fail(std::string(HOST_DID_NOT_ANSWER));
  return r;
}

base::Result<base::UniqueFd> connect_host(const HostSocket& host) {
  auto no_host = [] { return base::fail(std::string(NO_HOST_HERE)); };
  if (host.path.empty()) return no_host();
  auto addr = unix_address(host.path);
  if (!addr) return no_host();
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return no_host();
  // A Unix socket connects at once or not at all; a full backlog (EAGAIN) counts as busy, and
  // a busy Host is not waited for.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return no_host();
  // The Host grants access to this user's windows: a listener of another user is no Host of ours.
  if (!check_peer_is_us(fd.get(), host.peer_uid)) return no_host();
  return fd;
}

// Everything up to the Host's end of the stream.
base::Result<std::string> read_host_answer(int fd, rt::Deadline deadline) {
  std::string answer;
  for (;;) {
    const std::size_t held = answer.size();
    answer.resize(held + HOST_READ_STEP);
    ssize_t n = ::recv(fd, answer.data() + held, HOST_READ_STEP, 0);
    const int err = errno;
    answer.resize(held + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n == 0) return answer;
    if (n > 0) {
      if (answer.size() > HOST_ANSWER_LIMIT) return base::fail(std::string(HOST_ANSWER_TOO_LARGE));
      continue;
    }
    switch (err) {
      case EINTR:
        continue;
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        TRY(or_no_answer(wait_fd(fd, POLLIN, deadline)));
        continue;
      // The Host closed its end, possibly before reading all of the request: what came is the answer.
      case ECONNRESET:
      case EPIPE:
      case ENOTCONN:
        return answer;
      default:
        return base::fail_system(system_error_text(err), err);
    }
  }
}

}  // namespace

HostSocket host_socket() {
  HostSocket host;
  if (auto dir = xdg_runtime_dir()) host.path = *dir / HOST_SOCKET_NAME;
  return host;
}

base::Result<std::string> host_socket_exchange(const HostSocket& host, std::string_view request,
                                               rt::Deadline deadline) {
  auto fd = TRY(connect_host(host));
  TRY(or_no_answer(send_all(fd.get(), request, deadline)));
  return read_host_answer(fd.get(), deadline);
}

}  // namespace platform
