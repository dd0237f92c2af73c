// The route cached in coordinator.json: which stored routes still give a session without any
// network, and when discovery's persist and the wake's stale mark write the file.
#include <fstream>

#include "coordinator/cell_session.h"
#include "coordinator/route/support.h"
#include "coordinator/route_state.h"
#include "coordinator/urls.h"

namespace route_test {
namespace {

using account::CachedCellRoute;

// These tests build a route at START, then either hand it straight to the rebuild or store it in
// coordinator.json and go through the file. A relay route is served with the coordinator's own
// token, while a direct route needs a cell token from the vault, stored under the coordinator
// base. The fake clock decides expiry, and a refused route is an empty optional rather than an
// error. Persisting compares the file's account with the one the caller expects before it writes,
// and marking stale changes just the refresh time.
class CachedRoute : public RouteTest {
 protected:
  std::optional<coordinator::CellRouteSession> rebuild(const CachedCellRoute& route, bool allow_expired_relay,
                                                       std::string_view at_base = {}) const {
    // The settings keep base() even when at_base names another coordinator, so a test can separate
    // the base asked for from the base stored.
    account::CoordinatorSettings settings{base(), "user@example.test", std::nullopt, route};
    return coordinator::route_from_cached_discovery(at_base.empty() ? base() : at_base, token_, settings,
                                                    allow_expired_relay, env());
  }
  void store_cell_session(const CachedCellRoute& route, std::string_view token) const {
    ASSERT_TRUE(coordinator::save_cell_session(*vault_, base(), route.discovery.assignment, token));
  }
};

TEST_F(CachedRoute, AValidRelayGivesTheCoordinatorTokenAndItsState) {
  CachedCellRoute route = relay_route(START);
  auto session = rebuild(route, false);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->base_url, base() + "/v1/cells/proxy");
  EXPECT_EQ(session->bearer_token, token_);
  const auto& a = route.discovery.assignment;
  // The dumped text is compared, so the order of the keys is checked along with their values.
  // Doubled braces are fmt's escape for a literal brace; the single {} takes expires_at.
  EXPECT_EQ(coordinator::cell_route_state_json(session->route).dump(),
            fmt::format(
                R"({{"cellId":"cell_sample","generation":1,"routeRevision":1,"deploymentProfile":"managed",)"
                R"("routeKind":"vantor_relay","direct":false,"dataCustody":"customer-cell",)"
                R"("dataTransit":"vantor-compatibility-relay","assignmentExpiresAt":{},)"
                R"("usingCachedAssignment":true}})",
                a.expires_at));
}

TEST_F(CachedRoute, KindsOtherThanTheThreeGiveNone) {
  // Expiry is allowed here, so the kind alone causes the refusal. The match is exact: a capital
  // letter or a hyphen in place of the underscore is enough to lose the route.
  for (const char* kind : {"relay", "Direct", "vantor-relay", ""}) {
    CachedCellRoute route = relay_route(START);
    route.selectedKind = kind;
    EXPECT_FALSE(rebuild(route, true)) << kind;
  }
}

TEST_F(CachedRoute, ADirectRouteNeedsItsStoredCellSession) {
  CachedCellRoute route = direct_route(START);
  EXPECT_FALSE(rebuild(route, true)) << "no fallback to the coordinator token";

  // A token without the cell-session form counts as none, and stays in the vault.
  store_cell_session(route, "not-a-cell-token");
  EXPECT_FALSE(rebuild(route, true));
  EXPECT_TRUE(cell_token("cell_sample", 1));

  // The prefix is what makes a token count as a cell session; the text after it is free. Storing
  // it again for the same assignment replaces the refused token.
  const std::string token = std::string(coordinator::CELL_SESSION_TOKEN_PREFIX) + "stored";
  store_cell_session(route, token);
  auto session = rebuild(route, false);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->base_url, cell_.base_url());
  EXPECT_EQ(session->bearer_token, token);
  EXPECT_TRUE(session->route.direct);
  EXPECT_TRUE(session->route.usingCachedAssignment);
  // The entry is the coordinator's: the same cell under another base has none.
  EXPECT_FALSE(rebuild(route, false, "http://127.0.0.1:1"));
}

TEST_F(CachedRoute, ExpiryAllowsOnlyTheRelayAndOnlyWhenAsked) {
  CachedCellRoute relay = relay_route(START);
  CachedCellRoute direct = direct_route(START);
  // Without a stored token the direct route would be refused anyway, and the expiry checks below
  // would prove nothing.
  store_cell_session(direct, std::string(coordinator::CELL_SESSION_TOKEN_PREFIX) + "x");
  const std::uint64_t expires = relay.discovery.assignment.expires_at;

  *clock_.now = expires - 1;
  EXPECT_TRUE(rebuild(relay, false));
  EXPECT_TRUE(rebuild(direct, false));

  *clock_.now = expires;  // expires_at equal to now is expired
  EXPECT_FALSE(rebuild(relay, false));
  EXPECT_TRUE(rebuild(relay, true));
  EXPECT_FALSE(rebuild(direct, false));
  EXPECT_FALSE(rebuild(direct, true));

  // A clock before 1970 reads 0: every assignment that expires after 0 is valid.
  *clock_.now = 0;
  EXPECT_TRUE(rebuild(direct, false));
}

