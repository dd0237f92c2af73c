// The service context of a cell-bound command: the signed-in account's route from discovery, or
// from the cache when the coordinator cannot help, and the failures that must not fall back.
#include "coordinator/service_context.h"

#include "account/session_store.h"
#include "coordinator/route/support.h"

namespace route_test {
namespace {

using fakes::Answer;

class ServiceContext : public RouteTest {};

TEST_F(ServiceContext, NoStoredTokenIsNotSignedIn) {
  ASSERT_TRUE(
      account::save_coordinator_settings(config(), {base(), std::nullopt, std::nullopt, std::nullopt}));
  auto context = coordinator::service_context(app(), env());
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().message, "not signed in");
  EXPECT_TRUE(coordinator_.requests().empty());
}

TEST_F(ServiceContext, TheDiscoveredRouteGivesBaseAndToken) {
  sign_in();
  auto context = coordinator::service_context(app(), env());
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->base_url, cell_.base_url());
  EXPECT_EQ(context->bearer_token, cell_.issued().at(0));
}

TEST_F(ServiceContext, AHangingCoordinatorFallsBackToTheCachedRouteAfterTheBound) {
  sign_in();
  put_route(relay_route(START - 600));
  coordinator_.script("GET", "/v1/cells/discovery", Answer::hang());
  auto bounded = env();
  bounded.coordinator_timeout = std::chrono::milliseconds(300);

  const auto started = std::chrono::steady_clock::now();
  auto context = coordinator::service_context(app(), bounded);
  const auto took = std::chrono::steady_clock::now() - started;
  coordinator_.server().release_hangs();

  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->base_url, base() + "/v1/cells/proxy");
  EXPECT_EQ(context->bearer_token, token_);
  EXPECT_LT(took, std::chrono::seconds(20));
}

// Discovery's own fallback has no cached route here (its relay belongs to another coordinator),
// and neither has the context's.
TEST_F(ServiceContext, ACachedRelayOfAnotherCoordinatorIsNotUsed) {
  sign_in();
  fakes::FakeCoordinator other;
  account::CachedCellRoute foreign = relay_route(START - 600);
  foreign.selectedBaseUrl = other.relay_url();
  put_route(foreign);
  coordinator_.script("GET", "/v1/cells/discovery", Answer::reset());

  auto context = coordinator::service_context(app(), env());
  ASSERT_FALSE(context);
  EXPECT_TRUE(context.error().message.starts_with("reach Cell directory: ")) << context.error().message;
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(ServiceContext, AnExpiredRelayServesWhenDiscoveryFailsOtherwise) {
  sign_in();
  const auto relay = relay_route(START);
  put_route(relay);
  clock_.advance(2 * 3600);
  // A 200 that does not read: discovery itself consults no cache, the context does.
  coordinator_.script("GET", "/v1/cells/discovery", Answer::reply(200, "<html>"));
  auto context = coordinator::service_context(app(), env());
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->base_url, relay.selectedBaseUrl);
  EXPECT_EQ(context->bearer_token, token_);
}

TEST_F(ServiceContext, TheConfigurationFolderErrorIsPassedOn) {
  sign_in();
  account::AppHandle handle = app();
  handle.store = account::AccountStore{base::fail("config dir: no home"), vault_};
  EXPECT_EQ(coordinator::service_context(handle, env()).error().message, "config dir: no home");
  EXPECT_EQ(coordinator::ensure_cell_session(handle, base(), token_, env()).error().message,
            "config dir: no home");
}

}  // namespace
}  // namespace route_test
