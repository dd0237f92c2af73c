/*
 * Shows, hides, badges and closes windows, each looked up by its label and skipped when absent.
 * The focus query lives in one mutex-guarded slot that keeps the first non-empty function it is
 * given. A background start hinges on the tray: if the first build fails, a waiting thread posts
 * one retry to the main thread.
 */
#include "desktop/windows.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "desktop/tray.h"
#include "rt/rt.h"

namespace desktop {
namespace {

std::mutex focus_mu;
WindowFocusQuery& focus_slot() {
  // Allocated once and never deleted, so no static destructor can remove the slot while a thread
  // still asks at exit.
  static auto* slot = new WindowFocusQuery();
  return *slot;
}

// The prefix is itself 8 bytes, so a bare "desktop-" passes, with an empty rest.
bool popped_out(std::string_view label) { return label.starts_with("desktop-") && label.size() >= 8; }

bool auxiliary_label(std::string_view label) {
  return popped_out(label) || label.starts_with("panel-") || label.starts_with("badge-") ||
         label == "agent-ghost" || label == "agent-highlight";
}

}  // namespace

void install_window_focus_query(WindowFocusQuery query) {
  std::lock_guard lock(focus_mu);
  // A later install is dropped once the slot is filled; an empty query leaves it open.
  if (!focus_slot()) focus_slot() = std::move(query);
}

base::Result<bool> window_has_focus(std::string_view label) {
  WindowFocusQuery query;
  {
    // Copied under the lock but called after its release, so a slow query holds up no other
    // caller.
    std::lock_guard lock(focus_mu);
    query = focus_slot();
  }
  if (!query) return base::fail("this shell cannot tell which window has the focus");
  return query(label);
}

void reveal_main_window(shell::App& app) {
  if (auto main = app.window(MAIN_WINDOW)) {
    (void)main->show();
    main->focus();  // also restores a minimised window
  }
}

bool set_main_window_badge(shell::App& app, std::uint32_t count) {
  auto main = app.window(MAIN_WINDOW);
  if (!main) return false;
  // nullopt removes the badge; 12,000 is sent as 9,999.
  return main->set_badge_count(count == 0 ? std::nullopt : std::optional(std::min(count, BADGE_COUNT_MAX)));
}

void hide_main_window(shell::App& app) {
  if (auto main = app.window(MAIN_WINDOW)) main->hide();
}

bool keep_running_in_tray(Background& background) {
  // With the setting off, && stops before any tray is built.
  return background.settings_snapshot().keep_running && build_tray(background);
}

void start_background_mode(shell::App& app, Background& background, Sleeper sleep) {
  bool tray = build_tray(background);
  if (!background.started_in_background()) {
    reveal_main_window(app);
    return;
  }
  if (tray) return;
  if (!sleep) sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // The app and the state live to the end of the process. The thread touches neither.
  rt::spawn_thread("background-wait", [&app, &background, sleep = std::move(sleep)] {
    sleep(BACKGROUND_WAIT);
    rt::run_on_main([&app, &background] {
      if (!build_tray(background)) reveal_main_window(app);
    });
  });
}

void close_auxiliary_windows(shell::App& app) {
  for (const std::string& label : app.window_labels()) {
    if (!auxiliary_label(label)) continue;
    if (auto w = app.window(label)) w->close();
  }
}

void close_desktop_companions(shell::App& app, std::string_view label) {
  if (!popped_out(label)) return;
  // "desktop-a1" gives "panel-a1".
  std::string panel = "panel-" + std::string(label.substr(8));
  if (auto w = app.window(panel)) w->close();
}

base::Result<void> desktop_window_style(const ipc::CallingWindow& window,
                                        const std::optional<std::pair<double, double>>&) {
  if (!popped_out(window.label)) return base::fail(std::string(RESTYLE_REFUSED));
  return {};
}

}  // namespace desktop
