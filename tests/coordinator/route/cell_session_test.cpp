// The cell session operations on their own: exchange and its failure texts, the identity check,
// revocation, the name claim and the session entries.
#include "coordinator/cell_session.h"

#include "account/session_store.h"
#include "coordinator/route/support.h"

namespace route_test {
namespace {

using fakes::Answer;

const std::string EXCHANGE = "/v1/cell/sessions/exchange";
const std::string NAME = "/v1/cell/sessions/current/name";

// Calls the session operations directly, without a discovery around them. The coordinator accepts
// the token from the start, so a failure comes from what a test scripts.
class CellSession : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    coordinator_.accept_token(token_);
  }
  // User 7 is the user the new session must identify as, and the assignment is what its cell,
  // customer and generation are checked against.
  base::Result<std::string> exchange() const {
    return coordinator::exchange_cell_session(base(), token_, cell_.base_url(), 7,
                                              current_discovery().assignment, std::chrono::seconds(5));
  }
  void claim() const { coordinator::claim_cell_session_name(base(), token_, cell_.base_url(), live_); }

  // Planted in the cell rather than exchanged, so it does not appear in issued(). Tests can
  // therefore count issued sessions from zero.
  std::string live_ = cell_.add_session(7);
};

TEST_F(CellSession, OnlyATokenOfTheCellSessionFormIsTaken) {
  const std::string prefix(coordinator::CELL_SESSION_TOKEN_PREFIX);
  // The bare prefix is made a live session first, because the exchange checks the new token at the
  // cell before returning it. With that, the prefix alone counts as a token of the right form.
  cell_.add_session(prefix, 7);
  cell_.script("POST", EXCHANGE, Answer::json(200, {{"session_token", prefix}}));
  EXPECT_EQ(exchange(), prefix);

  // A cut-off prefix, a number, null, a wrong member name and an array all end in the same
  // message, so callers need not tell them apart.
  for (const Json& answer : {Json{{"session_token", prefix.substr(0, 5)}}, Json{{"session_token", 5}},
                             Json{{"session_token", nullptr}}, Json{{"token", "vcell_x"}}, Json::array()}) {
    cell_.script("POST", EXCHANGE, Answer::json(200, answer));
    auto got = exchange();
    ASSERT_FALSE(got) << answer;
    EXPECT_EQ(got.error().message, "Cell session exchange returned no local session") << answer;
  }
}

TEST_F(CellSession, ExchangeFailureTexts) {
  struct Case {
    const char* what;
    bool at_cell;
    Answer answer;
    std::string error;  // a prefix when it ends in ": "
  };
  // The first three cases fail at the coordinator, which mints the assertion, and the last three
  // at the cell, which trades it for a session. The error text names the step that failed.
  const std::vector<Case> cases = {
      {"assertion refused", false, Answer::json(500, {{"detail", "x"}}),
       "HTTP 500 Internal Server Error (Cell identity assertion)"},
      {"assertion not JSON", false, Answer::reply(200, "nope"),
       "parse Cell assertion: error decoding response body"},
      {"assertion unsent", false, Answer::reset(), "mint Cell identity assertion: "},
      {"exchange refused", true, Answer::json(502, {{"detail", "x"}}),
       "HTTP 502 Bad Gateway (Cell session exchange)"},
      {"exchange not JSON", true, Answer::reply(200, "nope"),
       "parse Cell session: error decoding response body"},
      {"exchange unsent", true, Answer::reset(), "exchange Cell session: "},
  };
  for (const Case& c : cases) {
    if (c.at_cell) {
      // A second copy of the answer is queued, so a repeated attempt would meet the same failure
      // instead of the normal reply.
      cell_.script("POST", EXCHANGE, c.answer, 2);
    } else {
      coordinator_.script("POST", "/v1/cells/session-assertion", c.answer, 2);
    }
    auto got = exchange();
    // Leftover answers are dropped before the assertions, so they cannot spill into the next case.
    cell_.clear_scripts();
    coordinator_.clear_scripts();
    ASSERT_FALSE(got) << c.what;
    // A transport failure ends in text from the lower layers, so just the fixed beginning is
    // compared.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(got.error().message.starts_with(c.error)) << c.what << ": " << got.error().message;
    } else {
      EXPECT_EQ(got.error().message, c.error) << c.what;
    }
  }
  // None of the failures got as far as a session, and so no name was claimed either.
  EXPECT_TRUE(cell_.issued().empty());
  EXPECT_TRUE(coordinator_.requests("POST", "/v1/cells/name-claim").empty());
}

