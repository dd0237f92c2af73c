// The one HTTP client of the coordinator and the cell, and the identity headers that every client
// of this application puts on its requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"

namespace coordinator {

inline constexpr std::string_view CLIENT_VERSION_HEADER = "x-vantor-client-version";
inline constexpr std::string_view CLIENT_PLATFORM_HEADER = "x-vantor-client-platform";
inline constexpr std::string_view CLIENT_PLATFORM = "linux";
inline constexpr std::chrono::seconds SERVICE_CONNECT_TIMEOUT{15};

// Keeps the version trimmed of white space at both ends; the first call wins, later ones change
// nothing.
void set_client_version(std::string_view version);
std::optional<std::string> client_version();

// Both identity headers for a usable version; none at all for no version, an empty one or one
// holding a control character other than tab.
http::Headers identity_headers_for(std::optional<std::string_view> version);
http::Headers client_identity_headers();

// A client with the 15-second connect time-out and the identity headers as they are now; one with
// all defaults when that cannot be built.
http::Client build_shared_http_client();
// Built on first use and never rebuilt, so the version must be set before the first request.
http::Client shared_http_client();

}  // namespace coordinator
