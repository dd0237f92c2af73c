/*
 * Works out the coordinator base and pairs it with the stored token. An active environment
 * supplies the base directly; otherwise it comes from the settings file, and a session left under
 * the legacy base is moved on the way. current_session and console_origin both start from
 * coordinator_base, so either call can cause that move and registers the base as a service host.
 */
#include "account/session.h"

#include <utility>

#include "account/account_file.h"
#include "account/base_url.h"
#include "account/session_store.h"
#include "base/text.h"
#include "base/url.h"
#include "environment/environment.h"

namespace account {
namespace {

namespace fs = std::filesystem;

// The stored base as the legacy test sees it: white space trimmed, trailing "/" removed.
bool is_legacy_base(std::string_view stored) {
  // Decoded to code points first, because Unicode white space can take several bytes in UTF-8 and
  // could not be tested byte by byte.
  std::u32string text = base::decode_utf8(stored);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && base::is_unicode_white_space(text[begin])) ++begin;
  while (end > begin && base::is_unicode_white_space(text[end - 1])) --end;
  while (end > begin && text[end - 1] == U'/') --end;
  std::string trimmed;
  for (std::size_t i = begin; i < end; ++i) base::append_utf8(trimmed, text[i]);
  return trimmed == LEGACY_COORDINATOR_BASE;
}

std::optional<std::string> load_session_in(const AccountStore& store, std::string_view base) {
  // No vault looks the same as no session to the callers.
  if (!store.vault) return std::nullopt;
  return load_session(*store.vault, base);
}

// Moves a session stored under the legacy base to the default base and rewrites the file.
base::Result<void> migrate_legacy(const AccountStore& store, const fs::path& dir,
                                  const CoordinatorSettings& settings, std::string_view base, bool legacy) {
  const std::string_view DEFAULT = DEFAULT_COORDINATOR_BASE;
  const std::string_view LEGACY = LEGACY_COORDINATOR_BASE;
  bool moved = false;
  // Only a missing default session is filled from the legacy one; a token already stored under the
  // default base is never overwritten.
  if (base == DEFAULT && !load_session_in(store, DEFAULT)) {
    if (auto token = load_session_in(store, LEGACY)) {
      // Saved before the file changes and before the legacy entry goes: a failure here returns
      // with both as they were.
      TRY(save_session(*store.vault, DEFAULT, *token));
      moved = true;
    }
  }
  // The usual way out: with nothing moved and no legacy base in the file, neither file nor vault
  // is written.
  if (!legacy && !moved) return {};
  TRY(rewrite_settings_base(dir, settings));
  // Last, once the settings no longer need the legacy entry. A failed delete is ignored, as the
  // new base is already in place.
  if (store.vault) (void)delete_session(*store.vault, LEGACY);
  return {};
}

}  // namespace

base::Result<std::string> coordinator_base(const AccountStore& store) {
  std::string base;
  if (const environment::ActiveEnvironment* env = environment::ACTIVE_ENVIRONMENT.get()) {
    base = env->global;
  } else {
    fs::path dir = TRY(store.config_dir);
    // Settings that fail to load are replaced by default ones, so this failure does not reach the
    // caller.
    CoordinatorSettings settings = load_coordinator_settings(dir).value_or(CoordinatorSettings{});
    // Taken from the raw stored text: normalising turns the legacy base into the default, and then
    // the two cannot be told apart.
    bool legacy = is_legacy_base(settings.baseUrl);
    base = normalize_coordinator_base(settings.baseUrl);
    TRY(migrate_legacy(store, dir, settings, base, legacy));
  }
  register_service_host(base);
  return base;
}

base::Result<std::string> coordinator_base() { return coordinator_base(account_store()); }

base::Result<Session> current_session(const AccountStore& store) {
  std::string base = TRY(coordinator_base(store));
  auto token = load_session_in(store, base);
  if (!token) return base::fail(std::string(NOT_SIGNED_IN));
  return Session{std::move(base), std::move(*token)};
}

base::Result<Session> current_session() { return current_session(account_store()); }

base::Result<std::string> console_origin(const AccountStore& store) {
  std::string base = TRY(coordinator_base(store));
  auto url = base::Url::parse(base);
  if (!url) return base::failf("invalid coordinator base: {}", url.error().message);
  bool web = url->scheme() == "http" || url->scheme() == "https";
  if (!web || !url->has_host() || url->hostname().empty() || !url->username().empty() ||
      !url->password().empty() || url->query() || url->fragment()) {
    return base::fail("coordinator base is not a safe console origin");
  }
  // Trims the base text itself rather than taking the URL's origin, so a path stays: one ending in
  // "/x/" ends in "/x".
  std::string_view origin = base;
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return std::string(origin);
}

}  // namespace account
