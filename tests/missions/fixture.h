// A signed-in account on the fake coordinator and cell, and the mission commands driven through
// the real dispatcher with the fake shell. The service hooks are installed once for the binary,
// on the same fake shell, so a session end shows up as its event.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_cell.h"
#include "fakes/fake_coordinator.h"
#include "ipc/harness.h"
#include "platform/memory_credential_store.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"
#include "signin/vault.h"

namespace missions_test {

using fakes::Answer;
using fakes::Json;
using fakes::Recorded;

shell::FakeApp& fake_app();

class MissionsTest : public ::testing::Test {
 protected:
  MissionsTest();
  void SetUp() override;

  void sign_in();
  // Every later cell route goes through the coordinator's relay.
  void use_relay();

  // One call through the dispatcher.
  shell::IpcAnswer call(std::string_view command, Json args);
  std::string error_of(std::string_view command, Json args);
  std::optional<Json> json_of(std::string_view command, Json args);

  // Requests under the command families' paths, oldest first, with the relay prefix taken off
  // the target (session set-up left out).
  std::vector<Recorded> sent() const;

  test_files::TempDir root_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<const signin::CredentialVault> vault_;
  std::string token_;
  fakes::FakeCell cell_;
  fakes::FakeCoordinator coordinator_;
  bool relay_ = false;
};

}  // namespace missions_test
