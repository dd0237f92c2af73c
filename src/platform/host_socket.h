// The transport to the local Host: one Unix-socket connection per request. The client writes one
// request and reads until the Host closes its end; what the bytes mean is the Host client's
// business (desktop/host_client.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/unix_socket.h"
#include "rt/rt.h"

namespace platform {

// The Host listens on this name in $XDG_RUNTIME_DIR.
inline constexpr std::string_view HOST_SOCKET_NAME = "vantor-host-daemon.sock";
inline constexpr std::size_t HOST_READ_STEP = 16 * 1024;
// An answer of exactly this size is still accepted.
inline constexpr std::size_t HOST_ANSWER_LIMIT = 8 * 1024 * 1024;

inline constexpr std::string_view NO_HOST_HERE = "no Host here";
inline constexpr std::string_view HOST_ANSWER_TOO_LARGE = "the Host's answer is too large";
inline constexpr std::string_view HOST_DID_NOT_ANSWER = "the Host didn't answer";

// Where the Host is and how its identity is checked.
struct HostSocket {
  std::filesystem::path path;  // empty: there is nowhere to look
  PeerUid peer_uid;            // empty: SO_PEERCRED
};

// "$XDG_RUNTIME_DIR/vantor-host-daemon.sock", read afresh on every call; an empty path when the
// variable is unset or not absolute.
HostSocket host_socket();

// Connects, checks that the Host runs as this user, writes `request` whole and returns every
// byte up to the Host's end of the stream. Errors: NO_HOST_HERE when there is no Host of this
// user to talk to; HOST_ANSWER_TOO_LARGE beyond HOST_ANSWER_LIMIT; HOST_DID_NOT_ANSWER at the
// deadline; the system's text for a failed write or read.
base::Result<std::string> host_socket_exchange(const HostSocket& host, std::string_view request,
                                               rt::Deadline deadline);

}  // namespace platform
