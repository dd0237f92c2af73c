// The deep-link sign-in: the PKCE record between the login URL and the completion, its lifetime
// under an injected clock, the code checks and what a failed step leaves behind.
#include "signin/deep_link.h"

#include <limits>

#include "account/account_file.h"
#include "account/session_store.h"
#include "environment/environment.h"
#include "signin/flow/flow.h"
#include "signin/loopback.h"
#include "signin/pkce.h"

namespace signin_flow {
namespace {

using account::StoredCreds;
using fakes::Answer;

// Base second for the injected clock. Tests add offsets to it, so no result depends on the real
// time.
constexpr std::uint64_t T0 = 1'800'000'000;
const std::string PREFIX(signin::SIGN_IN_CODE_PREFIX);

// Both limits are inclusive: a record may be 1800 s old, or up to 60 s ahead of the clock. An
// issue time of 0 is a real time, unlike a missing one. In the last case MAX - 10 + 60 would wrap
// round to 49 and make the record look far ahead, so the sum has to stop at MAX.
TEST(PkceRecord, AcceptedFromSixtySecondsAheadToHalfAnHourOld) {
  const std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // The verifier is kept in client_secret; the two credentials before it stay empty, as in a real
  // PKCE record.
  auto record = [](std::optional<std::uint64_t> issued, std::optional<std::string> secret = "verifier") {
    return std::optional<StoredCreds>(StoredCreds{std::nullopt, std::nullopt, std::move(secret), issued});
  };
  struct Case {
    const char* what;
    std::optional<StoredCreds> record;
    std::uint64_t now;
    bool accepted;
  };
  const Case cases[] = {
      {"no record", std::nullopt, T0, false},        {"exactly 1800 s old", record(T0), T0 + 1800, true},
      {"1801 s old", record(T0), T0 + 1801, false},  {"60 s ahead", record(T0 + 60), T0, true},
      {"61 s ahead", record(T0 + 61), T0, false},    {"no issue time", record(std::nullopt), T0, false},
      {"empty verifier", record(T0, ""), T0, false}, {"no verifier", record(T0, std::nullopt), T0, false},
      {"the epoch itself", record(0), 0, true},      {"the skew saturates", record(MAX), MAX - 10, true},
  };
  for (const Case& c : cases) {
    auto verifier = signin::take_valid_pkce_verifier(c.record, c.now);
    EXPECT_EQ(verifier.has_value(), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(verifier, c.record->client_secret) << c.what;
    }
  }
}

// Saves coordinator settings that point at the fake, since both halves of the sign-in take their
// base URL from there. A test makes a login URL at one time with login_code, finishes with
// complete at another, and then looks at record and exchanges to see what was kept and what was
// sent.
class DeepLink : public Flow {
 protected:
  void SetUp() override {
    Flow::SetUp();
    base_ = coord_.base_url();
    ASSERT_TRUE(account::save_coordinator_settings(config(), {base_, "user@example.test"}));
  }

  signin::DeepLinkEnvironment at(std::uint64_t now) {
    signin::DeepLinkEnvironment env;
    // Captured by value, because the clock is called after this function has returned.
    env.clock = [now] { return now; };
    return env;
  }

  // Reads the credential store directly instead of going through the vault. The key uses base_
  // from set-up, so it still finds the old record after a test has saved another base URL.
  std::optional<StoredCreds> record() const {
    auto text = credentials_->peek("com.vantor.test", "coordinator-pkce:" + base_);
    if (!text) return std::nullopt;
    return account::parse_stored_creds(*text).value();
  }

  // A login URL made at `now`, opened as the browser would; the code its page handed out.
  std::string login_code(std::uint64_t now) {
    auto url = signin::mobile_login_url(handle(), "google", at(now));
    EXPECT_TRUE(url) << url.error().message;
    // The redirect is not followed: it leads to the app's own scheme, which fetch cannot load. The
    // code is taken from the coordinator's log instead.
    Fetched page = fetch(*url, false);
    EXPECT_EQ(page.status, 302) << page.body;
    return coord_.logins().back().code;
  }

  base::Result<signin::CoordinatorStatus> complete(std::optional<std::string> code, std::uint64_t now) {
    return signin::coordinator_complete_sign_in(handle(), code, at(now));
  }

  std::size_t exchanges() const { return coord_.count("POST", "/auth/app/token"); }

