/*
 * Runs a sign-in whose start and finish are separate calls, joined by a PKCE record in the vault.
 * mobile_login_url stores the verifier and returns the login URL with the matching challenge;
 * coordinator_complete_sign_in checks the returned code, loads the verifier for the same base and
 * passes both to establish_session. Both calls must resolve to the same coordinator base, since
 * the entry name is built from it.
 */
#include "signin/deep_link.h"

#include <limits>
#include <utility>

#include "account/session_store.h"
#include "base/text.h"
#include "coordinator/cell_verify.h"
#include "signin/establish.h"
#include "signin/loopback.h"
#include "signin/pkce.h"

namespace signin {
namespace {

std::uint64_t now_of(const DeepLinkEnvironment& env) {
  return env.clock ? env.clock() : coordinator::unix_now_seconds();
}

}  // namespace

std::string pkce_entry(std::string_view base) { return "coordinator-pkce:" + std::string(base); }

std::optional<std::string> take_valid_pkce_verifier(const std::optional<account::StoredCreds>& record,
                                                    std::uint64_t now) {
  // A record without an issue time has no age to check, so it counts as unusable.
  if (!record || !record->issued_at) return std::nullopt;
  const std::uint64_t issued = *record->issued_at;
  // Clamped so that adding the skew cannot wrap round to a small number and refuse a good record.
  const std::uint64_t latest = now > std::numeric_limits<std::uint64_t>::max() - PKCE_RECORD_MAX_SKEW
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : now + PKCE_RECORD_MAX_SKEW;
  if (issued > latest) return std::nullopt;
  // An issue time ahead of now would wrap in unsigned subtraction, so it counts as age 0. With now
  // = 5000, issue times from 3200 to 5060 pass; 3199 and 5061 do not.
  const std::uint64_t age = issued > now ? 0 : now - issued;
  if (age > PKCE_RECORD_MAX_AGE) return std::nullopt;
  if (!record->client_secret || record->client_secret->empty()) return std::nullopt;
  return record->client_secret;
}

void delete_pkce_verifier(const account::AccountStore& store, std::string_view base) {
  if (store.vault) (void)store.vault->delete_credentials(pkce_entry(base));
}

base::Result<std::string> begin_app_sign_in(const account::AccountStore& store, std::string_view base,
                                            std::string_view provider, std::uint64_t now) {
  PkcePair pair = TRY(pkce_pair());
  account::StoredCreds record;
  record.client_secret = pair.verifier;
  record.issued_at = now;
  // The save must succeed before a URL is returned, or the browser would come back with a code
  // that has no verifier here.
  const account::CredentialVault* vault = TRY(store.vault_or_error());
  TRY(vault->save_credentials(pkce_entry(base), record));
  return login_url(base, provider, DEEP_LINK_REDIRECT, pair.challenge,
                   account::FRESH_SIGN_IN_REQUIRED.load());
}

base::Result<std::string> mobile_login_url(const account::AppHandle& app, std::string_view provider,
                                           const DeepLinkEnvironment& env) {
  account::AccountStore store = app.account();
  std::string base = TRY(account::coordinator_base(store));
  return begin_app_sign_in(store, base, provider, now_of(env));
}

base::Result<CoordinatorStatus> coordinator_complete_sign_in(const account::AppHandle& app,
                                                             const std::optional<std::string>& code,
                                                             const DeepLinkEnvironment& env) {
  account::AccountStore store = app.account();
  std::string base = TRY(account::coordinator_base(store));

  std::string trimmed = code ? std::string(base::trim_unicode_white_space(*code)) : std::string();
  // Checked before the vault is touched, so a malformed callback leaves a pending sign-in in
  // place.
  if (!code || trimmed.size() < SIGN_IN_CODE_MIN || !trimmed.starts_with(SIGN_IN_CODE_PREFIX)) {
    return base::fail(std::string(INVALID_SIGN_IN_CALLBACK));
  }

  const account::CredentialVault* vault = TRY(store.vault_or_error());
  std::optional<account::StoredCreds> record = TRY(vault->load_credentials(pkce_entry(base)));
  std::optional<std::string> verifier = take_valid_pkce_verifier(record, now_of(env));
  // A stale or incomplete record is removed as well, since no later code could be redeemed with
  // it.
  if (!verifier) {
    delete_pkce_verifier(store, base);
    return base::fail(std::string(SIGN_IN_NOT_PENDING));
  }

  account::AppHandle handle = app;
  if (!handle.state) handle.state = sign_in_state();
  // The record is deleted through after_exchange, so a failed exchange leaves it for another try.
  // The lambda holds its own copies of the store and base.
  SignInAttempt attempt{
      base, std::move(trimmed), std::move(*verifier), std::string(DEEP_LINK_REDIRECT), true, [store, base] {
        delete_pkce_verifier(store, base);
      }};
  return establish_session(handle, attempt, env.route);
}

}  // namespace signin
