// Cell discovery end to end against the fake coordinator and fake cells: the routes it tries and
// chooses, the cell sessions it exchanges, reuses and ends, what it records, and what it does with
// each way the coordinator can fail.
#include "coordinator/discovery.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "account/session_store.h"
#include "coordinator/cell_session.h"
#include "coordinator/client.h"
#include "coordinator/request.h"
#include "coordinator/route/support.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"

namespace route_test {
namespace {

using account::CachedCellRoute;
using account::RouteKind;
using fakes::Answer;

// Upper bound for work that finishes in the background; a wait ends earlier once the request has
// arrived.
constexpr auto WAIT = std::chrono::seconds(5);
const std::string EXCHANGE_PATH = "/v1/cell/sessions/exchange";
const std::string NAME_PATH = "/v1/cell/sessions/current/name";
const std::string REVOKE = "/v1/cell/sessions/current";

// Where the first request to `path` stands among all of `service`'s requests.
std::ptrdiff_t position(const fakes::FakeService& service, std::string_view method, std::string_view path) {
  auto all = service.requests();
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const fakes::Recorded& r) { return r.method == method && r.path == path; });
  // The index counts from zero, with -1 for no match. A result of 0 therefore proves that nothing
  // else was asked of that service before.
  return it == all.end() ? -1 : it - all.begin();
}

// Starts each test with a signed-in account. The base SetUp must run first, since the sign-in
// builds on the services and stores it prepares.
class Discovery : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    sign_in();
  }

  // A first discovery on the fixture's cell; its session token.
  std::string first_direct() {
    auto session = discover();
    // A fatal assertion cannot be used in a function that returns a value. On failure the test is
    // marked as failed and goes on with an empty token.
    EXPECT_TRUE(session) << session.error().message;
    // The name claim runs on its own; let it finish so that later counts are this test's.
    EXPECT_TRUE(cell_.wait_for("PUT", NAME_PATH, 1, WAIT));
    return session ? session->bearer_token : std::string();
  }
};

TEST_F(Discovery, TheFirstDiscoveryExchangesOnTheDirectRoute) {
  auto session = discover();
  ASSERT_TRUE(session) << session.error().message;
  // Exactly one session may be issued, and the assertions that follow all refer to this token.
  ASSERT_EQ(cell_.issued().size(), 1u);
  const std::string cell_token = cell_.issued()[0];
  EXPECT_EQ(session->base_url, cell_.base_url());
  EXPECT_EQ(session->bearer_token, cell_token);
  EXPECT_EQ(session->route.routeKind, "direct");
  EXPECT_TRUE(session->route.direct);
  EXPECT_FALSE(session->route.usingCachedAssignment);

  // The session entry, named by base, cell and generation, holds the token alone.
  EXPECT_EQ(entry(fmt::format("cell-session:{}:cell_sample:g1", base())),
            fmt::format(R"({{"bearer_token":"{}"}})", cell_token));

  // The route record, the account's own members kept.
  auto saved = settings();
  ASSERT_TRUE(saved && saved->cellRoute);
  EXPECT_EQ(saved->baseUrl, base());
  EXPECT_EQ(saved->email, "user@example.test");
  // The whole record is compared. The clock has not moved since the start, so the refresh time is
  // START itself.
  EXPECT_EQ(*saved->cellRoute, (CachedCellRoute{current_discovery(), "direct", cell_.base_url(),
                                                "customer-cell", "direct-tls", true, START}));
  auto file = nlohmann::ordered_json::parse(test_files::read_file(config() / account::COORDINATOR_FILE));
  // The file is parsed with ordered_json because the plain type would sort the keys and hide a
  // change in their order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : file["cellRoute"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"discovery", "selectedKind", "selectedBaseUrl", "dataCustody",
                                            "dataTransit", "direct", "refreshedAt"}));

  // The coordinator's part: discovery, /me and the assertion, each with the coordinator token.
  for (const char* path : {"/v1/cells/discovery", "/me"}) {
    auto got = coordinator_.requests("GET", path);
    // A single discovery asks each of these once; a second request here would mean repeated work.
    ASSERT_EQ(got.size(), 1u) << path;
    EXPECT_EQ(got[0].header("authorization"), "Bearer " + token_) << path;
    EXPECT_EQ(got[0].header("x-vantor-client-version"), "1.2.3-test") << path;
  }
  auto assertion = coordinator_.requests("POST", "/v1/cells/session-assertion");
  ASSERT_EQ(assertion.size(), 1u);
  EXPECT_EQ(assertion[0].header("content-length"), "0");
  EXPECT_EQ(assertion[0].header("authorization"), "Bearer " + token_);

  // The cell's part: the assertion exchanged without any token, then the new token checked.
  auto exchange = cell_.requests("POST", EXCHANGE_PATH);
  ASSERT_EQ(exchange.size(), 1u);
  // The session does not exist yet, and the coordinator token must not reach the cell, so the
  // assertion in the body is all the cell has to go by.
  EXPECT_EQ(exchange[0].header("authorization"), std::nullopt);
  EXPECT_EQ(exchange[0].header("content-type"), "application/json");
  // The cell must receive the assertion just as the coordinator minted it.
  EXPECT_EQ(Json::parse(exchange[0].body), coordinator_.assertions().at(0));
  auto me = cell_.requests("GET", "/v1/cell/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("authorization"), "Bearer " + cell_token);

  // The name claim reaches the cell for the new session, in the background.
  ASSERT_TRUE(cell_.wait_for("PUT", NAME_PATH, 1, WAIT));
  auto put = cell_.requests("PUT", NAME_PATH);
  EXPECT_EQ(put[0].header("authorization"), "Bearer " + cell_token);
  EXPECT_EQ(Json::parse(put[0].body),
            (Json{{"claim", {{"session_name", "Vantor desktop"}, {"nonce", "claim-1"}}}}));
  EXPECT_EQ(coordinator_.requests("POST", "/v1/cells/name-claim").at(0).header("content-length"), "0");
}

