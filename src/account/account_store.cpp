/*
 * Keeps one process-wide account store behind a mutex. Start-up swaps a new store in and readers
 * copy the whole of it under the same lock, so directory and vault come from the same call.
 */
#include "account/account_store.h"

#include <mutex>

namespace account {
namespace {

std::mutex store_mu;

AccountStore& process_store() {
  // Never destroyed: hooks and detached tasks may read it while the process exits.
  static auto* store = new AccountStore();
  return *store;
}

}  // namespace

base::Result<const CredentialVault*> AccountStore::vault_or_error() const {
  // The pointer is borrowed: the caller must keep a store holding the vault alive while using it.
  if (vault) return vault.get();
  if (!config_dir) return std::unexpected(config_dir.error());
  return base::fail("credential vault unavailable");
}

void init_account_store(base::Result<std::filesystem::path> config_dir,
                        std::shared_ptr<const CredentialVault> vault) {
  AccountStore fresh{std::move(config_dir), std::move(vault)};
  std::lock_guard lock(store_mu);
  // `fresh` now holds the old store and, declared before the lock, is destroyed after the unlock.
  std::swap(process_store(), fresh);
}

AccountStore account_store() {
  std::lock_guard lock(store_mu);
  return process_store();
}

base::Result<std::filesystem::path> app_config_dir() { return account_store().config_dir; }

}  // namespace account
