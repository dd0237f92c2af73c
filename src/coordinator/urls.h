// Service URLs: request URLs built from a base and path segments, agent endpoint and relay page
// URLs, and the UI language that requests to the service's own origins carry.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/base_url.h"
#include "base/result.h"
#include "base/url.h"

namespace coordinator {

inline constexpr size_t LOCALE_TAG_MAX = 35;
inline constexpr std::string_view UI_LOCALE_HEADER = "x-a2a-ui-locale";

using HeaderSet = std::vector<std::pair<std::string, std::string>>;

// Base and fixed path joined by exactly one "/"; nothing is parsed or encoded.
std::string join_url(std::string_view base, std::string_view path);

// The base with each segment appended as exactly one path segment, percent-encoded (a "/",
// "?", "#" or control character in a segment is data, never syntax). "." and ".." are left
// out. The two differ only in their error texts.
base::Result<base::Url> coordinator_url_with_path(std::string_view base,
                                                  std::span<const std::string_view> segments);
base::Result<base::Url> coordinator_url_with_path(std::string_view base,
                                                  std::initializer_list<std::string_view> segments);
base::Result<base::Url> coordinator_url_with_segments(std::string_view base,
                                                      std::span<const std::string_view> segments);
base::Result<base::Url> coordinator_url_with_segments(std::string_view base,
                                                      std::initializer_list<std::string_view> segments);

// The endpoint serialised with a path ending in "/"; query and fragment stay.
base::Result<std::string> agent_url_with_segments(std::string_view endpoint);

// A relay app-page URL (path under "/v1/cells/proxy/a/") moved onto the coordinator's own
// "/a/" path; anything else comes back unchanged.
std::string relay_to_direct_url(std::string_view url);

// 1 to 35 ASCII letters, digits or "-".
bool is_language_tag(std::string_view tag);

// The body of the "set_ui_locale" command: a trimmed valid tag becomes the UI locale; anything
// else (nothing, empty, too long, another character) clears it.
void set_ui_locale_value(std::optional<std::string_view> value);

// Start-up installs the reader of the native language (kept by the application shell), once.
using NativeLocaleSource = std::optional<std::string> (*)();
void set_native_ui_locale_source(NativeLocaleSource source);
std::optional<std::string> native_ui_locale();

// The UI locale if the UI set one, else the native language, else none.
std::optional<std::string> ui_locale();
// "x-a2a-ui-locale" with the tag when it is a valid tag (no trimming); otherwise empty.
HeaderSet ui_locale_header(std::optional<std::string_view> tag);

}  // namespace coordinator
