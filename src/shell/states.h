// The managed states: typed singletons the shell holds and hands to every handler that asks for
// one by type. A state lives from its registration until the process ends; none is ever replaced.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "base/result.h"
#include "rt/rt.h"

namespace shell {

class States {
 public:
  States() = default;
  States(const States&) = delete;
  States& operator=(const States&) = delete;

  // Registration while the shell is assembled. A second state of the same type is refused with an
  // error: that is a fault of the assembly, which start-up turns into a fatal error.
  template <class T, class... Args>
  base::Result<T*> manage(Args&&... args) {
    auto [state, inserted] = insert<T>(std::forward<Args>(args)...);
    if (!inserted) return base::failf("state {} is already managed", type_name<T>());
    return state;
  }

  // Registration at run time: the first state of a type stays; true when this one was kept.
  template <class T, class... Args>
  bool try_manage(Args&&... args) {
    return insert<T>(std::forward<Args>(args)...).second;
  }

  template <class T>
  T* find() const {
    std::shared_lock lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Asking for a state that was never registered is a fault of the program, not of its input.
  template <class T>
  T& get() const {
    if (T* state = find<T>()) return *state;
    rt::fatal(fmt::format("state {} is not managed", type_name<T>()));
  }

 private:
  using Holder = std::unique_ptr<void, void (*)(void*)>;

  template <class T, class... Args>
  std::pair<T*, bool> insert(Args&&... args) {
    // Built outside the lock: a constructor may itself look at other states.
    Holder fresh(new T(std::forward<Args>(args)...), [](void* p) { delete static_cast<T*>(p); });
    std::unique_lock lock(mu_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(fresh));
    return {static_cast<T*>(it->second.get()), inserted};
  }

  template <class T>
  static std::string type_name() {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(T).name());
  }

  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, Holder> states_;
};

}  // namespace shell
