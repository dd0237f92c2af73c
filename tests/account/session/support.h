// What the session tests share: an account (configuration folder and an in-memory vault) that a
// test makes the process-wide one, and the one fake shell and state that the service hooks,
// installed once for the whole binary, talk to.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_file.h"
#include "account/account_store.h"
#include "account/session.h"
#include "platform/memory_credential_store.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"
#include "state/app_state.h"

namespace session_test {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

inline constexpr char SERVICE[] = "com.vantor.test";

struct Account {
  TempDir root;
  std::shared_ptr<platform::MemoryCredentialStore> credentials =
      std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<const account::CredentialVault> vault =
      std::make_shared<const account::CredentialVault>(credentials, SERVICE, root.path() / "vault");

  fs::path config() const { return root.path() / "config"; }
  account::AccountStore store() const { return {config(), vault}; }
  // Makes this account the process-wide one.
  void install() const { account::init_account_store(config(), vault); }

  // The raw record stored under an entry, if any.
  std::optional<std::string> entry(std::string_view name) const { return credentials->peek(SERVICE, name); }
  std::optional<std::string> session(std::string_view base) const {
    return entry(std::string("coordinator-session:") + std::string(base));
  }
  void put_session(std::string_view base, std::string_view token) const;
  void put_settings(const account::CoordinatorSettings& settings) const;
  std::string settings_bytes() const { return read_file(config() / account::COORDINATOR_FILE); }
};

// The shell and state behind the installed hooks.
shell::FakeApp& hook_app();
state::AppState& hook_state();
account::AppHandle hook_handle();

// A token no other test uses: revocations last as long as the process.
std::string fresh_token(std::string_view hint);

// Events of one name, with their payloads.
std::vector<nlohmann::json> payloads(const shell::FakeApp& app, std::string_view event);

nlohmann::json ended(std::string_view reason, std::string_view message);

// A test whose account is the process-wide one, with the hooks' shell emptied and the step-up
// flag down.
class HookedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  Account account_;
};

}  // namespace session_test
