/*
 * Checks a grant token's form and builds the address of a screen recovery request. Both functions
 * keep no state and refuse bad input with an error, before any part of it reaches a path.
 */
#include "desktop/window_grant.h"

#include "base/url.h"

namespace desktop {

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

base::Result<std::string> parse_window_grant_token(std::string_view token) {
  bool ok = token.size() == WINDOW_GRANT_TOKEN_SIZE && token.starts_with(WINDOW_GRANT_PREFIX);
  // Starts behind the prefix and stops at the first bad digit; a wrong size or prefix skips the
  // loop. "A" to "F" are refused.
  for (std::size_t i = WINDOW_GRANT_PREFIX.size(); ok && i < token.size(); ++i) ok = is_lower_hex(token[i]);
  if (!ok) return base::fail("not a window grant");
  return std::string(token);
}

base::Result<std::string> desktop_recovery_url(const std::optional<std::string>& workspace_agent,
                                               const std::optional<account::SessionFingerprint>& recorded,
                                               const account::SessionFingerprint& current) {
  constexpr std::string_view no_agent = "Screen recovery requires a workspace Agent";
  if (!workspace_agent || workspace_agent->empty()) return base::fail(std::string(no_agent));
  // An agent without a recorded session is treated like one from another sign-in.
  if (!recorded || *recorded != current) {
    return base::fail(
        "screen.reconnect_required: Reconnect this Agent in the current workspace before restoring its "
        "screen");
  }
  auto url = base::Url::parse(current.base_url);
  if (!url || url->has_opaque_path()) return base::fail("Invalid workspace URL");

  // The base's own segments without a final empty one, then "a".
  auto segments = url->path_segments();
  // The base paths "/base/" and "/base" both lead to "/base/a"; a kept empty segment would give
  // "/base//a".
  if (!segments.empty() && segments.back().empty()) segments.pop_back();
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  path += "/a";
  if (!url->set_pathname(path)) return base::fail("Invalid workspace URL");
  // "." and ".." cannot be one segment: read back, they would move the request elsewhere.
  if (!url->push_path_segment(*workspace_agent)) return base::fail(std::string(no_agent));
  // Must follow the agent, as each push adds at the end of the path.
  url->push_path_segment("desktop-recovery");
  return url->href();
}

}  // namespace desktop
