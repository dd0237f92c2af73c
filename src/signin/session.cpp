/*
 * Settles which coordinator base is in use, finds its stored token, and starts or ends the work
 * that depends on them. The other operations begin with coordinator_base, which may also migrate a
 * legacy setup, so even a plain lookup can write to the settings file and the vault. Both
 * rejection hooks deal with the stored session first and then call end_session, which clears the
 * cell session and leaves the stream and the UI event to the application state.
 */
#include "signin/session.h"

#include <utility>

#include "base/url.h"
#include "coordinator/coord_stream.h"
#include "coordinator/readers.h"
#include "coordinator/session_store.h"
#include "coordinator/urls.h"
#include "environment/environment.h"
#include "signin/account_file.h"

namespace signin {
namespace {

namespace fs = std::filesystem;

// The stored base as the legacy test sees it: white space trimmed, trailing "/" removed.
bool is_legacy_base(std::string_view stored) {
  // Works on code points because Unicode white space can take several bytes. White space goes
  // first, then slashes, so " x// " becomes "x"; the comparison after that is exact.
  std::u32string text = base::decode_utf8(stored);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && coordinator::is_white_space(text[begin])) ++begin;
  while (end > begin && coordinator::is_white_space(text[end - 1])) --end;
  while (end > begin && text[end - 1] == U'/') --end;
  std::string trimmed;
  for (std::size_t i = begin; i < end; ++i) base::append_utf8(trimmed, text[i]);
  return trimmed == coordinator::LEGACY_COORDINATOR_BASE;
}

std::optional<std::string> load_session_in(const AccountStore& store, std::string_view base) {
  if (!store.vault) return std::nullopt;
  return coordinator::load_session(*store.vault, base);
}

// Moves a session stored under the legacy base to the default base and rewrites the file.
base::Result<void> migrate_legacy(const AccountStore& store, const fs::path& dir,
                                  const CoordinatorSettings& settings, std::string_view base, bool legacy) {
  const std::string_view DEFAULT = coordinator::DEFAULT_COORDINATOR_BASE;
  const std::string_view LEGACY = coordinator::LEGACY_COORDINATOR_BASE;
  bool moved = false;
  // A session already stored under the default base wins and is not overwritten, and a custom base
  // never takes over the legacy token.
  if (base == DEFAULT && !load_session_in(store, DEFAULT)) {
    if (auto token = load_session_in(store, LEGACY)) {
      TRY(coordinator::save_session(*store.vault, DEFAULT, *token));
      moved = true;
    }
  }
  // The usual case: nothing legacy was found, so neither the file nor the vault is written.
  if (!legacy && !moved) return {};
  TRY(rewrite_settings_base(dir, settings));
  // The old entry goes last, so if the save or the rewrite fails, the function returns with the
  // legacy token still stored. The result of this deletion is ignored, because the new setup is
  // already in place.
  if (store.vault) (void)coordinator::delete_session(*store.vault, LEGACY);
  return {};
}

}  // namespace

