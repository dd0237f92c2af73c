// Process-wide settings that the coordinator tests share: the client version is set, and the
// app-needs-update hook installed, before the first test runs.
#pragma once

#include <atomic>
#include <string_view>

namespace coordinator_test {

inline constexpr std::string_view CLIENT_VERSION = "1.2.3-test";

// How often the installed app-needs-update hook has run.
std::atomic<int>& app_update_calls();

}  // namespace coordinator_test