  std::string base_;
};

TEST_F(DeepLink, LoginUrlKeepsTheVerifierAndCarriesTheAppRedirect) {
  // The provider is trimmed and put in lower case, so " Apple" ends up as /auth/apple/login.
  auto url = signin::mobile_login_url(handle(), " Apple", at(T0));
  ASSERT_TRUE(url) << url.error().message;
  auto kept = record();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->bearer_token);
  EXPECT_FALSE(kept->client_id);
  EXPECT_EQ(kept->issued_at, T0);
  // 43 characters is the shortest verifier PKCE allows.
  ASSERT_EQ(kept->client_secret.value_or("").size(), 43u);
  EXPECT_EQ(*url, base_ + "/auth/apple/login?redirect=ombrelclient%3A%2F%2Fauth&code_challenge=" +
                      signin::pkce_challenge(*kept->client_secret) + "&code_challenge_method=S256");
  // Only the challenge, a hash of the verifier, may appear in the URL. The verifier stays on the
  // device until the exchange.
  EXPECT_EQ(url->find(*kept->client_secret), std::string::npos);

  // A process-wide flag; Flow::SetUp sets it back to false for the next test.
  account::FRESH_SIGN_IN_REQUIRED = true;
  auto fresh = signin::mobile_login_url(handle(), "email", at(T0 + 5));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->ends_with("&code_challenge_method=S256&fresh=1")) << *fresh;
  EXPECT_NE(record()->client_secret, kept->client_secret);

  // The record is replaced before the provider is looked at.
  auto refused = signin::mobile_login_url(handle(), "github", at(T0 + 9));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unsupported sign-in provider");
  EXPECT_EQ(record()->issued_at, T0 + 9);

  // With writes to both entries failing, the new verifier cannot be kept, so no URL is handed out
  // and the record from T0 + 9 stays as it was.
  credentials_->set_faults("coordinator-pkce:" + base_, platform::MemoryCredentialStore::FAIL_SET);
  credentials_->set_faults("coordinator-pkce:" + base_ + "#replacement",
                           platform::MemoryCredentialStore::FAIL_SET);
  auto unsaved = signin::mobile_login_url(handle(), "google", at(T0 + 20));
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(record()->issued_at, T0 + 9);
}

TEST_F(DeepLink, CompletionSignsInAndDeletesTheRecord) {
  std::string code = login_code(T0);
  // Space around the code is trimmed; the body check below expects the bare code at the
  // coordinator.
  auto status = complete("  " + code + "\n", T0 + 10);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->signedIn);
  EXPECT_EQ(status->baseUrl, base_);
  EXPECT_EQ(status->email, "user@example.test");
  EXPECT_FALSE(record());
  EXPECT_EQ(stored_session(base_), coord_.sessions_issued().at(0));
  auto sent = coord_.requests("POST", "/auth/app/token");
  ASSERT_EQ(sent.size(), 1u);
  auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["code"], code);
  EXPECT_EQ(body["redirect_uri"], "ombrelclient://auth");
}

// The same limits as for the bare record, now through the whole completion. An expired record is
// deleted as well, but nothing is sent to the coordinator for it.
TEST_F(DeepLink, RecordLifetimeUnderTheInjectedClock) {
  struct Case {
    const char* what;
    std::int64_t offset;
    bool accepted;
  };
  const Case cases[] = {
      {"1800 s old", 1800, true},
      {"1801 s old", 1801, false},
      {"60 s ahead", -60, true},
      {"61 s ahead", -61, false},
  };
  for (const Case& c : cases) {
    // Each case needs a new login URL, because the completion before it removed the record.
    std::string code = login_code(T0);
    std::size_t before = exchanges();
    // Added as signed numbers, since an offset of -61 puts the completion before the issue time.
    auto status = complete(code, static_cast<std::uint64_t>(static_cast<std::int64_t>(T0) + c.offset));
    EXPECT_FALSE(record()) << c.what << ": the record goes either way";
    if (c.accepted) {
      EXPECT_TRUE(status) << c.what << ": " << status.error().message;
    } else {
      ASSERT_FALSE(status) << c.what;
      EXPECT_EQ(status.error().message, signin::SIGN_IN_NOT_PENDING) << c.what;
      EXPECT_EQ(exchanges(), before) << c.what;
    }
  }
}

