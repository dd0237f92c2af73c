// The stored coordinator session: the token sign-in obtained, kept in the credential vault under
// "coordinator-session:{base}", and the two process-wide values that govern it. Also the name and
// removal of the cell session entry that a session end drops.
//
// Each operation has a form over a given vault and one over the process-wide account store
// (account_store()); without a vault there, loads find nothing and writes fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "account/vault.h"
#include "base/result.h"

namespace account {

struct CoordinatorSettings;

inline constexpr std::string_view STEP_UP_TEXT =
    "session.step_up: Vantor needs you to confirm it's you. Sign in again, then try once more.";

// Set by a step-up demand; the next sign-in then asks for a fresh one and clears it.
extern std::atomic<bool> FRESH_SIGN_IN_REQUIRED;

// The coordinator tokens refused during this process, as SHA-256 digests. It only grows and is
// never written anywhere.
class RevokedTokenSet {
 public:
  void insert(std::string_view token);
  bool contains(std::string_view token) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> digests_;
};

RevokedTokenSet& revoked_tokens();

// "coordinator-session:{base}", the base as `coordinator_base` gives it.
std::string coordinator_session_entry(std::string_view base);

// The stored token for `base`; none when there is none, the vault fails, or the token was revoked.
std::optional<std::string> load_session(const CredentialVault& vault, std::string_view base);
std::optional<std::string> load_session(std::string_view base);

// Stores {bearer_token} alone under the entry; the vault's error text on failure.
base::Result<> save_session(const CredentialVault& vault, std::string_view base, std::string_view token);
base::Result<> save_session(std::string_view base, std::string_view token);

// Deleting an entry that is not there succeeds.
base::Result<> delete_session(const CredentialVault& vault, std::string_view base);
base::Result<> delete_session(std::string_view base);

// Sets FRESH_SIGN_IN_REQUIRED, deletes the entry (a failure is ignored) and gives the step-up text.
std::string forget_session_for_step_up(const CredentialVault& vault, std::string_view base);
std::string forget_session_for_step_up(std::string_view base);

// "cell-session:{base}:{cell id}:g{generation}".
std::string cell_session_entry(std::string_view base, std::string_view cell_id, std::uint64_t generation);

// Removes the cell session entry of the settings' cached route, if they hold one; a vault
// failure is dropped.
void delete_cell_session(const CredentialVault& vault, std::string_view base,
                         const CoordinatorSettings& settings);

}  // namespace account
