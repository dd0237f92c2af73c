/*
 * Stores the coordinator token in the credential vault under a name built from the base, and keeps
 * stored tokens that were refused from being used again. A load asks the vault first and then the
 * revoked set, which lives in memory for the length of the process. The forms without a vault
 * parameter fetch the account store and pass on to the others. A step-up sets a process-wide flag
 * and drops the stored session.
 */
#include "account/session_store.h"

#include <fmt/format.h>

#include "account/account_file.h"
#include "account/account_store.h"
#include "base/crypto.h"

namespace account {

std::atomic<bool> FRESH_SIGN_IN_REQUIRED{false};

void RevokedTokenSet::insert(std::string_view token) {
  // Hashed before the lock is taken, so other threads wait only for the set insertion. The set
  // never holds the token itself.
  std::string digest = base::sha256_hex(token);
  std::lock_guard lock(mu_);
  digests_.insert(std::move(digest));
}

bool RevokedTokenSet::contains(std::string_view token) const {
  std::string digest = base::sha256_hex(token);
  std::lock_guard lock(mu_);
  return digests_.contains(digest);
}

RevokedTokenSet& revoked_tokens() {
  // Never destroyed: a reader on a task thread may still consult it while the process exits.
  static auto* set = new RevokedTokenSet();
  return *set;
}

std::string coordinator_session_entry(std::string_view base) {
  // The base goes in as given, so "B" and "B/" name two different entries; callers need the
  // normalised form.
  return fmt::format("coordinator-session:{}", base);
}

std::optional<std::string> load_session(const CredentialVault& vault, std::string_view base) {
  // The vault is read before the revoked set is consulted, never while holding its lock.
  auto stored = vault.load_credentials(coordinator_session_entry(base));
  // Three cases end alike: the vault failed, it holds no entry, or the entry has no bearer token.
  if (!stored || !*stored || !(*stored)->bearer_token) return std::nullopt;
  std::string token = std::move(*(*stored)->bearer_token);
  if (revoked_tokens().contains(token)) return std::nullopt;
  return token;
}

std::optional<std::string> load_session(std::string_view base) {
  auto store = account_store();
  if (!store.vault) return std::nullopt;
  return load_session(*store.vault, base);
}

base::Result<> save_session(const CredentialVault& vault, std::string_view base, std::string_view token) {
  StoredCreds record;
  record.bearer_token = std::string(token);
  return vault.save_credentials(coordinator_session_entry(base), record);
}

base::Result<> save_session(std::string_view base, std::string_view token) {
  auto store = account_store();
  // The vault pointer comes from `store`, which stays in a local so that it lives until the call
  // below is done.
  const CredentialVault* vault = TRY(store.vault_or_error());
  return save_session(*vault, base, token);
}

base::Result<> delete_session(const CredentialVault& vault, std::string_view base) {
  return vault.delete_credentials(coordinator_session_entry(base));
}

base::Result<> delete_session(std::string_view base) {
  auto store = account_store();
  const CredentialVault* vault = TRY(store.vault_or_error());
  return delete_session(*vault, base);
}

std::string forget_session_for_step_up(const CredentialVault& vault, std::string_view base) {
  // Set before the delete, whose result is dropped: even if the entry stays, the next sign-in is
  // asked for afresh.
  FRESH_SIGN_IN_REQUIRED.exchange(true);
  (void)delete_session(vault, base);
  return std::string(STEP_UP_TEXT);
}

std::string forget_session_for_step_up(std::string_view base) {
  FRESH_SIGN_IN_REQUIRED.exchange(true);
  (void)delete_session(base);
  return std::string(STEP_UP_TEXT);
}

std::string cell_session_entry(std::string_view base, std::string_view cell_id, std::uint64_t generation) {
  // The generation is part of the name: cell "c1" at generation 3 ends in "c1:g3", and generation
  // 4 does not find that entry.
  return fmt::format("cell-session:{}:{}:g{}", base, cell_id, generation);
}

void delete_cell_session(const CredentialVault& vault, std::string_view base,
                         const CoordinatorSettings& settings) {
  if (!settings.cellRoute) return;
  const CellAssignment& assignment = settings.cellRoute->discovery.assignment;
  (void)vault.delete_credentials(cell_session_entry(base, assignment.cell_id, assignment.generation));
}

}  // namespace account
