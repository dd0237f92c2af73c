// The drop highlight that frames what lies under a dragged agent, the hover message to the drag
// ghost, and the payloads of the desktop events window sharing sends.
//
// Window work runs on the main thread: inline when called there; called from any other thread,
// each operation posts itself whole (window creation included) and returns without waiting, so a
// caller may hold window sharing's drag lock while the main thread waits for that lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "desktop/host_client.h"
#include "shell/shell.h"

namespace desktop {

inline constexpr std::string_view HIGHLIGHT_WINDOW = "agent-highlight";
inline constexpr int HIGHLIGHT_WINDOW_SIZE = 100;  // logical pixels, until the first show
inline constexpr double HIGHLIGHT_MARGIN = 6;      // logical pixels beyond the target on every side

// What the highlight page shows: kind "window", "share" or "screen", and the application's name
// (empty for a screen).
struct HighlightPayload {
  std::string kind;
  std::string label;
};
void to_json(nlohmann::ordered_json& j, const HighlightPayload& p);

// Whether a sharing attachment's window (or one of ours beside it) is in front.
struct FrontPayload {
  bool front = false;
};
void to_json(nlohmann::ordered_json& j, const FrontPayload& p);

// The attached native window has gone.
struct DetachPayload {
  std::string agent_id;
  std::uint64_t window_id = 0;
};
void to_json(nlohmann::ordered_json& j, const DetachPayload& p);

// Physical screen pixels, as the Host reports windows and the platform reports monitors.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Where the highlight goes, in physical pixels.
struct HighlightGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;

  bool operator==(const HighlightGeometry&) const = default;
};

// A physical screen coordinate: truncated toward zero, saturated at the 32-bit limits, NaN 0.
std::int32_t position_of(double v);

// The target grown by the margin at `scale` (an unusable scale counts as 1): sizes at least 1,
// NaN giving 1; positions NaN giving 0; all truncated toward zero and saturated.
HighlightGeometry highlight_geometry(const ScreenRect& target, double scale);

// Creates the highlight when there is none (hidden, click-through), sizes and places it around the
// target, sends it the payload, then shows it. Nothing happens when it cannot be created; other
// failures are skipped.
void show_agent_highlight(shell::App& app, const ScreenRect& target, HighlightPayload payload);
// Sends the highlight null, then hides it; nothing when it does not exist.
void hide_agent_highlight(shell::App& app);
// The ghost's "target" message: what lies under the pointer.
void emit_agent_ghost_event(shell::App& app, std::string_view kind, std::string_view app_name);

// The list kept at the last refresh, for a drop whose fresh list failed; the failure is dropped.
HostWindows fallback_host_windows(const HostWindows& kept, std::string_view error);

// The options of the two click-through drag windows: transparent, undecorated, above every
// window, on every workspace, outside the taskbar and pager, never focused, created hidden.
shell::WindowOptions overlay_window_options(std::string_view label, std::string_view page, int size);

}  // namespace desktop
