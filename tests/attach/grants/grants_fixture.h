// A signed-in account on the fake coordinator, a fake Host in a private folder, and a clock and
// sleeper of the test's own so that the consent wait passes without real waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "attach/commands.h"
#include "attach/window_grants.h"
#include "fakes/fake_host.h"
#include "harness/signed_in.h"
#include "platform/temp_dir.h"

namespace grants_test {

using Clock = std::chrono::steady_clock;

// Starts at an arbitrary point; only the sleeper and the test move it.
class TestClock {
 public:
  Clock::time_point now() const { return start_ + std::chrono::nanoseconds(offset_.load()); }
  void advance(std::chrono::nanoseconds d) { offset_ += d.count(); }
  std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(offset_.load()); }

 private:
  Clock::time_point start_ = Clock::now();
  std::atomic<std::int64_t> offset_{0};
};

class GrantsTest : public harness::SignedInTest {
 protected:
  GrantsTest()
      : SignedInTest("attach", attach::register_commands),
        host_(std::make_unique<fakes::FakeHost>(host_dir_.path() / platform::HOST_SOCKET_NAME)) {
    env_.host = platform::HostSocket{host_dir_.path() / platform::HOST_SOCKET_NAME, {}};
    env_.now = [this] { return clock_.now(); };
    env_.sleep = [this](std::chrono::nanoseconds d, std::stop_token) {
      std::lock_guard lock(mu_);
      pauses_.push_back(d);
      clock_.advance(d);
      return true;
    };
  }

  fakes::FakeHost& host() { return *host_; }
  std::vector<fakes::HostRecorded> host_requests() const { return host_->requests(); }
  std::size_t me_requests() const { return coordinator_.count("GET", "/me"); }
  std::vector<std::chrono::nanoseconds> pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }

  test_files::TempDir host_dir_;
  std::unique_ptr<fakes::FakeHost> host_;
  TestClock clock_;
  attach::GrantEnvironment env_;
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> pauses_;
};

}  // namespace grants_test