TEST_F(Discovery, WithinAMinuteNoRequestAtAMinuteAFullDiscoveryReusingTheSession) {
  const std::string token = first_direct();
  // The counts are taken after first_direct() has waited for the name claim, so no late request
  // can change them.
  const auto coordinator_requests = coordinator_.requests().size();
  const auto cell_requests = cell_.requests().size();

  // At 59 seconds the record still counts as fresh, and neither the coordinator nor the cell is
  // asked anything.
  clock_.advance(59);
  auto cached = discover();
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_EQ(cached->bearer_token, token);
  EXPECT_TRUE(cached->route.usingCachedAssignment);
  EXPECT_EQ(coordinator_.requests().size(), coordinator_requests);
  EXPECT_EQ(cell_.requests().size(), cell_requests);

  // This makes the age exactly 60 seconds, which is no longer fresh.
  clock_.advance(1);
  auto full = discover();
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/discovery"), 2u);
  // The stored session passed one identity check and serves again; nothing was exchanged.
  EXPECT_EQ(full->bearer_token, token);
  EXPECT_FALSE(full->route.usingCachedAssignment);
  // The one extra cell request is the identity check. A reused session brings neither an exchange
  // nor another name claim.
  EXPECT_EQ(cell_.requests().size(), cell_requests + 1);
  EXPECT_EQ(cell_.requests().back().path, "/v1/cell/me");
  EXPECT_EQ(coordinator_.assertions().size(), 1u);
  // The refresh time moves forward even though the session stayed the same, so a new minute starts
  // here.
  EXPECT_EQ(settings()->cellRoute->refreshedAt, START + 60);
  EXPECT_EQ(cell_token("cell_sample", 1), token);
}

TEST_F(Discovery, ARouteMarkedStaleOrWithAnExpiredAssignmentIsDiscoveredAgain) {
  // With a validity of 20 seconds the assignment runs out well before the one-minute freshness
  // limit, so the two rules can be told apart.
  coordinator_.set_validity(20);
  first_direct();
  // The clock stands still here, so the mark alone causes the second discovery.
  coordinator::mark_cell_route_stale(config());
  ASSERT_TRUE(discover());
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/discovery"), 2u);

  // The record is now 10 seconds old and its assignment has 10 left, so the cache serves and the
  // count stays at 2.
  clock_.advance(10);
  ASSERT_TRUE(discover());
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/discovery"), 2u);
  // Refreshed 20 s ago, but its assignment is over.
  clock_.advance(10);
  ASSERT_TRUE(discover());
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/discovery"), 3u);
}

TEST_F(Discovery, BeforeNineteenSeventyTheRouteIsRecordedAtZeroAndStaysFresh) {
  *clock_.now = 0;
  ASSERT_TRUE(discover());
  // Zero is a valid refresh time and must not be taken for a missing one. With the clock still at
  // zero the age is zero, so the second call is served from the cache.
  EXPECT_EQ(settings()->cellRoute->refreshedAt, 0u);
  auto again = discover();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->route.usingCachedAssignment);
  EXPECT_EQ(coordinator_.count("GET", "/v1/cells/discovery"), 1u);
}

