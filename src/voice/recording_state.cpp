/*
 * Guards two process-wide maps, one of running tasks and one of resolved scopes, each with its own
 * mutex, and answers for a native recorder that desktop does not have. Tasks are moved out of the
 * registry under the lock and aborted once it is released. A reset stops the tasks first, then
 * passes a "clear" object through run_native_recorder, whose failure it ignores, and empties the
 * scopes last.
 */
#include "voice/recording_state.h"

#include <utility>

namespace voice {

void RecordingTaskRegistry::insert(std::string session_id, rt::TaskHandle task) {
  // Declared outside the block so that the replaced handle outlives the lock. Aborting under mu_
  // would hold up other callers, and would deadlock if the abort led back into this registry.
  rt::TaskHandle earlier;
  {
    std::lock_guard lock(mu_);
    earlier = std::exchange(tasks_[std::move(session_id)], std::move(task));
  }
  earlier.abort();
}

bool RecordingTaskRegistry::discard(std::string_view session_id) {
  rt::TaskHandle task;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(session_id);
    if (it == tasks_.end()) return false;
    task = std::move(it->second);
    tasks_.erase(it);
  }
  task.abort();
  return true;
}

std::size_t RecordingTaskRegistry::abort_all() {
  std::map<std::string, rt::TaskHandle, std::less<>> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(tasks_);
  }
  for (auto& [id, task] : taken) task.abort();
  return taken.size();
}

std::size_t RecordingTaskRegistry::size() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

std::optional<std::string> RecordingAccountCache::lookup(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = scopes_.find(key);
  if (it == scopes_.end()) return std::nullopt;
  return it->second;
}

void RecordingAccountCache::insert(std::string key, std::string scope) {
  std::lock_guard lock(mu_);
  scopes_.insert_or_assign(std::move(key), std::move(scope));
}

void RecordingAccountCache::clear() {
  std::lock_guard lock(mu_);
  scopes_.clear();
}

std::size_t RecordingAccountCache::size() const {
  std::lock_guard lock(mu_);
  return scopes_.size();
}

RecordingTaskRegistry& recording_task_registry() {
  static RecordingTaskRegistry registry;
  return registry;
}

RecordingAccountCache& recording_account_cache() {
  static auto* cache = new RecordingAccountCache();  // never destroyed: workers read it during exit
  return *cache;
}

namespace {

std::mutex watcher_mu;
NativeRecorderWatcher& watcher() {
  static NativeRecorderWatcher w;
  return w;
}

}  // namespace

NativeRecorderWatcher watch_native_recorder(NativeRecorderWatcher next) {
  std::lock_guard lock(watcher_mu);
  return std::exchange(watcher(), std::move(next));
}

base::Result<nlohmann::json> run_native_recorder(const nlohmann::json& object) {
  // The watcher is copied under the lock and called after its release, so it may itself call
  // watch_native_recorder without deadlock. The failure is returned whether or not a watcher is
  // set.
  NativeRecorderWatcher w;
  {
    std::lock_guard lock(watcher_mu);
    w = watcher();
  }
  if (w) w(object);
  return base::fail(std::string(NATIVE_RECORDER_UNAVAILABLE));
}

void reset_recorder_state() {
  recording_task_registry().abort_all();
  (void)run_native_recorder({{"operation", "clear"}});
  recording_account_cache().clear();
}

account::AccountReset recorder_account_reset() { return {reset_recorder_state, nullptr}; }

}  // namespace voice
