// The status command: signedIn after the cell step, the one profile refresh of a sign-in and its
// bounded wait, the providers and their fallback, and the reading of the account answer.
#include "signin/status.h"

#include <thread>

#include "account/account_file.h"
#include "account/session_store.h"
#include "environment/environment.h"
#include "signin/flow/flow.h"

namespace signin_flow {
namespace {

using namespace std::chrono_literals;
using account::CoordinatorSettings;
using fakes::Answer;

// Email and name follow different rules. An email that is a string is kept as it is, even when
// empty, and one of another type becomes none. A name is trimmed, Unicode blanks included, and
// refused whole when it holds a control or direction character: "Ada\n" gives none, not "Ada", so
// the trim does not rescue a trailing newline. The limit is 120 characters, not bytes: 119 x and a
// two-byte é stay whole at 121 bytes. Blanks are also removed after the cut, so 119 x, a blank and
// y end as 119 x.
TEST(ProfileFields, NamesAndEmails) {
  // UTF-8 for U+202E, the right-to-left override, which could make a name display in another order
  // than it is stored.
  const std::string rlo = "\xE2\x80\xAE";
  struct Case {
    nlohmann::json answer;
    std::optional<std::string> email;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {{{"email", "a@b"}, {"name", "  Ada Lovelace \xE3\x80\x80"}}, "a@b", "Ada Lovelace"},
      {{{"email", ""}, {"name", "Ada"}}, "", "Ada"},
      {{{"email", 5}, {"name", "Ada"}}, std::nullopt, "Ada"},
      {{{"name", "Ada\n"}}, std::nullopt, std::nullopt},
      {{{"name", "Ada\tL"}}, std::nullopt, std::nullopt},
      {{{"name", "A" + rlo + "da"}}, std::nullopt, std::nullopt},
      {{{"name", "Ada\xE2\x81\xA6"}}, std::nullopt, std::nullopt},  // U+2066
      {{{"name", "Ada\xC2\x85"}}, std::nullopt, std::nullopt},      // U+0085, a C1 control
      {{{"name", "Ada\x7F"}}, std::nullopt, std::nullopt},
      {{{"name", "\xE3\x80\x80 \xC2\xA0"}}, std::nullopt, std::nullopt},  // only blanks
      {{{"name", std::string(200, 'x')}}, std::nullopt, std::string(120, 'x')},
      {{{"name", std::string(119, 'x') + " y"}}, std::nullopt, std::string(119, 'x')},
      {{{"name", std::string(119, 'x') + "\xC3\xA9" + "z"}},
       std::nullopt,
       std::string(119, 'x') + "\xC3\xA9"},
      {{{"name", 7}}, std::nullopt, std::nullopt},
      {nlohmann::json::array(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto profile = signin::account_profile_fields(c.answer);
    EXPECT_EQ(profile.email, c.email) << c.answer.dump();
    EXPECT_EQ(profile.name, c.name) << c.answer.dump();
  }
}

// sign_in() has to run before the first coordinator_status() of a test, because that call may use
// up the single profile refresh.
class Status : public Flow {
 protected:
  // Signed in to the fake with coordinator.json holding `email` and no name.
  std::string sign_in(std::optional<std::string> email = "user@example.test") {
    // The test's name is part of the token, so no two tests of this fixture share one.
    std::string token = std::string(environment::SESSION_TOKEN_PREFIX) + "st" +
                        std::to_string(coord_.port()) +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    coord_.accept_token(token);
    EXPECT_TRUE(account::save_session(*vault_, coord_.base_url(), token));
    CoordinatorSettings settings{coord_.base_url(), std::move(email)};
    EXPECT_TRUE(account::save_coordinator_settings(config(), settings));
    // No cell: the only /me is then the profile refresh's.
    coord_.script("GET", "/v1/cells/discovery", Answer::json(500, {{"detail", "no cell"}}), 100);
    return token;
  }
  // Loads the settings afresh on each call, so it sees what a background refresh wrote. Settings
  // that do not load and settings without a name both give none.
  std::optional<std::string> stored_name() const {
    auto s = account::load_coordinator_settings(config());
    return s ? s->name : std::nullopt;
  }
};

// Only the settings are saved, no session. The comparison is on the dumped text, so it also fixes
// the order of the keys, and the sole request is the one for the providers.
TEST_F(Status, NobodySignedIn) {
  ASSERT_TRUE(account::save_coordinator_settings(config(), {coord_.base_url(), std::nullopt}));
  auto status = signin::coordinator_status(handle());
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(
      signin::coordinator_status_json(*status).dump(),
      "{\"baseUrl\":\"" + coord_.base_url() +
          "\",\"email\":null,\"name\":null,\"signedIn\":false,"
          "\"providers\":{\"google\":true,\"apple\":true,\"email\":false},\"cell\":null,\"isMobile\":false}");
  ASSERT_EQ(coord_.requests().size(), 1u);
  EXPECT_EQ(coord_.requests()[0].path, "/auth/providers");
  // A status without a session must leave the flag down, or the refresh of the sign-in that
  // follows would be lost.
  EXPECT_FALSE(signin::PROFILE_REFRESH_STARTED);
}

// One bad field discards the whole answer: the second and third say google is false and apple
// true, yet the result is google true and apple false.
TEST_F(Status, ProvidersFallBackToGoogleAlone) {
  ASSERT_TRUE(account::save_coordinator_settings(config(), {coord_.base_url(), std::nullopt}));
  const coordinator::AuthProviders fallback{true, false, false};
  std::optional<nlohmann::json> answers[] = {
      std::nullopt,                                        // 404
      nlohmann::json{{"google", false}, {"apple", true}},  // lacks email
      nlohmann::json{{"google", false}, {"apple", true}, {"email", "yes"}},
  };
  for (const auto& answer : answers) {
    coord_.set_providers(answer);
    auto status = signin::coordinator_status(handle());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->providers, fallback) << (answer ? answer->dump() : "404");
  }
  // A complete answer is taken as given, even with Google off, and the unknown key x does no harm.
  coord_.set_providers(nlohmann::json{{"google", false}, {"apple", false}, {"email", true}, {"x", 1}});
  EXPECT_EQ(signin::coordinator_status(handle())->providers,
            (coordinator::AuthProviders{false, false, true}));
}

// The stored email has outer blanks and capitals, while other tests store it plainly, and both
// accept the same "Test User" answer. The comparison therefore ignores blanks and ASCII case.
TEST_F(Status, OneRefreshPerSignInThatFillsTheName) {
  sign_in(" USER@example.test ");
  auto first = signin::coordinator_status(handle());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->signedIn);
  EXPECT_EQ(first->name, "Test User");
  EXPECT_EQ(stored_name(), "Test User");
  EXPECT_TRUE(signin::PROFILE_REFRESH_STARTED);
  const std::size_t reads = coord_.count("GET", "/me");

  auto second = signin::coordinator_status(handle());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name, "Test User");
  EXPECT_EQ(coord_.count("GET", "/me"), reads);
}

// The flag records that a refresh was started, not that it succeeded, so the failure uses up the
// attempt and the second call sends no /me.
TEST_F(Status, AFailedRefreshIsNotRepeatedUntilTheFlagIsCleared) {
  sign_in();
  coord_.script("GET", "/me", Answer::json(500, {{"detail", "down"}}));
  EXPECT_EQ(signin::coordinator_status(handle())->name, std::nullopt);
  const std::size_t reads = coord_.count("GET", "/me");
  EXPECT_EQ(signin::coordinator_status(handle())->name, std::nullopt);
  EXPECT_EQ(coord_.count("GET", "/me"), reads);
  signin::PROFILE_REFRESH_STARTED = false;  // as the next sign-in does
  EXPECT_EQ(signin::coordinator_status(handle())->name, "Test User");
}

// The two emails differ only in É and é. Case is not folded outside ASCII, so they count as two
// accounts and the name is neither returned nor stored.
TEST_F(Status, AnotherAccountsAnswerIsNotStored) {
  sign_in("\xC3\x89mile@example.test");
  coord_.set_me_answer(nlohmann::json{{"email", "\xC3\xA9mile@example.test"}, {"name", "Emile"}});
  EXPECT_EQ(signin::coordinator_status(handle())->name, std::nullopt);
  EXPECT_EQ(stored_name(), std::nullopt);
}

TEST_F(Status, ASlowProfileDelaysTheAnswerByAtMostTheWait) {
  sign_in();
  Answer slow = Answer::json(200, {{"email", "user@example.test"}, {"name", "Slow Name"}});
  // Longer than the 2000 ms allowed below, so a status that waited for the whole answer would fail
  // the test.
  slow.delay = 2500ms;
  coord_.script("GET", "/me", slow);

  auto started = std::chrono::steady_clock::now();
  auto status = signin::coordinator_status(handle());
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status);
  EXPECT_EQ(status->name, std::nullopt);
  EXPECT_LT(took, 2000ms) << "the status waited for the slow profile";