TEST_F(CellSession, AnyAssertionIsPostedAsItCame) {
  // The coordinator answers with JSON null. It is passed on unread as the body "null", and it is
  // the cell that refuses it with 401.
  coordinator_.script("POST", "/v1/cells/session-assertion", Answer::json(200, nullptr));
  EXPECT_EQ(exchange().error().message, "HTTP 401 Unauthorized (Cell session exchange)");
  auto posted = cell_.requests("POST", EXCHANGE);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, "null");
}

TEST_F(CellSession, ANewTokenThatFailsItsCheckIsRevokedBeforeTheError) {
  // User, customer and generation agree with the assignment; the cell ID alone differs, and that
  // is enough to refuse the session.
  cell_.set_identity_answer(
      Json{{"user_id", 7}, {"customer_id", 42}, {"cell_id", "cell_other"}, {"generation", 1}});
  auto got = exchange();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Cell identity does not match the signed assignment");
  ASSERT_EQ(cell_.issued().size(), 1u);
  // The cell had already issued the token when the check failed. Without the revocation it would
  // stay live with nobody holding it.
  EXPECT_EQ(cell_.revoked(), cell_.issued());
  EXPECT_TRUE(coordinator_.requests("POST", "/v1/cells/name-claim").empty());
}

TEST_F(CellSession, IdentityCheckTexts) {
  const auto assignment = current_discovery().assignment;
  auto check = [&](std::string_view token) {
    return coordinator::verify_cell_identity(cell_.base_url(), token, 7, assignment);
  };
  EXPECT_TRUE(check(live_));
  EXPECT_EQ(check("vcell_unknown").error().message, "HTTP 401 Unauthorized (Cell identity verification)");
  // One scripted answer serves one check; later calls get the cell's normal reply again.
  cell_.script("GET", "/v1/cell/me", Answer::reply(200, "{"));
  EXPECT_EQ(check(live_).error().message, "parse Cell identity: error decoding response body");
  cell_.script("GET", "/v1/cell/me", Answer::reset(), 2);
  EXPECT_TRUE(check(live_).error().message.starts_with("verify Cell identity: "));
  // Any reset still queued must go, or the last check would fail in transport and not on the user
  // ID.
  cell_.clear_scripts();
  // The session belongs to user 7, so asking for user 8 is a mismatch although cell, customer and
  // generation fit.
  EXPECT_EQ(coordinator::verify_cell_identity(cell_.base_url(), live_, 8, assignment).error().message,
            "Cell identity does not match the signed assignment");
}

