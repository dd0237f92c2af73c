/*
 * Runs the push token and Live Activity token commands against the fake cell and checks both
 * sides: the answer the app gets and the request the cell received. The tests also fix the order
 * of checks by calling commands before and after sign_in(). Failures are produced by scripting the
 * cell's next answers, and the request log only grows within a test, so several checks compare its
 * size before and after a call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "coordinator/readers.h"
#include "signin/account/fixture.h"

namespace account_test {
namespace {

using namespace std::chrono_literals;

const std::string HEX16 = "0123456789abcDEF";

// The command renames deviceId to device_id and adds the platform itself. Empty strings are not
// refused: the second call sends them on unchanged.
TEST_F(AccountTest, PushTokenRegistrationSendsTheFourMembersAndAnswersTheCell) {
  sign_in();
  auto answer =
      json_of("register_push_token", {{"token", "t/1%"}, {"env", "sandbox"}, {"deviceId", "dev-1"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{{"registered", "t/1%"}}));
  ASSERT_TRUE(json_of("register_push_token", {{"token", ""}, {"env", ""}, {"deviceId", ""}}));

  auto sent = cell_requests("/me/push-tokens");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"device_id":"dev-1","env":"sandbox","platform":"ios","token":"t/1%"})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("authorization").value_or("").substr(0, 7), "Bearer ");
  EXPECT_EQ(sent[1].body, R"({"device_id":"","env":"","platform":"ios","token":""})");

  // Unlike the Live Activity registration, an answer that is not JSON is a failure here.
  cell_.script("POST", "/me/push-tokens", Answer::reply(200, "ok"));
  EXPECT_EQ(error_of("register_push_token", {{"token", "x"}, {"env", "e"}, {"deviceId", "d"}}),
            coordinator::BODY_NOT_JSON);
}

// A token is free text, so its reserved characters must be percent-encoded or they would change
// the path or start a query. For a/b%c the "/" becomes %2F and the "%" becomes %25.
TEST_F(AccountTest, PushTokenRemovalKeepsTheTokenInOneEncodedSegment) {
  sign_in();
  for (const char* token : {"a/b%c", "a\\b?c#d"}) {
    ASSERT_TRUE(json_of("register_push_token", {{"token", token}, {"env", "e"}, {"deviceId", "d"}}));
  }
  EXPECT_EQ(json_of("unregister_push_token", {{"token", "a/b%c"}}), Json(nullptr));
  EXPECT_EQ(json_of("unregister_push_token", {{"token", "a\\b?c#d"}}), Json(nullptr));
  // An empty list shows that the cell decoded each segment back to the token that was registered.
  EXPECT_TRUE(cell_.push_tokens().empty());

  // The empty token is removed at the collection's own path with its "/".
  cell_.script("DELETE", "/me/push-tokens", Answer::reply(204));
  EXPECT_EQ(json_of("unregister_push_token", {{"token", ""}}), Json(nullptr));

  // The trailing "/" keeps the two registrations out, so the three removals sit at 0 to 2 in call
  // order.
  auto sent = cell_requests("/me/push-tokens/");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_EQ(sent[0].target, "/me/push-tokens/a%2Fb%25c");
  EXPECT_EQ(sent[1].target, "/me/push-tokens/a%5Cb%3Fc%23d");
  EXPECT_EQ(sent[2].target, "/me/push-tokens/");
}

// Being signed out has its own text because the route is looked up first. Every failure after
// that, whether a status, a dropped connection or a token that cannot form a path, gives the same
// text.
TEST_F(AccountTest, PushTokenRemovalFailsWithOneTextAfterTheRoute) {
  EXPECT_EQ(error_of("unregister_push_token", {{"token", "t"}}), "not signed in");
  sign_in();
  for (int status : {401, 404, 500}) {
    SCOPED_TRACE(status);
    cell_.script("DELETE", "/me/push-tokens", Answer::json(status, {{"detail", "no"}}));
    EXPECT_EQ(error_of("unregister_push_token", {{"token", "t"}}), "push token unregister failed");
  }
  cell_.script("DELETE", "/me/push-tokens", Answer::reset(), 2);
  EXPECT_EQ(error_of("unregister_push_token", {{"token", "t"}}), "push token unregister failed");
  cell_.clear_scripts();

  // A dot segment cannot hold a token: it would name the collection or its parent.
  const auto before = cell_requests("/me/").size();
  for (const char* token : {".", ".."}) {
    EXPECT_EQ(error_of("unregister_push_token", {{"token", token}}), "push token unregister failed");
  }
  // The unchanged count shows that the dot tokens were refused before anything was sent.
  EXPECT_EQ(cell_requests("/me/").size(), before);
}

TEST_F(AccountTest, PushTokenRemovalIsBoundToFiveSeconds) {
  sign_in();
  cell_.script("DELETE", "/me/push-tokens", Answer::hang());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of("unregister_push_token", {{"token", "slow"}}), "push token unregister failed");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows the call really waited for the hanging cell. The upper one leaves room
  // for a slow machine, yet two waits of five seconds in a row would take ten and fail.
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 9s);
}

// Each early call has two things wrong, so its error tells which check ran first. A blank agent
// while signed out reports the agent; a bad token while signed out reports the missing sign-in.
// U+3000, a wide space, counts as blank too.
TEST_F(AccountTest, LiveActivityChecksTheAgentBeforeTheRouteAndTheTokenAfterIt) {
  EXPECT_EQ(error_of("register_live_activity_token", {{"token", HEX16}, {"agent", " \t\u3000"}}),
            "Missing Agent");
  EXPECT_EQ(error_of("register_live_activity_token", {{"token", "zz"}, {"agent", "alpha"}}), "not signed in");
  EXPECT_EQ(error_of("unregister_live_activity_token", {{"token", "zz"}}), "not signed in");

  sign_in();
  // The agent limit counts bytes, not characters: 43 euro signs of 3 bytes make 129, one over the
  // 128 that the cases below use successfully.
  std::string euro43;
  for (int i = 0; i < 43; ++i) euro43 += "\u20AC";  // 129 bytes
  EXPECT_EQ(error_of("register_live_activity_token", {{"token", HEX16}, {"agent", euro43}}), "Missing Agent");
  EXPECT_EQ(error_of("register_live_activity_token", {{"token", HEX16}, {"agent", std::string(129, 'a')}}),
            "Missing Agent");

  struct Case {
    std::string token;
    bool valid;
  };
  // A valid token has an even number of hex digits, from 16 to 512, in either case. 17 fails only
  // for being odd and 514 only for its length. The three tokens with a wrong character are all 16
  // bytes long, so only that character can refuse them.
  const Case cases[] = {
      {std::string(15, 'a'), false},
      {std::string(17, 'a'), false},
      {std::string(513, 'a'), false},
      {std::string(514, 'a'), false},
      {"0123456789abcdeg", false},
      {"0123456789abcd f", false},
      {"0123456789abcd\xC3\xA9", false},
      {"", false},
      {HEX16, true},
      {std::string(512, 'F'), true},
      {"ABCDEFabcdef0123456789", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 20));
    // Earlier cases have already left requests in the log, so this case's registration is at index
    // before and its removal at before + 1.
    const auto before = cell_requests("/me/live-activity-tokens").size();
    auto answer =
        call("register_live_activity_token", {{"token", c.token}, {"agent", std::string(128, 'a')}});
    auto removal = call("unregister_live_activity_token", {{"token", c.token}});
    const auto sent = cell_requests("/me/live-activity-tokens");
    if (!c.valid) {
      EXPECT_EQ(answer.body, Json("invalid Live Activity token").dump());
      EXPECT_EQ(removal.body, Json("invalid Live Activity token").dump());
      EXPECT_EQ(sent.size(), before);
      continue;
    }
    ASSERT_EQ(sent.size(), before + 2);
    // The arguments carry no env; the command fills in "prod" itself.
    EXPECT_EQ(sent[before].body,
              Json({{"agent", std::string(128, 'a')}, {"env", "prod"}, {"token", c.token}}).dump());
    EXPECT_EQ(sent[before + 1].method, "DELETE");
    EXPECT_EQ(sent[before + 1].target, "/me/live-activity-tokens/" + c.token);
    EXPECT_EQ(removal.kind, shell::IpcAnswer::Kind::json);
    EXPECT_EQ(removal.body, "null");
  }
}

// Once the cell reports success, registration counts as done even if the body is empty or not
// JSON, and the answer is then null. The agent is trimmed before it is sent.
TEST_F(AccountTest, LiveActivityAnswersAreReadLeniently) {
  sign_in();
  auto answer = json_of("register_live_activity_token", {{"token", HEX16}, {"agent", "  alpha \n"}});
  EXPECT_EQ(answer, (Json{{"registered", HEX16}}));
  EXPECT_EQ(body_json(cell_requests("/me/live-activity-tokens").back())["agent"], "alpha");

  for (const char* body : {"", "not json"}) {
    cell_.script("POST", "/me/live-activity-tokens", Answer::reply(201, body));
    EXPECT_EQ(json_of("register_live_activity_token", {{"token", HEX16}, {"agent", "alpha"}}), Json(nullptr));
  }

  // Unknown to the cell: already gone.
  EXPECT_EQ(json_of("unregister_live_activity_token", {{"token", "00112233445566778899"}}), Json(nullptr));
  cell_.script("DELETE", "/me/live-activity-tokens", Answer::reply(500, "boom"));
  // Unlike push token removal, the status and body of a failed answer are passed on in the error.
  EXPECT_EQ(error_of("unregister_live_activity_token", {{"token", HEX16}}),
            coordinator::http_error_text("live activity token", 500, "boom"));
  cell_.script("POST", "/me/live-activity-tokens", Answer::reset(), 2);
  // No status exists when the connection drops, so only the label in front of the error is
  // compared.
  EXPECT_TRUE(error_of("register_live_activity_token", {{"token", HEX16}, {"agent", "alpha"}})
                  .starts_with("live activity token: "));
}

}  // namespace
}  // namespace account_test
