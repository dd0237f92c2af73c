// Processes the extension tests start (a second launch, Xvfb, a private session bus), each
// stopped by its own pid, and the private temporary folders they work in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ext_test {

namespace fs = std::filesystem;

struct Finished {
  int exit_code = -1;  // -1: killed or not started
  std::string err;     // standard error
};

// Runs argv (argv[0] a path) in `cwd` and waits for it, at most `timeout`.
Finished run(const std::vector<std::string>& argv, const fs::path& cwd,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A daemon that reports one line on a file descriptor it is told ("{fd}" in argv stands for the
// number); stopped with SIGTERM on destruction.
class Daemon {
 public:
  static std::optional<Daemon> start(std::vector<std::string> argv, std::string* line,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(15));
  Daemon(Daemon&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Daemon& operator=(Daemon&&) = delete;
  ~Daemon();

 private:
  explicit Daemon(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// $DISPLAY, or an Xvfb of this process's own (started once, stopped at exit). nullopt with the
// reason when there is neither.
std::optional<std::string> display(std::string* why_not);

// A window manager on the display (openbox, started once and stopped at exit) unless one runs
// there already; false with the reason when none can run. Needs xprop (package x11-utils).
bool window_manager(std::string* why_not);

// A private session bus of this process's own (started once, stopped at exit), exported as
// DBUS_SESSION_BUS_ADDRESS; nullopt with the reason when dbus-daemon cannot run.
std::optional<std::string> session_bus(std::string* why_not);

// A fresh 0700 folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace ext_test
