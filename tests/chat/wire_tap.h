// A TCP pipe on 127.0.0.1 in front of a fake, keeping every byte the client sent: for what the
// fake's HTTP parser does not show, such as a header field with an empty value.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace chat_test {

class WireTap {
 public:
  explicit WireTap(int upstream_port);
  ~WireTap();
  WireTap(const WireTap&) = delete;
  WireTap& operator=(const WireTap&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Everything clients sent so far, connection after connection.
  std::string sent() const;

 private:
  void accept_loop();
  void pipe(int client);

  int upstream_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::string sent_;
  std::vector<std::thread> pipes_;
};

}  // namespace chat_test
