// Sign-in end to end against the fake coordinator, the code exchange and the reset of the
// previous account.
#include "account/account_file.h"
#include "account/session_store.h"
#include "coordinator/readers.h"
#include "coordinator/urls.h"
#include "environment/environment.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_extensions.h"
#include "signin/establish.h"
#include "signin/flow/flow.h"
#include "signin/loopback.h"
#include "signin/pkce.h"

namespace signin_flow {
namespace {

using namespace std::chrono_literals;
using fakes::Answer;

// Longer than four characters: the exchange table cuts it to four and expects a refusal, while the
// whole prefix is accepted.
const std::string SESSION_PREFIX(environment::SESSION_TOKEN_PREFIX);
// Serves as the base of the previous account, because it differs from the address of the fake
// coordinator.
const std::string DEFAULT(account::DEFAULT_COORDINATOR_BASE);

// The counter is held by pointer, so it must outlive the environment. The browser is shared, which
// lets the test look at what it opened and showed after the sign-in is over.
signin::SignInEnvironment browser_env(std::shared_ptr<CurlBrowser> browser, int* reveals) {
  signin::SignInEnvironment env;
  env.opener = std::move(browser);
  // Bounds the test if the browser never gets through to the listener.
  env.timing.deadline = 30s;
  env.reveal = [reveals](const account::AppHandle&) { ++*reveals; };
  return env;
}

TEST_F(Flow, LoopbackSignInEndToEnd) {
  // Every browser request is larger than the listener's one read.
  auto browser = std::make_shared<CurlBrowser>(20000);
  int reveals = 0;
  // The provider has a leading space and a capital, and the base has two extra slashes. Both are
  // normalised: the checks below expect the plain base as the key of the stored session, in the
  // status and in the settings.
  auto status = signin::coordinator_sign_in(handle(), " Google", coord_.base_url() + "//",
                                            browser_env(browser, &reveals));
  ASSERT_TRUE(status) << status.error().message;

  const std::string base = coord_.base_url();
  ASSERT_EQ(coord_.sessions_issued().size(), 1u);
  const std::string token = coord_.sessions_issued()[0];
  // The session is stored exactly as the coordinator issued it, under the base without the added
  // slashes.
  EXPECT_EQ(stored_session(base), token);
  EXPECT_EQ(status->baseUrl, base);
  EXPECT_TRUE(status->signedIn);
  EXPECT_EQ(status->email, "user@example.test");
  EXPECT_EQ(status->name, "Test User");
  // The order is google, apple, email, as the JSON text further down shows.
  EXPECT_EQ(status->providers, (coordinator::AuthProviders{true, true, false}));
  EXPECT_FALSE(status->isMobile);
  EXPECT_EQ(reveals, 1);

  // Loads the settings again from disk, so this checks what was saved and not just what was
  // returned.
  auto settings = account::load_coordinator_settings(config());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->baseUrl, base);
  EXPECT_EQ(settings->email, "user@example.test");
  EXPECT_EQ(settings->name, "Test User");

  // The login page saw the loopback redirect and a challenge whose verifier the exchange proved.
  auto logins = coord_.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].path, "/auth/google/login");
  EXPECT_TRUE(logins[0].redirect.starts_with("http://127.0.0.1:")) << logins[0].redirect;
  EXPECT_TRUE(logins[0].redirect.ends_with("/cb"));
  EXPECT_FALSE(logins[0].fresh);
  ASSERT_EQ(browser->opened().size(), 1u);
  // The URL is searched as a whole, so a fresh parameter with any value would be found.
  EXPECT_EQ(browser->opened()[0].find("fresh"), std::string::npos);

  auto shown = browser->shown();
  ASSERT_EQ(shown.size(), 1u);
  // An empty error means the page arrived whole; a reset caused by the oversized request would
  // show up here.
  EXPECT_EQ(shown[0].error, "");
  EXPECT_EQ(shown[0].status, 200);
  EXPECT_NE(shown[0].body.find("You\xE2\x80\x99re signed in"), std::string::npos);

  auto exchange = coord_.requests("POST", "/auth/app/token");
  ASSERT_EQ(exchange.size(), 1u);
  // The exchange is what yields the session, so there is no token to send with it yet.
  EXPECT_FALSE(exchange[0].header("authorization"));
  EXPECT_EQ(exchange[0].header("content-type"), "application/json");

  // The keys are compared as text because their order is part of the result. The value of cell is
  // left open, hence one check for the start and one for the end.
  std::string json = signin::coordinator_status_json(*status).dump();
  EXPECT_TRUE(json.starts_with(
      "{\"baseUrl\":\"" + base +
      "\",\"email\":\"user@example.test\",\"name\":\"Test User\","
      "\"signedIn\":true,\"providers\":{\"google\":true,\"apple\":true,\"email\":false},\"cell\":"))
      << json;
  EXPECT_TRUE(json.ends_with(",\"isMobile\":false}")) << json;
}