TEST_F(Discovery, AStoredSessionThatFailsItsCheckIsRevokedAndReplaced) {
  const std::string old_token = first_direct();
  // The session ends at the cell alone. The vault and the cached route still hold it, so discovery
  // learns of it from the identity check.
  cell_.end_session(old_token);
  // At 60 seconds the cached route is no longer fresh. Before that, discover() would hand out the
  // dead token without asking the cell.
  clock_.advance(60);

  auto session = discover();
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_EQ(cell_.issued().size(), 2u);
  const std::string new_token = cell_.issued()[1];
  EXPECT_EQ(session->bearer_token, new_token);
  // A revocation is sent although the cell had already dropped the session: the failed check alone
  // does not tell whether it is still live.
  EXPECT_EQ(cell_.revoked(), std::vector<std::string>{old_token});
  EXPECT_EQ(cell_token("cell_sample", 1), new_token);
  // The stored one went before the new one was asked for, on the same route.
  auto all = cell_.requests();
  auto revoke = std::find_if(all.begin(), all.end(), [](const auto& r) { return r.method == "DELETE"; });
  // Searching from the back finds the latest exchange, which is the one for the replacement.
  auto second_exchange =
      std::find_if(all.rbegin(), all.rend(), [&](const auto& r) { return r.path == EXCHANGE_PATH; });
  ASSERT_NE(revoke, all.end());
  // The right side turns a reverse iterator into a forward index. With 10 requests and the last
  // exchange at index 7, rend minus the iterator is 8, and one less gives 7.
  EXPECT_LT(revoke - all.begin(), all.rend() - second_exchange - 1);
}

TEST_F(Discovery, ANewGenerationEndsTheOldSessionAtTheOldUrl) {
  const std::string old_token = first_direct();
  // Same cell ID and customer, but generation 2 and an address of its own.
  fakes::FakeCell next("cell_sample", 42, 2);
  coordinator_.edit_assignment([&](account::CellAssignment& a) {
    a.generation = 2;
    a.routes = {next.cell_route()};
  });
  clock_.advance(60);

  auto session = discover();
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_EQ(next.issued().size(), 1u);
  EXPECT_EQ(session->base_url, next.base_url());
  // The token comes from the new cell's own exchange; a session of generation 1 is of no use for
  // generation 2.
  EXPECT_EQ(session->bearer_token, next.issued()[0]);
  // The new generation's cell never saw the old token: no stored session was tried there.
  EXPECT_EQ(position(next, "POST", EXCHANGE_PATH), 0);
  // The revocation goes to the address in the old cached route, because the new assignment no
  // longer lists it.
  EXPECT_EQ(cell_.revoked(), std::vector<std::string>{old_token});
  // The generation is part of the entry name, so storing the new token does not overwrite the old
  // entry. It has to be removed separately.
  EXPECT_EQ(cell_token("cell_sample", 1), std::nullopt);
  EXPECT_EQ(cell_token("cell_sample", 2), next.issued()[0]);
  EXPECT_EQ(settings()->cellRoute->discovery.assignment.generation, 2u);
}

TEST_F(Discovery, ACachedRelayOfTheSameCellTriesNoStoredSession) {
  // The record is 600 seconds old, past the one-minute limit, so a full discovery runs with a
  // relay as the cached route.
  put_route(relay_route(START - 600));
  // This session is live and stored under the right name, so it would pass the check if it were
  // tried. That leaves the kind of the cached route as the reason it is passed over.
  const std::string stored = cell_.add_session(7);
  ASSERT_TRUE(coordinator::save_cell_session(*vault_, base(), current_discovery().assignment, stored));

  auto session = discover();
  ASSERT_TRUE(session) << session.error().message;
  // The exchange is the first thing the cell sees, with no identity check of the stored token
  // before it.
  EXPECT_EQ(position(cell_, "POST", EXCHANGE_PATH), 0);
  EXPECT_EQ(session->bearer_token, cell_.issued().at(0));
}

TEST_F(Discovery, DirectRoutesComeBeforePrivateOnesAndRelayRowsAreNeverContacted) {
  fakes::FakeCell direct, private_cell, relay_row;
  // The numbers run against the expected order: relay 0, private 1, direct 5. Sorting by number
  // alone would try the direct route last, so the kind has to come first.
  coordinator_.set_routes({relay_row.cell_route(RouteKind::Relay, 0),
                           private_cell.cell_route(RouteKind::Private, 1),
                           direct.cell_route(RouteKind::Direct, 5)});
  // The direct cell refuses the exchange, which makes discovery move on to the private one.
  direct.script("POST", EXCHANGE_PATH, Answer::json(500, {{"detail", "down"}}));

  auto session = discover();
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->base_url, private_cell.base_url());
  EXPECT_EQ(session->route.routeKind, "private");
  EXPECT_EQ(session->route.dataTransit, "customer-private-network");
  EXPECT_TRUE(session->route.direct);
  ASSERT_EQ(direct.count("POST", EXCHANGE_PATH), 1u);
  // The two cells keep separate records, so the order between them is read from the arrival times.
  EXPECT_LT(direct.requests("POST", EXCHANGE_PATH)[0].at, private_cell.requests().at(0).at);
  EXPECT_TRUE(relay_row.requests().empty());
  EXPECT_EQ(settings()->cellRoute->selectedKind, "private");
}

