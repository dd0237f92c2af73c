// The whole life of the process: panic capture, the application context, the client version,
// the environment check, the assembly and build of the window shell, and its event loop.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/window_events.h"
#include "base/result.h"
#include "context/description.h"
#include "ipc/registry.h"
#include "shell/extensions.h"
#include "shell/shell.h"

namespace app {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr int EXIT_CONTEXT_PANIC = 101;

// One extension of the shell, in its slot. The framework's own (single instance, global shortcuts,
// opener, dialogs, notifications, clipboard, deep links) come from the shell and have no set-up
// here; a local extension brings its set-up step, which runs when the shell is built.
struct ExtensionSlot {
  std::string name;
  std::function<base::Result<void>(shell::App& app, const nlohmann::json& config)> setup;
};

inline constexpr std::string_view SINGLE_INSTANCE_EXTENSION = "single-instance";
inline constexpr std::string_view GLOBAL_SHORTCUT_EXTENSION = "global-shortcut";
inline constexpr std::string_view OPENER_EXTENSION = "opener";
inline constexpr std::string_view DIALOG_EXTENSION = "dialog";
inline constexpr std::string_view NOTIFICATION_EXTENSION = "notification";
inline constexpr std::string_view CLIPBOARD_EXTENSION = "clipboard-manager";
inline constexpr std::string_view DEEP_LINK_EXTENSION = "deep-link";

// What run hands the shell, in the order the shell applies it.
struct ShellAssembly {
  // Every extension in its start-up order.
  std::vector<ExtensionSlot> extensions;
  // A second launch's command line and working directory, on the main thread.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  // Every registered global shortcut, on the main thread.
  shell::ShortcutHandler on_global_shortcut;
  // Called once, on the main thread, once the configured windows exist and before anything else.
  std::function<void()> setup;
  std::function<void(std::string_view item_id)> on_tray_menu;
  std::function<void(const std::string& label, WindowEvent& event)> on_window_event;
  // The one handler of every command.
  std::shared_ptr<const ipc::Registry> commands;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Creates the configured windows, calls setup and runs the event loop; the exit code.
  virtual int run() = 0;
};

class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  // Builds the shell for `context`; sets app.shell. A second launch hands its command line to the
  // running instance here and ends the process with 0.
  virtual base::Result<std::unique_ptr<Shell>> build(context::AppContext context, Application& app,
                                                     ShellAssembly assembly) = 0;
};

// "0.9.107", with "-pre" and "+build" when the version has them.
std::string version_text(const context::SemVer& version);

// Never returns early: every failure on the way is fatal (exit code 101). Answers the event
// loop's exit code.
int run(ShellBuilder& builder, std::vector<std::string> args);

}  // namespace app
