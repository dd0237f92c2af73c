// A TCP relay on 127.0.0.1 in front of a real peer, for the faults a peer will not make itself:
// the first connection is cut right after the peer's first stream event, and later connections
// can be held until the test lets them through.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace turn_test {

class DropProxy {
 public:
  explicit DropProxy(int upstream_port);
  ~DropProxy();
  DropProxy(const DropProxy&) = delete;
  DropProxy& operator=(const DropProxy&) = delete;

  std::string url(std::string_view path) const;

  // Connections after the first wait, accepted but unanswered, until release().
  void hold_later_connections();
  void release();

  std::size_t connections() const { return accepted_.load(); }
  // The first connection has been cut.
  bool wait_cut(std::chrono::milliseconds timeout);

 private:
  void accept_loop();
  void relay(int client, std::size_t index);
  bool wait_released();

  int upstream_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool cut_ = false;
  std::vector<std::thread> relays_;
};

}  // namespace turn_test