// The code's form is checked before the record is used, so a stray callback does not end a pending
// sign-in. That covers a missing or blank code, a prefix cut one character short, another prefix,
// and the right prefix not at the start.
TEST_F(DeepLink, CodesThatAreRefusedLeaveTheRecord) {
  (void)login_code(T0);
  const std::optional<std::string> refused[] = {
      std::nullopt,      "", "   ", PREFIX.substr(0, 3), " " + PREFIX.substr(0, 3) + " ", "abc_12345",
      "x" + PREFIX + "1"};
  for (const auto& code : refused) {
    auto status = complete(code, T0);
    ASSERT_FALSE(status) << code.value_or("(null)");
    EXPECT_EQ(status.error().message, "invalid sign-in callback") << code.value_or("(null)");
  }
  EXPECT_TRUE(record());
  EXPECT_EQ(exchanges(), 0u);

  // The prefix alone and a 600-byte code pass the check and reach the exchange, which refuses
  // them; a failed exchange keeps the record.
  for (const std::string& code : {PREFIX, PREFIX + std::string(596, 'a')}) {
    auto status = complete(code, T0);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "sign-in code exchange returned 400 Bad Request");
  }
  EXPECT_EQ(exchanges(), 2u);
  // The prefix is 4 bytes, so 4 + 596 gives 600: the long code was sent whole.
  EXPECT_EQ(nlohmann::json::parse(coord_.requests("POST", "/auth/app/token").at(1).body)["code"]
                .get<std::string>()
                .size(),
            600u);
  EXPECT_TRUE(record());
}

// One record is kept per base URL, so a second login URL replaces the first one's verifier. The
// first code was issued for the old challenge and no longer matches the verifier sent with it,
// hence the 400.
TEST_F(DeepLink, TheLatestLoginUrlsVerifierIsSent) {
  std::string first = login_code(T0);
  std::string second = login_code(T0 + 1);
  const std::string latest = record()->client_secret.value();

  auto status = complete(first, T0 + 2);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "sign-in code exchange returned 400 Bad Request");
  auto sent = coord_.requests("POST", "/auth/app/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["code_verifier"], latest);
  EXPECT_EQ(record()->client_secret, latest);

  // Still pending: the code of the latest URL then signs in with the same verifier.
  auto again = complete(second, T0 + 3);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(nlohmann::json::parse(coord_.requests("POST", "/auth/app/token").at(1).body)["code_verifier"],
            latest);
  EXPECT_FALSE(record());
}

TEST_F(DeepLink, AFailedAccountReadEndsTheSignInAfterTheRecordWent) {
  // A marker for the account reset, which would clear the roster.
  test_files::write_file(config() / "roster.json", "{}");
  const std::string before = test_files::read_file(config() / account::COORDINATOR_FILE);
  std::string code = login_code(T0);
  coord_.script("GET", "/me", Answer::json(500, {{"detail", "down"}}));
  // The exchange succeeds and the record goes, then reading /me fails. The code has been used by
  // then, so the user needs a new login URL to try again.
  auto status = complete(code, T0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "/me returned 500 Internal Server Error");
  EXPECT_FALSE(record());
  EXPECT_FALSE(stored_session(base_));
  // Nothing of the previous account was reset.
  EXPECT_TRUE(fs::exists(config() / "roster.json"));
  EXPECT_EQ(test_files::read_file(config() / account::COORDINATOR_FILE), before);
}

TEST_F(DeepLink, NoRecordForTheBaseInForce) {
  // The code is well formed, so the error comes from the missing record and not from the code
  // check.
  EXPECT_EQ(complete(PREFIX + "1", T0).error().message, signin::SIGN_IN_NOT_PENDING);

  // The base moves between the two calls: the completion looks under the new one.
  std::string code = login_code(T0);
  ASSERT_TRUE(account::save_coordinator_settings(config(), {"http://127.0.0.1:1", "user@example.test"}));
  auto status = complete(code, T0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, signin::SIGN_IN_NOT_PENDING);
  EXPECT_TRUE(record()) << "the old base's record is not touched";
  EXPECT_EQ(exchanges(), 0u);
}

// A read error must not pass for "no record". The message differs and the record stays, so the
// same sign-in can still be completed once the vault can be read. The fault is on the #replacement
// entry alone, which is enough to fail the read.
TEST_F(DeepLink, AVaultThatCannotBeReadLeavesTheRecord) {
  std::string code = login_code(T0);
  credentials_->set_faults("coordinator-pkce:" + base_ + "#replacement",
                           platform::MemoryCredentialStore::FAIL_GET);
  auto status = complete(code, T0);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message, signin::SIGN_IN_NOT_PENDING);
  EXPECT_TRUE(record());
  EXPECT_EQ(exchanges(), 0u);
}

}  // namespace
}  // namespace signin_flow
