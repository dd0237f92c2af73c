/*
 * Runs the store from platform::make_secret_service_store against a live keyring in three ways: by
 * direct calls, through account::CredentialVault, and from a callback of a running GLib main loop.
 * The fixture skips a test unless the environment reports a private keyring session, so store_ is
 * set only when the body will run. Each test deletes what it saved as part of what it checks.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "account/vault.h"
#include "platform/credential_store.h"

namespace {

namespace fs = std::filesystem;

// Unique per run, so a keyring left over from an earlier run cannot answer for this one.
const std::string SERVICE = "com.vantor.keyring-test." + std::to_string(::getpid());

class SecretService : public testing::Test {
 protected:
  void SetUp() override {
    // Asked first, so a known reason is reported even if the session variable is missing too.
    // GTEST_SKIP returns from SetUp, and gtest then leaves the test body out.
    if (const char* why = std::getenv("VANTOR_KEYRING_UNAVAILABLE")) {
      std::fprintf(stderr, "skipping Secret Service tests: %s\n", why);
      GTEST_SKIP() << "no private keyring: " << why;
    }
    if (!std::getenv("VANTOR_PRIVATE_KEYRING")) {
      std::fprintf(stderr,
                   "skipping Secret Service tests: not inside tests/platform/keyring/run-with-keyring.sh\n");
      GTEST_SKIP() << "not inside the private keyring session of tests/platform/keyring/run-with-keyring.sh";
    }
    store_ = platform::make_secret_service_store();
  }

  std::shared_ptr<platform::CredentialStore> store_;
};

TEST_F(SecretService, StoreSavesLoadsOverwritesAndDeletes) {
  const std::string account = "coordinator-session:https://c.example/ü";
  // The streamed operand is evaluated only on failure, so the second open just fetches the error
  // text.
  ASSERT_TRUE(store_->open(SERVICE, account)) << store_->open(SERVICE, account).error().message;
  auto missing = store_->get(SERVICE, account);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found) << missing.error().description;

  ASSERT_TRUE(store_->set(SERVICE, account, R"({"bearer_token":"one ü"})"));
  EXPECT_EQ(store_->get(SERVICE, account).value(), R"({"bearer_token":"one ü"})");
  // Service and account both belong to the key. The longer account begins with the stored one, so
  // a prefix match would be caught here.
  EXPECT_TRUE(store_->get(SERVICE + ".other", account).error().not_found);
  EXPECT_TRUE(store_->get(SERVICE, account + "#replacement").error().not_found);

  ASSERT_TRUE(store_->set(SERVICE, account, "two"));
  EXPECT_EQ(store_->get(SERVICE, account).value(), "two");

  ASSERT_TRUE(store_->remove(SERVICE, account));
  // Not found here also shows that the second set left no older copy of the entry behind.
  EXPECT_TRUE(store_->get(SERVICE, account).error().not_found);
  auto again = store_->remove(SERVICE, account);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().not_found);
}

TEST_F(SecretService, VaultRoundTrip) {
  std::string tmpl = testing::TempDir() + "keyring_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  account::CredentialVault vault(store_, SERVICE, dir);
  const std::string name = "cell-session:https://c.example:cell-1:g3";

  // The vault reports a missing entry as a success holding nullopt, where the store gives a
  // not_found error.
  EXPECT_EQ(vault.load_credentials(name).value(), std::nullopt);
  ASSERT_TRUE(vault.save_credentials(name, {.bearer_token = "first"}));
  EXPECT_EQ(vault.load_credentials(name).value(), account::StoredCreds{.bearer_token = "first"});
  ASSERT_TRUE(vault.save_credentials(name, {.client_secret = "verifier", .issued_at = 1700000000}));
  // A save replaces the whole record: the bearer token of the first save is gone, not merged in.
  EXPECT_EQ(vault.load_credentials(name).value(),
            (account::StoredCreds{.client_secret = "verifier", .issued_at = 1700000000}));
  EXPECT_EQ(store_->get(SERVICE, name).value(), R"({"client_secret":"verifier","issued_at":1700000000})");
  ASSERT_TRUE(vault.delete_credentials(name));
  EXPECT_EQ(vault.load_credentials(name).value(), std::nullopt);
  // The keyring deleted for real, so nothing had to be remembered as forgotten.
  EXPECT_FALSE(fs::exists(dir / account::FORGOTTEN_FILE));
  fs::remove_all(dir);
}

// Start-up and two quick commands use the store on the event-loop thread, inside the loop.
TEST_F(SecretService, WorksFromInsideARunningMainLoop) {
  // Lives on this stack frame while both callbacks hold its address, so neither source may outlast
  // the test.
  struct Ctx {
    platform::CredentialStore* store;
    GMainLoop* loop;
    std::string got;
    bool removed = false;
  } ctx{store_.get(), g_main_loop_new(nullptr, false), {}, false};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Ctx*>(data);
        // A failed set leaves got empty, which the check after the loop turns into a failure; the
        // remove runs either way.
        if (c->store->set(SERVICE, "in-loop", "value")) {
          c->got = c->store->get(SERVICE, "in-loop").value_or("");
        }
        c->removed = c->store->remove(SERVICE, "in-loop").has_value();
        g_main_loop_quit(c->loop);
        return G_SOURCE_REMOVE;
      },
      &ctx);
  // A bound, so a call that deadlocks the loop fails the test instead of hanging it.
  guint bound = g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Ctx*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      &ctx);
  g_main_loop_run(ctx.loop);
  // When the idle callback ended the loop, the timeout is still pending with a pointer to ctx.
  g_source_remove(bound);
  g_main_loop_unref(ctx.loop);
  EXPECT_EQ(ctx.got, "value");
  EXPECT_TRUE(ctx.removed);
}

}  // namespace
