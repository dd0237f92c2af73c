/*
 * Collects commands while modules register them, then routes IPC calls to them by name. freeze()
 * splits the two phases: before it, insert() files entries by name length or records a fault;
 * after it, the buckets are sorted and dispatch() accepts calls. An accepted call is moved into a
 * Call and a Responder, then run on the calling thread or in a pool task. Both ways go through
 * run_guarded(), which turns an exception into an error answer.
 */
#include "ipc/registry.h"

#include <fmt/format.h>

#include <algorithm>

#include "rt/rt.h"

namespace ipc {
namespace {

bool valid_name(std::string_view name) {
  if (name.size() < MIN_NAME_LENGTH || name.size() > MAX_NAME_LENGTH) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A fault inside a handler still answers its call; the panic hook hears of it first.
void answer_fault(const std::string& command, Responder& r, std::string_view what) {
  rt::report_panic({fmt::format("command {}: {}", command, what), {}, {}});
  r.error_text(fmt::format("internal error in {}: {}", command, what));
}

// Registry::Entry is private, so its type is deduced here rather than named. The second catch
// takes thrown values that are not a std::exception, which would otherwise escape to the caller or
// the pool.
template <class Entry>
void run_guarded(const Entry& entry, Call& call, Responder& r) {
  try {
    entry.run(call, r);
  } catch (const std::exception& e) {
    answer_fault(entry.info.name, r, e.what());
  } catch (...) {
    answer_fault(entry.info.name, r, "unknown exception");
  }
}

}  // namespace

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string unregistered_state_text(std::string_view command, std::string_view state) {
  return fmt::format("{}: state {} is not registered yet", command, state);
}

void Registry::insert(CommandInfo info, Runner run) {
  if (frozen_) {
    faults_.push_back(fmt::format("{} registered after the registry was frozen", info.name));
    return;
  }
  if (!valid_name(info.name)) {
    faults_.push_back(fmt::format("`{}` is not a command name (7 to 33 of a-z, 0-9 and _)", info.name));
    return;
  }
  if (lookup(info.name)) {
    faults_.push_back(fmt::format("{} registered twice", info.name));
    return;
  }
  // info is moved from here on, so the length is read through the entry. Both lists share one
  // object: get_job goes into by_length_[7] and to the end of entries_.
  auto entry = std::make_shared<const Entry>(Entry{std::move(info), std::move(run)});
  by_length_[entry->info.name.size()].push_back(entry);
  entries_.push_back(std::move(entry));
}

// Faults are kept, not cleared, so a failed freeze fails again when repeated. Two faults a and b
// read "command registry: a; b".
base::Result<void> Registry::freeze() {
  if (!faults_.empty()) {
    std::string all = faults_.front();
    for (std::size_t i = 1; i < faults_.size(); ++i) all += "; " + faults_[i];
    return base::failf("command registry: {}", all);
  }
  // lookup() switches to a binary search once frozen_ is set, so the sort must come first.
  // entries_ is left alone, which keeps describe() in registration order.
  for (auto& bucket : by_length_) {
    std::sort(bucket.begin(), bucket.end(),
              [](const auto& a, const auto& b) { return a->info.name < b->info.name; });
  }
  frozen_ = true;
  return {};
}

std::vector<CommandInfo> Registry::describe() const {
  std::vector<CommandInfo> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e->info);
  return out;
}

// The pointer stays valid as long as the registry lives, since entries are never removed.
const CommandInfo* Registry::find(std::string_view name) const {
  auto e = lookup(name);
  return e ? &e->info : nullptr;
}

std::shared_ptr<const Registry::Entry> Registry::lookup(std::string_view name) const {
  // This guard also keeps the index inside by_length_, whose last slot is 33.
  if (name.size() < MIN_NAME_LENGTH || name.size() > MAX_NAME_LENGTH) return nullptr;
  const auto& bucket = by_length_[name.size()];
  if (frozen_) {
    auto it = std::lower_bound(bucket.begin(), bucket.end(), name,
                               [](const auto& e, std::string_view n) { return e->info.name < n; });
    return it != bucket.end() && (*it)->info.name == name ? *it : nullptr;
  }
  for (const auto& e : bucket) {
    if (e->info.name == name) return e;
  }
  return nullptr;
}

bool Registry::dispatch(shell::IpcCall&& call, shell::App& app, shell::States& states) const {
  if (!frozen_) return false;
  std::shared_ptr<const Entry> entry = lookup(call.command);
  if (!entry) return false;

  // The moves start only after the last `return false`, because a declined call must stay whole.
  // app and states travel as plain pointers, so they must outlive a task still running.
  Responder responder(entry->info.name, std::move(call.respond));
  Call taken{std::move(call.command),
             std::move(call.window_label),
             std::move(call.payload),
             std::move(call.headers),
             &app,
             &states,
             std::move(call.repeated_keys),
             call.page};

  if (entry->info.kind == Kind::quick) {
    run_guarded(*entry, taken, responder);
    return true;
  }

  // The pool wants a copyable function; the call and its answer channel move in once, here.
  struct Pending {
    std::shared_ptr<const Entry> entry;
    Call call;
    Responder responder;
  };
  auto pending = std::make_shared<Pending>(Pending{entry, std::move(taken), std::move(responder)});
  try {
    // Nobody waits for or cancels the task; its handle is dropped at once.
    rt::TaskPool::global().spawn(
        [pending](std::stop_token) { run_guarded(*pending->entry, pending->call, pending->responder); });
  } catch (const std::exception& e) {
    // The responder now lives in pending, so the fault is answered from there. The result is still
    // true because the call has been consumed.
    answer_fault(entry->info.name, pending->responder, e.what());
  }
  return true;
}

shell::IpcHandler make_ipc_handler(std::shared_ptr<const Registry> registry, shell::App& app,
                                   shell::States& states) {
  return [registry = std::move(registry), &app, &states](shell::IpcCall&& call) {
    return registry->dispatch(std::move(call), app, states);
  };
}

}  // namespace ipc
