// The process-wide service hooks: callbacks through which code deep in the service client, which
// holds no application handle, ends the session or tells the UI that this client is too old.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace coordinator {

// A slot that is set at most once and then read without a lock. A second install keeps the first
// hook and drops the new one.
template <class Signature>
class HookSlot {
 public:
  using Hook = std::function<Signature>;

  HookSlot() = default;
  HookSlot(const HookSlot&) = delete;
  HookSlot& operator=(const HookSlot&) = delete;
  ~HookSlot() { delete hook_.load(); }

  // True when this call installed the hook.
  bool install(Hook hook) {
    if (!hook || hook_.load(std::memory_order_acquire) != nullptr) return false;
    auto* fresh = new Hook(std::move(hook));
    Hook* expected = nullptr;
    if (!hook_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      delete fresh;
      return false;
    }
    return true;
  }

  bool installed() const { return hook_.load(std::memory_order_acquire) != nullptr; }

  // Calls the hook on this thread; false, and nothing called, while the slot is empty.
  template <class... Args>
  bool call(Args&&... args) const {
    const Hook* hook = hook_.load(std::memory_order_acquire);
    if (hook == nullptr) return false;
    (*hook)(std::forward<Args>(args)...);
    return true;
  }

 private:
  std::atomic<Hook*> hook_{nullptr};
};

struct ServiceHooks {
  HookSlot<void()> step_up;
  HookSlot<void(const std::string& token)> session_expired;
  HookSlot<void()> app_needs_update;
};

ServiceHooks& service_hooks();

}  // namespace coordinator
