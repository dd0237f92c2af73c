// A private world for one test process: its own home and XDG folders, no display, no session bus,
// no environment manifest, and every proxy variable pointed at a loopback trap that records what
// tried to go out. Nothing the process does can then reach a host outside 127.0.0.0/8 through the
// HTTP client without the trap seeing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sweep {

// Accepts connections on 127.0.0.1 and keeps the first line of each request.
class OutboundTrap {
 public:
  OutboundTrap();
  ~OutboundTrap();
  OutboundTrap(const OutboundTrap&) = delete;
  OutboundTrap& operator=(const OutboundTrap&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;
  std::vector<std::string> request_lines() const;

 private:
  void serve();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A request line as a proxy sees it: "CONNECT host:443 …" or "GET http://host/… …". A direct
// request to the trap itself ("GET /path …") stayed on loopback.
bool is_proxied_request(const std::string& request_line);

class Sandbox {
 public:
  // Sets the environment of the whole process; make it before anything reads the environment.
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  OutboundTrap& trap() { return trap_; }

 private:
  std::filesystem::path root_;
  OutboundTrap trap_;
};

}  // namespace sweep
