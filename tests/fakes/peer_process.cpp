/*
 * Starts a child program on two pipes and a log file, waits for the line that names its URL, and
 * later ends it. start fills a PeerProcess step by step, so a failure part-way lets the destructor
 * run stop and delete the log. stop closes the child's input, signals it, and waits for it before
 * closing its output. sdk_peer_setup finds what the Node peer needs, and start_sdk_peer hands that
 * to start.
 */
#include "fakes/peer_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "checkout/checkout.h"

extern char** environ;

namespace fakes {

namespace {

constexpr std::string_view LISTENING = "listening ";

// Resetting to -1 makes a repeated close harmless, as when the destructor calls stop a second
// time.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string tail(const std::string& text, std::size_t max = 2000) {
  return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::unique_ptr<PeerProcess> PeerProcess::start(const std::vector<std::string>& argv,
                                                const std::filesystem::path& dir,
                                                std::chrono::milliseconds timeout, std::string* error) {
  auto fail = [&](std::string message) -> std::unique_ptr<PeerProcess> {
    if (error) *error = std::move(message);
    return nullptr;
  };
  std::unique_ptr<PeerProcess> p(new PeerProcess());
  int in[2], out[2];
  // Close-on-exec matters most for in[1]: a child holding its own copy of the write end would
  // never see its input end. The copies made by the dup2 actions stay open across the exec.
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return fail(fmt::format("pipe: {}", std::strerror(errno)));
  }
  char log_name[] = "/tmp/vantor-peer-XXXXXX";
  int log_fd = ::mkstemp(log_name);
  if (log_fd < 0) return fail(fmt::format("mkstemp: {}", std::strerror(errno)));
  // Noted at once, so that the destructor removes the file on each later failure.
  p->log_path_ = log_name;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which outlive the spawn. argv must hold at least
  // the program name, since args[0] is used as such.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The child has its own copies now. If the parent kept out[1] open, reading out[0] would never
  // report the end of output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(log_fd);
  // Stored before rc is checked, so a failed spawn closes them too.
  p->stdin_fd_ = in[1];
  p->stdout_fd_ = out[0];
  if (rc != 0) return fail(fmt::format("spawn {}: {}", argv[0], std::strerror(rc)));
  p->pid_ = pid;

  // Read the first line, within the time limit.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return fail(fmt::format("{} did not announce itself in time; stderr: {}", argv[0], tail(p->log())));
    pollfd pfd{p->stdout_fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(p->stdout_fd_, buf, sizeof buf);
    if (n <= 0) return fail(fmt::format("{} ended before it listened; stderr: {}", argv[0], tail(p->log())));
    line.append(buf, static_cast<std::size_t>(n));
  }
  line.resize(line.find('\n'));
  if (!line.starts_with(LISTENING) || !line.substr(LISTENING.size()).starts_with("http://127.")) {
    return fail(fmt::format("{} announced \"{}\"", argv[0], line));
  }
  p->base_url_ = line.substr(LISTENING.size());
  return p;
}

std::string PeerProcess::log() const {
  std::ifstream in(log_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void PeerProcess::stop() {
  close_fd(stdin_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid gives 0 while the child still runs, so this looks every 20 ms for about 5 seconds.
    // After SIGKILL the wait blocks, so that the child is reaped.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Once reaped, the pid may go to another process; -1 keeps a second stop from signalling it.
    pid_ = -1;
  }
  close_fd(stdout_fd_);
}

PeerProcess::~PeerProcess() {
  stop();
  if (!log_path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(log_path_, ec);
  }
}

std::optional<SdkPeerSetup> sdk_peer_setup(std::string* why_not) {
  const char* named = std::getenv("VANTOR_A2A_PEER_DIR");
  const std::filesystem::path dir =
      named ? std::filesystem::path(named) : checkout::source("tests/peers/a2a");
  auto node = find_program("node");
  if (!node) {
    if (why_not) *why_not = "node is not installed";
    return std::nullopt;
  }
  // Looks for one file inside the installed package, so a bare node_modules folder does not count.
  if (!std::filesystem::exists(dir / "node_modules" / "@a2a-js" / "sdk" / "package.json")) {
    if (why_not)
      *why_not = fmt::format("the SDK peer's packages are not installed (npm ci in {})", dir.string());
    return std::nullopt;
  }
  return SdkPeerSetup{dir, *node};
}

std::unique_ptr<PeerProcess> start_sdk_peer(const SdkPeerSetup& setup, const std::vector<std::string>& extra,
                                            std::string* error) {
  // server.mjs is relative to setup.dir, the child's working folder. Port 0 lets the system pick,
  // so the real port is learned from the announced line.
  std::vector<std::string> argv = {setup.node.string(), "server.mjs", "--port", "0", "--stdin-lifeline"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return PeerProcess::start(argv, setup.dir, std::chrono::seconds(30), error);
}

}  // namespace fakes
