// The account resets: every clean-up runs in the order installed, a failing clear stops the run
// before coordinator.json goes, and the stops are their own pass.
#include "account/reset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account/account_file.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test installs a list of resets whose stop and clear callbacks append a line to ran_, calls
// the account functions, and compares the lines. The installed list outlives a test while its
// callbacks hold the fixture's address, so TearDown swaps in an empty list before the fixture is
// destroyed. Clearing and stopping walk the same list, but each uses its own half of an entry.
class AccountResets : public ::testing::Test {
 protected:
  void TearDown() override { account::install_account_resets({}); }

  account::AccountReset entry(std::string name, base::Result<> outcome = {}) {
    return {[this, name] { ran_.push_back("stop " + name); },
            [this, name, outcome](const fs::path& dir) -> base::Result<> {
              // A wrong directory changes the recorded text, so comparing ran_ also checks the
              // argument.
              ran_.push_back("clear " + name + (dir == config() ? "" : " elsewhere"));
              return outcome;
            }};
  }
  fs::path config() const { return root_.path() / "config"; }
  void put_settings() { ASSERT_TRUE(account::save_coordinator_settings(config(), {"https://c.example"})); }

  test_files::TempDir root_;
  std::vector<std::string> ran_;
};

TEST_F(AccountResets, ClearRunsEveryClearInOrderBeforeTheFileGoes) {
  // The middle entry has no callbacks and must be skipped, not called: three entries give two
  // lines.
  account::install_account_resets({entry("recorder"), {nullptr, nullptr}, entry("roster")});
  put_settings();
  ASSERT_TRUE(account::clear_account_files(config()));
  EXPECT_EQ(ran_, (std::vector<std::string>{"clear recorder", "clear roster"}));
  EXPECT_FALSE(fs::exists(config() / account::COORDINATOR_FILE));
}

TEST_F(AccountResets, AFailingClearEndsTheRunAndKeepsTheFile) {
  account::install_account_resets({entry("a"), entry("b", base::fail("roster locked")), entry("c")});
  put_settings();
  auto cleared = account::clear_account_files(config());
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message, "roster locked");
  EXPECT_EQ(ran_, (std::vector<std::string>{"clear a", "clear b"}));
  EXPECT_TRUE(fs::exists(config() / account::COORDINATOR_FILE));
}

TEST_F(AccountResets, StopsAreTheirOwnPassAndAReplacedListIsForgotten) {
  account::install_account_resets({entry("old")});
  // The failure belongs to b's clear callback, so a stop pass never meets it. Installing replaces
  // the list rather than adding to it, hence no "stop old".
  account::install_account_resets({entry("a"), entry("b", base::fail("ignored"))});
  account::stop_account_tasks();
  EXPECT_EQ(ran_, (std::vector<std::string>{"stop a", "stop b"}));
  account::install_account_resets({});
  ran_.clear();
  account::stop_account_tasks();
  EXPECT_TRUE(account::clear_account_data(config()));
  EXPECT_TRUE(ran_.empty());
}

}  // namespace
