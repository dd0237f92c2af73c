// What other subsystems keep for the signed-in account, and how they are told that the account
// leaves this machine. Start-up installs one list; sign-in of another account and sign-out run it,
// so each subsystem's clean-up is written once, in that subsystem.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "base/result.h"

namespace account {

struct AccountReset {
  // Ends what runs for the account; sign-out calls it first, before anything is deleted.
  std::function<void()> stop;
  // Drops the account's files and caches in the configuration directory; both sign-in and
  // sign-out call it before coordinator.json goes. A failure keeps coordinator.json.
  std::function<base::Result<>(const std::filesystem::path& config_dir)> clear;
};

// Replaces the list; the entries run in this order.
void install_account_resets(std::vector<AccountReset> resets);

// Every `stop` of the list.
void stop_account_tasks();

// Every `clear` of the list; the first failure ends the run and is the result.
base::Result<> clear_account_data(const std::filesystem::path& config_dir);

}  // namespace account