TEST_F(Discovery, WhenEveryRouteFailsTheCoordinatorRelayServesWithItsToken) {
  fakes::FakeCell direct, private_cell, relay_row;
  coordinator_.set_routes({relay_row.cell_route(RouteKind::Relay, 0),
                           private_cell.cell_route(RouteKind::Private, 1),
                           direct.cell_route(RouteKind::Direct, 5)});
  // The two routes fail in different ways, one with an HTTP error and one with a dropped
  // connection. Neither may end the discovery.
  direct.script("POST", EXCHANGE_PATH, Answer::json(500, {{"detail", "down"}}));
  private_cell.script("POST", EXCHANGE_PATH, Answer::reset());

  auto session = discover();
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->base_url, base() + "/v1/cells/proxy");
  // Relay requests go to the coordinator, so they carry its own token and no cell session is
  // needed.
  EXPECT_EQ(session->bearer_token, token_);
  EXPECT_FALSE(session->route.direct);
  EXPECT_EQ(session->route.routeKind, "vantor_relay");
  EXPECT_TRUE(relay_row.requests().empty());
  // The fallback is recorded like any other choice, so the next minute is served from the cache
  // without trying the failed routes again.
  EXPECT_EQ(*settings()->cellRoute,
            (CachedCellRoute{current_discovery(), "vantor_relay", base() + "/v1/cells/proxy", "customer-cell",
                             "vantor-compatibility-relay", false, START}));

  // The relay hands a request on to the cell, which takes it as the signed-in user.
  coordinator_.set_relay_cell(&private_cell);
  auto request =
      coordinator::service_get(coordinator::shared_http_client(), session->base_url + "/v1/cell/me");
  // The caller uses base URL and token from the session in the same way for a relay as for a
  // direct route.
  request.bearer_auth(session->bearer_token);
  auto response = coordinator::send_service_request(std::move(request));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->headers().get("x-vantor-relay-forwarded"), "1");
  EXPECT_EQ(Json::parse(*response->read_all()).at("user_id"), 7);
  auto relayed = private_cell.requests("GET", "/v1/cell/me");
  ASSERT_EQ(relayed.size(), 1u);
  // The relay must not pass the coordinator token on to the cell.
  EXPECT_EQ(relayed[0].header("authorization"), std::nullopt);
}

TEST_F(Discovery, FallingBackToTheRelayEndsTheCachedDirectSession) {
  const std::string old_token = first_direct();
  fakes::FakeCell relay_row;
  // Relay rows are not tried, so this list leaves no candidate and discovery goes straight to the
  // coordinator's own relay.
  coordinator_.set_routes({relay_row.cell_route(RouteKind::Relay, 0)});
  clock_.advance(60);

  auto session = discover();
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_FALSE(session->route.direct);
  // Once the relay is recorded nothing refers to the direct session any more, so it is ended at
  // the cell and its entry is removed.
  EXPECT_EQ(cell_.revoked(), std::vector<std::string>{old_token});
  EXPECT_EQ(cell_token("cell_sample", 1), std::nullopt);
  EXPECT_TRUE(relay_row.requests().empty());
}

TEST_F(Discovery, A401EndsTheSessionAndUsesNoCachedRoute) {
  // This relay record would still serve if the coordinator were merely out of reach. A refused
  // token must not be covered up that way.
  put_route(relay_route(START - 600));
  coordinator_.reject_token(token_);

  auto route = coordinator::ensure_cell_session(app(), base(), token_, env());
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error().message, "Your sign-in expired. Sign in again.");
  EXPECT_EQ(expired_tokens().back(), token_);
  // The refusal is final: there is no second try, and /me is not asked.
  EXPECT_EQ(coordinator_.requests().size(), 1u);
  // The hook found the token still stored and ended the session.
  EXPECT_EQ(entry(account::coordinator_session_entry(base())), std::nullopt);

  // For the rest of the process the token is no session, even stored again.
  ASSERT_TRUE(account::save_session(*vault_, base(), token_));
  auto context = coordinator::service_context(app(), env());
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().message, "not signed in");
  EXPECT_EQ(coordinator_.requests().size(), 1u);
}

