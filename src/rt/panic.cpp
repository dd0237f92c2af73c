/*
 * Sends fault reports to one process-wide hook and ends the process on fatal errors.
 * report_panic() fills in a missing thread name and location, copies the hook under the mutex and
 * calls the copy; fatal() reports the same way and then exits. The default hook writes a line to
 * stderr and also steps in when an installed hook throws.
 */
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "rt/rt.h"

namespace rt {
namespace {

std::string current_thread_name() {
  // Room for the 15 bytes and terminator that Linux allows a thread name.
  char buf[16] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

void write_stderr(const std::string& line) {
  // One write per line, so lines of concurrent threads never interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // A short write continues with the bytes that are left.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void default_hook(const PanicInfo& info) {
  std::string line = fmt::format("panic in thread '{}'", info.thread.empty() ? "<unnamed>" : info.thread);
  if (!info.location.empty()) line += fmt::format(" at {}", info.location);
  line += fmt::format(": {}\n", info.message);
  write_stderr(line);
}

std::mutex hook_mu;
PanicHook& hook_slot() {
  static PanicHook* hook = new PanicHook(default_hook);  // never destroyed: threads may panic during exit
  return *hook;
}

// Counted per thread: if a hook itself calls fatal(), the nested call skips the report and exits
// at once instead of recursing.
thread_local int fatal_depth = 0;

}  // namespace

// Returns a copy; the hook stays installed until set_panic_hook() replaces it.
PanicHook take_panic_hook() {
  std::lock_guard lock(hook_mu);
  return hook_slot();
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mu);
  // An empty hook restores the default, so the slot always holds something callable.
  hook_slot() = hook ? std::move(hook) : PanicHook(default_hook);
}

void report_panic(const PanicInfo& info, std::source_location where) {
  PanicInfo filled = info;
  if (filled.location.empty()) filled.location = fmt::format("{}:{}", where.file_name(), where.line());
  if (filled.thread.empty()) filled.thread = current_thread_name();
  PanicHook hook;
  {
    std::lock_guard lock(hook_mu);
    // Copied so that the call happens without the lock; a hook may then call set_panic_hook()
    // without deadlock.
    hook = hook_slot();
  }
  try {
    hook(filled);
  } catch (...) {
    default_hook(filled);
  }
}

void fatal(std::string message, std::source_location where) {
  if (fatal_depth++ == 0) {
    report_panic({std::move(message), {}, fmt::format("{}:{}", where.file_name(), where.line())});
  }
  // No static destructors: other threads are still running.
  std::_Exit(EXIT_PANIC);
}

}  // namespace rt
