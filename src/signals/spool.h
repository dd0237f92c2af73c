// The process-wide spool of diagnostic signals: recording from any thread, merging into bounded
// groups, batches for the uploader, and the saved copy in "signals.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "signals/records.h"

namespace signals {

// Fixed once by signals_init.
struct SignalsConfig {
  std::string version;
  std::string platform;
  std::filesystem::path spool_path;
};

// SIGNALS_CONFIG: none until set; read without a lock.
const SignalsConfig* signals_config();
// Sets SIGNALS_CONFIG; false, dropping `config`, when it was set before.
bool set_signals_config(SignalsConfig config);

struct SignalSpool {
  std::map<std::string, Signal> groups;  // by group_key, in byte order
  std::map<Component, std::uint64_t> overflow;
  bool changed = false;
};

// "{component}|{code}|{error class}|{file}:{line}:{function}", the last part empty without frames.
std::string group_key(const Signal& signal);

struct GroupSent {
  std::string key;
  std::uint64_t count = 0;
  bool operator==(const GroupSent&) const = default;
};
struct OverflowSent {
  Component component = Component::client_desktop;
  std::uint64_t count = 0;
  bool operator==(const OverflowSent&) const = default;
};
using SentCount = std::variant<GroupSent, OverflowSent>;

struct SignalBatch {
  std::vector<Signal> signals;
  std::vector<SentCount> sent;  // one per signal, same order
};

// The caller holds the spool's lock for each of these three. `signal` is already sanitised.
void merge_into_spool(SignalSpool& spool, Signal signal);
// Overflow reports first, then the groups with the oldest first_ts; the spool is left as it is.
SignalBatch build_signal_batch(const SignalSpool& spool, std::string_view version, std::string_view platform);
void remove_sent_counts(SignalSpool& spool, const std::vector<SentCount>& sent);

// SIGNAL_SPOOL, locked for the life of the guard. Hold it only for in-memory work.
class SpoolGuard {
 public:
  SpoolGuard();
  SignalSpool& operator*() const { return *spool_; }
  SignalSpool* operator->() const { return spool_; }

 private:
  std::unique_lock<std::mutex> lock_;
  SignalSpool* spool_;
};
SpoolGuard lock_spool();

// Records one signal of this client. Never fails and never touches a file; any thread. `attrs`
// counts only when it is a JSON object.
void record_signal(std::string code, Severity severity, std::optional<std::string> error_class,
                   std::vector<Frame> frames, Json attrs);

// Writes "signals.json" when the spool changed since the last successful write; a failed write
// is tried again by the next call. Nothing before SIGNALS_CONFIG is set.
void flush_spool();

// Creates the parent folders, then replaces `target` through "{target}.tmp".
base::Result<> write_json_file(const std::filesystem::path& target, std::string_view bytes);

namespace detail {
// Empties the spool and forgets SIGNALS_CONFIG, for tests of start-up; only while no other thread
// uses the signals.
void reset_spool_for_testing();
}  // namespace detail

}  // namespace signals
