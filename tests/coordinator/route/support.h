// What the route tests share: an account (configuration folder and an in-memory vault) that is
// the process-wide one, a wall clock the test moves, and the fake coordinator and cell that agree
// with that clock. The session-expired hook, installed once for the binary, records every token it
// is called with and ends the session as the application would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_file.h"
#include "account/session.h"
#include "coordinator/route_state.h"
#include "fakes/fake_cell.h"
#include "fakes/fake_coordinator.h"
#include "platform/memory_credential_store.h"
#include "platform/temp_dir.h"

namespace route_test {

namespace fs = std::filesystem;
using fakes::Json;

inline constexpr char SERVICE[] = "com.vantor.test";
inline constexpr std::uint64_t START = 1'700'000'000;

// A token no other test uses: refused tokens stay refused for the whole process.
std::string fresh_token(std::string_view hint);

// The tokens the session-expired hook was called with, oldest first.
std::vector<std::string> expired_tokens();
account::AppHandle app();

struct Clock {
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(START);
  std::function<std::uint64_t()> reader() const {
    return [now = now] { return now->load(); };
  }
  void advance(std::uint64_t seconds) const { *now += seconds; }
  std::uint64_t operator()() const { return now->load(); }
};

class RouteTest : public ::testing::Test {
 protected:
  RouteTest();
  void SetUp() override;

  // The account signed in at the fake coordinator: coordinator.json with its base and an e-mail,
  // the session stored, the token accepted.
  void sign_in();
  std::string base() const { return coordinator_.base_url(); }
  fs::path config() const { return root_.path() / "config"; }
  coordinator::RouteEnvironment env() const;

  base::Result<coordinator::CellRouteSession> discover() const;
  std::optional<account::CoordinatorSettings> settings() const;
  // The raw record of an entry, and its bearer token.
  std::optional<std::string> entry(std::string_view name) const;
  std::optional<std::string> cell_token(std::string_view cell_id, std::uint64_t generation) const;
  std::string cell_entry(std::string_view cell_id, std::uint64_t generation) const;
  // coordinator.json with this cached route (and the signed-in account's base and e-mail).
  void put_route(const account::CachedCellRoute& route) const;
  // A cached route for the fake coordinator's current assignment, signed now.
  account::CachedCellRoute relay_route(std::uint64_t refreshed_at) const;
  account::CachedCellRoute direct_route(std::uint64_t refreshed_at) const;
  account::CellDiscovery current_discovery() const;

  test_files::TempDir root_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<const account::CredentialVault> vault_;
  Clock clock_;
  std::string token_;
  fakes::FakeCell cell_;
  fakes::FakeCoordinator coordinator_;
};

}  // namespace route_test
