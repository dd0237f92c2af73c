// An in-memory credential store with injectable faults, for tests of what sits above the store.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/credential_store.h"

namespace platform {

class MemoryCredentialStore : public CredentialStore {
 public:
  // Faults for one account name, combined with |.
  enum Fault : unsigned {
    NONE = 0,
    FAIL_OPEN = 1 << 0,         // open fails
    FAIL_GET = 1 << 1,          // a read fails (not as no-entry)
    FAIL_SET = 1 << 2,          // every write fails
    REFUSE_OVERWRITE = 1 << 3,  // a write onto an existing entry fails; a new entry is written
    REFUSE_DELETE = 1 << 4,     // deleting an existing entry fails; a missing one is still no-entry
  };

  // Runs at the start of every operation with "open", "get", "set" or "remove" and the account.
  using CallHook = std::function<void(std::string_view operation, std::string_view account)>;

  base::Result<> open(std::string_view service, std::string_view account) override;
  StoreResult<std::string> get(std::string_view service, std::string_view account) override;
  base::Result<> set(std::string_view service, std::string_view account, std::string_view secret) override;
  StoreResult<> remove(std::string_view service, std::string_view account) override;
  std::string_view kind() const override { return "memory"; }

  void set_faults(std::string_view account, unsigned faults);
  void set_call_hook(CallHook hook);

  // Direct access for fixtures, bypassing faults and the hook.
  void put(std::string_view service, std::string_view account, std::string_view secret);
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  std::size_t size() const;
  // "operation account" for every call so far, in order.
  std::vector<std::string> calls() const;

 private:
  unsigned faults_for(std::string_view account) const;
  void enter(std::string_view operation, std::string_view account);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::map<std::string, unsigned, std::less<>> faults_;
  std::vector<std::string> calls_;
  CallHook hook_;
};

}  // namespace platform
