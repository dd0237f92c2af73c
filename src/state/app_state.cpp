#include "state/app_state.h"

#include "base/log.h"

namespace state {

// --- voice requests ---

VoiceRequestRegistry::Registration& VoiceRequestRegistry::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    release();
    owner_ = std::exchange(o.owner_, nullptr);
    id_ = std::move(o.id_);
    source_ = std::move(o.source_);
  }
  return *this;
}

void VoiceRequestRegistry::Registration::release() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->remove(id_, source_);
}

base::Result<VoiceRequestRegistry::Registration> VoiceRequestRegistry::register_request(std::string id) {
  std::stop_source source;
  {
    std::lock_guard lock(mu_);
    if (tokens_.size() >= CAPACITY || tokens_.contains(id)) return base::fail("voice.busy: Voice is busy");
    tokens_.emplace(id, source);
  }
  return Registration(this, std::move(id), std::move(source));
}

void VoiceRequestRegistry::remove(const std::string& id, const std::stop_source& source) {
  std::lock_guard lock(mu_);
  auto it = tokens_.find(id);
  // Only our own entry: the id may have been registered again after a move-assignment.
  if (it != tokens_.end() && it->second == source) tokens_.erase(it);
}

bool VoiceRequestRegistry::cancel(std::string_view id) {
  std::stop_source source;
  {
    std::lock_guard lock(mu_);
    auto it = tokens_.find(id);
    if (it == tokens_.end()) return false;
    source = it->second;
  }
  // Stop callbacks run here, outside the lock.
  source.request_stop();
  return true;
}

std::size_t VoiceRequestRegistry::cancel_all() {
  std::map<std::string, std::stop_source, std::less<>> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(tokens_);
  }
  for (auto& [id, source] : taken) source.request_stop();
  return taken.size();
}

bool VoiceRequestRegistry::contains(std::string_view id) const {
  std::lock_guard lock(mu_);
  return tokens_.find(id) != tokens_.end();
}

std::size_t VoiceRequestRegistry::size() const {
  std::lock_guard lock(mu_);
  return tokens_.size();
}

// --- connected agents ---

base::Result<AppState::Connection> AppState::lookup_agent_connection(std::string_view agent_id) const {
  std::lock_guard lock(agents_mu_);
  auto it = agents_.find(agent_id);
  if (it == agents_.end()) return base::failf("agent.not_connected: Not connected to {}.", agent_id);
  return it->second;
}

bool AppState::is_agent_connected(std::string_view agent_id) const {
  std::lock_guard lock(agents_mu_);
  return agents_.find(agent_id) != agents_.end();
}

void AppState::insert_agent_connection(std::string agent_id, Connection connection) {
  Connection old;
  {
    std::lock_guard lock(agents_mu_);
    auto& slot = agents_[std::move(agent_id)];
    old = std::exchange(slot, std::move(connection));
  }
  // The last reference may close sockets; that happens outside the lock.
}

void AppState::clear_agent_connections() {
  std::map<std::string, Connection, std::less<>> dropped;
  {
    std::lock_guard lock(agents_mu_);
    dropped.swap(agents_);
  }
}

void AppState::remove_agent_connection(std::string_view agent_id) {
  Connection old;
  {
    std::lock_guard lock(agents_mu_);
    auto it = agents_.find(agent_id);
    if (it == agents_.end()) return;
    old = std::move(it->second);
    agents_.erase(it);
  }
}

// --- the coordinator event stream ---

AppState::~AppState() {
  rt::TaskHandle stream;
  {
    std::lock_guard lock(coord_stream_mu_);
    stream = std::exchange(coord_stream_, rt::TaskHandle());
  }
  stop_and_join(stream);
}

void AppState::stop_and_join(rt::TaskHandle& task) {
  task.abort();
  // A stream that ends its own session (a hook it called) is already on its way out.
  if (!task || task.is_current()) return;
  if (!task.wait_for(STREAM_STOP_BOUND)) {
    base::log_line("the coordinator event stream did not stop within {} s", STREAM_STOP_BOUND.count());
  }
}

std::optional<std::uint64_t> AppState::begin_coord_stream() {
  std::uint64_t word = coord_stream_running_.load();
  do {
    if (word & RUNNING) return std::nullopt;
  } while (!coord_stream_running_.compare_exchange_weak(word, word | RUNNING));
  return word | RUNNING;
}

void AppState::fail_coord_stream(std::uint64_t ticket) {
  // When the session moved on meanwhile, the flag is no longer ours to clear.
  coord_stream_running_.compare_exchange_strong(ticket, ticket & ~RUNNING);
}

void AppState::store_coord_stream(std::uint64_t ticket, rt::TaskHandle handle) {
  rt::TaskHandle earlier;
  {
    std::lock_guard lock(coord_stream_mu_);
    // end_session moves the generation while holding this lock, so either it finds the handle
    // here or this start sees the move; no stream outlives its session.
    if (coord_stream_running_.load() == ticket) {
      // Only one stream may ever run: an earlier one is stopped, not left running detached.
      earlier = std::exchange(coord_stream_, std::move(handle));
    } else {
      earlier = std::move(handle);
    }
  }
  stop_and_join(earlier);
}

void AppState::end_session(shell::App& app, const nlohmann::json& session_ended) {
  stop_coord_stream(app);
  app.emit("coord://session-ended", session_ended);
}

bool AppState::stop_coord_stream(shell::App& app) {
  rt::TaskHandle stream;
  {
    std::lock_guard lock(coord_stream_mu_);
    coord_stream_running_.fetch_add(GENERATION);
    stream = std::exchange(coord_stream_, rt::TaskHandle());
  }
  bool stopped = static_cast<bool>(stream);
  if (stopped) {
    stop_and_join(stream);
    app.emit("coord://stream", {{"type", "coord.disconnected"}});
  }
  coord_stream_running_.fetch_and(~RUNNING);
  return stopped;
}

bool AppState::has_coord_stream() const {
  std::lock_guard lock(coord_stream_mu_);
  return static_cast<bool>(coord_stream_);
}

}  // namespace state
