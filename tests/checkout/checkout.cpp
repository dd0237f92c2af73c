/*
 * Finds the build folder by walking up from the running executable to the nearest CMakeCache.txt,
 * then reads the source folder out of that cache. Each root is a function-local static, worked out
 * on first use and kept, and a relative path is appended to it on request. A root that cannot be
 * found prints one line and aborts.
 */
#include "checkout/checkout.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace checkout {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "checkout: %s\n", why.c_str());
  std::abort();
}

}  // namespace

const fs::path& build_root() {
  static const fs::path root = [] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) fail("cannot read /proc/self/exe: " + ec.message());
    for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      if (fs::exists(dir / "CMakeCache.txt", ec)) return dir;
      // The parent of "/" is "/" itself, so without this check the walk would never end.
      if (dir == dir.root_path()) break;
    }
    fail("no CMakeCache.txt in any folder above " + exe.string());
  }();
  return root;
}

const fs::path& source_root() {
  static const fs::path root = [] {
    const fs::path cache = build_root() / "CMakeCache.txt";
    std::ifstream in(cache);
    constexpr std::string_view KEY = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(in, line);) {
      // Everything after the key is the folder, so a path with spaces stays whole.
      if (line.starts_with(KEY)) return fs::path(line.substr(KEY.size()));
    }
    fail("no CMAKE_HOME_DIRECTORY in " + cache.string());
  }();
  return root;
}

fs::path source(std::string_view relative) { return source_root() / relative; }
fs::path built(std::string_view relative) { return build_root() / relative; }

}  // namespace checkout
