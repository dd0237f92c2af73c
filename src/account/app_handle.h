// The running application as the account's users reach it: the shell, the application state and
// the account store to use.
#pragma once

#include <optional>
#include <utility>

#include "account/account_store.h"
#include "shell/shell.h"
#include "state/app_state.h"

namespace account {

// The running application as these operations reach it. Copies are cheap and share everything;
// each service hook keeps one for the life of the process.
struct AppHandle {
  AppHandle() = default;
  // The shell alone, as a command receives it: no application state, the process-wide store.
  AppHandle(shell::App& app) : shell(&app) {}
  AppHandle(shell::App* app, state::AppState* app_state, std::optional<AccountStore> fixed = std::nullopt)
      : shell(app), state(app_state), store(std::move(fixed)) {}

  shell::App* shell = nullptr;
  state::AppState* state = nullptr;
  // None: the process-wide store as it is at each call.
  std::optional<AccountStore> store;

  AccountStore account() const { return store ? *store : account_store(); }
};

}  // namespace account