TEST_F(Flow, StepUpAsksForAFreshSignInAndIsClearedBySuccess) {
  // The flag is shared by the whole process. It adds the fresh mark to the login URL and is reset
  // once the new session is in place.
  account::FRESH_SIGN_IN_REQUIRED = true;
  auto browser = std::make_shared<CurlBrowser>();
  int reveals = 0;
  auto status =
      signin::coordinator_sign_in(handle(), "EMAIL", coord_.base_url(), browser_env(browser, &reveals));
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_EQ(coord_.logins().size(), 1u);
  EXPECT_EQ(coord_.logins()[0].path, "/auth/email");
  EXPECT_TRUE(coord_.logins()[0].fresh);
  EXPECT_FALSE(account::FRESH_SIGN_IN_REQUIRED);
}

TEST_F(Flow, FailuresBeforeTheWait) {
  auto browser = std::make_shared<CurlBrowser>();
  int reveals = 0;
  auto env = browser_env(browser, &reveals);
  // The provider is checked before the browser is involved, so nothing has been opened when this
  // fails.
  auto refused = signin::coordinator_sign_in(handle(), "github", coord_.base_url(), env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unsupported sign-in provider");
  EXPECT_TRUE(browser->opened().empty());

  auto opener = std::make_shared<shell::FakeOpener>();
  // The opener still records the URL of the failed call, and the test reads the port from it
  // below.
  opener->fail_with("no browser here");
  env.opener = opener;
  auto closed = signin::coordinator_sign_in(handle(), "google", coord_.base_url(), env);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "open browser: no browser here");
  // The listener of that attempt is closed again.
  auto url = opener->calls().at(0);
  // The search text is 12 characters long, nine for the address and three for the encoded colon,
  // so the sum points at the first digit of the port. The port ends where the encoded /cb begins.
  auto port_at = url.find("127.0.0.1%3A") + 12;
  std::string port = url.substr(port_at, url.find("%2Fcb") - port_at);
  // A non-empty error means that no HTTP answer came back, so nothing listens on that port any
  // more.
  EXPECT_NE(fetch("http://127.0.0.1:" + port + "/cb", false).error, "");
}

TEST_F(Flow, TimesOutAtTheInjectedDeadline) {
  auto opener = std::make_shared<shell::FakeOpener>();  // never calls back
  int reveals = 0;
  signin::SignInEnvironment env;
  env.opener = opener;
  env.timing.deadline = 300ms;
  env.reveal = [&](const account::AppHandle&) { ++reveals; };
  account::FRESH_SIGN_IN_REQUIRED = true;
  auto status = signin::coordinator_sign_in(handle(), "google", coord_.base_url(), env);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "sign-in timed out (no callback within 10 min)");
  EXPECT_EQ(reveals, 0);
  // A failed attempt leaves the demand in place, so the next one still asks for a fresh sign-in.
  EXPECT_TRUE(account::FRESH_SIGN_IN_REQUIRED);
  EXPECT_FALSE(stored_session(coord_.base_url()));
}

TEST_F(Flow, ExchangeBodyKeysInByteOrder) {
  const std::string redirect = "http://127.0.0.1:5000/cb";
  auto pair = signin::pkce_pair();
  ASSERT_TRUE(pair);
  // The fake ties the code to this verifier and this redirect, and the exchange has to present the
  // same two.
  std::string code = issue_code(pair->verifier, redirect);
  auto token = signin::exchange_sign_in_code(coord_.base_url(), code, pair->verifier, redirect);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_TRUE(token->starts_with(SESSION_PREFIX));
  auto recorded = coord_.requests("POST", "/auth/app/token");
  ASSERT_EQ(recorded.size(), 1u);
  // The body is compared as text, because parsing it would hide the key order. In byte order code
  // precedes code_verifier, as a shorter key comes before a longer one that it begins.
  EXPECT_EQ(recorded[0].body,
            "{\"code\":\"" + code + "\",\"code_verifier\":\"" + pair->verifier +
                "\",\"device_label\":\"windows\",\"redirect_uri\":\"http://127.0.0.1:5000/cb\","
                "\"surface\":\"client\"}");
  // The fake holds the client to S256: another verifier is refused.
  std::string second = issue_code(pair->verifier, redirect);
  // A new code is used, so that the refusal is due to the changed verifier and not to a code that
  // was already spent.
  auto wrong = signin::exchange_sign_in_code(coord_.base_url(), second, pair->verifier + "x", redirect);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "sign-in code exchange returned 400 Bad Request");
}

