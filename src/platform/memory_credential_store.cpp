/*
 * Keeps credentials in a map keyed by service and account, and makes chosen operations fail on
 * demand. The four store operations first go through enter, which logs the call and runs the hook;
 * they then take the mutex to consult the account's fault bits and the entries. The mutex is free
 * between those two steps, so a hook may change faults or entries and the operation under way will
 * see it. put, peek and size work on the entries directly and leave no trace in the log.
 */
#include "platform/memory_credential_store.h"

namespace platform {
namespace {

std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}

}  // namespace

// The caller must already hold mutex_, which isn't recursive. Faults go by account alone, so they
// apply under every service name.
unsigned MemoryCredentialStore::faults_for(std::string_view account) const {
  auto it = faults_.find(account);
  return it == faults_.end() ? NONE : it->second;
}

// Call it before taking mutex_, since it locks that itself.
void MemoryCredentialStore::enter(std::string_view operation, std::string_view account) {
  CallHook hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("{} {}", operation, account));
    hook = hook_;
  }
  // Outside the store's own lock, so a hook may look at anything, this store included.
  if (hook) hook(operation, account);
}

// Doesn't look for an entry: an account with nothing stored still opens.
base::Result<> MemoryCredentialStore::open(std::string_view, std::string_view account) {
  enter("open", account);
  std::lock_guard lock(mutex_);
  if (faults_for(account) & FAIL_OPEN) return base::fail("test store: cannot open the entry");
  return {};
}

StoreResult<std::string> MemoryCredentialStore::get(std::string_view service, std::string_view account) {
  enter("get", account);
  std::lock_guard lock(mutex_);
  // Tested before the lookup, so the read fails even when there is no entry; false tells this
  // apart from the no-entry answer below.
  if (faults_for(account) & FAIL_GET) return std::unexpected(StoreError{false, "test store: read failed"});
  auto it = entries_.find(key(service, account));
  if (it == entries_.end()) return std::unexpected(StoreError{true, "test store: no entry"});
  return it->second;
}

base::Result<> MemoryCredentialStore::set(std::string_view service, std::string_view account,
                                          std::string_view secret) {
  enter("set", account);
  std::lock_guard lock(mutex_);
  unsigned faults = faults_for(account);
  if (faults & FAIL_SET) return base::fail("test store: write failed");
  auto it = entries_.find(key(service, account));
  if (it != entries_.end()) {
    if (faults & REFUSE_OVERWRITE) return base::fail("test store: overwrite refused");
    it->second = secret;
  } else {
    entries_.emplace(key(service, account), std::string(secret));
  }
  return {};
}

StoreResult<> MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  enter("remove", account);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key(service, account));
  if (it == entries_.end()) return std::unexpected(StoreError{true, "test store: no entry"});
  if (faults_for(account) & REFUSE_DELETE) {
    return std::unexpected(StoreError{false, "test store: delete refused"});
  }
  entries_.erase(it);
  return {};
}

// Replaces the account's whole mask: FAIL_GET followed by FAIL_SET leaves 4, not 6.
void MemoryCredentialStore::set_faults(std::string_view account, unsigned faults) {
  std::lock_guard lock(mutex_);
  if (faults == NONE) {
    if (auto it = faults_.find(account); it != faults_.end()) faults_.erase(it);
  } else {
    faults_[std::string(account)] = faults;
  }
}

void MemoryCredentialStore::set_call_hook(CallHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void MemoryCredentialStore::put(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  entries_[key(service, account)] = secret;
}

std::optional<std::string> MemoryCredentialStore::peek(std::string_view service,
                                                       std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key(service, account));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<std::string> MemoryCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform
