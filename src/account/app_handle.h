// The running application as the account's users reach it: the shell, the application state and
// the account store to use.
#pragma once

#include <optional>

#include "account/account_store.h"
#include "shell/shell.h"
#include "state/app_state.h"

namespace account {

// The running application as these operations reach it. Copies are cheap and share everything;
// each service hook keeps one for the life of the process.
struct AppHandle {
  shell::App* shell = nullptr;
  state::AppState* state = nullptr;
  // None: the process-wide store as it is at each call.
  std::optional<AccountStore> store;

  AccountStore account() const { return store ? *store : account_store(); }
};

}  // namespace account
