// Panic capture: where the process failed goes to "signals_panic.json" before the failure takes
// its course, and becomes one fatal "client.process.panic" signal later.
//
// Three roads lead to the record: the rt panic hook (rt::fatal and the exceptions that task and
// thread boundaries catch), std::terminate, and the fatal signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE
// and SIGILL. The last two know no source location, so their record has no file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rt/rt.h"

namespace signals {

// PANIC_RECORD_PATH: none until set; read without a lock, also from signal handlers.
const std::filesystem::path* panic_record_path();
// Sets PANIC_RECORD_PATH; false, keeping the first, when it was set before.
bool set_panic_record_path(std::filesystem::path path);

// The first step of start-up: wraps the current rt panic hook in panic_hook and installs the
// std::terminate and fatal-signal handlers, each handing on to what was installed before. Until
// PANIC_RECORD_PATH is set they only hand on. A second call does nothing.
void install_panic_capture();

// Writes the panic record for `info.location` ("file:line"), then calls `previous` with `info`.
void panic_hook(const rt::PanicHook& previous, const rt::PanicInfo& info);

// The file a panic record names for a location's source file text: "src/…" inside our own source
// tree, none elsewhere.
std::optional<std::string> panic_location_file(std::string_view source_file);

// Moves the record at `path` into the spool as one fatal signal and deletes the file.
void absorb_panic_record(const std::filesystem::path& path);

namespace detail {

// The lock that serialises the panic file's readers and writers. Taking it gives up after the
// time-out, so a fault inside the holder's own file work never deadlocks the handler it raises.
inline constexpr std::int64_t PANIC_FILE_LOCK_TIMEOUT_MS = 1000;
bool lock_panic_file();
void unlock_panic_file();

// Forgets PANIC_RECORD_PATH; only while no other thread can panic.
void reset_panic_path_for_testing();

}  // namespace detail

}  // namespace signals
