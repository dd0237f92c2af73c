// The application state shared by the service client, sign-in, chat, agents, voice and live
// media. Each member has its own guard; no operation holds a lock across a wait or takes two.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "rt/rt.h"
#include "shell/shell.h"

namespace a2a {
struct AgentConnection;
}

namespace state {

// The cancellation tokens of the voice requests in flight, by request id.
class VoiceRequestRegistry {
 public:
  static constexpr std::size_t CAPACITY = 8;

  // Holds one entry for the life of one request; the entry goes when this does.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), id_(std::move(o.id_)), source_(std::move(o.source_)) {}
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { release(); }

    std::stop_token token() const { return source_.get_token(); }
    const std::string& id() const { return id_; }

   private:
    friend class VoiceRequestRegistry;
    Registration(VoiceRequestRegistry* owner, std::string id, std::stop_source source)
        : owner_(owner), id_(std::move(id)), source_(std::move(source)) {}
    void release();

    VoiceRequestRegistry* owner_ = nullptr;
    std::string id_;
    std::stop_source source_;
  };

  VoiceRequestRegistry() = default;
  VoiceRequestRegistry(const VoiceRequestRegistry&) = delete;
  VoiceRequestRegistry& operator=(const VoiceRequestRegistry&) = delete;

  // Refuses with "voice.busy: Voice is busy" when the id is in flight or the registry is full.
  base::Result<Registration> register_request(std::string id);
  // Cancels the token registered under id; false when there is none.
  bool cancel(std::string_view id);
  // Takes every entry out (the registry is left empty) and cancels its token; gives how many.
  std::size_t cancel_all();
  bool contains(std::string_view id) const;
  std::size_t size() const;

 private:
  void remove(const std::string& id, const std::stop_source& source);

  mutable std::mutex mu_;
  std::map<std::string, std::stop_source, std::less<>> tokens_;
};

class AppState {
 public:
  using Connection = std::shared_ptr<a2a::AgentConnection>;

  AppState() = default;
  // Stops the stream task and waits for its end: nothing it reads may go before it does.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // --- connected agents ---
  // Hands out a new reference, so a request keeps its connection through a reconnect.
  base::Result<Connection> lookup_agent_connection(std::string_view agent_id) const;
  bool is_agent_connected(std::string_view agent_id) const;
  // Replaces any earlier connection of the same id.
  void insert_agent_connection(std::string agent_id, Connection connection);
  // Absent ids are not an error.
  void remove_agent_connection(std::string_view agent_id);
  // Drops every connection (each holds its account's token); requests under way keep theirs.
  void clear_agent_connections();

  VoiceRequestRegistry& voice_requests() { return voice_requests_; }

  // --- the coordinator event stream ---
  bool coord_stream_running() const { return (coord_stream_running_.load() & RUNNING) != 0; }

  // Starts the stream unless one is running (then answers success and does nothing).
  // `resolve()` -> base::Result<X> finds the base, the stored session and the configuration
  // directory; `spawn(X)` -> rt::TaskHandle starts the stream task. A failed resolve clears the
  // flag again and answers its error. A session that ended while this start was under way aborts
  // the new task instead of storing it.
  template <class Resolve, class Spawn>
  base::Result<void> start_coord_stream(Resolve&& resolve, Spawn&& spawn) {
    auto ticket = begin_coord_stream();
    if (!ticket) return {};
    auto target = resolve();
    if (!target) {
      fail_coord_stream(*ticket);
      return std::unexpected(std::move(target).error());
    }
    store_coord_stream(*ticket, spawn(std::move(*target)));
    return {};
  }

  // The stream half of ending a session: takes out and aborts the stream task and waits for its end
  // (unless called from inside it), emitting "coord://stream" {"type":"coord.disconnected"} when
  // there was one; clears the flag; then emits "coord://session-ended" with `session_ended`.
  void end_session(shell::App& app, const nlohmann::json& session_ended);
  // The same without the "coord://session-ended" notice; true when a stream task was stopped.
  bool stop_coord_stream(shell::App& app);

  // For tests and diagnostics: whether a stream handle is stored.
  bool has_coord_stream() const;

 private:
  // coord_stream_running_ holds the flag in its low bit and the session generation above it, so a
  // start can tell, in one load, whether the session it began in is still the current one.
  static constexpr std::uint64_t RUNNING = 1;
  static constexpr std::uint64_t GENERATION = 2;
  // How long a stopped stream task may take to end; every wait of the stream ends on its stop.
  static constexpr std::chrono::seconds STREAM_STOP_BOUND{30};

  static void stop_and_join(rt::TaskHandle& task);

  std::optional<std::uint64_t> begin_coord_stream();
  void fail_coord_stream(std::uint64_t ticket);
  void store_coord_stream(std::uint64_t ticket, rt::TaskHandle handle);

  mutable std::mutex coord_stream_mu_;
  rt::TaskHandle coord_stream_;

  mutable std::mutex agents_mu_;
  std::map<std::string, Connection, std::less<>> agents_;

  VoiceRequestRegistry voice_requests_;

  std::atomic<std::uint64_t> coord_stream_running_{0};
};

}  // namespace state
