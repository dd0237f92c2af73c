/*
 * Deletes the credentials named by a leftover list of agent URLs, then the list itself.
 * start_saved_agents_cleanup looks for the file and gives a detached thread its own copies of what
 * it needs; that thread makes one pass and hands the resulting line to the sink. The file is
 * unlinked only when its content is unusable or no deletion failed, so its presence alone decides
 * whether a later start has work.
 */
#include "signin/saved_agents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <set>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/url.h"
#include "rt/rt.h"

namespace signin {
namespace {

using Kind = SavedAgentCleanupOutcome::Kind;

// The zero defaults serve failures that happen before any entry has been looked at.
SavedAgentCleanupOutcome retry(std::uint64_t cleared = 0, std::uint64_t failed = 0,
                               std::uint64_t skipped = 0) {
  return {Kind::retry, cleared, failed, skipped};
}

// The deletion rule for a file too large or not a JSON array: its entries are not looked at.
SavedAgentCleanupOutcome delete_unread(const std::filesystem::path& path) {
  // ENOENT counts as success, since the file being gone is the goal whoever removed it.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {Kind::finished, 0, 0, 0};
  return retry();
}

// Invalid UTF-8 sequences become U+FFFD, the way the URL parser reads them too.
std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char32_t c : base::decode_utf8(bytes)) base::append_utf8(text, c);
  return text;
}

// The session, PKCE and cell-session entries of the vault share the namespace of names.
bool reserved_name(std::string_view name) {
  // A matching entry is counted as skipped, so text in agents.json can't make the cleanup delete
  // one of these session entries.
  return name.starts_with("coordinator-session:") || name.starts_with("cell-session:") ||
         name.starts_with("coordinator-pkce:");
}

bool agent_url(std::string_view text) {
  auto url = base::Url::parse(text);
  if (!url) return false;
  if (url->scheme() != "https" && url->scheme() != "http") return false;
  return url->has_host() && !url->hostname().empty();
}

}  // namespace

SavedAgentCleanupOutcome cleanup_saved_agents(const std::filesystem::path& dir,
                                              const account::CredentialVault& vault) {
  const std::filesystem::path path = dir / SAVED_AGENTS_FILE;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only ENOENT proves there is no file. After any other error it may still exist, so the
    // outcome is retry.
    if (errno == ENOENT) return {};
    return retry();
  }
  // The limit itself is allowed: 1048576 bytes are read, 1048577 are deleted unread.
  if (static_cast<std::uint64_t>(st.st_size) > SAVED_AGENTS_MAX_BYTES) return delete_unread(path);

  // A file that grew past the cap since the stat fails the read and the pass runs again later.
  auto bytes = base::read_file_capped(path, SAVED_AGENTS_MAX_BYTES);
  if (!bytes) return retry();
  // The read has two layers: a failed read is retried above, while a successful one without
  // content ends as nothing_to_do, like a missing file.
  if (!*bytes) return {};

  auto json = base::parse_json(lossy_utf8(**bytes));
  // The same bytes would fail to parse at every start, so keeping the file for a retry would gain
  // nothing.
  if (!json || !json->is_array()) return delete_unread(path);

  std::set<std::string> urls;  // ascending byte order, each once
  for (const auto& element : *json) {
    // Elements that are not objects, or lack a string "url", are dropped without being counted.
    // Two objects with the same url plus a bare number leave one entry in the set and skipped at
    // 0.
    if (!element.is_object()) continue;
    auto url = element.find("url");
    if (url != element.end() && url->is_string()) urls.insert(url->get<std::string>());
  }

  SavedAgentCleanupOutcome outcome{Kind::finished, 0, 0, 0};
  for (const std::string& url : urls) {
    // The vault is asked for the text as it stood in the file, after the UTF-8 repair; the parsed
    // URL serves only as a test and its normalised form is not used.
    if (reserved_name(url) || !agent_url(url)) {
      ++outcome.skipped;
    } else if (vault.delete_credentials(url)) {
      ++outcome.cleared;
    } else {
      ++outcome.failed;
    }
  }
  // One failure keeps the whole file, so the next pass goes through the cleared URLs again too.
  // Three valid URLs with one failure give retry with cleared 2, failed 1, skipped 0.
  if (outcome.failed > 0) return retry(outcome.cleared, outcome.failed, outcome.skipped);
  // Here every deletion worked but the file stayed, so the outcome is retry although failed is 0.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return retry(outcome.cleared, 0, outcome.skipped);
  return outcome;
}

std::optional<std::string> saved_agents_cleanup_line(const SavedAgentCleanupOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::nothing_to_do:
      return std::nullopt;
    case Kind::finished:
      return fmt::format("saved-Agent cleanup: finished (credentials cleared: {}, entries skipped: {})",
                         outcome.cleared, outcome.skipped);
    case Kind::retry:
      return fmt::format(
          "saved-Agent cleanup: will retry at the next start (credentials cleared: {}, failed: {}, entries "
          "skipped: {})",
          outcome.cleared, outcome.failed, outcome.skipped);
  }
  return std::nullopt;
}

void stderr_line(std::string_view line) { base::log_text(line); }

void run_saved_agents_cleanup(const std::filesystem::path& dir, const account::CredentialVault& vault,
                              const LineSink& sink) {
  if (auto line = saved_agents_cleanup_line(cleanup_saved_agents(dir, vault))) sink(*line);
}

bool start_saved_agents_cleanup(std::optional<std::filesystem::path> dir,
                                std::shared_ptr<const account::CredentialVault> vault, LineSink sink) {
  if (!dir || !vault) return false;
  struct stat st {};
  // Any stat error, not just a missing file, means no thread is started.
  if (::stat((*dir / SAVED_AGENTS_FILE).c_str(), &st) != 0) return false;
  // Not rt::spawn_thread: a cleanup thread that cannot start must not end the process.
  try {
    // The thread is detached and may outlive the caller, so it owns its path, its sink and a share
    // of the vault.
    std::thread([dir = std::move(*dir), vault = std::move(vault), sink = std::move(sink)] {
      rt::set_thread_name("saved-agents-cleanup");
      try {
        // An exception leaving a thread's function would end the process, so both handlers report
        // it and let the thread finish.
        run_saved_agents_cleanup(dir, *vault, sink);
      } catch (const std::exception& e) {
        rt::report_panic({e.what(), "saved-agents-cleanup", ""});
      } catch (...) {
        rt::report_panic({"unknown exception", "saved-agents-cleanup", ""});
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace signin