TEST_F(Discovery, AStartingCellGivesItsDelayAndNoCachedRoute) {
  // A usable cached relay is present, so the error shows that a starting cell takes precedence
  // over the cache.
  put_route(relay_route(START - 600));
  const std::string before = test_files::read_file(config() / account::COORDINATOR_FILE);
  // The three answers are used in order. The first gives 47.2 seconds in its body, rounded up to
  // 48; the second gives 20 in the retry-after header; the third names no delay and gets 15. The
  // code itself may stand under detail, at the top level or under error.
  coordinator_.script(
      "GET", "/v1/cells/discovery",
      Answer::json(503, {{"detail", {{"code", "cell_starting"}, {"retry_after_seconds", 47.2}}}}));
  coordinator_.script("GET", "/v1/cells/discovery",
                      Answer::json(503, {{"code", "cell_starting"}}, {{"retry-after", "20"}}));
  coordinator_.script("GET", "/v1/cells/discovery", Answer::json(503, {{"error", "cell_starting"}}));

  for (std::uint64_t delay : {48, 20, 15}) {
    auto route = coordinator::ensure_cell_session(app(), base(), token_, env());
    ASSERT_FALSE(route) << delay;
    EXPECT_EQ(route.error().message, coordinator::cell_starting_error_text(delay));
  }
  // The file is compared byte for byte: a cell that is starting must not change or mark the cached
  // route.
  EXPECT_EQ(test_files::read_file(config() / account::COORDINATOR_FILE), before);
}

TEST_F(Discovery, AServerErrorServesAnExpiredRelayButNoExpiredDirectRoute) {
  // Both routes are built before the clock moves, so their assignments date from START.
  const CachedCellRoute relay = relay_route(START);
  const CachedCellRoute direct = direct_route(START);
  // A live session is stored for the direct route, so that route is later refused for its expiry
  // and not for want of a token.
  ASSERT_TRUE(
      coordinator::save_cell_session(*vault_, base(), direct.discovery.assignment, cell_.add_session(7)));
  clock_.advance(2 * 3600);  // the assignment expired an hour ago
  // Three answers cover the three calls that follow: two to discover() and one to
  // ensure_cell_session().
  coordinator_.script("GET", "/v1/cells/discovery", Answer::json(500, {{"detail", "boom"}}), 3);

  put_route(relay);
  auto session = discover();
  ASSERT_TRUE(session) << session.error().message;
  // The relay runs on the coordinator token and needs no cell session, which is why an expired
  // assignment does not rule it out here.
  EXPECT_EQ(session->base_url, relay.selectedBaseUrl);
  EXPECT_EQ(session->bearer_token, token_);
  EXPECT_TRUE(session->route.usingCachedAssignment);

  put_route(direct);
  auto refused = discover();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "HTTP 500 Internal Server Error (Cell discovery)");
  // And ensure_cell_session finds no cached route to fall back on either.
  EXPECT_EQ(coordinator::ensure_cell_session(app(), base(), token_, env()).error().message,
            "HTTP 500 Internal Server Error (Cell discovery)");

  // With the record gone nothing can stand in for the answer, so the coordinator's error comes
  // through as it is.
  fs::remove(config() / account::COORDINATOR_FILE);
  coordinator_.script("GET", "/v1/cells/discovery", Answer::json(502, {{"detail", "gateway"}}));
  EXPECT_EQ(discover().error().message, "HTTP 502 Bad Gateway (Cell discovery)");
}

TEST_F(Discovery, AnswersThatDoNotReadOrVerifyFailAndLeaveTheCacheAlone) {
  // The order matters: the cached route must be built while the assignment is at generation 5.
  // Afterwards the coordinator serves generation 1 again, which is older than the cached one and
  // therefore stale.
  coordinator_.edit_assignment([](account::CellAssignment& a) { a.generation = 5; });
  put_route(relay_route(START - 600));
  coordinator_.edit_assignment([](account::CellAssignment& a) { a.generation = 1; });
  const std::string before = test_files::read_file(config() / account::COORDINATOR_FILE);
  // A complete signed discovery, so in the case with trailing bytes the added text is the sole
  // fault.
  const std::string served = coordinator_.signed_discovery().dump();

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;  // exact, or a prefix when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"not JSON", [&] { coordinator_.script("GET", "/v1/cells/discovery", Answer::reply(200, "<html>")); },
       "parse Cell discovery: "},
      {"trailing bytes",
       [&] { coordinator_.script("GET", "/v1/cells/discovery", Answer::reply(200, served + " x")); },
       "parse Cell discovery: "},
      {"stale generation", [] {}, "verify Cell discovery: stale_cell_generation"},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto got = discover();
    ASSERT_FALSE(got) << c.what;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(got.error().message.starts_with(c.error)) << c.what << ": " << got.error().message;
    } else {
      EXPECT_EQ(got.error().message, c.error) << c.what;
    }
    // Verification comes before the identity request, so an answer that fails it costs no further
    // request.
    EXPECT_EQ(coordinator_.count("GET", "/me"), 0u) << c.what;
    // A failed answer leaves the older record exactly as it was, ready for later use.
    EXPECT_EQ(test_files::read_file(config() / account::COORDINATOR_FILE), before) << c.what;
  }
}

