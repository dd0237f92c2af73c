// A signed-in account on the fake coordinator and cell for the account reads and the cell wake,
// and the five commands driven through a registry that carries the sign-in module's descriptors.
// The service hooks are installed once for the binary on the same fake shell, so a step-up shows
// up as its session-ended event.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "account/vault.h"
#include "fakes/fake_cell.h"
#include "fakes/fake_coordinator.h"
#include "ipc/registry.h"
#include "platform/memory_credential_store.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"

namespace coordinator_account_test {

using fakes::Answer;
using fakes::Json;
using fakes::Recorded;

shell::FakeApp& fake_app();
const ipc::Registry& registry();

class AccountTest : public ::testing::Test {
 protected:
  AccountTest();
  void SetUp() override;

  void sign_in();
  account::AppHandle handle() const;
  std::optional<std::string> stored_session() const;

  shell::IpcAnswer call(std::string_view command);
  std::string error_of(std::string_view command);
  // The answer's JSON text exactly as the UI receives it.
  std::string json_text_of(std::string_view command);

  test_files::TempDir root_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<const account::CredentialVault> vault_;
  std::string token_;
  fakes::FakeCell cell_;
  fakes::FakeCoordinator coordinator_;
};

}  // namespace coordinator_account_test
