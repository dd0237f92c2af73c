/*
 * Writes a small JSON record when the process fails and later turns that record into a signal in
 * the spool. The path strings are built once and published through an atomic pointer; the panic
 * hook, the terminate handler and the signal handler load it and meet in write_panic_record_at,
 * which adds to the record on disk and swaps the file by rename. absorb_panic_record takes and
 * deletes that file under the same lock, then parses and spools after letting go. Code reached
 * from a signal handler must stay free of allocation.
 */
#include "signals/panic.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

#include "base/fs.h"
#include "signals/constants.h"
#include "signals/json_io.h"
#include "signals/records.h"
#include "signals/sanitize.h"
#include "signals/spool.h"

namespace signals {
namespace {

// Everything the signal handler needs, formatted before any fault can happen.
struct PanicPaths {
  std::filesystem::path path;
  std::string target;
  std::string tmp;
  std::string dir;
};

// Published with release order and loaded with acquire, so a handler that sees the pointer also
// sees finished strings.
std::atomic<const PanicPaths*> PANIC_RECORD_PATH{nullptr};

std::atomic<bool> panic_file_busy{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the lock is taken in signal handlers");

// Set by the road that records a failure the process does not survive, so the abort that
// follows a terminate is not counted a second time.
std::atomic<bool> dying{false};

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Indexed by signal number; hand_on_signal looks up here what was installed before.
struct sigaction previous_actions[NSIG];
std::terminate_handler previous_terminate = nullptr;
std::atomic<bool> installed{false};

// Room for the handler itself when the fault was a stack overflow of the main thread.
alignas(16) char alternate_stack[64 * 1024];

// ---- async-signal-safe pieces: no allocation, no mutex, only calls that signal-safety(7) lists ---

std::int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 345'678'901 ns give 2345. The monotonic clock keeps a changed wall clock from
  // stretching the lock's time-out.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::size_t c_length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// Creates the missing folders above `target`; errors show at the open that follows.
void make_parents(const char* target) {
  char buf[4096];
  std::size_t n = c_length(target);
  // A length equal to the buffer is refused too, because the copy needs a byte for the terminator.
  if (n >= sizeof buf) return;
  for (std::size_t i = 0; i <= n; ++i) buf[i] = target[i];
  // Starting at 1 skips the root slash: "/a/b/c.json" makes "/a", then "/a/b", and leaves the last
  // part alone.
  for (std::size_t i = 1; i < n; ++i) {
    if (buf[i] != '/') continue;
    buf[i] = '\0';
    ::mkdir(buf, 0700);
    buf[i] = '/';
  }
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void replace_file(const PanicPaths& p, std::string_view bytes) {
  make_parents(p.target.c_str());
  // A stale temporary file, or a link someone left there, is replaced and never written through.
  ::unlink(p.tmp.c_str());
  int fd = ::open(p.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The data is synced before the rename, so the target name goes from one whole record to the
  // next.
  bool ok = write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(p.tmp.c_str(), p.target.c_str()) != 0) {
    ::unlink(p.tmp.c_str());
    return;
  }
  // Syncing the folder makes the rename itself last. A failure here is ignored, since the new file
  // is already in place.
  int dir = ::open(p.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The count and first time of the record on disk, when there is a readable one.
bool previous_record(const PanicPaths& p, detail::RawPanicRecord& out) {
  int fd = ::open(p.target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  std::size_t n = 0;
  bool ok = true;
  for (;;) {
    // A file of exactly 4096 bytes is refused as well: the full buffer is noticed before the read
    // that would report the end.
    if (n == sizeof buf) {
      ok = false;  // no record of ours is this large
      break;
    }
    ssize_t r = ::read(fd, buf + n, sizeof buf - n);
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return ok && detail::scan_panic_record(std::string_view(buf, n), out, nullptr);
}

// The hook's file work, the same from a handler and from a plain call.
void write_panic_record_at(const PanicPaths& p, const char* file, std::size_t file_size, std::uint32_t line) {
  // Taken before the wait for the lock, which can last a second, so the time is that of the
  // failure.
  const double now = now_unix_seconds();
  // After a time-out the write goes on without the lock, and `locked` keeps it from releasing a
  // lock it does not hold.
  const bool locked = detail::lock_panic_file();
  std::uint64_t count = 1;
  double first_ts = now;
  detail::RawPanicRecord old;
  if (previous_record(p, old)) {
    // An old count of 3 becomes 4 and keeps its first time; at the maximum the count stays instead
    // of wrapping to 0.
    count = old.count == std::numeric_limits<std::uint64_t>::max() ? old.count : old.count + 1;
    first_ts = old.first_ts;
  }
  detail::FixedSink<1024> out;
  detail::format_panic_record(out, file, file_size, file ? line : 0, count, first_ts, now);
  // A record that outgrows the 1024 bytes is dropped, and the old file stays as it was.
  if (!out.overflow()) replace_file(p, out.view());
  if (locked) detail::unlock_panic_file();
}

void record_fatal_once() {
  // A different fatal signal raised by the write itself also stops here and goes straight to
  // hand_on_signal.
  if (dying.exchange(true)) return;
  if (const PanicPaths* p = PANIC_RECORD_PATH.load(std::memory_order_acquire))
    write_panic_record_at(*p, nullptr, 0, 0);
}

void hand_on_signal(int sig, siginfo_t* info, void* context) {
  const struct sigaction& prev = previous_actions[sig];
  // SA_SIGINFO tells which of the two handler fields is valid, so it is tested before either is
  // read.
  if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, context);
    return;
  }
  // SIG_IGN takes the default road below, so the process ends even where the signal was ignored
  // before.
  if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // The default action ends the process with this signal once the handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  // The file calls change errno, and an earlier handler may let the interrupted code run on.
  const int saved_errno = errno;
  record_fatal_once();
  hand_on_signal(sig, info, context);
  errno = saved_errno;
}

[[noreturn]] void on_terminate() {
  record_fatal_once();
  if (previous_terminate) previous_terminate();
  // Reached without a previous handler or when that one returns. The SIGABRT it raises finds
  // `dying` set and is only handed on.
  std::abort();
}

void use_alternate_stack() {
  stack_t current{};
  // An alternate stack that is already enabled for this thread is kept.
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t ours{};
  ours.ss_sp = alternate_stack;
  ours.ss_size = sizeof alternate_stack;
  ::sigaltstack(&ours, nullptr);
}

// "file:line" as rt::PanicInfo gives it; none without a line.
std::optional<std::pair<std::string_view, std::uint32_t>> split_location(std::string_view location) {
  // The last colon counts, so "C:\src\a.cpp:12" splits into "C:\src\a.cpp" and 12.
  std::size_t colon = location.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::uint64_t line;
  if (!detail::digits_to_u64(location.substr(colon + 1), std::numeric_limits<std::uint32_t>::max(), line)) {
    return std::nullopt;
  }
  return std::pair{location.substr(0, colon), static_cast<std::uint32_t>(line)};
}

}  // namespace

const std::filesystem::path* panic_record_path() {
  const PanicPaths* p = PANIC_RECORD_PATH.load(std::memory_order_acquire);
  return p ? &p->path : nullptr;
}

bool set_panic_record_path(std::filesystem::path path) {
  auto* fresh = new PanicPaths();
  fresh->target = path.string();
  fresh->tmp = fresh->target + ".tmp";
  // A bare file name has no parent, so the current folder is the one to sync.
  fresh->dir = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  // Moved last, because the lines above still read `path`.
  fresh->path = std::move(path);
  const PanicPaths* expected = nullptr;
  // Only the first caller finds null here; a later one deletes its own copy, so pointers already
  // handed out stay valid.
  if (PANIC_RECORD_PATH.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

std::optional<std::string> panic_location_file(std::string_view source_file) {
  std::string f(source_file);
  for (char& c : f) {
    if (c == '\\') c = '/';
  }
  std::string file;
  if (f.starts_with("src/")) {
    file = std::move(f);
  } else {
    // The last match is used, so a folder of the same name higher up in a checkout path does not
    // matter.
    std::string marker = "/" + std::string(CORE_SOURCE_DIR);
    std::size_t at = f.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    file = "src/" + f.substr(at + marker.size());
  }
  if (!is_reportable_path(file)) return std::nullopt;
  return file;
}

void panic_hook(const rt::PanicHook& previous, const rt::PanicInfo& info) {
  try {
    if (const PanicPaths* p = PANIC_RECORD_PATH.load(std::memory_order_acquire)) {
      std::optional<std::string> file;
      std::uint32_t line = 0;
      if (auto at = split_location(info.location)) {
        file = panic_location_file(at->first);
        line = at->second;
      }
      write_panic_record_at(*p, file ? file->data() : nullptr, file ? file->size() : 0, line);
    }
  } catch (...) {
    // Out of memory while naming the file: the panic itself still goes on.
  }
  // Outside the try block, so the previous hook runs after a failed recording too and its own
  // exceptions are not swallowed.
  if (previous) previous(info);
}

void install_panic_capture() {
  if (installed.exchange(true)) return;
  rt::PanicHook previous = rt::take_panic_hook();
  rt::set_panic_hook([previous](const rt::PanicInfo& info) { panic_hook(previous, info); });

  previous_terminate = std::set_terminate(on_terminate);

  use_alternate_stack();
  for (int sig : FATAL_SIGNALS) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    // Without SA_ONSTACK the handler would run on the overflowed stack and fault again.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, &previous_actions[sig]);
  }
}

void absorb_panic_record(const std::filesystem::path& path) {
  std::optional<std::string> bytes;
  {
    // A hook still holds the file past the time-out: the record waits for the next absorption.
    if (!detail::lock_panic_file()) return;
    auto read = base::read_file_capped(path, 64 * 1024);
    if (read && *read) {
      // Deleted while the lock is held, so a record written just after the read is not lost. A
      // record that fails to parse later is gone as well and is not tried again.
      bytes = std::move(**read);
      ::unlink(path.c_str());
    }
    detail::unlock_panic_file();
  }
  if (!bytes) return;
  auto record = read_panic_record(*bytes);
  if (!record) return;

  const double now = now_unix_seconds();
  Signal s;
  s.component = Component::client_desktop;
  s.code = "client.process.panic";
  s.severity = Severity::fatal;
  // The path is checked again because the text comes from disk. A record without a file, as fatal
  // signals leave it, gets the reason attribute instead.
  if (record->file && is_reportable_path(*record->file)) {
    s.frames.push_back(Frame{*record->file, record->line, std::nullopt});
  } else {
    s.attrs.emplace("reason", "dependency");
  }
  auto usable = [](double t) { return std::isfinite(t) && t > 0; };
  // A time missing from the record reads as 0 and is replaced by the present time.
  s.first_ts = usable(record->first_ts) ? record->first_ts : now;
  s.last_ts = usable(record->last_ts) ? record->last_ts : now;
  if (const SignalsConfig* config = signals_config()) s.version = config->version;
  s.platform = std::string(SIGNAL_PLATFORM);
  s.count = record->count == 0 ? 1 : record->count;
  auto clean = sanitize_signal(std::move(s));
  if (!clean) return;
  // What lock_spool returns lives until the end of this statement and so spans the whole merge.
  merge_into_spool(*lock_spool(), std::move(*clean));
}

namespace detail {

bool lock_panic_file() {
  const std::int64_t deadline = monotonic_ms() + PANIC_FILE_LOCK_TIMEOUT_MS;
  while (panic_file_busy.exchange(true, std::memory_order_acquire)) {
    // Checked only after a failed attempt, so a free lock is taken without regard to the deadline.
    if (monotonic_ms() >= deadline) return false;
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

void unlock_panic_file() { panic_file_busy.store(false, std::memory_order_release); }

// Frees the strings that handlers and callers of panic_record_path may still point to, hence the
// condition on its use.
void reset_panic_path_for_testing() { delete PANIC_RECORD_PATH.exchange(nullptr); }

}  // namespace detail

}  // namespace signals
