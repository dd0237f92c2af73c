#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "update/updater.h"

namespace update {
namespace {

std::mutex pending_mutex;
std::optional<std::filesystem::path> pending;

// What close_range does, for kernels without it.
void close_listed_descriptors() {
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  for (int fd : fds) ::close(fd);
}

}  // namespace

void restart(shell::App& app, std::filesystem::path executable) {
  {
    std::lock_guard lock(pending_mutex);
    pending = std::move(executable);
  }
  app.exit(0);
}

std::optional<std::filesystem::path> pending_restart() {
  std::lock_guard lock(pending_mutex);
  return pending;
}

base::Error exec_restart(const std::filesystem::path& executable, char* const* argv) {
  // The new image must not inherit our sockets and files: it opens its own, and a kept listener
  // would hold its port or its single-instance name.
  if (::close_range(3, ~0U, 0) != 0) close_listed_descriptors();
  ::execv(executable.c_str(), argv);
  int err = errno;
  return base::Error(fmt::format("cannot start {}: {}", executable.string(), std::strerror(err)),
                     base::ErrorKind::System, 0, err);
}

}  // namespace update
