/*
 * Keeps the last fetched agent list in a JSON file and in one in-memory entry, and answers lookups
 * from either. A fetched list enters through store_fetched_agent_list, which checks the session
 * again and then fills memory before disk. The cached_my_agents path runs the other way: installed
 * sources, session check, then the file. Writers of the file share one process-wide mutex, and an
 * account reset removes the file before it clears the memory.
 */
#include "agents/roster.h"

#include <limits>
#include <system_error>
#include <utility>

#include "agents/stored_reader.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "coordinator/urls.h"

namespace agents {

namespace {

// A function-local static is built on first use and its initialisation is thread-safe, so the
// order in which source files initialise does not matter.
std::mutex& roster_lock() {
  static std::mutex mu;
  return mu;
}

std::filesystem::path roster_path(const std::filesystem::path& dir) { return dir / ROSTER_FILE; }

// The caller must already hold the roster lock. std::mutex is not recursive, so
// store_fetched_agent_list, which holds it, has to come here and not to save_roster.
base::Result<> save_roster_locked(const std::filesystem::path& dir, const RosterSnapshot& snapshot) {
  TRY(base::ensure_dir(dir));
  return base::write_file_atomic(roster_path(dir), roster_json(snapshot));
}

// Drops the fraction, so 1.9 s after the epoch gives 1. A clock set before the epoch gives 0,
// where a plain cast would wrap to a huge number.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The mutex guards both sources as a pair, so a reader never combines the session of one install
// with the directory of another.
struct InstalledSources {
  std::mutex mu;
  std::shared_ptr<const SessionSource> session;
  ConfigDirSource config_dir;
};

InstalledSources& installed() {
  static InstalledSources sources;
  return sources;
}

}  // namespace

// ---- roster.json ----------------------------------------------------------------------------

base::Result<> save_roster(const std::filesystem::path& dir, const RosterSnapshot& snapshot) {
  std::lock_guard lock(roster_lock());
  return save_roster_locked(dir, snapshot);
}

base::Result<> remove_roster(const std::filesystem::path& dir) {
  std::lock_guard lock(roster_lock());
  const auto path = roster_path(dir);
  std::error_code ec;
  // This overload reports a missing file through its return value and leaves ec clear, so testing
  // ec alone lets that case count as success.
  std::filesystem::remove(path, ec);
  if (ec) return base::failf("remove {}: {}", path.string(), ec.message());
  return {};
}

std::optional<RosterSnapshot> load_roster(const std::filesystem::path& dir, std::string_view base) {
  auto text = base::read_file_capped(roster_path(dir), std::numeric_limits<std::size_t>::max());
  // Two layers are tested: a read that failed, then a read that succeeded but gave no text.
  if (!text || !*text) return std::nullopt;
  auto snapshot = read_roster_snapshot(**text);
  if (!snapshot || snapshot->global_base != base) return std::nullopt;
  return std::move(*snapshot);
}

base::Result<std::optional<RosterSnapshot>> load_cached_roster(const SessionSource& session,
                                                               const ConfigDirSource& config_dir) {
  std::string base = TRY(session.coordinator_base());
  // Tested before the directory is resolved, so without a stored session the answer is none even
  // when config_dir would fail.
  if (!session.load_session(base)) return std::nullopt;
  std::filesystem::path dir = TRY(config_dir());
  return load_roster(dir, base);
}

// ---- the agent list cache -------------------------------------------------------------------

void AgentListCache::store(std::string_view base_url, std::string_view token,
                           const std::vector<MyAgent>& agents) {
  // Hashing and copying the list happen before the lock is taken, which keeps the locked part down
  // to one move.
  Entry fresh{std::string(base_url), base::sha256(token), now_(), agents};
  std::lock_guard lock(mu_);
  entry_ = std::move(fresh);
}

void AgentListCache::clear() {
  std::lock_guard lock(mu_);
  entry_.reset();
}

bool AgentListCache::empty() const {
  std::lock_guard lock(mu_);
  return !entry_;
}

std::optional<MyAgent> AgentListCache::find(std::string_view base_url, std::string_view token,
                                            std::string_view endpoint_url, std::string_view name) const {
  std::lock_guard lock(mu_);
  // The hash comes last in the test, so an empty cache or another base is turned away without
  // computing it.
  if (!entry_ || entry_->base_url != base_url || entry_->token_digest != base::sha256(token))
    return std::nullopt;
  // The cast cuts to whole seconds: 59.9 s counts as 59 and is fresh, 60.0 s is not. An expired
  // entry stays in place until the next store or clear, so empty() still gives false for it.
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now_() - entry_->fetched_at);
  if (age >= AGENT_LIST_CACHE_TTL) return std::nullopt;
  return find_cached_agent(entry_->agents, endpoint_url, name);
}

