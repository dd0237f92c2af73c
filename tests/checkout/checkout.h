#pragma once

// Where a test binary's checkout and build folder are, found at run time: a path compiled into
// the tests would differ per clone and keep clones from sharing the compiler cache.
#include <filesystem>
#include <string_view>

namespace checkout {

// The checkout's root, as the build folder was configured from.
const std::filesystem::path& source_root();
// The build folder holding this test binary (the nearest folder up with a CMakeCache.txt).
const std::filesystem::path& build_root();

// A path below either root; `relative` is written with "/".
std::filesystem::path source(std::string_view relative);
std::filesystem::path built(std::string_view relative);

}  // namespace checkout
