// A signed-in account on the fake coordinator, a fake Host in a private folder, and a clock and
// sleeper of the test's own so that the consent wait passes without real waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "attach/commands.h"
#include "attach/grants.h"
#include "attach/window_grants.h"
#include "fakes/fake_host.h"
#include "harness/signed_in.h"
#include "ipc/harness.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace grants_test {

// A result as one text, so a failed expectation shows both sides: "json …" or "error "…"".
inline std::string ok(const nlohmann::json& j) { return "json " + j.dump(); }
inline std::string err(std::string_view text) { return "error " + nlohmann::json(text).dump(); }
inline std::string describe(const base::Result<nlohmann::json>& r) {
  return r ? ok(*r) : err(r.error().message);
}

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

// The commands through the dispatcher, finding the fake Host where the client looks for it and
// keeping view frames under a cache folder of the test's own.
class GrantCommandsTest : public GrantsTest {
 protected:
  GrantCommandsTest() {
    // Ages of drops and shares run on the test's clock.
    (void)states_.manage<attach::Attach>([this] { return clock_.now(); });
    (void)states_.manage<attach::AttachmentGrants>();
  }

  attach::Attach& attach_state() { return states_.get<attach::Attach>(); }
  attach::AttachmentGrants& attachment_grants() { return states_.get<attach::AttachmentGrants>(); }
  std::filesystem::path cache() const { return root_.path() / "cache"; }

  shell::IpcAnswer invoke(const std::string& command, nlohmann::json args,
                          const std::string& label = "main") {
    auto box = std::make_shared<ipc_test::AnswerBox>();
    EXPECT_TRUE(commands_registry().dispatch(box->call(command, std::move(args), label), harness::fake_app(),
                                             states_));
    auto answer = box->wait();
    if (!answer) {
      ADD_FAILURE() << command << " from " << label << ": no answer";
      return {};
    }
    return *answer;
  }
  // "json …" or "error …".
  std::string outcome(const std::string& command, nlohmann::json args, const std::string& label = "main") {
    return ipc_test::describe(invoke(command, std::move(args), label));
  }
  std::vector<std::string> host_paths() const {
    std::vector<std::string> out;
    for (const auto& r : host_requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  test_files::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", host_dir_.path().string()};
  test_files::ScopedEnv cache_home_{"XDG_CACHE_HOME", cache().string()};
  shell::States states_;
};

}  // namespace grants_test