TEST_F(Discovery, DiscoveriesThatDoNotVerify) {
  put_route(relay_route(START - 600));
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  // In the last case the coordinator signs with a clock two hours back. An assignment valid for
  // one hour then ended an hour before START.
  const std::vector<Case> cases = {
      {"unsigned",
       [&] { coordinator_.set_discovery_filter([](Json& d) { d["assignment"]["signature"] = ""; }); },
       "verify Cell discovery: invalid_cell_signature"},
      {"signed by a rotated key under the pinned id",
       [&] { coordinator_.set_signer(test_support::CellSigner(std::string(32, '\x07'), "k1")); },
       "verify Cell discovery: cell_signing_key_changed"},
      {"expired", [&] { coordinator_.set_clock([] { return START - 7200; }); },
       "verify Cell discovery: expired_cell_assignment"},
  };
  for (const Case& c : cases) {
    // Filter, signer and clock are put back before each case, so one case cannot carry its fault
    // into the next.
    coordinator_.set_discovery_filter(nullptr);
    coordinator_.set_signer(test_support::CellSigner::standard());
    coordinator_.set_clock(clock_.reader());
    c.arrange();
    EXPECT_EQ(discover().error().message, c.error) << c.what;
  }
  EXPECT_EQ(coordinator_.count("GET", "/me"), 0u);
}

TEST_F(Discovery, TheGlobalIdentityMustNameTheAssignedCustomer) {
  struct Case {
    const char* what;
    Answer answer;
    std::string error;
  };
  // The user ID is judged before the customer ID, which is why a body that is no object reports
  // the user ID. Both must be JSON integers: 42.0 is refused although it equals 42, and a negative
  // user ID counts as none.
  const std::vector<Case> cases = {
      {"401", Answer::json(401, {{"detail", "no"}}), "session not accepted by the coordinator"},
      {"403", Answer::json(403, {{"detail", "no"}}), "/me returned 403 Forbidden"},
      {"not JSON", Answer::reply(200, "hello"), "error decoding response body"},
      {"user id as text", Answer::json(200, Json::parse(R"({"user_id":"42","customer_id":42})")),
       "Global identity returned no user ID"},
      {"negative user id", Answer::json(200, Json::parse(R"({"user_id":-1,"customer_id":42})")),
       "Global identity returned no user ID"},
      {"not an object", Answer::json(200, Json::parse("[7,42]")), "Global identity returned no user ID"},
      {"customer id with a fraction", Answer::json(200, Json::parse(R"({"user_id":7,"customer_id":42.0})")),
       "Global identity does not match the signed Cell assignment"},
      {"no customer id", Answer::json(200, Json::parse(R"({"user_id":7})")),
       "Global identity does not match the signed Cell assignment"},
      {"another customer", Answer::json(200, Json::parse(R"({"user_id":7,"customer_id":43})")),
       "Global identity does not match the signed Cell assignment"},
  };
  for (const Case& c : cases) {
    // The clock can stay where it is, because a failed discovery records no route and the next
    // call starts afresh.
    coordinator_.script("GET", "/me", c.answer);
    EXPECT_EQ(discover().error().message, c.error) << c.what;
  }
  coordinator_.script("GET", "/me", Answer::reset(), 2);
  auto reset = discover();
  // Cleared before the assertion that may leave the test early.
  coordinator_.clear_scripts();
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().message.starts_with("reach coordinator: ")) << reset.error().message;

  EXPECT_EQ(settings()->cellRoute, std::nullopt);
  // The customer must be confirmed before an assertion is minted, so neither the assertion
  // endpoint nor the cell was asked anything.
  EXPECT_TRUE(coordinator_.assertions().empty());
  EXPECT_TRUE(cell_.requests().empty());
  // A refusal of /me is not a refusal of the session.
  auto expired = expired_tokens();
  // A 401 from discovery reports the token as expired, but one from /me must not, so the account
  // stays signed in.
  EXPECT_EQ(std::count(expired.begin(), expired.end(), token_), 0);
}