TEST_F(CellSession, TheNameClaimHandsOnlyAClaimObjectToTheCell) {
  struct Case {
    const char* what;
    Answer answer;
    std::optional<Json> put;  // the body the cell receives, if any
  };
  // The 201 case carries a well-formed claim and still causes no PUT, so the status must be 200.
  // An empty object counts as a claim, text does not, and members beside the claim, such as x, are
  // not passed on.
  const std::vector<Case> cases = {
      {"201", Answer::json(201, {{"claim", {{"n", 1}}}}), std::nullopt},
      {"204", Answer::reply(204), std::nullopt},
      {"claim as text", Answer::json(200, {{"claim", "x"}}), std::nullopt},
      {"no claim", Answer::json(200, {{"other", {{"n", 1}}}}), std::nullopt},
      {"not JSON", Answer::reply(200, "claim"), std::nullopt},
      {"empty claim", Answer::json(200, {{"claim", Json::object()}}), Json{{"claim", Json::object()}}},
      {"a claim", Answer::json(200, {{"claim", {{"n", 1}}}, {"x", 2}}), Json{{"claim", {{"n", 1}}}}},
  };
  for (const Case& c : cases) {
    // The cell's record grows from case to case, so each case is measured against the count before
    // it.
    const auto before = cell_.count("PUT", NAME);
    coordinator_.script("POST", "/v1/cells/name-claim", c.answer);
    claim();
    auto puts = cell_.requests("PUT", NAME);
    // The claim is made in the calling thread here, so the PUT has been recorded by the time
    // claim() returns.
    ASSERT_EQ(puts.size(), before + (c.put ? 1 : 0)) << c.what;
    if (c.put) {
      EXPECT_EQ(Json::parse(puts.back().body), *c.put) << c.what;
      // The cell is addressed with its own session token, whereas the coordinator, checked below,
      // gets the coordinator token.
      EXPECT_EQ(puts.back().header("authorization"), "Bearer " + live_) << c.what;
    }
  }
  auto posts = coordinator_.requests("POST", "/v1/cells/name-claim");
  ASSERT_FALSE(posts.empty());
  // The POST has no body but must still state a length of zero.
  EXPECT_EQ(posts[0].header("content-length"), "0");
  EXPECT_EQ(posts[0].header("authorization"), "Bearer " + token_);
}

TEST_F(CellSession, ARevocationOfACellThatDoesNotAnswerEndsWithinItsBound) {
  // The cell takes the request and gives no answer, so the call can return only through its own
  // time limit.
  cell_.script("DELETE", "/v1/cell/sessions/current", Answer::hang());
  const auto started = std::chrono::steady_clock::now();
  coordinator::revoke_cell_session(cell_.base_url(), live_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Lets the held request go, so the fake server is not left waiting on it.
  cell_.server().release_hangs();
}

TEST_F(CellSession, EntriesBelongToOneBaseCellAndGeneration) {
  auto g1 = current_discovery().assignment;
  // Same cell and customer with another generation, so the two entries differ in that part of the
  // name alone.
  auto g2 = g1;
  g2.generation = 2;
  // Serves here as a part of the entry name; the saves and loads below do not contact it.
  const std::string other_base = "http://127.0.0.1:1";
  ASSERT_TRUE(coordinator::save_cell_session(*vault_, base(), g1, "vcell_one"));
  ASSERT_TRUE(coordinator::save_cell_session(*vault_, base(), g2, "vcell_two"));
  ASSERT_TRUE(coordinator::save_cell_session(*vault_, other_base, g1, "vcell_elsewhere"));
  EXPECT_EQ(coordinator::load_cell_session(*vault_, base(), g1), "vcell_one");
  EXPECT_EQ(coordinator::load_cell_session(*vault_, other_base, g1), "vcell_elsewhere");

  // A session end without a cached route touches no entry at all.
  const auto calls = credentials_->calls().size();
  // The settings hold no cached route, so there is no cell or generation from which an entry name
  // could be formed.
  account::delete_cell_session(*vault_, base(), account::CoordinatorSettings{});
  EXPECT_EQ(credentials_->calls().size(), calls);

  account::CachedCellRoute route = direct_route(START);
  account::delete_cell_session(*vault_, base(), account::CoordinatorSettings{base(), {}, {}, route});
  // The cached route names generation 1, so that entry goes. The one for generation 2 and the one
  // under the other base stay.
  EXPECT_EQ(coordinator::load_cell_session(*vault_, base(), g1), std::nullopt);
  EXPECT_EQ(coordinator::load_cell_session(*vault_, base(), g2), "vcell_two");
  EXPECT_EQ(coordinator::load_cell_session(*vault_, other_base, g1), "vcell_elsewhere");
}

}  // namespace
}  // namespace route_test
