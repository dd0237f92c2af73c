/*
 * Collects signals in one process-wide spool behind a mutex. record_signal cleans a signal and
 * merges it into the group with the same key, or into a per-component overflow count once the
 * groups are full. For an upload, build_signal_batch copies signals out with the counts it took,
 * and remove_sent_counts later subtracts just those, so signals recorded in between survive.
 * flush_spool saves a copy when the changed flag is set, and does its file work outside the lock.
 */
#include "signals/spool.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <compare>

#include "base/fs.h"
#include "signals/constants.h"
#include "signals/sanitize.h"

namespace signals {
namespace {

// Published once by pointer. The release in set_signals_config pairs with the acquire in
// signals_config, so a reader that sees the pointer also sees the filled-in config.
std::atomic<const SignalsConfig*> SIGNALS_CONFIG{nullptr};

// SIGNAL_SPOOL: the spool under its one mutex.
struct GlobalSpool {
  std::mutex mu;
  SignalSpool spool;
};

GlobalSpool& signal_spool() {
  static GlobalSpool* g = new GlobalSpool();  // never destroyed: threads may record during exit
  return *g;
}

std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b) {
  // The test comes before the addition, since an unsigned sum would wrap: UINT64_MAX + 1 would
  // give 0 and lose the whole count.
  std::uint64_t sum = a > UINT64_MAX - b ? UINT64_MAX : a + b;
  return std::min(sum, SIGNAL_COUNT_CAP);
}

std::optional<std::string> usable(std::string_view text, bool (*valid)(std::string_view)) {
  if (!valid(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

const SignalsConfig* signals_config() { return SIGNALS_CONFIG.load(std::memory_order_acquire); }

bool set_signals_config(SignalsConfig config) {
  auto* fresh = new SignalsConfig(std::move(config));
  const SignalsConfig* expected = nullptr;
  // The exchange succeeds only from null, so of two racing callers one wins and the other deletes
  // its own copy. Readers may keep the winner's pointer without a lock because it is not replaced
  // in normal running.
  if (SIGNALS_CONFIG.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

// Only the first frame counts, so signals that differ in deeper frames, attributes, severity or
// version share a group. Without class and frames the key ends in "client.ui.crash||".
std::string group_key(const Signal& s) {
  std::string frame;
  if (!s.frames.empty()) {
    const Frame& f = s.frames.front();
    frame = fmt::format("{}:{}:{}", f.file, f.line, f.function.value_or(""));
  }
  return fmt::format("{}|{}|{}|{}", component_name(s.component), s.code, s.error_class.value_or(""), frame);
}

void merge_into_spool(SignalSpool& spool, Signal signal) {
  spool.changed = true;
  std::string key = group_key(signal);
  auto it = spool.groups.find(key);
  if (it != spool.groups.end()) {
    // The group keeps its first signal's frames and platform, takes the highest severity and the
    // widest time span, and shows the newest attributes, even when these are empty. A version is
    // replaced only by another version.
    Signal& g = it->second;
    g.count = capped_sum(g.count, signal.count);
    g.first_ts = std::min(g.first_ts, signal.first_ts);
    g.last_ts = std::max(g.last_ts, signal.last_ts);
    g.severity = std::max(g.severity, signal.severity);
    g.attrs = std::move(signal.attrs);
    if (signal.version) g.version = std::move(signal.version);
    return;
  }
  // The limit stops new keys only; a known group goes on counting when the spool is full. Beyond
  // it just a number per component is kept.
  if (spool.groups.size() < SPOOL_MAX_GROUPS) {
    spool.groups.emplace(std::move(key), std::move(signal));
    return;
  }
  std::uint64_t& over = spool.overflow[signal.component];
  over = capped_sum(over, signal.count);
}

SignalBatch build_signal_batch(const SignalSpool& spool, std::string_view version,
                               std::string_view platform) {
  const double now = now_unix_seconds();
  const auto good_version = usable(version, is_version_text);
  const auto good_platform = usable(platform, is_platform_text);
  SignalBatch batch;

  // Overflow reports use up the same BATCH_MAX_SIGNALS as groups, so groups fill only the room
  // left over.
  for (const auto& [component, count] : spool.overflow) {
    if (batch.signals.size() >= BATCH_MAX_SIGNALS) break;
    if (count == 0) continue;
    Signal s;
    s.component = component;
    s.code = "client.signals.overflow";
    s.severity = Severity::warning;
    s.version = good_version;
    s.platform = good_platform;
    s.count = std::min(count, SIGNAL_COUNT_CAP);
    s.first_ts = now;
    s.last_ts = now;
    batch.signals.push_back(std::move(s));
    batch.sent.emplace_back(OverflowSent{component, count});
  }

  // Sorts pointers to avoid copying every signal. They point into the map, so the caller's lock
  // must last until the batch is built.
  std::vector<const std::pair<const std::string, Signal>*> order;
  order.reserve(spool.groups.size());
  for (const auto& entry : spool.groups) order.push_back(&entry);
  // strong_order ranks even NaN, which keeps the comparison valid for sorting. Equal times stay in
  // key order because the sort is stable.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return std::strong_order(a->second.first_ts, b->second.first_ts) < 0;
  });
  for (const auto* entry : order) {
    if (batch.signals.size() >= BATCH_MAX_SIGNALS) break;
    Signal s = entry->second;
    if (!s.version) s.version = good_version;
    batch.signals.push_back(std::move(s));
    batch.sent.emplace_back(GroupSent{entry->first, entry->second.count});
  }
  return batch;
}

void remove_sent_counts(SignalSpool& spool, const std::vector<SentCount>& sent) {
  for (const SentCount& entry : sent) {
    if (const auto* g = std::get_if<GroupSent>(&entry)) {
      auto it = spool.groups.find(g->key);
      if (it == spool.groups.end()) continue;
      // Signals may have been merged since the batch was built: if 5 were sent and the group now
      // holds 7, 2 remain. Their exact start is unknown, so first_ts moves up to last_ts. A count
      // no larger than the sent one removes the group.
      if (it->second.count > g->count) {
        it->second.count -= g->count;
        it->second.first_ts = it->second.last_ts;
      } else {
        spool.groups.erase(it);
      }
      spool.changed = true;
    } else {
      const auto& o = std::get<OverflowSent>(entry);
      auto it = spool.overflow.find(o.component);
      if (it != spool.overflow.end()) {
        if (it->second > o.count) {
          it->second -= o.count;
        } else {
          spool.overflow.erase(it);
        }
      }
      spool.changed = true;
    }
  }
}

// The mutex is not recursive, so a thread that holds one guard must not create another.
SpoolGuard::SpoolGuard() : lock_(signal_spool().mu), spool_(&signal_spool().spool) {}

SpoolGuard lock_spool() { return SpoolGuard(); }

void record_signal(std::string code, Severity severity, std::optional<std::string> error_class,
                   std::vector<Frame> frames, Json attrs) {
  const double now = now_unix_seconds();
  Signal s;
  s.component = Component::client_desktop;
  s.code = std::move(code);
  s.severity = severity;
  s.error_class = std::move(error_class);
  s.frames = std::move(frames);
  if (attrs.is_object()) {
    for (auto it = attrs.begin(); it != attrs.end(); ++it) s.attrs.emplace(it.key(), std::move(it.value()));
  }
  // Without a config the version stays empty, and build_signal_batch fills it in when the signal
  // is sent.
  if (const SignalsConfig* config = signals_config()) s.version = config->version;
  s.platform = std::string(SIGNAL_PLATFORM);
  s.count = 1;
  s.first_ts = now;
  s.last_ts = now;
  auto clean = sanitize_signal(std::move(s));
  if (!clean) return;
  // The temporary guard lives to the end of this statement and so covers the whole merge; the
  // sanitising above runs without the lock.
  merge_into_spool(*lock_spool(), std::move(*clean));
}

void flush_spool() {
  const SignalsConfig* config = signals_config();
  if (!config) return;
  std::string text;
  {
    SpoolGuard spool;
    if (!spool->changed) return;
    // Cleared under the lock and before the write, so a signal recorded while the file is being
    // written sets it again and the next flush saves it.
    spool->changed = false;
    Spool copy;
    copy.groups.reserve(spool->groups.size());
    // The keys are left out because group_key can derive them from the signals.
    for (const auto& [key, g] : spool->groups) copy.groups.push_back(g);
    copy.overflow = spool->overflow;
    text = write_spool(copy);
  }
  if (!write_json_file(config->spool_path, text)) lock_spool()->changed = true;
}

base::Result<> write_json_file(const std::filesystem::path& target, std::string_view bytes) {
  if (target.has_parent_path()) TRY(base::ensure_dir(target.parent_path()));
  return base::write_file_atomic(target, bytes, ".tmp");
}

namespace detail {

void reset_spool_for_testing() {
  // Frees the config, so pointers obtained earlier from signals_config dangle. The null left
  // behind lets set_signals_config succeed again.
  delete SIGNALS_CONFIG.exchange(nullptr);
  SpoolGuard spool;
  *spool = SignalSpool{};
}

}  // namespace detail

}  // namespace signals