AgentListCache& agent_list_cache() {
  static auto* cache = new AgentListCache();  // never destroyed: workers read it during exit
  return *cache;
}

void store_agent_list_cache(std::string_view base_url, std::string_view token,
                            const std::vector<MyAgent>& agents) {
  agent_list_cache().store(base_url, token, agents);
}

void clear_agent_list_cache() {
  std::lock_guard lock(roster_lock());
  agent_list_cache().clear();
}

account::AccountReset roster_account_reset() {
  // Both steps take the roster lock themselves, one after the other, so the caller must not hold
  // it.
  return {nullptr, [](const std::filesystem::path& dir) -> base::Result<> {
            TRY(remove_roster(dir));
            clear_agent_list_cache();
            return {};
          }};
}

std::optional<MyAgent> find_cached_agent(const std::vector<MyAgent>& agents, std::string_view endpoint_url,
                                         std::string_view name) {
  for (const MyAgent& agent : agents) {
    if (agent.name != name) continue;
    // The stored url is normalised here because endpoint_url arrives normalised. A record with the
    // right name but another url does not end the search, so a later duplicate of the name can
    // still match.
    auto normalised = coordinator::agent_url_with_segments(agent.url);
    if (normalised && *normalised == endpoint_url) return agent;
  }
  return std::nullopt;
}

// ---- after a fetch --------------------------------------------------------------------------

base::Result<> store_fetched_agent_list(AgentListCache& cache, const SessionSource& session,
                                        const ConfigDirSource& config_dir, const FetchSession& began_with,
                                        std::string_view route_base, std::string_view route_token,
                                        const std::vector<MyAgent>& agents, const SystemClock& now) {
  // Held from the check to the end of the save, so a sign-out that removes the file after
  // forgetting the session always comes after this write, never before it.
  std::lock_guard lock(roster_lock());
  // Reads the session again because it may have changed during the fetch. If the fetch began with
  // token "t1" and "t2" is stored now, the list belongs to the earlier session and is written
  // nowhere.
  auto current = session.load_session(began_with.global_base);
  if (!current || *current != began_with.coordinator_token) return {};
  cache.store(route_base, route_token, agents);
  std::filesystem::path dir = TRY(config_dir());
  (void)save_roster_locked(dir, RosterSnapshot{began_with.global_base, unix_seconds(now()), agents});
  return {};
}

// ---- the command ----------------------------------------------------------------------------

void install_roster_sources(std::shared_ptr<const SessionSource> session, ConfigDirSource config_dir) {
  auto& sources = installed();
  std::lock_guard lock(sources.mu);
  sources.session = std::move(session);
  sources.config_dir = std::move(config_dir);
}

base::Result<std::optional<nlohmann::ordered_json>> cached_my_agents(const SessionSource& session,
                                                                     const ConfigDirSource& config_dir) {
  auto snapshot = TRY(load_cached_roster(session, config_dir));
  if (!snapshot) return std::nullopt;
  return nlohmann::ordered_json(*snapshot);
}

base::Result<std::optional<nlohmann::ordered_json>> cached_my_agents() {
  std::shared_ptr<const SessionSource> session;
  ConfigDirSource config_dir;
  {
    auto& sources = installed();
    std::lock_guard lock(sources.mu);
    // The copied pointer keeps this source alive for the whole call even if another install
    // replaces it, and the sources run after the lock is released.
    session = sources.session;
    config_dir = sources.config_dir;
  }
  // Nothing installed means no session can be stored yet.
  if (!session || !config_dir) return std::nullopt;
  return cached_my_agents(*session, config_dir);
}

}  // namespace agents
