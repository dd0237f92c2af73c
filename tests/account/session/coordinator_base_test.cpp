// The coordinator base: the stored choice, the one-time move away from the legacy base, and an
// active environment, which wins over everything.
#include "account/session/support.h"
#include "account/session_store.h"
#include "coordinator/urls.h"
#include "environment/environment.h"

namespace session_test {
namespace {

using account::CoordinatorSettings;

// Each test arranges a settings file and vault sessions, asks for the coordinator base, and then
// looks at what the call changed. Asking is not a plain read: it registers the answer's host as a
// service host, and it moves a legacy base or a legacy session to the default one. The session
// moves before the file is rewritten, so a failure leaves both as they were. An active environment
// short-circuits all this, and since it lasts for the whole process, its checks run in a child
// process.
const std::string DEFAULT(account::DEFAULT_COORDINATOR_BASE);
const std::string LEGACY(account::LEGACY_COORDINATOR_BASE);

// A URL that does not parse counts as not registered.
bool registered(std::string_view url) {
  auto parsed = base::Url::parse(url);
  return parsed && account::is_service_host(*parsed);
}

TEST(CoordinatorBase, WithoutAFileIsTheDefaultAndWritesNothing) {
  Account account;
  EXPECT_EQ(account::coordinator_base(account.store()), DEFAULT);
  // Asking for the base must not even create the configuration directory.
  EXPECT_FALSE(fs::exists(account.config()));
  EXPECT_TRUE(registered(DEFAULT));
}

TEST(CoordinatorBase, OwnChoiceLosesItsTrailingSlashOnlyInTheAnswer) {
  Account account;
  // The stored text has outer spaces and a final slash. The answer loses both, while the file
  // keeps them.
  account.put_settings({" https://mine.example:8443/api/ ", "e@x"});
  const std::string before = account.settings_bytes();
  EXPECT_EQ(account::coordinator_base(account.store()), "https://mine.example:8443/api");
  EXPECT_EQ(account.settings_bytes(), before);
  // Registration goes by host, so another path on the same server counts as well.
  EXPECT_TRUE(registered("https://mine.example:8443/other"));
}

TEST(CoordinatorBase, ALegacyBaseIsMovedOnce) {
  Account account;
  const std::string token = fresh_token("legacy");
  // The slash and space after the legacy base show that it is recognised after trimming. The
  // session below is stored under the bare form.
  const CoordinatorSettings stored{LEGACY + "/ ", "e@x", "N", std::nullopt};
  account.put_settings(stored);
  account.put_session(LEGACY, token);

  EXPECT_EQ(account::coordinator_base(account.store()), DEFAULT);
  EXPECT_EQ(account::load_coordinator_settings(account.config()), (CoordinatorSettings{DEFAULT, "e@x", "N"}));
  EXPECT_EQ(account::load_session(*account.vault, DEFAULT), token);
  EXPECT_EQ(account.session(LEGACY), std::nullopt);

  // Nothing is left to move.
  const std::string after = account.settings_bytes();
  EXPECT_EQ(account::coordinator_base(account.store()), DEFAULT);
  EXPECT_EQ(account.settings_bytes(), after);
}

TEST(CoordinatorBase, ASessionOfTheDefaultBaseIsNotOverwritten) {
  Account account;
  const std::string current = fresh_token("current");
  account.put_settings({LEGACY, std::nullopt});
  // With a session under both bases, the default one is kept and the legacy one is still removed,
  // so the move has nothing to repeat next time.
  account.put_session(DEFAULT, current);
  account.put_session(LEGACY, fresh_token("older"));

  EXPECT_EQ(account::coordinator_base(account.store()), DEFAULT);
  EXPECT_EQ(account::load_session(*account.vault, DEFAULT), current);
  EXPECT_EQ(account.session(LEGACY), std::nullopt);
  EXPECT_EQ(account::load_coordinator_settings(account.config())->baseUrl, DEFAULT);
}

TEST(CoordinatorBase, ALegacySessionWithoutAFileIsMovedAndTheFileCreated) {
  Account account;
  const std::string token = fresh_token("nofile");
  account.put_session(LEGACY, token);
  EXPECT_EQ(account::coordinator_base(account.store()), DEFAULT);
  // The created file holds the base alone, as there was no e-mail or name to carry over.
  EXPECT_EQ(account::load_coordinator_settings(account.config()), (CoordinatorSettings{DEFAULT}));
  EXPECT_EQ(account::load_session(*account.vault, DEFAULT), token);
  EXPECT_EQ(account.session(LEGACY), std::nullopt);
}

TEST(CoordinatorBase, AFailedMoveFailsAndRewritesNothing) {
  Account account;
  // The stored base is empty, not legacy, so it is the legacy session by itself that sets off the
  // move.
  account.put_settings({"", "e@x"});
  const std::string before = account.settings_bytes();
  account.put_session(LEGACY, fresh_token("stuck"));
  // Writing fails under both the plain name and the "#replacement" name, so the session cannot be
  // stored under either.
  account.credentials->set_faults("coordinator-session:" + DEFAULT,
                                  platform::MemoryCredentialStore::FAIL_SET);
  account.credentials->set_faults("coordinator-session:" + DEFAULT + "#replacement",
                                  platform::MemoryCredentialStore::FAIL_SET);

  auto base = account::coordinator_base(account.store());
  ASSERT_FALSE(base);
  EXPECT_FALSE(base.error().message.empty());
  EXPECT_EQ(account.settings_bytes(), before);
  // The old session has to outlive the failure, or the user would be signed out by a move that
  // never happened.
  EXPECT_TRUE(account.session(LEGACY));
}

TEST(CoordinatorBase, WithoutAConfigurationDirectory) {
  // The vault is null, so the directory's error has to be returned before the vault is touched.
  account::AccountStore store{base::fail("config dir: no home folder"), nullptr};
  EXPECT_EQ(account::coordinator_base(store).error().message, "config dir: no home folder");
  EXPECT_EQ(account::current_session(store).error().message, "config dir: no home folder");
}

TEST(CoordinatorBase, CurrentSession) {
  Account account;
  EXPECT_EQ(account::current_session(account.store()).error().message, "not signed in");
  const std::string token = fresh_token("current");
  // No settings file is written, so the session is found under the default base.
  account.put_session(DEFAULT, token);
  auto session = account::current_session(account.store());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->base, DEFAULT);
  EXPECT_EQ(session->token, token);
}

// What an active environment changes; exits 0 when all of it holds.
[[noreturn]] void check_active_environment() {
  Account account;
  // A legacy base and session are put in place as bait: without the environment, the first call
  // would move both.
  account.put_settings({LEGACY, "e@x"});
  account.put_session(LEGACY, "vses_env");
  const std::string global = "http://127.0.0.1:8787/";
  environment::ACTIVE_ENVIRONMENT.set(environment::ActiveEnvironment{"dev", "development", global});
  account::set_environment_global(global);
  const std::string before = account.settings_bytes();

  // Results are gathered in ok and reported by the exit code, because a failed EXPECT in the child
  // process would not reach the parent's test result. The global address keeps its final "/",
  // unlike a stored choice.
  bool ok = account::coordinator_base(account.store()) == global;
  // It needs no configuration directory and moves nothing.
  account::AccountStore no_dir{base::fail("config dir: none"), account.vault};
  ok = ok && account::coordinator_base(no_dir) == global;
  ok = ok && account.settings_bytes() == before && account.session(LEGACY);
  ok = ok && registered("http://127.0.0.1:8787/x");
  // The console origin drops the trailing "/" that the environment keeps.
  ok = ok && account::console_origin(account.store()) == "http://127.0.0.1:8787";
  std::exit(ok ? 0 : 1);
}

// The environment is set once per process, so this runs in a child of its own.
TEST(CoordinatorBase, AnActiveEnvironmentWinsUntrimmed) {
  EXPECT_EXIT(check_active_environment(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace session_test