base::Result<std::string> coordinator_base(const AccountStore& store) {
  std::string base;
  // With an active environment the settings file is not read and no migration runs, so a
  // configuration directory error does not matter on this path.
  if (const environment::ActiveEnvironment* env = environment::ACTIVE_ENVIRONMENT.get()) {
    base = env->global;
  } else {
    fs::path dir = TRY(store.config_dir);
    CoordinatorSettings settings = load_coordinator_settings(dir).value_or(CoordinatorSettings{});
    // Tested on the text as stored, not on the normalised base, so that a legacy value in the file
    // is recognised and rewritten.
    bool legacy = is_legacy_base(settings.baseUrl);
    base = coordinator::normalize_coordinator_base(settings.baseUrl);
    TRY(migrate_legacy(store, dir, settings, base, legacy));
  }
  coordinator::register_service_host(base);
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

void end_session(const AppHandle& app, std::string_view reason, std::string_view message) {
  AccountStore store = app.account();
  auto base = coordinator_base(store);
  // The cell session can be dropped only when base, directory and vault are all there. If one is
  // lacking, this step is skipped and the state below is still told to end the session.
  if (base && store.config_dir && store.vault) {
    CoordinatorSettings settings =
        load_coordinator_settings(*store.config_dir).value_or(CoordinatorSettings{});
    coordinator::delete_cell_session(*store.vault, *base, settings);
  }
  app.state->end_session(*app.shell, {{"reason", reason}, {"message", message}});
}

void end_expired_session(const AppHandle& app, std::string_view rejected_token) {
  AccountStore store = app.account();
  auto base = coordinator_base(store);
  if (!base) return;
  auto stored = load_session_in(store, *base);
  // A rejection can arrive late: if token A is refused after a new sign-in stored B, B must
  // survive. Once A has been deleted, a further rejection of A finds no match and returns, so the
  // session is not ended twice.
  if (!stored || *stored != rejected_token) return;
  if (store.vault) (void)coordinator::delete_session(*store.vault, *base);
  end_session(app, EXPIRED_REASON, coordinator::SIGN_IN_EXPIRED_TEXT);
}

void require_step_up(const AppHandle& app) {
  AccountStore store = app.account();
  if (auto base = coordinator_base(store)) {
    if (store.vault) {
      (void)coordinator::forget_session_for_step_up(*store.vault, *base);
    } else {
      // Without a vault there is no stored session to forget, so only the process-wide flag is
      // set.
      coordinator::FRESH_SIGN_IN_REQUIRED.exchange(true);
    }
  }
  end_session(app, STEP_UP_REASON, coordinator::STEP_UP_MESSAGE);
}

base::Result<std::string> console_origin(const AccountStore& store) {
  std::string base = TRY(coordinator_base(store));
  auto url = base::Url::parse(base);
  if (!url) return base::failf("invalid coordinator base: {}", url.error().message);
  bool web = url->scheme() == "http" || url->scheme() == "https";
  // The returned origin is cut from the base text, not rebuilt from the parsed parts, so user
  // info, a query or a fragment must be refused here or it would end up in the result.
  if (!web || !url->has_host() || url->hostname().empty() || !url->username().empty() ||
      !url->password().empty() || url->query() || url->fragment()) {
    return base::fail("coordinator base is not a safe console origin");
  }
  // Only trailing slashes are removed; a base with the path "/x/" keeps "/x".
  std::string_view origin = base;
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return std::string(origin);
}

rt::TaskHandle spawn_coordinator_stream(const AppHandle& app, std::string base, fs::path config_dir) {
  // The task holds its own base, directory and copy of app, but the shell and state pointers in
  // that copy are not owning, so both objects must outlive the task.
  return rt::TaskPool::global().spawn(
      [app, base = std::move(base), config_dir = std::move(config_dir)](std::stop_token stop) {
        coordinator::run_coordinator_stream(app, base, config_dir, std::move(stop));
      });
}

base::Result<void> start_coord_stream(const AppHandle& app, const StreamSpawner& spawn) {
  struct Target {
    std::string base;
    fs::path dir;
  };
  AccountStore store = app.account();
  // The order decides which error the caller sees: base, then missing session, then directory.
  // With an active environment the base resolves without the directory, so a directory error can
  // first appear here.
  auto resolve = [&]() -> base::Result<Target> {
    std::string base = TRY(coordinator_base(store));
    if (!load_session_in(store, base)) return base::fail(std::string(NOT_SIGNED_IN));
    fs::path dir = TRY(store.config_dir);
    return Target{std::move(base), std::move(dir)};
  };
  // Both lambdas refer to locals of this function, so they must be called before it returns and
  // must not be stored.
  return app.state->start_coord_stream(
      resolve, [&](Target target) { return spawn(app, std::move(target.base), std::move(target.dir)); });
}

}  // namespace signin
