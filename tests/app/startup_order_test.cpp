// What start-up hands the shell: every extension in its slot, and the shared states registered
// before the shell is built.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <stdlib.h>

#include "app/run.h"
#include "attach/drops.h"
#include "attach/grants.h"
#include "attach/states.h"
#include "desktop/states.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"
#include "state/app_state.h"

namespace {

struct Seen {
  std::vector<std::string> extensions;
  std::vector<std::string> set_up;  // local extensions whose set-up step answered success
  bool states_before_build = false;
  bool commands = false;
  bool setup_hook = false;
};

class RecordingShell final : public app::Shell {
 public:
  int run() override { return 7; }
};

// Records the assembly and runs the local set-up steps as the shell does at its build.
class RecordingBuilder final : public app::ShellBuilder {
 public:
  base::Result<std::unique_ptr<app::Shell>> build(context::AppContext, app::Application& app,
                                                  app::ShellAssembly assembly) override {
    for (const auto& slot : assembly.extensions) {
      seen.extensions.push_back(slot.name);
      if (slot.setup && slot.setup(shell, nlohmann::json::object())) seen.set_up.push_back(slot.name);
    }
    seen.states_before_build =
        app.states.find<state::AppState>() && app.states.find<desktop::AgentDrag>() &&
        app.states.find<attach::Attach>() && app.states.find<desktop::GhostSupport>() &&
        app.states.find<attach::DropGrants>() && app.states.find<attach::RemoteDrops>() &&
        app.states.find<attach::AttachmentGrants>();
    seen.commands = assembly.commands != nullptr;
    seen.setup_hook = static_cast<bool>(assembly.setup);
    app.shell = &shell;
    return std::unique_ptr<app::Shell>(new RecordingShell());
  }

  Seen seen;
  shell::FakeApp shell;
};

TEST(StartUp, ExtensionsInTheirSlotsAndStatesBeforeTheBuild) {
  test_files::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(var, (home.path() / var).c_str(), 1);
  }
  ::setenv("VANTOR_CREDENTIAL_STORE", "file", 1);
  for (const char* var :
       {"VANTOR_ENVIRONMENT_MANIFEST", "VANTOR_ENVIRONMENT_TRUST", "VANTOR_DEVELOPMENT_SESSION"}) {
    ::unsetenv(var);
  }

  // Leaked like the application itself: run's threads may hold on to both, and the process ends
  // without tearing them down. The leak checker is told so.
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
  auto* builder = new RecordingBuilder();
  const int code = app::run(*builder, {"vantor-client"});
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  EXPECT_EQ(code, 7) << "the event loop's exit code";
  const Seen& seen = builder->seen;
  EXPECT_EQ(seen.extensions,
            (std::vector<std::string>{"single-instance", "global-shortcut", "recorder", "opener", "dialog",
                                      "notification", "clipboard-manager", "deep-link", "device"}));
  EXPECT_EQ(seen.set_up, (std::vector<std::string>{"recorder", "device"}));
  EXPECT_TRUE(seen.states_before_build);
  EXPECT_TRUE(seen.commands);
  EXPECT_TRUE(seen.setup_hook);
}

}  // namespace