TEST_F(Discovery, AnAccountChangeDuringDiscoveryLeavesNoCellSession) {
  // Signed out while the coordinator answered /me.
  coordinator_.route("GET", "/me", [this](const fakes::Recorded&) {
    // Removing the file inside the handler places the sign-out in the middle: discovery has
    // already read the account but has not yet recorded its result.
    fs::remove(config() / account::COORDINATOR_FILE);
    return Answer::json(200, {{"user_id", 7}, {"customer_id", 42}});
  });

  // Nothing is handed out with the session that is being ended.
  auto session = discover();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "not signed in");
  // The exchange still went through, so a session exists at the cell and has to be cleaned up.
  ASSERT_EQ(cell_.issued().size(), 1u);
  // Recording the route would bring the file back and undo the sign-out.
  EXPECT_FALSE(fs::exists(config() / account::COORDINATOR_FILE));
  EXPECT_EQ(entry(cell_entry("cell_sample", 1)), std::nullopt);
  EXPECT_EQ(cell_.revoked(), cell_.issued());
}

// Commands at start-up discover at once; each must get a session the cell still accepts.
TEST_F(Discovery, ConcurrentDiscoveriesEachGetALiveSession) {
  constexpr int N = 4;
  // The vectors have their full size before the threads start. Each thread writes to its own
  // index, so no lock is needed.
  std::vector<std::string> tokens(N);
  std::vector<std::string> errors(N);
  {
    // A jthread joins when it is destroyed. The inner block therefore ends after all threads have
    // finished, and the results can be read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < N; ++i) {
      threads.emplace_back([&, i] {
        auto session = discover();
        if (session)
          tokens[i] = session->bearer_token;
        else
          errors[i] = session.error().message;
      });
    }
  }
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    // Liveness is what counts, not equality: a caller may not be left with a token that another
    // discovery has meanwhile revoked.
    EXPECT_TRUE(cell_.is_live(tokens[i])) << i << " " << tokens[i];
  }
  auto stored = cell_token("cell_sample", 1);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(cell_.is_live(*stored));
}

// Start-up's first commands all ask for the route while the first exchange is still on its way
// (slowed here): they share that one session, which stays live. A development session starts
// without coordinator.json, a signed-in account with one.
class OneFlight : public RouteTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OneFlight, ContextsAskedDuringAnExchangeShareItsSession) {
  coordinator_.accept_token(token_);
  ASSERT_TRUE(account::save_session(*vault_, base(), token_));
  // The settings file is written for one parameter value and left out for the other. The shared
  // sign_in() is not used here, so the test decides this itself.
  if (GetParam()) {
    ASSERT_TRUE(account::save_coordinator_settings(
        config(), {base(), "user@example.test", std::nullopt, std::nullopt}));
  }
  // The normal handler is fetched before it is replaced. The new one keeps a copy, waits, and then
  // calls it.
  fakes::FakeService::Handler exchange = cell_.routed("POST", EXCHANGE_PATH);
  cell_.route("POST", EXCHANGE_PATH, [exchange](const fakes::Recorded& r) {
    // Without the delay the first exchange could finish before the other threads ask, and the
    // cache would serve them instead of the shared flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return exchange(r);
  });

  constexpr int N = 6;
  std::vector<coordinator::CellRouteSession> contexts(N);
  std::vector<std::string> errors(N);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < N; ++i) {
      threads.emplace_back([&, i] {
        // The base as an active environment gives it; coordinator.json may name none.
        auto context = coordinator::ensure_cell_session(app(), base(), token_, env());
        if (context)
          contexts[i] = *context;
        else
          errors[i] = context.error().message;
      });
    }
  }
  // Six callers and one issued session: the others waited for the result and did not exchange for
  // themselves.
  ASSERT_EQ(cell_.issued().size(), 1u);
  const std::string token = cell_.issued()[0];
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(contexts[i].base_url, cell_.base_url()) << i;
    EXPECT_EQ(contexts[i].bearer_token, token) << i;
  }
  EXPECT_TRUE(cell_.is_live(token));
  // A second exchange that displaced the first would leave a revoked token here.
  EXPECT_EQ(cell_.revoked(), std::vector<std::string>{});
  EXPECT_EQ(cell_token("cell_sample", 1), token);
}

