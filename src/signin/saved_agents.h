// Removal of what older clients kept for saved agents: the vault entries named by each agent's
// URL in agents.json, then the file. The file is the only state; a failed pass runs again at
// the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/vault.h"

namespace signin {

inline constexpr char SAVED_AGENTS_FILE[] = "agents.json";
// A larger agents.json is deleted unread.
inline constexpr std::uint64_t SAVED_AGENTS_MAX_BYTES = 1048576;

struct SavedAgentCleanupOutcome {
  enum class Kind {
    nothing_to_do,  // there was no agents.json
    finished,       // agents.json is gone
    retry,          // agents.json stays; the next start repeats the pass
  };
  Kind kind = Kind::nothing_to_do;
  std::uint64_t cleared = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;

  bool operator==(const SavedAgentCleanupOutcome&) const = default;
};

// One pass over `dir`/agents.json.
SavedAgentCleanupOutcome cleanup_saved_agents(const std::filesystem::path& dir,
                                              const account::CredentialVault& vault);

// The line the cleanup prints for an outcome, without its line break; none for nothing to do.
std::optional<std::string> saved_agents_cleanup_line(const SavedAgentCleanupOutcome& outcome);

using LineSink = std::function<void(std::string_view line)>;
// One line to standard error.
void stderr_line(std::string_view line);

// The body of the cleanup thread: one pass, then its line.
void run_saved_agents_cleanup(const std::filesystem::path& dir, const account::CredentialVault& vault,
                              const LineSink& sink = stderr_line);

// Once per process at setup: when `dir` holds agents.json, starts the detached thread
// "saved-agents-cleanup" for one pass and returns without waiting. Never fails; a thread that
// cannot start is let go. Returns whether a thread was started.
bool start_saved_agents_cleanup(std::optional<std::filesystem::path> dir,
                                std::shared_ptr<const account::CredentialVault> vault,
                                LineSink sink = stderr_line);

}  // namespace signin
