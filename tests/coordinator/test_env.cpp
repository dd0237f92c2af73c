#include "coordinator/test_env.h"

#include "coordinator/client.h"
#include "coordinator/hooks.h"

namespace coordinator_test {

std::atomic<int>& app_update_calls() {
  static std::atomic<int> calls{0};
  return calls;
}

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Ideographic space, blank and tab around the version: all trimmed.
    coordinator::set_client_version("\xE3\x80\x80 1.2.3-test\t ");
    coordinator::service_hooks().app_needs_update.install([] { ++app_update_calls(); });
  }
};

[[maybe_unused]] auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

}  // namespace coordinator_test
