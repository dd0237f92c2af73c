// One process per user session: the first launch listens on a private Unix socket, a later
// launch hands its command line and working directory to it and ends. No GTK here: a second
// launch must finish without ever opening a display.
//
//   auto r = platform::try_hand_over(context::IDENTIFIER, args, cwd);
//   HandedOver: another instance runs; log `failure` if set, exit 0.
//   Primary:    keep `listener` for the life of the process; set its handler once the shell
//               can take launches (they wait until then).
//   error:      no guard could be set up (the text says why); the caller goes on without one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace platform {

// The largest hand-over message either side accepts.
inline constexpr std::size_t HAND_OVER_MAX_BYTES = 64 * 1024;

struct SecondLaunch {
  std::vector<std::string> args;  // the launch's argv, argv[0] included
  std::string cwd;
  bool operator==(const SecondLaunch&) const = default;
};

// The uid of the process at the other end of a connected Unix socket (SO_PEERCRED).
base::Result<uid_t> socket_peer_uid(int fd);

struct SingleInstanceOptions {
  std::filesystem::path socket_path;
  // Whose process is at the other end; a test seam, SO_PEERCRED otherwise. Both sides insist on
  // their own effective uid.
  std::function<base::Result<uid_t>(int fd)> peer_uid = socket_peer_uid;
  // Bound of one hand-over's reads and writes, on either side.
  std::chrono::milliseconds timeout{5000};
};

// "$XDG_RUNTIME_DIR/{identifier}/instance.sock"; without a usable runtime folder
// "/tmp/{identifier}-{uid}/instance.sock". The folder is created 0700 and must belong to us.
base::Result<std::filesystem::path> instance_socket_path(std::string_view identifier);

// The running instance's end: accepts hand-overs on a thread of its own.
class InstanceListener {
 public:
  using Handler = std::function<void(SecondLaunch)>;

  ~InstanceListener();  // stops accepting and removes the socket
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Launches are handed to `handler` on the listener's thread, in arrival order; those that came
  // before a handler was set are handed over first. Hop to the main thread in the handler.
  void set_handler(Handler handler);
  const std::filesystem::path& path() const;

  struct Impl;
  explicit InstanceListener(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct HandedOver {
  std::optional<std::string> failure;  // none: the running instance took the launch
};
struct Primary {
  std::unique_ptr<InstanceListener> listener;
};
using HandOver = std::variant<HandedOver, Primary>;

base::Result<HandOver> try_hand_over(const std::vector<std::string>& args, const std::string& cwd,
                                     const SingleInstanceOptions& options);
base::Result<HandOver> try_hand_over(std::string_view identifier, const std::vector<std::string>& args,
                                     const std::string& cwd);

}  // namespace platform
