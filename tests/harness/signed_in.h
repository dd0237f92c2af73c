// A signed-in account on the fake coordinator and cell, with one module's commands driven through
// the real dispatcher and the fake shell. The service hooks are installed once per binary on the
// same fake shell, so a session end or an update demand shows up as its event.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/vault.h"
#include "fakes/fake_cell.h"
#include "fakes/fake_coordinator.h"
#include "ipc/harness.h"
#include "ipc/registry.h"
#include "platform/memory_credential_store.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"
#include "state/app_state.h"

namespace harness {

using fakes::Answer;
using fakes::Json;
using fakes::Recorded;

using RegisterCommands = void (*)(ipc::Registry&);

shell::FakeApp& fake_app();
// The application state of the hooks and of every command.
state::AppState& fake_state();

class SignedInTest : public ::testing::Test {
 protected:
  // `owner` names the module whose commands `register_commands` adds; one registry per owner.
  SignedInTest(std::string owner, RegisterCommands register_commands);
  void SetUp() override;

  void sign_in();
  // Every later cell route goes through the coordinator's relay.
  void use_relay();
  // Each fresh cell session claims its name in the background; a test that counts the cell's
  // requests waits for those claims first, so none lands inside its count.
  void wait_for_name_claims();

  // One call through the dispatcher.
  shell::IpcAnswer call(std::string_view command, Json args);
  // One call through the dispatcher, its answer left to come; `page` is the calling page load.
  std::shared_ptr<ipc_test::AnswerBox> start_call(std::string_view command, Json args,
                                                  std::uint64_t page = 0);
  std::string error_of(std::string_view command, Json args);
  std::optional<Json> json_of(std::string_view command, Json args);

  // The requests under `prefix` as the cell saw them, or as the relay did ("/v1/cells/proxy" in
  // front), oldest first.
  std::vector<Recorded> cell_requests(std::string_view prefix) const;

  const ipc::Registry& commands_registry() const { return registry_; }

  test_files::TempDir root_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<const account::CredentialVault> vault_;
  std::string token_;
  fakes::FakeCell cell_;
  fakes::FakeCoordinator coordinator_;
  bool relay_ = false;

 private:
  const ipc::Registry& registry_;
};

}  // namespace harness