  // The refresh runs on and stores the name; the next answer carries it without a new refresh.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!stored_name() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(stored_name(), "Slow Name");
  const std::size_t reads = coord_.count("GET", "/me");
  EXPECT_EQ(signin::coordinator_status(handle())->name, "Slow Name");
  EXPECT_EQ(coord_.count("GET", "/me"), reads);
}

TEST_F(Status, ConcurrentCallsStartOneRefresh) {
  sign_in();
  const std::size_t before = coord_.count("GET", "/me");
  std::vector<std::thread> calls;
  for (int i = 0; i < 4; ++i) calls.emplace_back([&] { (void)signin::coordinator_status(handle()); });
  for (auto& t : calls) t.join();
  // Gives a surplus refresh time to reach the fake before the count, since a status call can
  // return while a refresh is still running.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(coord_.count("GET", "/me") - before, 1u);
}

TEST_F(Status, ARejectedSessionIsSignedOutAfterTheCellStep) {
  std::string token = sign_in();
  // Drops the discovery failure that sign_in() scripted, so the cell step meets the fake's own
  // handling of the rejected token.
  coord_.clear_scripts();
  coord_.reject_token(token);
  auto status = signin::coordinator_status(handle());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signedIn);
  EXPECT_FALSE(status->cell);
}

}  // namespace
}  // namespace signin_flow
