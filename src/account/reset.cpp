#include "account/reset.h"

#include <mutex>
#include <utility>

namespace account {
namespace {

std::mutex resets_mu;

std::vector<AccountReset>& resets() {
  // Never destroyed: a sign-out on a task thread may still run while the process exits.
  static auto* list = new std::vector<AccountReset>();
  return *list;
}

// A copy, so that no callback runs under the lock.
std::vector<AccountReset> installed() {
  std::lock_guard lock(resets_mu);
  return resets();
}

}  // namespace

void install_account_resets(std::vector<AccountReset> list) {
  std::lock_guard lock(resets_mu);
  resets() = std::move(list);
}

void stop_account_tasks() {
  for (const AccountReset& reset : installed()) {
    if (reset.stop) reset.stop();
  }
}

base::Result<> clear_account_data(const std::filesystem::path& config_dir) {
  for (const AccountReset& reset : installed()) {
    if (reset.clear) TRY(reset.clear(config_dir));
  }
  return {};
}

}  // namespace account
