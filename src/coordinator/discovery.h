// Cell discovery: which cell serves the signed-in customer, by a signed assignment that the
// coordinator answers with, and which of its routes reaches it with a working cell session,
// falling back to the coordinator's relay. A route found less than a minute ago is reused without
// any request; a starting cell travels as an error text that carries its retry delay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/cell_assignment.h"
#include "base/result.h"
#include "coordinator/route_state.h"
#include "http/headers.h"

namespace coordinator {

inline constexpr std::uint64_t CACHED_ROUTE_FRESH_SECS = 60;
inline constexpr std::uint64_t CELL_STARTING_DEFAULT_RETRY_SECS = 15;
inline constexpr std::uint64_t CELL_STARTING_MIN_RETRY_SECS = 5;
inline constexpr std::uint64_t CELL_STARTING_MAX_RETRY_SECS = 60;
inline constexpr std::string_view CELL_STARTING_CODE = "cell_starting";
inline constexpr std::string_view CELL_STARTING_MESSAGE = "Your workspace is still being set up.";

// "cell_starting retry-after={seconds}: Your workspace is still being set up."
std::string cell_starting_error_text(std::uint64_t retry_after_secs);

// The route to the cell and its token, or the error text of the first step that failed.
base::Result<CellRouteSession> discover_cell(std::string_view base, std::string_view coordinator_token,
                                             const std::filesystem::path& config_dir,
                                             const RouteEnvironment& env = {});

// Every route of the assignment in trial order: kind (direct, private, relay), then priority, then
// URL bytes.
std::vector<const account::CellRoute*> routes_by_priority(const account::CellAssignment& assignment);

// The base URL a route is used under: ws and wss become http and https, query and fragment go,
// and so does every trailing "/".
base::Result<std::string> normalize_cell_route_url(std::string_view url);

// The retry delay of a coordinator's "cell_starting" refusal (a 503); none for any other answer.
std::optional<std::uint64_t> service_error_retry_after(std::uint16_t status,
                                                       std::optional<std::string_view> retry_after,
                                                       std::string_view body);

// The first value of a response header when it holds only visible ASCII and tabs.
std::optional<std::string_view> printable_header(const http::Headers& headers, std::string_view name);

// The delay a "cell_starting" error text carries, unclamped; 15 when it names none that reads;
// none for any other text.
std::optional<std::uint64_t> parse_cell_starting_error(std::string_view text);

}  // namespace coordinator
