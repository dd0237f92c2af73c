# Shared compile settings for our own targets (not for third-party code).
add_library(vantor_flags INTERFACE)
# -pthread everywhere: GLib-based packages add it, and the shared precompiled header needs one setting.
target_compile_options(vantor_flags INTERFACE -pthread -Wall -Wextra -Werror -Wno-missing-field-initializers)
target_link_options(vantor_flags INTERFACE -pthread)
# lld links the large debug test binaries about four times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VANTOR_HAVE_LLD)
if(VANTOR_HAVE_LLD)
  target_link_options(vantor_flags INTERFACE -fuse-ld=lld)
endif()
# g++ 12 reports spurious bounds and overlap warnings inside libstdc++ once it inlines at -O2.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(vantor_flags INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-error=array-bounds
    -Wno-error=restrict -Wno-error=stringop-overflow -Wno-error=stringop-overread>)
endif()
target_include_directories(vantor_flags INTERFACE ${CMAKE_SOURCE_DIR}/src)
# Source locations in panic records read "src/...", never the build machine's folders. The
# compiler cache hands the compiler paths relative to the build folder, hence the second map.
file(RELATIVE_PATH vantor_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" vantor_source_from_build "${vantor_source_from_build}")
target_compile_options(vantor_flags INTERFACE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
  -fmacro-prefix-map=${vantor_source_from_build}/= -fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
# The four characters before every window grant token (two lower-case letters, a digit and "."):
# the local Host issues them and several subsystems check them, so the one value lives here.
set(VANTOR_GRANT_TOKEN_PREFIX "wg1." CACHE STRING "Prefix of the local Host's window grant tokens")
if(NOT VANTOR_GRANT_TOKEN_PREFIX MATCHES "^[a-z][a-z][0-9][.]$")
  message(FATAL_ERROR "VANTOR_GRANT_TOKEN_PREFIX must be two lower-case letters, a digit and \".\"")
endif()
target_compile_definitions(vantor_flags INTERFACE VANTOR_WINDOW_GRANT_PREFIX="${VANTOR_GRANT_TOKEN_PREFIX}")
# The four characters before every live voice session reference (three lower-case letters and
# "_"): the cell issues them, the client checks them and the fake cell mints with them.
set(VANTOR_LIVE_SESSION_REF_PREFIX "vlv_" CACHE STRING "Prefix of the cell's live voice session references")
if(NOT VANTOR_LIVE_SESSION_REF_PREFIX MATCHES "^[a-z][a-z][a-z]_$")
  message(FATAL_ERROR "VANTOR_LIVE_SESSION_REF_PREFIX must be three lower-case letters and \"_\"")
endif()
target_compile_definitions(vantor_flags INTERFACE VANTOR_LIVE_SESSION_REF_PREFIX="${VANTOR_LIVE_SESSION_REF_PREFIX}")
# The five characters before every voice ticket (three lower-case letters, a digit and "_"): the
# cell mints them and the page checks them. Only the page build and the voice fake take it, so it
# stays off vantor_flags and leaves every other compile line alone.
set(VANTOR_VOICE_TICKET_PREFIX "vtk1_" CACHE STRING "Prefix of the cell's voice tickets")
if(NOT VANTOR_VOICE_TICKET_PREFIX MATCHES "^[a-z][a-z][a-z][0-9]_$")
  message(FATAL_ERROR "VANTOR_VOICE_TICKET_PREFIX must be three lower-case letters, a digit and \"_\"")
endif()

if(VANTOR_SANITIZE)
  target_compile_options(vantor_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vantor_flags INTERFACE -fsanitize=address,undefined)
endif()

# vantor_module(<name> [DEPS <targets>...] [EXCLUDE <relative paths>...])
# One static library `vantor_<name>` from the .cpp files of src/<name> (not its subfolders).
function(vantor_module name)
  cmake_parse_arguments(M "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(M_SOURCES)
    add_library(vantor_${name} STATIC ${M_SOURCES})
    target_link_libraries(vantor_${name} PUBLIC vantor_flags ${M_DEPS})
    vantor_use_core_pch(vantor_${name})
  else()
    add_library(vantor_${name} INTERFACE)
    target_link_libraries(vantor_${name} INTERFACE vantor_flags ${M_DEPS})
  endif()
  add_library(vantor::${name} ALIAS vantor_${name})
endfunction()

# The core libraries share one precompiled header: the standard library's big headers, nlohmann
# and fmt, which nearly every unit includes. Test binaries have their own (tests/CMakeLists.txt).
set(VANTOR_CORE_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <set> <stop_token> <string> <string_view>
  <thread> <utility> <variant> <vector> <nlohmann/json.hpp> <fmt/format.h>)
function(vantor_use_core_pch target)
  if(NOT TARGET vantor_core_pch)
    add_library(vantor_core_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/core_pch.cpp)
    target_link_libraries(vantor_core_pch PUBLIC vantor_flags nlohmann_json::nlohmann_json fmt::fmt)
    target_precompile_headers(vantor_core_pch PRIVATE ${VANTOR_CORE_PCH_HEADERS})
  endif()
  # The header was built with these libraries' definitions; a unit without them could not use it.
  target_link_libraries(${target} PUBLIC nlohmann_json::nlohmann_json fmt::fmt)
  target_precompile_headers(${target} REUSE_FROM vantor_core_pch)
endfunction()
