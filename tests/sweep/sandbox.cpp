#include "sweep/sandbox.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace sweep {

OutboundTrap::OutboundTrap() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::system_error(errno, std::generic_category(), "trap socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so test processes can run side by side; getsockname
  // then tells which one it was.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // close() may change errno, so it is saved first. The destructor does not run when the
    // constructor throws, hence the close here.
    int err = errno;
    ::close(listener_);
    throw std::system_error(err, std::generic_category(), "trap bind");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since serve() uses listener_ at once.
  thread_ = std::thread([this] { serve(); });
}

OutboundTrap::~OutboundTrap() {
  // The socket is closed only after the join, so serve() never polls a closed descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

std::string OutboundTrap::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> OutboundTrap::request_lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void OutboundTrap::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 100 ms timeout lets the loop notice stop_ when nobody connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Enough of the request to name where it was going; the client then sees the connection end.
    std::string line;
    char buf[512];
    pollfd c{fd, POLLIN, 0};
    // Ends at a newline, at 2048 bytes or more, or after one second of silence, so a silent client
    // cannot hold the thread.
    while (line.find('\n') == std::string::npos && line.size() < 2048 && ::poll(&c, 1, 1000) > 0) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (auto end = line.find_first_of("\r\n"); end != std::string::npos) line.resize(end);
    std::lock_guard lock(mu_);
    lines_.push_back(line.empty() ? "(connected, sent nothing)" : line);
  }
}

// The entry for a silent connection also counts as proxied, since what follows its first space
// does not start with a slash.
bool is_proxied_request(const std::string& request_line) {
  auto space = request_line.find(' ');
  if (space == std::string::npos) return false;
  std::string target = request_line.substr(space + 1);
  return request_line.starts_with("CONNECT ") || !target.starts_with("/");
}

namespace {

std::filesystem::path make_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantor-sweep-XXXXXX";
  // mkdtemp writes the chosen name over the X's in `pattern` itself.
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

}  // namespace

Sandbox::Sandbox() : root_(make_root()) {
  namespace fs = std::filesystem;
  auto dir = [&](const char* name) {
    fs::path p = root_ / name;
    fs::create_directories(p);
    // Owner-only access is what the XDG specification demands of the runtime folder.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  ::setenv("HOME", dir("home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir("config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", dir("data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", dir("cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", dir("state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir("runtime").c_str(), 1);
  ::setenv("VANTOR_CREDENTIAL_STORE", "file", 1);
  // A no_proxy list left in place could let requests bypass the trap.
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "VANTOR_ENVIRONMENT_MANIFEST",
        "VANTOR_ENVIRONMENT_TRUST", "VANTOR_DEVELOPMENT_SESSION", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
  const std::string proxy = trap_.base_url();
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, proxy.c_str(), 1);
  }
}

Sandbox::~Sandbox() {
  // A failed clean-up is ignored, because a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace sweep
