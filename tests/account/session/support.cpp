/*
 * Stores sessions and settings for the tests and sets up, once per test binary, the service hooks
 * with a shell and state that last as long as the process. Because these are shared, HookedTest
 * installs its own account, lowers the step-up flag and clears the shell's events before each
 * test.
 */
#include "account/session/support.h"

#include <atomic>

#include "account/session_store.h"
#include "coordinator/client.h"
#include "coordinator/service_hooks.h"

namespace session_test {

void Account::put_session(std::string_view base, std::string_view token) const {
  // A failed assertion leaves only this helper; the calling test is marked as failed but runs on.
  ASSERT_TRUE(account::save_session(*vault, base, token));
}

void Account::put_settings(const account::CoordinatorSettings& settings) const {
  ASSERT_TRUE(account::save_coordinator_settings(config(), settings));
}

shell::FakeApp& hook_app() {
  // Never deleted, so the pointers held by the installed hooks stay valid through process exit.
  static auto* app = new shell::FakeApp();
  return *app;
}

state::AppState& hook_state() {
  static auto* state = new state::AppState();
  return *state;
}

account::AppHandle hook_handle() { return {&hook_app(), &hook_state(), std::nullopt}; }

std::string fresh_token(std::string_view hint) {
  // The counter keeps tokens apart even when two tests pass the same hint.
  static std::atomic<int> n{0};
  return fmt::format("vses_{}_{}", hint, ++n);
}

std::vector<nlohmann::json> payloads(const shell::FakeApp& app, std::string_view event) {
  std::vector<nlohmann::json> out;
  for (const auto& e : app.events_named(event)) out.push_back(e.payload);
  return out;
}

nlohmann::json ended(std::string_view reason, std::string_view message) {
  return {{"reason", reason}, {"message", message}};
}

void HookedTest::SetUp() {
  account_.install();
  account::FRESH_SIGN_IN_REQUIRED = false;
  hook_app().clear();
}

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    coordinator::set_client_version("1.2.3-test");
    // What setup does once; these hooks read the process-wide account at each call.
    coordinator::install_service_hooks(hook_handle());
  }
};

[[maybe_unused]] auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

}  // namespace session_test
