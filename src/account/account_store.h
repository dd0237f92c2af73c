// Where the account lives on this machine: the application's configuration directory (or why it
// could not be found) and the credential vault. Start-up resolves both once and hands them over
// with init_account_store; every account operation that has no store of its own reads this one.
#pragma once

#include <filesystem>
#include <memory>

#include "account/vault.h"
#include "base/result.h"

namespace account {

struct AccountStore {
  // The directory, or "config dir: {}" with the resolver's reason.
  base::Result<std::filesystem::path> config_dir = base::fail("config dir: not resolved yet");
  std::shared_ptr<const CredentialVault> vault;

  // The vault, or the reason there is none (the configuration directory's error, when that is it).
  base::Result<const CredentialVault*> vault_or_error() const;
};

// Replaces the process-wide store; start-up calls it once, before the service hooks are installed
// and before any command runs.
void init_account_store(base::Result<std::filesystem::path> config_dir,
                        std::shared_ptr<const CredentialVault> vault);

// A copy of the process-wide store.
AccountStore account_store();

// The configuration directory of the process-wide store.
base::Result<std::filesystem::path> app_config_dir();

}  // namespace account
