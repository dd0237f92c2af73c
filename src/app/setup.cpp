#include "app/setup.h"

#include "account/account_file.h"
#include "account/account_store.h"
#include "account/reset.h"
#include "account/session.h"
#include "agents/roster.h"
#include "agents/workspace_list.h"
#include "app/native_language.h"
#include "attach/attachments.h"
#include "attach/drag.h"
#include "attach/housekeeping.h"
#include "attach/remembered.h"
#include "base/log.h"
#include "context/description.h"
#include "coordinator/service_hooks.h"
#include "desktop/background.h"
#include "desktop/drag.h"
#include "desktop/login_item.h"
#include "desktop/shortcuts.h"
#include "desktop/states.h"
#include "desktop/tray.h"
#include "desktop/windows.h"
#include "signals/init.h"
#include "signin/loopback.h"
#include "signin/saved_agents.h"
#include "state/app_state.h"
#include "uploader/uploader.h"
#include "voice/recording_state.h"

namespace app {
namespace {

// The account as it is at each read, so a store replaced after start-up is the one read.
class CurrentAccountSource : public agents::SessionSource {
 public:
  base::Result<std::string> coordinator_base() const override {
    return agents::AccountSessionSource(account::account_store()).coordinator_base();
  }
  std::optional<std::string> load_session(std::string_view base) const override {
    return agents::AccountSessionSource(account::account_store()).load_session(base);
  }
};

}  // namespace

void setup_app(Application& app) {
  shell::App& shell = *app.shell;
  const AppDirs& dirs = app.dirs;

  // 1. Diagnostic signals and their uploader.
  account::AppHandle handle{&shell, &app.states.get<state::AppState>(), std::nullopt};
  signals::signals_init({dirs.data, context::APP_VERSION, context::base_description_text(),
                         [handle] { uploader::start_signals_uploader(handle); }});

  // 2. Service hooks.
  coordinator::install_service_hooks(
      account::AppHandle{&shell, &app.states.get<state::AppState>(), std::nullopt});
  signin::install_sign_in_state(&app.states.get<state::AppState>());
  // The cached roster reads the signed-in account, and sign-out removes roster.json under the
  // roster's own lock so no list being stored lands after it.
  agents::install_roster_sources(std::make_shared<CurrentAccountSource>(),
                                 [] { return account::app_config_dir(); });
  // What sign-in and sign-out clear for the account: the recorder first, then the roster.
  account::install_account_resets({voice::recorder_account_reset(), agents::roster_account_reset()});

  // 3. What older clients kept for saved agents.
  if (app.vault) signin::start_saved_agents_cleanup(dirs.config, app.vault);

  // 4. The drag ghost may be used from now on; its start, moves and end reach window sharing's drag.
  attach::Attach* attach_state = &app.states.get<attach::Attach>();
  desktop::install_drag_hooks({
      .start_drag_window_poller =
          [attach_state](shell::App&, std::uint64_t generation, const std::optional<std::string>& fleet_name,
                         bool share) {
            attach::start_drag_window_poller(*attach_state, generation, fleet_name, share);
          },
      .drag_hover_target =
          [attach_state](shell::App& shell) { attach::drag_hover_target(shell, *attach_state); },
      .end_agent_drag = [attach_state](shell::App& shell) { attach::end_agent_drag(shell, *attach_state); },
  });
  app.states.get<desktop::GhostSupport>().set(true);

  // 5. Remembered attachments: the worker reads the file again itself.
  std::optional<std::filesystem::path> attachments;
  if (dirs.data) attachments = *dirs.data / attach::ATTACHMENTS_FILE;
  if (!attach::load_remembered_attachments(attachments).empty()) {
    attach::start_reattach_worker(shell, app.states.get<attach::Attach>(), attachments);
  }

  // 6. Transfers left from earlier runs.
  std::optional<std::filesystem::path> remote_drops;
  if (dirs.cache) remote_drops = *dirs.cache / attach::REMOTE_DROPS_DIR;
  attach::cleanup_desktop_files(remote_drops);

  // 7. Background settings, 8. native language.
  auto loaded = desktop::load_background_settings(dirs.config);
  load_native_language(dirs.config);
  // "set_native_copy" hands the UI's locale on to the native language.
  desktop::install_native_language_sink([](std::string_view tag) { set_native_language(tag); });

  // 9. Background state; a state registered before stays.
  auto fresh = desktop::new_background_state(std::move(loaded), app.args);
  app.states.try_manage<desktop::Background>(std::move(fresh.path), fresh.settings,
                                             fresh.started_in_background);
  desktop::Background& background = app.states.get<desktop::Background>();

  // 10. The application-wide menu: this shell has no application menu, so no item can be chosen.

  // 11. Open at login points at this executable.
  desktop::refresh_login_item();

  // 12. Show/hide shortcut.
  if (background.settings_snapshot().shortcut) {
    if (auto set = desktop::set_show_hide_shortcut(true); !set) {
      base::log_line("show/hide shortcut unavailable: {}", set.error().message);
    }
  }

  // 13. Tray and main window.
  desktop::start_background_mode(shell, background);

  // 14. Agent hotkey state, 15. the agent hotkey, while the Host reports an agent for this person.
  app.states.try_manage<desktop::Registered>();
  desktop::start_agent_hotkey_thread(app.states, desktop::host_agent_installed);
}

}  // namespace app
