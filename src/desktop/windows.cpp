#include "desktop/windows.h"

#include <chrono>
#include <thread>

#include "desktop/tray.h"
#include "rt/rt.h"

namespace desktop {
namespace {

constexpr auto BACKGROUND_WAIT = std::chrono::milliseconds(750);

bool auxiliary_label(std::string_view label) {
  return (label.starts_with("desktop-") && label.size() >= 8) || label.starts_with("panel-") ||
         label.starts_with("badge-") || label == "agent-ghost" || label == "agent-highlight";
}

}  // namespace

void reveal_main_window(shell::App& app) {
  if (auto main = app.window(MAIN_WINDOW)) {
    main->show();
    main->focus();  // also restores a minimised window
  }
}

void hide_main_window(shell::App& app) {
  if (auto main = app.window(MAIN_WINDOW)) main->hide();
}

bool keep_running_in_tray(Background& background) {
  return background.settings_snapshot().keep_running && build_tray(background);
}

void start_background_mode(shell::App& app, Background& background) {
  bool tray = build_tray(background);
  if (!background.started_in_background()) {
    reveal_main_window(app);
    return;
  }
  if (tray) return;
  rt::spawn_thread("background-wait", [&app, &background] {
    std::this_thread::sleep_for(BACKGROUND_WAIT);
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
  if (label.size() < 8 || !label.starts_with("desktop-")) return;
  std::string panel = "panel-" + std::string(label.substr(8));
  if (auto w = app.window(panel)) w->close();
}

}  // namespace desktop
