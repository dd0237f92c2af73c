// Small pieces that every Unix-socket user here needs: the address of a socket file, waits
// bounded by a deadline, whole writes, and the check that the process at the other end runs as
// this user.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/result.h"
#include "rt/rt.h"

namespace platform {

// The platform's message for an errno value, without any prefix of ours.
std::string system_error_text(int err);

// The error text of a wait that reached its deadline.
inline constexpr std::string_view SOCKET_TIMED_OUT = "timed out";

// A path that does not fit sockaddr_un fails.
base::Result<sockaddr_un> unix_address(const std::filesystem::path& path);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT). Fails with SOCKET_TIMED_OUT (of kind
// TimedOut) at the deadline and with the system's text when poll fails; an interrupted poll is
// repeated.
base::Result<void> wait_fd(int fd, short events, rt::Deadline deadline);

// Writes all of `bytes` to a non-blocking socket, never raising SIGPIPE.
base::Result<void> send_all(int fd, std::string_view bytes, rt::Deadline deadline);

// Whose process is at the other end of a connected socket; SO_PEERCRED unless a test says else.
using PeerUid = std::function<base::Result<uid_t>(int fd)>;

// Succeeds only when the peer runs as our effective uid.
base::Result<void> check_peer_is_us(int fd, const PeerUid& peer_uid);

// $XDG_RUNTIME_DIR when it is set to an absolute path; none otherwise.
std::optional<std::filesystem::path> xdg_runtime_dir();

}  // namespace platform
