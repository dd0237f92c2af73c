// The two copies of the last agent list: roster.json in the configuration directory (keyed by the
// coordinator base, survives restarts) and the process-wide `AgentListCache` in memory (keyed by
// the route base and a digest of its bearer token, fresh for 60 seconds).
//
// Locks: roster.json is written only under the process-wide roster lock, by `save_roster`,
// `remove_roster` and `store_fetched_agent_list`; readers take no lock, since every write renames
// a whole file into place. Where both are held, the roster lock comes before the cache's mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/reset.h"
#include "agents/records.h"
#include "base/result.h"

namespace agents {

inline constexpr char ROSTER_FILE[] = "roster.json";
inline constexpr std::chrono::seconds AGENT_LIST_CACHE_TTL{60};

// What the roster needs of sign-in; sign-in provides the real one.
class SessionSource {
 public:
  virtual ~SessionSource() = default;
  // The global (coordinator) base URL, or the error text of the step that failed.
  virtual base::Result<std::string> coordinator_base() const = 0;
  // The stored coordinator session token for `base`; none when there is none or it cannot be
  // read. Never fails.
  virtual std::optional<std::string> load_session(std::string_view base) const = 0;
};

// The application's configuration directory, or "config dir: {}".
using ConfigDirSource = std::function<base::Result<std::filesystem::path>()>;

// ---- roster.json ----------------------------------------------------------------------------

// Creates `dir` with its parents, then replaces `dir`/roster.json whole (temporary file renamed
// over it) under the roster lock. The error is the operating system's text.
base::Result<> save_roster(const std::filesystem::path& dir, const RosterSnapshot& snapshot);

// Removes `dir`/roster.json under the roster lock; a missing file is no error.
base::Result<> remove_roster(const std::filesystem::path& dir);

// The snapshot in `dir`/roster.json when it reads strictly and was saved for exactly `base`;
// none for every failure.
std::optional<RosterSnapshot> load_roster(const std::filesystem::path& dir, std::string_view base);

// The snapshot for the current account: none when no session is stored for the coordinator base.
// Fails only when the base or the configuration directory cannot be resolved.
base::Result<std::optional<RosterSnapshot>> load_cached_roster(const SessionSource& session,
                                                               const ConfigDirSource& config_dir);

// ---- the agent list cache -------------------------------------------------------------------

class AgentListCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit AgentListCache(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}
  AgentListCache(const AgentListCache&) = delete;
  AgentListCache& operator=(const AgentListCache&) = delete;

  // Replaces the whole entry; the token itself is not kept, only its SHA-256.
  void store(std::string_view base_url, std::string_view token, const std::vector<MyAgent>& agents);
  void clear();
  bool empty() const;

  // A copy of the agent when an entry for exactly this base and token is less than 60 whole
  // seconds old and `find_cached_agent` finds it there. `endpoint_url` is already normalised.
  std::optional<MyAgent> find(std::string_view base_url, std::string_view token,
                              std::string_view endpoint_url, std::string_view name) const;

 private:
  struct Entry {
    std::string base_url;
    std::string token_digest;
    std::chrono::steady_clock::time_point fetched_at;
    std::vector<MyAgent> agents;
  };

  Clock now_;
  mutable std::mutex mu_;
  std::optional<Entry> entry_;
};

// The process-wide cache.
AgentListCache& agent_list_cache();
void store_agent_list_cache(std::string_view base_url, std::string_view token,
                            const std::vector<MyAgent>& agents);
// Also waits for a fetch that is storing its list, so none lands after the clear.
void clear_agent_list_cache();

// What the account leaves with the agents code: roster.json (removed under the roster lock, so no
// list being stored lands after it), then the cached agent list.
account::AccountReset roster_account_reset();

// The first record with exactly this name whose url, normalised as an agent endpoint (a path
// ending in "/"), equals `endpoint_url`; a url that does not parse never matches.
std::optional<MyAgent> find_cached_agent(const std::vector<MyAgent>& agents, std::string_view endpoint_url,
                                         std::string_view name);

// ---- after a fetch --------------------------------------------------------------------------

// The coordinator session a list fetch began with.
struct FetchSession {
  std::string global_base;        // as `coordinator_base` gave it
  std::string coordinator_token;  // as `load_session` gave it for that base
};

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// What the list command does with a fetched list, under the roster lock: when the stored session
// for the base still holds the token the fetch began with, stores the list in `cache` (under the
// route base and token) and saves roster.json, ignoring a failed save. When the session has
// changed meanwhile (a sign-out, another account), neither happens and the result is success, so
// the command still answers its list. Fails with "config dir: {}" when the directory cannot be
// resolved; the cache keeps the list then.
base::Result<> store_fetched_agent_list(AgentListCache& cache, const SessionSource& session,
                                        const ConfigDirSource& config_dir, const FetchSession& began_with,
                                        std::string_view route_base, std::string_view route_token,
                                        const std::vector<MyAgent>& agents,
                                        const SystemClock& now = std::chrono::system_clock::now);

// ---- the command ----------------------------------------------------------------------------

// Start-up installs the session source and the configuration directory once they exist.
void install_roster_sources(std::shared_ptr<const SessionSource> session, ConfigDirSource config_dir);

// "cached_my_agents": null or the snapshot object. Null until the sources are installed.
base::Result<std::optional<nlohmann::ordered_json>> cached_my_agents();
base::Result<std::optional<nlohmann::ordered_json>> cached_my_agents(const SessionSource& session,
                                                                     const ConfigDirSource& config_dir);

}  // namespace agents
