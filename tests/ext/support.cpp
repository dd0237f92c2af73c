/*
 * Starts and stops the processes the extension tests depend on. run() waits for a short-lived
 * command and collects its stderr, while Daemon::start() keeps a process running and reads the one
 * line it reports through an inherited pipe. The display, window manager and session bus helpers
 * build on these, keep what they start in function-local statics, and export addresses through the
 * environment so that later children and libraries find them. Waiting is done by polling against a
 * deadline.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

// Passed to each spawn, so children see the DISPLAY and DBUS_SESSION_BUS_ADDRESS values set
// further down.
extern char** environ;

namespace ext_test {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings of argv, which must outlive the result and stay unchanged.
// The trailing null is the end marker that exec requires.
std::vector<char*> c_argv(std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Reads until a newline, EOF or the deadline.
std::string read_line(int fd, Clock::time_point deadline) {
  std::string out;
  while (out.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop head, where the deadline decides
    // whether to go on.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // Drops the newline and anything after it: "99\n" gives "99". Without a newline, whatever was
  // read so far is returned.
  if (auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
  return out;
}

// waitpid has no timeout, so it is polled every 10 ms. A failing waitpid also gives true, because
// there is then no child left to wait for.
bool wait_exit(pid_t pid, Clock::time_point deadline, int* status) {
  while (Clock::now() < deadline) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void stop(pid_t pid) {
  // Needed because kill treats 0 as the caller's process group and -1 as every process it may
  // signal; -1 is also what a moved-from Daemon holds.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  if (!wait_exit(pid, Clock::now() + std::chrono::seconds(5), &status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all(path);
  // The <= lets an empty last entry count, which stands for the current directory. With
  // "/usr/bin:/bin" start goes 0, 9, 14 and the loop ends, as the length is 13.
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    fs::path candidate = fs::path(all.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Finished run(const std::vector<std::string>& argv_in, const fs::path& cwd,
             std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = argv_in;
  auto args = c_argv(argv);
  int err_pipe[2];
  // Close-on-exec keeps both pipe ends out of the child, but the copy that dup2 makes on
  // descriptor 2 does not inherit the flag and stays open.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  Finished out;
  if (rc != 0) {
    ::close(err_pipe[0]);
    out.err = std::strerror(rc);
    return out;
  }
  // One deadline covers both reading stderr and waiting for the exit.
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{err_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    // End of file comes once no process holds the write end any more, which is why the parent
    // closed its own copy after the spawn.
    if (n <= 0) break;
    out.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  if (!wait_exit(pid, deadline, &status)) {
    stop(pid);
    return out;
  }
  // A child ended by a signal or stopped at the deadline keeps exit_code at -1, together with the
  // stderr read so far.
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  return out;
}

std::optional<Daemon> Daemon::start(std::vector<std::string> argv, std::string* line,
                                    std::chrono::milliseconds timeout) {
  int report[2];
  // A plain pipe, since the daemon must inherit the write end; only the read end is marked
  // close-on-exec.
  if (::pipe(report) != 0) return std::nullopt;
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  for (auto& a : argv) {
    // With descriptor 5, "--print-address={fd}" becomes "--print-address=5". This has to happen
    // before c_argv takes pointers into the strings.
    if (auto at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(report[1]));
  }
  auto args = c_argv(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  if (rc != 0) {
    ::close(report[0]);
    return std::nullopt;
  }
  // Owning the pid before reading means that a daemon which reports nothing in time is stopped by
  // the return below.
  Daemon daemon(pid);
  *line = read_line(report[0], Clock::now() + timeout);
  ::close(report[0]);
  if (line->empty()) return std::nullopt;
  return daemon;
}

Daemon::~Daemon() { stop(pid_); }

std::optional<std::string> display(std::string* why_not) {
  static std::unique_ptr<Daemon> xvfb;
  static std::string started;
  // An empty DISPLAY counts as unset.
  if (const char* d = std::getenv("DISPLAY"); d && *d) return std::string(d);
  if (!started.empty()) return started;
  if (!on_path("Xvfb")) {
    *why_not = "no $DISPLAY and no Xvfb (package xvfb)";
    return std::nullopt;
  }
  std::string number;
  // With -displayfd the server picks a free display number itself and writes it to the descriptor;
  // a report of "99" becomes ":99".
  auto d = Daemon::start({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                         &number);
  if (!d) {
    *why_not = "Xvfb did not start";
    return std::nullopt;
  }
  xvfb = std::make_unique<Daemon>(std::move(*d));
  started = ":" + number;
  ::setenv("DISPLAY", started.c_str(), 1);
  return started;
}

namespace {

// The manager announces itself on the root window once it has taken over.
bool manager_running(const fs::path& cwd) {
  // The shell returns the status of grep, the last command in the pipe, so 0 means that the
  // property names a window.
  return run({"/bin/sh", "-c", "/usr/bin/xprop -root -notype _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"},
             cwd, std::chrono::seconds(5))
             .exit_code == 0;
}

// For a process that reports no line, which Daemon::start would treat as a failure.
struct Spawned {
  pid_t pid = -1;
  ~Spawned() { stop(pid); }
};

}  // namespace

bool window_manager(std::string* why_not) {
  static std::unique_ptr<Spawned> manager;
  std::string why;
  // This comes first because it may set DISPLAY, which both xprop and openbox read from the
  // environment.
  if (!display(&why)) {
    *why_not = why;
    return false;
  }
  if (!on_path("openbox") || ::access("/usr/bin/xprop", X_OK) != 0) {
    *why_not = "no openbox or xprop (packages openbox, x11-utils)";
    return false;
  }
  const fs::path cwd = fs::temp_directory_path();
  if (manager || manager_running(cwd)) return true;
  std::vector<std::string> argv = {"openbox"};
  auto args = c_argv(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *why_not = std::string("openbox did not start: ") + std::strerror(rc);
    return false;
  }
  manager = std::make_unique<Spawned>();
  manager->pid = pid;
  // Up to 100 checks with 50 ms pauses: at least 5 seconds, plus the time the checks themselves
  // take.
  for (int i = 0; i < 100; ++i) {
    if (manager_running(cwd)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *why_not = "openbox did not take over the display";
  return false;
}

std::optional<std::string> session_bus(std::string* why_not) {
  static std::unique_ptr<Daemon> bus;
  static std::string address;
  if (!address.empty()) return address;
  if (!on_path("dbus-daemon")) {
    *why_not = "no dbus-daemon (package dbus)";
    return std::nullopt;
  }
  // --nofork keeps the daemon under the pid that was spawned, so stopping that pid stops the bus.
  auto d = Daemon::start({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"}, &address);
  if (!d) {
    *why_not = "dbus-daemon did not start";
    // A non-empty address is the mark for a running bus, so a failed start must not leave text
    // behind.
    address.clear();
    return std::nullopt;
  }
  bus = std::make_unique<Daemon>(std::move(*d));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return address;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vantor-ext-XXXXXX").string();
  // mkdtemp fills in the X's in place. On failure path_ stays empty and the destructor removes
  // nothing.
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failures without throwing, which matters in a destructor.
  if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace ext_test