// Only this coordinator's own relay prefix receives its token.
TEST_F(CachedRoute, ARelayRouteElsewhereGivesNone) {
  CachedCellRoute other_base = relay_route(START);
  other_base.selectedBaseUrl = "http://127.0.0.1:1/v1/cells/proxy";
  // Clearing the flag must not turn a direct route into one that receives the coordinator token:
  // its address is still the cell's, not the relay's.
  CachedCellRoute cleared_direct = direct_route(START);
  cleared_direct.direct = false;
  CachedCellRoute trailing = relay_route(START);
  // The address is compared exactly, so "/v1/cells/proxy/" is not the relay's "/v1/cells/proxy".
  trailing.selectedBaseUrl += "/";
  for (const CachedCellRoute& route : {other_base, cleared_direct, trailing}) {
    EXPECT_FALSE(rebuild(route, false)) << route.selectedBaseUrl;
    EXPECT_FALSE(rebuild(route, true)) << route.selectedBaseUrl;
  }
  // The same relay row read for the base it was written for serves.
  EXPECT_TRUE(rebuild(other_base, true, "http://127.0.0.1:1"));
}

TEST_F(CachedRoute, CachedCellRouteReadsTheFileAndAllowsAnExpiredRelay) {
  EXPECT_FALSE(coordinator::cached_cell_route(base(), token_, config(), env())) << "no file";
  CachedCellRoute route = relay_route(START);
  put_route(route);
  *clock_.now = route.discovery.assignment.expires_at + 3600;
  auto session = coordinator::cached_cell_route(base(), token_, config(), env());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->base_url, route.selectedBaseUrl);

  test_files::write_file(config() / account::COORDINATOR_FILE, "{not json");
  EXPECT_FALSE(coordinator::cached_cell_route(base(), token_, config(), env()));
}

TEST_F(CachedRoute, PersistWritesOnlyForTheAccountItRead) {
  const CachedCellRoute route = relay_route(START);
  const account::CoordinatorSettings account{base(), "user@example.test", "User", std::nullopt};

  // No file and no expected account: a new file with an empty base, a null e-mail and no name.
  auto written = coordinator::persist_cell_discovery(config(), std::nullopt, route);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(*written);
  EXPECT_EQ(settings(), (account::CoordinatorSettings{"", std::nullopt, std::nullopt, route}));
  // The raw text is checked because the reader treats a null and an absent member alike, so
  // comparing settings could not tell them apart.
  auto text = test_files::read_file(config() / account::COORDINATOR_FILE);
  EXPECT_NE(text.find("\"email\": null"), std::string::npos);
  EXPECT_EQ(text.find("\"name\""), std::string::npos);

  // A readable file and no expected account: untouched.
  EXPECT_EQ(coordinator::persist_cell_discovery(config(), std::nullopt, direct_route(START)), false);
  EXPECT_EQ(settings()->cellRoute, route);

  ASSERT_TRUE(account::save_coordinator_settings(config(), account));
  struct Case {
    const char* what;
    account::CoordinatorSettings expected;
    bool written;
  };
  // The e-mail and the base identify the account and must match exactly; even one added "/" on the
  // base counts as another account. The name takes no part.
  const Case cases[] = {
      {"another e-mail", {base(), "other@example.test", "User", std::nullopt}, false},
      {"no e-mail", {base(), std::nullopt, "User", std::nullopt}, false},
      {"another base", {base() + "/", "user@example.test", "User", std::nullopt}, false},
      {"another name only", {base(), "user@example.test", "Someone", std::nullopt}, true},
  };
  for (const Case& c : cases) {
    // Saved afresh in each round, so a route written by one case cannot leak into the next.
    ASSERT_TRUE(account::save_coordinator_settings(config(), account));
    auto result = coordinator::persist_cell_discovery(config(), c.expected, route);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(*result, c.written) << c.what;
    // Built from the stored account, not from c.expected: when the names differ, the file keeps
    // "User" and gains just the route.
    account::CoordinatorSettings after = account;
    if (c.written) after.cellRoute = route;
    EXPECT_EQ(settings(), after) << c.what;
  }

  // The account's file gone (a sign-out): nothing is written.
  fs::remove(config() / account::COORDINATOR_FILE);
  // A missing file is filled when no account was expected, but not when one was. Otherwise a
  // discovery that finishes after a sign-out would bring the account's file back.
  EXPECT_EQ(coordinator::persist_cell_discovery(config(), account, route), false);
  EXPECT_FALSE(fs::exists(config() / account::COORDINATOR_FILE));
}

TEST_F(CachedRoute, APersistThatCannotSaveFails) {
  const account::CoordinatorSettings account{base(), "user@example.test", std::nullopt, std::nullopt};
  ASSERT_TRUE(account::save_coordinator_settings(config(), account));
  // The temporary file's name taken by a folder: the rename cannot happen.
  fs::create_directories(config() / "coordinator.json.tmp" / "x");
  auto result = coordinator::persist_cell_discovery(config(), account, relay_route(START));
  EXPECT_FALSE(result);
  EXPECT_EQ(settings(), account);
}

TEST_F(CachedRoute, MarkStaleZeroesRefreshedAtOnce) {
  coordinator::mark_cell_route_stale(config());  // no file: nothing
  EXPECT_FALSE(fs::exists(config() / account::COORDINATOR_FILE));

  CachedCellRoute route = relay_route(START);
  put_route(route);
  coordinator::mark_cell_route_stale(config());
  // Comparing the whole route proves that nothing besides refreshedAt changed.
  route.refreshedAt = 0;
  EXPECT_EQ(settings()->cellRoute, route);

  // Already stale: the file is not rewritten.
  auto before = fs::last_write_time(config() / account::COORDINATOR_FILE);
  // Moved back an hour so that a rewrite would show even where file times are coarse. The time is
  // read again afterwards because the file system may round the value it was given.
  fs::last_write_time(config() / account::COORDINATOR_FILE, before - std::chrono::hours(1));
  before = fs::last_write_time(config() / account::COORDINATOR_FILE);
  coordinator::mark_cell_route_stale(config());
  EXPECT_EQ(fs::last_write_time(config() / account::COORDINATOR_FILE), before);
}

}  // namespace
}  // namespace route_test
