/*
 * Builds the world the route tests run in: a fake coordinator that advertises a fake cell, with a
 * vault, settings and a clock for each test. The fake app, its state and the list of expired
 * tokens last for the whole process and are shared between tests. A test normally calls sign_in,
 * then put_route if it needs a cached route, because both write the settings and sign_in stores
 * none.
 */
#include "coordinator/route/support.h"

#include <fmt/format.h>

#include <mutex>

#include "account/account_store.h"
#include "account/session_store.h"
#include "coordinator/client.h"
#include "coordinator/coord_stream.h"
#include "coordinator/discovery.h"
#include "coordinator/hooks.h"
#include "coordinator/urls.h"
#include "shell/fake/fake_app.h"
#include "state/app_state.h"

namespace route_test {
namespace {

std::mutex expired_mu;
std::vector<std::string>& expired_list() {
  // Allocated once and not freed, so no destructor runs at exit while other code might still use
  // it.
  static auto* list = new std::vector<std::string>();
  return *list;
}

shell::FakeApp& fake_app() {
  static auto* shell = new shell::FakeApp();
  return *shell;
}

state::AppState& fake_state() {
  static auto* state = new state::AppState();
  return *state;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    coordinator::set_client_version("1.2.3-test");
    coordinator::service_hooks().session_expired.install([](const std::string& token) {
      {
        // The lock ends before end_expired_session runs; the mutex is not recursive, so reading
        // expired_tokens from inside that call would otherwise deadlock.
        std::lock_guard lock(expired_mu);
        expired_list().push_back(token);
      }
      coordinator::end_expired_session(app(), token);
    });
  }
};

// Registration happens during static initialisation, before the tests run, and GoogleTest takes
// ownership of the object.
[[maybe_unused]] auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

// One counter serves all hints, so tokens differ between tests; the expired list is not cleared
// here and relies on that.
std::string fresh_token(std::string_view hint) {
  static std::atomic<int> n{0};
  return fmt::format("coord_{}_{}", hint, ++n);
}

std::vector<std::string> expired_tokens() {
  std::lock_guard lock(expired_mu);
  return expired_list();
}

account::AppHandle app() { return {&fake_app(), &fake_state(), std::nullopt}; }

RouteTest::RouteTest()
    : vault_(std::make_shared<const account::CredentialVault>(credentials_, SERVICE, root_.path() / "vault")),
      token_(fresh_token("route")) {
  coordinator_.set_clock(clock_.reader());
  coordinator_.set_routes({cell_.cell_route()});
}

// The fake app outlives each test, so what the previous one left in it is cleared here.
void RouteTest::SetUp() {
  account::init_account_store(config(), vault_);
  fake_app().clear();
}

// A failed ASSERT leaves only this helper; the calling test carries on.
void RouteTest::sign_in() {
  coordinator_.accept_token(token_);
  ASSERT_TRUE(account::save_coordinator_settings(config(),
                                                 {base(), "user@example.test", std::nullopt, std::nullopt}));
  ASSERT_TRUE(account::save_session(*vault_, base(), token_));
}

coordinator::RouteEnvironment RouteTest::env() const {
  // Shares its clock with the coordinator, so advancing clock_ moves both sides together.
  return {vault_, clock_.reader(), std::chrono::milliseconds(2000)};
}

base::Result<coordinator::CellRouteSession> RouteTest::discover() const {
  return coordinator::discover_cell(base(), token_, config(), env());
}

std::optional<account::CoordinatorSettings> RouteTest::settings() const {
  return account::load_coordinator_settings(config());
}

std::optional<std::string> RouteTest::entry(std::string_view name) const {
  return credentials_->peek(SERVICE, name);
}

std::string RouteTest::cell_entry(std::string_view cell_id, std::uint64_t generation) const {
  return account::cell_session_entry(base(), cell_id, generation);
}

// A missing entry and an unreadable one both give nullopt; entry() tells them apart.
std::optional<std::string> RouteTest::cell_token(std::string_view cell_id, std::uint64_t generation) const {
  auto raw = entry(cell_entry(cell_id, generation));
  if (!raw) return std::nullopt;
  auto record = account::parse_stored_creds(*raw);
  if (!record) return std::nullopt;
  return record->bearer_token;
}

void RouteTest::put_route(const account::CachedCellRoute& route) const {
  ASSERT_TRUE(
      account::save_coordinator_settings(config(), {base(), "user@example.test", std::nullopt, route}));
}

account::CellDiscovery RouteTest::current_discovery() const {
  auto discovery = account::cell_discovery_from_json(coordinator_.signed_discovery());
  // ASSERT needs a void function, so a failure is recorded here and an empty discovery returned.
  EXPECT_TRUE(discovery) << discovery.error().message;
  return discovery.value_or(account::CellDiscovery{});
}

// The caller sets the age: START - 600 makes a route refreshed 600 seconds before START.
account::CachedCellRoute RouteTest::relay_route(std::uint64_t refreshed_at) const {
  return {current_discovery(),
          "vantor_relay",
          coordinator::join_url(base(), "/v1/cells/proxy"),
          "customer-cell",
          "vantor-compatibility-relay",
          false,
          refreshed_at};
}

account::CachedCellRoute RouteTest::direct_route(std::uint64_t refreshed_at) const {
  return {current_discovery(), "direct", cell_.base_url(), "customer-cell", "direct-tls", true, refreshed_at};
}

}  // namespace route_test
