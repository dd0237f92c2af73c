// Fixed facts of the diagnostic signals: limits, the platform tag and the source-tree prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace signals {

// The folder of the native core's sources relative to the repository root. Our core sits at the
// root's src/, so this is also the marker searched for in absolute __FILE__ paths ("/src/").
inline constexpr std::string_view CORE_SOURCE_DIR = "src/";

// The operating system and the processor architecture this binary was built for.
#if defined(__x86_64__)
inline constexpr std::string_view SIGNAL_PLATFORM = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view SIGNAL_PLATFORM = "linux-aarch64";
#elif defined(__i386__)
inline constexpr std::string_view SIGNAL_PLATFORM = "linux-x86";
#elif defined(__arm__)
inline constexpr std::string_view SIGNAL_PLATFORM = "linux-arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view SIGNAL_PLATFORM = "linux-riscv64";
#else
inline constexpr std::string_view SIGNAL_PLATFORM = "linux-unknown";
#endif

// The version signals carry when the build's own version cannot be told apart from the sources'.
inline constexpr std::string_view DEV_VERSION = "0.0.0-dev";

inline constexpr std::size_t SOURCE_PATH_MAX = 200;
inline constexpr std::uint32_t FRAME_LINE_MAX = 1'000'000;
inline constexpr std::size_t SIGNAL_MAX_FRAMES = 20;
inline constexpr std::size_t SIGNAL_MAX_ATTRS = 12;
inline constexpr std::uint64_t SIGNAL_COUNT_CAP = 1'000'000;
inline constexpr std::size_t SPOOL_MAX_GROUPS = 200;
inline constexpr std::size_t BATCH_MAX_SIGNALS = 50;

inline constexpr std::string_view SPOOL_FILE_NAME = "signals.json";
inline constexpr std::string_view PANIC_FILE_NAME = "signals_panic.json";

}  // namespace signals
