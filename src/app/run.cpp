#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <optional>

#include "account/account_store.h"
#include "account/session_store.h"
#include "app/build_info.h"
#include "app/command_surface.h"
#include "app/native_language.h"
#include "app/setup.h"
#include "attach/drops.h"
#include "attach/grants.h"
#include "attach/states.h"
#include "base/log.h"
#include "coordinator/client.h"
#include "coordinator/urls.h"
#include "desktop/background.h"
#include "desktop/shortcuts.h"
#include "desktop/states.h"
#include "device/plugin.h"
#include "environment/environment.h"
#include "platform/credential_store.h"
#include "rt/rt.h"
#include "signals/constants.h"
#include "signals/panic.h"
#include "state/app_state.h"
#include "voice/recording_device.h"

namespace app {
namespace {

struct ContextThread {
  std::optional<context::AppContext> context;
  bool panicked = false;
};

void* create_context(void* arg) {
  auto* out = static_cast<ContextThread*>(arg);
  rt::set_thread_name("create-context");
  try {
    out->context.emplace(context::generate_context());
  } catch (...) {
    out->panicked = true;
  }
  return nullptr;
}

// Built on a thread of its own with a stack of known size, whatever the main thread's is.
context::AppContext build_context() {
  pthread_attr_t attr;
  pthread_t thread;
  ContextThread result;
  if (pthread_attr_init(&attr) != 0) rt::fatal("unable to create thread with 8MiB stack");
  bool made = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK) == 0 &&
              pthread_create(&thread, &attr, create_context, &result) == 0;
  pthread_attr_destroy(&attr);
  if (!made) rt::fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (result.panicked || !result.context) {
    base::log_text("the generated application context panicked during creation");
    std::fflush(nullptr);
    std::_Exit(EXIT_CONTEXT_PANIC);
  }
  return std::move(*result.context);
}

std::shared_ptr<const account::CredentialVault> make_vault(const AppDirs& dirs) {
  if (!dirs.config) return nullptr;
  return std::make_shared<const account::CredentialVault>(
      platform::credential_store_from_environment(context::IDENTIFIER), std::string(context::IDENTIFIER),
      *dirs.config);
}

void check_environment() {
  auto loaded = environment::load_environment();
  if (!loaded)
    rt::fatal(
        fmt::format("refusing to start with an invalid Vantor environment: {}", loaded.error().message));
  const environment::ActiveEnvironment* env = *loaded;
  if (!env) return;
  account::set_environment_global(env->global);
  if (env->development_session) {
    if (auto saved = account::save_session(env->global, *env->development_session); !saved) {
      rt::fatal(fmt::format("cannot store development session for {}: {}", env->environment_id,
                            saved.error().message));
    }
  }
  environment::log_environment(*env);
}

void manage_shared_states(shell::States& states) {
  auto check = [](auto registered) {
    if (!registered) rt::fatal(registered.error().message);
  };
  check(states.manage<state::AppState>());
  check(states.manage<desktop::AgentDrag>());
  check(states.manage<attach::Attach>());
  check(states.manage<desktop::GhostSupport>());
  check(states.manage<attach::DropGrants>());
  check(states.manage<attach::RemoteDrops>());
  check(states.manage<attach::AttachmentGrants>());
}

// The coordinator stream is stopped and waited for before the shell goes.
void shut_down(Application& app) {
  if (auto* state = app.states.find<state::AppState>(); state && app.shell)
    state->stop_coord_stream(*app.shell);
}

// A local extension in its slot: its set-up step runs when the shell is built.
template <class Extension>
ExtensionSlot local_slot(Extension extension) {
  std::string name = extension.name;
  return {std::move(name),
          [extension = std::move(extension)](shell::App& shell, const nlohmann::json& config) {
            return extension.setup(shell, config);
          }};
}

// The extensions in their slots; the updater is a module of its own, not an extension.
std::vector<ExtensionSlot> extension_slots() {
  auto framework = [](std::string_view name) { return ExtensionSlot{std::string(name), nullptr}; };
  // The set-up hook is installed between the global shortcuts and the recorder.
  return {framework(SINGLE_INSTANCE_EXTENSION),
          framework(GLOBAL_SHORTCUT_EXTENSION),
          local_slot(voice::recorder_plugin_init()),
          framework(OPENER_EXTENSION),
          framework(DIALOG_EXTENSION),
          framework(NOTIFICATION_EXTENSION),
          framework(CLIPBOARD_EXTENSION),
          framework(DEEP_LINK_EXTENSION),
          local_slot(device::device_plugin_init())};
}

}  // namespace

std::string version_text(const context::SemVer& v) { return context::semver_text(v); }

int run(ShellBuilder& builder, std::vector<std::string> args) {
  // 1. Panic capture, before anything else can fail. The record goes to the data folder, where
  // the next start's signals pick it up.
  signals::install_panic_capture();
  rt::ignore_sigpipe();
  // Lives to the end of the process: detached threads and hooks hold on to it.
  auto* app = new Application();
  app->args = std::move(args);
  app->dirs = resolve_app_dirs();
  if (app->dirs.data) signals::set_panic_record_path(*app->dirs.data / signals::PANIC_FILE_NAME);

  // 2. The application context, and which key verifies updates when it is not a deployment's.
  context::AppContext ctx = build_context();
  if (!context::updates_configured()) {
    base::log_text("updates: off (this build has no update key)");
  } else if (context::UPDATER_KEY_IS_TEST_KEY) {
    base::log_text("updates: verified with the test key, whose secret is public; a build for tests only");
  }

  // 3. The client version, before any request can be built.
  coordinator::set_client_version(version_text(ctx.package.version));
  coordinator::set_native_ui_locale_source(&native_ui_locale);

  // 4. The environment. The account's folder and vault are known first: the development session
  // goes into the vault.
  app->vault = make_vault(app->dirs);
  account::init_account_store(app_config_dir(context::IDENTIFIER), app->vault);
  check_environment();

  // 5. Assembly.
  ShellAssembly assembly;
  assembly.extensions = extension_slots();
  assembly.on_second_instance = [app](const std::vector<std::string>& a, const std::string& cwd) {
    on_second_instance(*app, a, cwd);
  };
  assembly.on_global_shortcut = [app](const std::string& shortcut, shell::ShortcutState state) {
    if (auto* background = app->states.find<desktop::Background>()) {
      desktop::handle_global_shortcut(*app->shell, *background, shortcut, state);
    }
  };
  manage_shared_states(app->states);
  assembly.setup = [app] { setup_app(*app); };
  assembly.on_tray_menu = [app](std::string_view id) { on_tray_menu_event(*app, id); };
  assembly.on_window_event = [app](const std::string& label, WindowEvent& event) {
    on_window_event(*app, label, event);
  };
  auto commands = build_command_surface();
  if (!commands) rt::fatal(fmt::format("building the command surface failed: {}", commands.error().message));
  assembly.commands = std::move(*commands);

  // 6. Build.
  auto shell = builder.build(std::move(ctx), *app, std::move(assembly));
  if (!shell) rt::fatal(fmt::format("building the application failed: {}", shell.error().message));

  // 7. The event loop, until the last window is gone or the application exits.
  int code = (*shell)->run();
  shut_down(*app);
  return code;
}

}  // namespace app
