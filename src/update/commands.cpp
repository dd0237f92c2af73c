/*
 * Carries out the update commands: one reports whether a newer release exists, the other downloads
 * it, installs it and restarts. Both get their Updater from update_endpoint_builder, which reads
 * the key, base address, client headers and stored session afresh on each call, so nothing is
 * carried over from a check to an install. The replaceable seams are the shared state here, and
 * they are copied out under their mutex before use.
 */
#include "update/commands.h"

#include <sys/utsname.h>

#include <cstdint>
#include <mutex>
#include <utility>

#include "account/session.h"
#include "account/session_store.h"
#include "base/url.h"
#include "context/description.h"
#include "coordinator/client.h"
#include "signals/spool.h"

namespace update {
namespace {

std::mutex seams_mutex;
CommandSeams seams;

// Returns a copy so that the seam functions are called without the mutex held; one that calls
// set_command_seams would otherwise deadlock.
CommandSeams current_seams() {
  std::lock_guard lock(seams_mutex);
  return seams;
}

// A version text that does not parse yields a default SemVer instead of an error.
context::SemVer current_version() {
  if (auto v = context::parse_semver(context::APP_VERSION)) return *v;
  return {};
}

std::string current_version_text() { return context::semver_text(current_version()); }

void record(std::string_view code, signals::Severity severity) {
  signals::record_signal(std::string(code), severity, std::nullopt, {}, nlohmann::json::object());
}

bool is_visible_ascii(unsigned char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

void set_command_seams(CommandSeams next) {
  std::lock_guard lock(seams_mutex);
  seams = std::move(next);
}

// Blanks are dropped at the ends only: " 6.1.0-generic\n" gives "6.1.0-generic", while "6.1 rc"
// gives none for its inner space. The length limit applies after trimming. Bytes of non-ASCII
// characters are refused too, as the result becomes a header value.
std::optional<std::string> os_version_from_release(std::string_view release) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!release.empty() && blank(release.front())) release.remove_prefix(1);
  while (!release.empty() && blank(release.back())) release.remove_suffix(1);
  if (release.empty() || release.size() > OS_VERSION_MAX_BYTES) return std::nullopt;
  for (char c : release) {
    if (!is_visible_ascii(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::string(release);
}

std::optional<std::string> os_version() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  return os_version_from_release(names.release);
}

base::Result<Updater> update_endpoint_builder() {
  const CommandSeams s = current_seams();
  std::string pubkey = s.pubkey ? *s.pubkey : std::string(context::UPDATER_PUBKEY);
  // Tested first, so without a key the call ends before the base is looked up or the session is
  // read.
  if (pubkey.empty()) return base::fail(std::string(NOT_CONFIGURED_ERROR));
  auto base = s.coordinator_base ? s.coordinator_base() : account::coordinator_base();
  if (!base) return std::unexpected(base.error());

  const std::string endpoint = *base + std::string(MANIFEST_SUFFIX);
  auto parsed = base::Url::parse(endpoint);
  if (!parsed) return base::fail(fmt::format("bad update endpoint {}: {}", endpoint, parsed.error().message));

  UpdaterSettings settings;
  settings.pubkey = std::move(pubkey);
  settings.current_version = current_version();
  settings.target = s.target;
  UpdaterBuilder builder(std::move(settings));
  if (auto r = builder.endpoints({parsed->href()}); !r) return std::unexpected(r.error());
  for (const auto& [name, value] : coordinator::client_identity_headers()) {
    if (auto r = builder.header(name, value); !r) return std::unexpected(r.error());
  }
  // An unknown system version only leaves the header out; a header the builder rejects ends the
  // whole build.
  if (auto version = os_version()) {
    if (auto r = builder.header(OS_VERSION_HEADER, *version); !r) return std::unexpected(r.error());
  }
  // The session is looked up by the same base the endpoint is made from. With none stored, the
  // request goes out without Authorization.
  if (auto token = account::load_session(*base)) {
    if (auto r = builder.header("Authorization", "Bearer " + *token); !r) return std::unexpected(r.error());
  }
  return std::move(builder).build();
}

base::Result<nlohmann::ordered_json> check_for_update(std::optional<bool> quiet) {
  const std::string current = current_version_text();
  auto updater = update_endpoint_builder();
  if (!updater) return std::unexpected(updater.error());

  auto found = updater->check();
  if (!found) {
    // `quiet` holds back only the signal; the caller gets the error either way. A failure to build
    // the updater above records no signal.
    if (!quiet.value_or(false)) record(CHECK_FAILED_SIGNAL, signals::Severity::warning);
    return base::fail("update check failed: " + found.error().message);
  }
  nlohmann::ordered_json answer;
  const bool newer = found->outcome == Outcome::Newer && found->release;
  answer["available"] = newer;
  answer["currentVersion"] = current;
  // Without a newer release this repeats the current version, so the member is never null.
  answer["latestVersion"] = newer ? found->release->version : current;
  answer["notes"] = newer && found->release->notes ? nlohmann::ordered_json(*found->release->notes) : nullptr;
  answer["macosRequired"] = nullptr;
  return answer;
}

base::Result<void> install_update(shell::App& app) {
  auto updater = update_endpoint_builder();
  if (!updater) return std::unexpected(updater.error());

  auto found = updater->check();
  if (!found) {
    record(CHECK_FAILED_SIGNAL, signals::Severity::warning);
    return base::fail("update check failed: " + found.error().message);
  }
  // The check is made anew here, so an earlier "available" answer does not guarantee that there is
  // something to install.
  if (found->outcome != Outcome::Newer || !found->release) return base::fail("no update available");

  std::uint64_t downloaded = 0;
  auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    // `length` is the size of one chunk and the event carries the running sum: chunks of 1000 and
    // 500 report 1000, then 1500. `total` stays null while the size is unknown.
    downloaded += length;
    nlohmann::json progress{{"downloaded", downloaded}, {"total", nullptr}};
    if (total) progress["total"] = *total;
    app.emit(PROGRESS_EVENT, progress);
  };
  auto package = updater->download(*found, on_chunk, [] {});
  // A failed download is turned into a failed install, so both share the signal and the message
  // prefix below.
  auto installed = package ? updater->install(std::move(*package))
                           : base::Result<std::filesystem::path>(std::unexpected(package.error()));
  if (!installed) {
    record(INSTALL_FAILED_SIGNAL, signals::Severity::error);
    return base::fail("update install failed: " + installed.error().message);
  }
  // The restart quits the shell, so the page that asked may be gone before this null answer.
  const CommandSeams s = current_seams();
  if (s.restart) {
    s.restart(app, std::move(*installed));
  } else {
    restart(app, std::move(*installed));
  }
  return {};
}

void register_commands(ipc::Registry& r) {
  r.task("check_for_update", &check_for_update, ipc::opt_flag("quiet"));
  r.task("install_update", &install_update, ipc::app_handle);
}

}  // namespace update
