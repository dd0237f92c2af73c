// The shell's extensions over GTK: global shortcuts (keybinder, X11), the opener (GIO, then
// xdg-open), native message dialogs, libnotify notifications, the clipboard and the links of the
// launch; their extension commands for pages and the page scripts that go with them (link
// interception, alert and confirm, the Notification interface).
//
//   shell::gtk::GtkAppOptions app_options;  ...
//   auto ext = shell::gtk::Extensions::install({.on_shortcut = ..., .startup_links = ...}, app_options);
//   auto app = shell::gtk::GtkApp::create(std::move(app_options));
//   ext->hotkeys().register_shortcut("Alt+Shift+G");
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/extensions.h"
#include "shell/gtk/gtk_app.h"

namespace shell::gtk {

// The real backends. Each needs GTK initialised (GtkApp::create) only when first used, and does
// its GTK work on the main thread.
std::shared_ptr<Hotkeys> make_hotkeys(ShortcutHandler handler);
std::shared_ptr<Opener> make_opener();
std::shared_ptr<Dialogs> make_dialogs();
// `app_name` names the sender of notifications.
std::shared_ptr<Notifier> make_notifier(std::string app_name);
std::shared_ptr<Clipboard> make_clipboard();

struct ExtensionOptions {
  ShortcutHandler on_shortcut;  // every registered global shortcut
  // The deep links this process was started with (the launch arguments that begin with the
  // client's scheme and "://"), for "plugin:deep-link|get_current".
  std::vector<std::string> startup_links;
  std::string app_name;
  // Stand-ins for tests; the real backends where empty.
  std::shared_ptr<Hotkeys> hotkeys;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<Clipboard> clipboard;
};

// The extension commands pages may call (the permission lists have admitted the call):
// "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:dialog|message",
// "plugin:deep-link|get_current", "plugin:notification|{is_permission_granted,
// request_permission, permission_state, notify}", "plugin:clipboard-manager|{read_text,
// write_text}". Answers asynchronously where the backend does.
IpcHandler extension_commands(const ExtensionOptions& options);

// The page scripts, in the order they are injected.
std::vector<std::string> extension_page_scripts();

class Extensions {
 public:
  // Before GtkApp::create: adds the extension commands (ahead of any `plugins` handler already
  // there), the page scripts and, unless one is set, the opener for links that leave a page.
  static std::shared_ptr<Extensions> install(ExtensionOptions options, GtkAppOptions& app_options);

  Hotkeys& hotkeys() const { return *options_.hotkeys; }
  Opener& opener() const { return *options_.opener; }
  Dialogs& dialogs() const { return *options_.dialogs; }
  Notifier& notifier() const { return *options_.notifier; }
  Clipboard& clipboard() const { return *options_.clipboard; }
  const std::vector<std::string>& startup_links() const { return options_.startup_links; }

  explicit Extensions(ExtensionOptions options) : options_(std::move(options)) {}

 private:
  ExtensionOptions options_;
};

}  // namespace shell::gtk