TEST_F(Flow, ExchangeErrorTexts) {
  const std::string NO_SESSION = "sign-in exchange returned no valid session";
  struct Case {
    Answer answer;
    std::string error;
  };
  // A failed status is reported with its number and reason, and 599 has no known reason. With
  // status 200 the body must be an object whose session is a string with the whole prefix: a
  // missing key, a number, a foreign prefix, a shortened one and an array end in the same message.
  // A body that is not JSON has its own text.
  const Case cases[] = {
      {Answer::json(401, {{"detail", "no"}}), "sign-in code exchange returned 401 Unauthorized"},
      {Answer::reply(599, "x"), "sign-in code exchange returned 599 <unknown status code>"},
      {Answer::json(200, {{"other", 1}}), NO_SESSION},
      {Answer::json(200, {{"session", 12345}}), NO_SESSION},
      {Answer::json(200, {{"session", "abcde_token"}}), NO_SESSION},
      {Answer::json(200, {{"session", SESSION_PREFIX.substr(0, 4)}}), NO_SESSION},
      {Answer::json(200, nlohmann::json::array({SESSION_PREFIX + "x"})), NO_SESSION},
      {Answer::reply(200, "session=" + SESSION_PREFIX), std::string(coordinator::BODY_NOT_JSON)},
  };
  for (const Case& c : cases) {
    coord_.script("POST", "/auth/app/token", c.answer);
    auto token = signin::exchange_sign_in_code(coord_.base_url(), "vsc_code", "verifier", "r");
    ASSERT_FALSE(token) << c.error;
    EXPECT_EQ(token.error().message, c.error);
  }
  // The whole prefix alone is a token.
  coord_.script("POST", "/auth/app/token", Answer::json(200, {{"session", SESSION_PREFIX}}));
  // The arguments do not matter here since the answer is scripted. An error would turn into an
  // empty string and fail the comparison.
  EXPECT_EQ(signin::exchange_sign_in_code(coord_.base_url(), "c", "v", "r").value_or(""), SESSION_PREFIX);

  coord_.script("POST", "/auth/app/token", Answer::reset(), 2);
  auto reset = signin::exchange_sign_in_code(coord_.base_url(), "vsc_secretcode", "secretverifier", "r");
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().message.starts_with("exchange sign-in code: ")) << reset.error().message;
  // The code and the verifier both contain this word, so one search shows that neither reaches the
  // error text.
  EXPECT_EQ(reset.error().message.find("secret"), std::string::npos);
  coord_.clear_scripts();
}

// A sign-in through establish_session with a code the fake issued.
base::Result<signin::CoordinatorStatus> sign_in(Flow* flow, account::AppHandle app, const std::string& base,
                                                std::string code, std::string verifier,
                                                bool identity_required = false) {
  // The redirect has to be the one the code was issued for, or the fake refuses the exchange. That
  // is why callers pass this same address to issue_code.
  signin::SignInAttempt attempt{
      base, std::move(code), std::move(verifier), "http://127.0.0.1:5000/cb", identity_required, nullptr};
  (void)flow;
  return signin::establish_session(app, attempt);
}

TEST_F(Flow, ResetOfThePreviousAccount) {
  const std::string base = coord_.base_url();
  const std::string redirect = "http://127.0.0.1:5000/cb";
  // Another base before: its entry goes; roster.json goes.
  ASSERT_TRUE(account::save_session(*vault_, DEFAULT, SESSION_PREFIX + "old-default"));
  ASSERT_TRUE(account::save_coordinator_settings(config(), {DEFAULT, "old@example.test"}));
  test_files::write_file(config() / "roster.json", "{}");
  // Both flags are raised beforehand so that the checks below can see the sign-in lower them.
  account::FRESH_SIGN_IN_REQUIRED = true;
  signin::PROFILE_REFRESH_STARTED = true;

  auto pair = *signin::pkce_pair();
  auto first = sign_in(this, handle(), base, issue_code(pair.verifier, redirect), pair.verifier);
  ASSERT_TRUE(first) << first.error().message;
  // Looks straight into the credential store under the full entry name, so it does not depend on
  // which base the settings now point to.
  EXPECT_FALSE(credentials_->peek("com.vantor.test", "coordinator-session:" + DEFAULT));
  EXPECT_FALSE(fs::exists(config() / "roster.json"));
  EXPECT_FALSE(account::FRESH_SIGN_IN_REQUIRED);
  EXPECT_FALSE(signin::PROFILE_REFRESH_STARTED);
  // Sessions are listed in the order they were issued: index 0 belongs to this sign-in and index 1
  // to the repeat below.
  EXPECT_EQ(stored_session(base), coord_.sessions_issued().at(0));

  // The same base again: the entry is replaced by the new session.
  auto again = sign_in(this, handle(), base, issue_code(pair.verifier, redirect), pair.verifier);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(stored_session(base), coord_.sessions_issued().at(1));
}

