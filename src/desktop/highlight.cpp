/*
 * Places, fills and hides the overlay that frames a drop target, and sends the drag ghost its
 * hover messages. Each window operation is packed into one closure that owns its data, apart from
 * the app reference, and goes through on_main. Geometry is computed in floating point and clamped
 * to 32-bit integers before a window sees it. The window options used for both overlays and the
 * JSON writers for the event payloads are here too.
 */
#include "desktop/highlight.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/record.h"
#include "rt/rt.h"

template <>
struct base::record::Fields<desktop::HighlightPayload> {
  using T = desktop::HighlightPayload;
  static constexpr std::string_view NAME = "HighlightPayload";
  static constexpr std::array LIST = {field<&T::kind>("kind"), field<&T::label>("label")};
};

template <>
struct base::record::Fields<desktop::FrontPayload> {
  using T = desktop::FrontPayload;
  static constexpr std::string_view NAME = "FrontPayload";
  static constexpr std::array LIST = {field<&T::front>("front")};
};

template <>
struct base::record::Fields<desktop::DetachPayload> {
  using T = desktop::DetachPayload;
  static constexpr std::string_view NAME = "DetachPayload";
  static constexpr std::array LIST = {field<&T::agent_id>("agentId"), field<&T::window_id>("windowId")};
};

namespace desktop {
namespace {

// Inline on the main thread, posted whole from anywhere else.
void on_main(std::function<void()> fn) {
  // Off the main thread fn may run after the caller has returned, so whatever it captures by
  // reference must outlive that call.
  if (rt::on_main_thread()) {
    fn();
  } else {
    rt::run_on_main(std::move(fn));
  }
}

std::uint32_t size_of(double v) {
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, so the bounds
  // are settled before the cast. 0.4 gives 1 and 112.9 gives 112.
  if (std::isnan(v) || v < 1) return 1;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::int32_t position_of(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  // The cast drops the fraction, so -3.7 becomes -3, not -4.
  return static_cast<std::int32_t>(v);
}

void to_json(nlohmann::ordered_json& j, const HighlightPayload& p) { j = base::record::write(p); }
void to_json(nlohmann::ordered_json& j, const FrontPayload& p) { j = base::record::write(p); }
void to_json(nlohmann::ordered_json& j, const DetachPayload& p) { j = base::record::write(p); }

HighlightGeometry highlight_geometry(const ScreenRect& target, double scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  // At scale 2 the margin is 12 physical pixels: a target at (100, 50) of 800 by 600 gives (88,
  // 38) and 824 by 624.
  double m = HIGHLIGHT_MARGIN * scale;
  return {position_of(target.x - m), position_of(target.y - m), size_of(target.width + 2 * m),
          size_of(target.height + 2 * m)};
}

shell::WindowOptions overlay_window_options(std::string_view label, std::string_view page, int size) {
  shell::WindowOptions o;
  o.label = std::string(label);
  o.url = fmt::format("index.html#{}", page);
  o.title = "";
  o.width = size;
  o.height = size;
  o.visible = false;
  o.focus = false;
  o.focusable = false;
  o.decorations = false;
  o.resizable = false;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.skip_pager = true;
  o.sticky = true;
  // Pointer input goes to whatever lies beneath; otherwise the ghost, which is centred on the
  // pointer, would receive it.
  o.click_through = true;
  return o;
}

void show_agent_highlight(shell::App& app, const ScreenRect& target, HighlightPayload payload) {
  on_main([&app, target, payload = std::move(payload)] {
    auto window = app.window(HIGHLIGHT_WINDOW);
    if (!window) {
      auto made = app.create_window(
          overlay_window_options(HIGHLIGHT_WINDOW, HIGHLIGHT_WINDOW, HIGHLIGHT_WINDOW_SIZE));
      if (!made) return;
      window = std::move(*made);
    }
    // The scale of the monitor the highlight was on until now.
    HighlightGeometry g = highlight_geometry(target, window->scale_factor());
    (void)window->set_physical_size(g.width, g.height);
    (void)window->set_physical_position(g.x, g.y);
    app.emit_to(HIGHLIGHT_WINDOW, HIGHLIGHT_WINDOW, nlohmann::ordered_json(payload));
    (void)window->show();
  });
}

void hide_agent_highlight(shell::App& app) {
  on_main([&app] {
    auto window = app.window(HIGHLIGHT_WINDOW);
    if (!window) return;
    app.emit_to(HIGHLIGHT_WINDOW, HIGHLIGHT_WINDOW, nullptr);
    window->hide();
  });
}

void emit_agent_ghost_event(shell::App& app, std::string_view kind, std::string_view app_name) {
  // The event is built before posting because kind and app_name are views whose text may be gone
  // when the closure runs; the JSON holds its own copies.
  on_main([&app, event = nlohmann::json{{"phase", "target"}, {"kind", kind}, {"app", app_name}}] {
    app.emit_to("agent-ghost", "agent-ghost", event);
  });
}

// The copy keeps the order_known and stale flags of the kept list as they were.
HostWindows fallback_host_windows(const HostWindows& kept, std::string_view) { return kept; }

}  // namespace desktop
