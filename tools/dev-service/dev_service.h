// The local dev service: the fake coordinator, cell and agent of the tests, put together as one
// stand-in of the hosted service on loopback, with a demo account and a demo agent. For
// development and tests only; the client never links it.
//
// With a state folder it keeps what a client relies on across restarts: its ports (the client's
// stored session and cached route name them), the cell-assignment signing seed (the client pins
// the key), the development session token and the sessions it issued. Nothing else is scripted
// but the demo agent's streamed reply: the fakes answer as the service would until a caller
// scripts them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "fakes/fake_agent.h"
#include "fakes/fake_cell.h"
#include "fakes/fake_cell_agents.h"
#include "fakes/fake_coordinator.h"

namespace dev_service {

inline constexpr char DEMO_EMAIL[] = "demo@example.com";
inline constexpr char DEMO_NAME[] = "Demo User";
inline constexpr char DEMO_AGENT[] = "demo";
inline constexpr char DEMO_AGENT_NAME[] = "Demo Agent";
inline constexpr std::uint64_t DEMO_USER_ID = 7;
inline constexpr std::uint64_t DEMO_CUSTOMER_ID = 42;

// Files of the state folder.
inline constexpr char STATE_FILE[] = "state.json";
inline constexpr char SESSION_FILE[] = "development-session";
inline constexpr char LOCK_FILE[] = "lock";

// The demo agent's answer to every message; streamed a few words at a time.
inline constexpr char DEMO_REPLY[] =
    "Hello from the demo agent. I answer every message with this same reply, a few words at a time.";

// The coordinator's route that ends every session, served only with Options::control.
inline constexpr char EXPIRE_SESSIONS_PATH[] = "/dev/expire-sessions";

struct Options {
  // Empty: nothing is kept, every start is a fresh service.
  std::filesystem::path state_dir;
  // POST {coordinator}/dev/expire-sessions refuses every session issued so far, coordinator and
  // cell alike, as a service does once they expire; a fresh development session replaces the old.
  // Off unless asked for: nothing else may end a session from outside.
  bool control = false;
};

class DevService {
 public:
  // Binds the three servers and, with a state folder, takes it for itself (a second service on
  // the same folder is refused) and restores it.
  static base::Result<std::unique_ptr<DevService>> start(Options options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  fakes::FakeCoordinator& coordinator() { return *coordinator_; }
  fakes::FakeCell& cell() { return *cell_; }
  fakes::FakeCellAgents& agents() { return *agents_; }
  fakes::FakeAgent& agent() { return *agent_; }

  // The token the coordinator takes as the demo account's session, prefix included.
  const std::string& development_session() const { return development_session_; }

  // What a starter needs, as one JSON object: the three bases, the demo account and agent, the
  // state folder and the file that holds the development session (both null without a folder),
  // and the address that ends every session (null without Options::control).
  // The token itself is not in it.
  nlohmann::json describe() const;

  // Writes the state folder now (it is also written whenever it changes, and at the end).
  base::Result<void> save();

 private:
  DevService() = default;
  base::Result<void> restore();
  base::Result<void> build();
  nlohmann::json state_json() const;
  fakes::Answer stream(const fakes::Recorded& request);
  void script_demo_reply();
  fakes::Answer expire_sessions();
  void keep_streams_alive();
  void keep_state_saved();

  Options options_;
  int lock_fd_ = -1;
  nlohmann::json restored_;  // the state file as it was read; null for none
  std::string seed_;
  std::string development_session_;

  std::unique_ptr<fakes::FakeAgent> agent_;
  std::unique_ptr<fakes::FakeCell> cell_;
  std::unique_ptr<fakes::FakeCellAgents> agents_;
  std::unique_ptr<fakes::FakeCoordinator> coordinator_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<fakes::ChunkStream>> streams_;
  std::vector<std::pair<std::string, std::uint64_t>> restored_cell_sessions_;
  std::vector<std::string> restored_sessions_;
  std::string last_saved_;
  std::mutex save_mu_;
  std::set<std::string> expired_;  // refused sessions, never saved again; under save_mu_
  std::atomic<std::uint64_t> demo_turns_{0};
  std::thread keepalive_;
  std::thread saver_;
};

}  // namespace dev_service