TEST_F(Flow, ARosterThatCannotBeRemovedStoresNothing) {
  const std::string base = coord_.base_url();
  ASSERT_TRUE(account::save_coordinator_settings(config(), {DEFAULT, "old@example.test"}));
  // A copy of the file, so the check at the end would catch even a partial rewrite.
  const std::string before = test_files::read_file(config() / account::COORDINATOR_FILE);
  // A directory with something in it stands where the file would be, and a plain remove fails on
  // that.
  fs::create_directories(config() / "roster.json" / "inside");
  account::FRESH_SIGN_IN_REQUIRED = true;

  auto pair = *signin::pkce_pair();
  auto status =
      sign_in(this, handle(), base, issue_code(pair.verifier, "http://127.0.0.1:5000/cb"), pair.verifier);
  ASSERT_FALSE(status);
  // The attempt failed after the coordinator had handed out a session. Clearing the old account
  // therefore comes before storing the new one, and a failure there leaves the earlier settings
  // and the step-up flag as they were.
  EXPECT_EQ(coord_.sessions_issued().size(), 1u) << "the exchange ran";
  EXPECT_FALSE(stored_session(base));
  EXPECT_EQ(test_files::read_file(config() / account::COORDINATOR_FILE), before);
  EXPECT_TRUE(account::FRESH_SIGN_IN_REQUIRED);
}

TEST_F(Flow, AccountReadFailureOnlyEndsARequiredIdentity) {
  const std::string base = coord_.base_url();
  const std::string redirect = "http://127.0.0.1:5000/cb";
  auto pair = *signin::pkce_pair();

  coord_.script("GET", "/me", Answer::json(500, {{"detail", "down"}}));
  // With a required identity the failed account read ends the sign-in, and the session from the
  // exchange is not stored.
  auto required = sign_in(this, handle(), base, issue_code(pair.verifier, redirect), pair.verifier, true);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message, "/me returned 500 Internal Server Error");
  EXPECT_FALSE(stored_session(base));

  // The failure is scripted anew for each sign-in, since the one above has used up its answer.
  coord_.script("GET", "/me", Answer::json(500, {{"detail", "down"}}));
  auto loopback = sign_in(this, handle(), base, issue_code(pair.verifier, redirect), pair.verifier, false);
  ASSERT_TRUE(loopback) << loopback.error().message;
  // Without that requirement the same failure costs just the e-mail and the name. The session
  // counts, and the settings are saved with both fields empty.
  EXPECT_TRUE(loopback->signedIn);
  EXPECT_FALSE(loopback->email);
  EXPECT_FALSE(loopback->name);
  auto settings = account::load_coordinator_settings(config());
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->email);
  EXPECT_FALSE(settings->name);
}

TEST_F(Flow, SignInStopsThePreviousAccountsStream) {
  ASSERT_TRUE(account::save_session(*vault_, DEFAULT, SESSION_PREFIX + "stream-old"));
  // The first function prepares a value, here a plain 0, and the second starts the task with it.
  auto started = state_.start_coord_stream([]() -> base::Result<int> { return 0; },
                                           [](int) {
                                             // The loop ends on a stop request and on nothing
                                             // else, so if the stream is no longer running below,
                                             // the sign-in has stopped it.
                                             return rt::TaskPool::global().spawn([](std::stop_token stop) {
                                               while (!stop.stop_requested()) rt::sleep_for(1h, stop);
                                             });
                                           });
  ASSERT_TRUE(started);
  ASSERT_TRUE(state_.coord_stream_running());

  auto pair = *signin::pkce_pair();
  auto status = sign_in(this, handle(), coord_.base_url(),
                        issue_code(pair.verifier, "http://127.0.0.1:5000/cb"), pair.verifier);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_FALSE(state_.coord_stream_running());
  // Checked besides the running state: the finished stream must also be taken out of its slot.
  EXPECT_FALSE(state_.has_coord_stream());
  auto streams = app_.events_named("coord://stream");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].payload, (nlohmann::json{{"type", "coord.disconnected"}}));
  // The user is switching accounts, so the UI hears of a disconnect but not of an ended session.
  EXPECT_TRUE(app_.events_named("coord://session-ended").empty());
}

}  // namespace
}  // namespace signin_flow