// Runs the test both with and without the settings file and names the two runs accordingly.
INSTANTIATE_TEST_SUITE_P(AccountFile, OneFlight, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Present" : "Absent"; });

// A new generation of the same cell at the same address: discovery ends the old session while a
// request that carries it is on its way, and after that a request built with it just before.
TEST_F(Discovery, RequestsCarryingAReplacedSessionGoWithItsSuccessor) {
  const std::string old_token = first_direct();
  const std::string held = "/e2e/held";
  // The wait lasts at most 500 times 10 ms, or 5 seconds. A request that arrives after the old
  // session has ended passes straight through.
  cell_.route("GET", held, [this, old_token](const fakes::Recorded& r) {
    // Answered only once the session it came with has been ended.
    for (int i = 0; i < 500 && cell_.is_live(old_token); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The token is judged after the wait. The old one gets 401, while its successor gets 200 with
    // the token echoed back.
    return cell_.authorize(r) ? Answer::json(200, {{"token", fakes::bearer_of(r)}}) : Answer::reply(401);
  });
  auto send = [&](std::string_view token) {
    auto request =
        coordinator::service_request(coordinator::shared_http_client(), http::Method::Get, cell_.url(held));
    request.bearer_auth(token);
    return coordinator::send_service_request(std::move(request));
  };

  // Starts as a failure, so an unsent request cannot pass for a success.
  http::Result<http::Response> in_flight = http::fail(http::ErrorKind::Transport, "not sent");
  std::jthread sender([&] { in_flight = send(old_token); });
  // The request must have arrived with the old token before the generation changes. Otherwise the
  // sender might swap the token beforehand and the retry would go untested.
  ASSERT_TRUE(cell_.wait_for("GET", held, 1, WAIT));
  // Coordinator and cell must move to generation 2 together, or the identity check of the new
  // session would fail.
  coordinator_.edit_assignment([](account::CellAssignment& a) { a.generation = 2; });
  cell_.set_identity("cell_sample", 42, 2);
  clock_.advance(60);
  auto session = discover();
  ASSERT_TRUE(session) << session.error().message;
  // The other thread writes in_flight, so it may be read only after this join.
  sender.join();

  const std::string new_token = session->bearer_token;
  ASSERT_NE(new_token, old_token);
  EXPECT_EQ(cell_.revoked(), std::vector<std::string>{old_token});
  ASSERT_TRUE(in_flight) << in_flight.error().message;
  EXPECT_EQ(in_flight->status(), 200);
  auto seen = cell_.requests("GET", held);
  // The first request got 401 and was sent again with the new token. The caller sees just the
  // final 200.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(fakes::bearer_of(seen[0]), old_token);
  EXPECT_EQ(fakes::bearer_of(seen[1]), new_token);

  // Built with the ended session after the fact: it never goes out with it.
  auto late = send(old_token);
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(late->status(), 200);
  seen = cell_.requests("GET", held);
  // One more request and not two: the token was replaced before sending, without a refusal first.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(fakes::bearer_of(seen[2]), new_token);
}

// Ended with nothing to take over (a sign-out): the request never goes out with it, and its
// answer is the cell's refusal.
TEST_F(Discovery, ASessionEndedForGoodIsNeverSent) {
  const std::string token = first_direct();
  // Ends the session directly, with no discovery that could provide a successor.
  coordinator::revoke_cell_session(cell_.base_url(), token);
  auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Get,
                                              cell_.url("/me/inbox"));
  request.bearer_auth(token);
  auto response = coordinator::send_service_request(std::move(request));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 401);
  // The caller gets a 401 although the cell recorded no request for this path.
  EXPECT_EQ(cell_.count("GET", "/me/inbox"), 0u);
  // The cached route no longer offers it either.
  EXPECT_FALSE(coordinator::cached_cell_route(base(), token_, config(), env()).has_value());
}

TEST_F(Discovery, ACellSessionThatCannotBeStoredIsRevoked) {
  const std::string name = cell_entry("cell_sample", 1);
  // The store refuses both the entry itself and the replacement name, so neither way of saving the
  // token is open.
  credentials_->set_faults(name, platform::MemoryCredentialStore::FAIL_SET);
  credentials_->set_faults(account::replacement_name(name), platform::MemoryCredentialStore::FAIL_SET);

  auto session = discover();
  ASSERT_FALSE(session);
  EXPECT_FALSE(session.error().message.empty());
  ASSERT_EQ(cell_.issued().size(), 1u);
  // A session that cannot be stored would be lost after this call, so it is ended at the cell and
  // no route is recorded for it.
  EXPECT_EQ(cell_.revoked(), cell_.issued());
  EXPECT_EQ(settings()->cellRoute, std::nullopt);
}

TEST_F(Discovery, AnUnreachableCoordinatorServesAFreshEnoughCacheOnly) {
  // Ten minutes old is past the freshness limit, but the assignment, valid for an hour, still
  // holds.
  put_route(relay_route(START - 600));
  // One dropped connection for each of the two discover() calls below.
  coordinator_.script("GET", "/v1/cells/discovery", Answer::reset(), 2);
  auto session = discover();
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->bearer_token, token_);

  // No transport answer does not stretch to an expired relay.
  clock_.advance(2 * 3600);
  // This is stricter than for an HTTP 500, where the same kind of expired relay still serves. With
  // no answer at all, the assignment must still be valid.
  auto refused = discover();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("reach Cell directory: ")) << refused.error().message;
}

}  // namespace
}  // namespace route_test
