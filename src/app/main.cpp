// The process entry of vantor-client.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/gtk/gtk_shell.h"
#include "app/run.h"
#include "update/updater.h"

int main(int argc, char** argv) {
  app::gtk::GtkShellBuilder builder;
  int code = app::run(builder, std::vector<std::string>(argv, argv + argc));
  std::fflush(nullptr);
  // An installed update: the shell has quit, so its windows and single-instance listener are
  // gone; the new executable takes this process's place with the same arguments.
  if (auto executable = update::pending_restart()) {
    auto error = update::exec_restart(*executable, argv);
    std::fprintf(stderr, "restart after the update failed: %s\n", error.message.c_str());
  }
  // Detached threads still hold the application; the process ends here, without tearing it down
  // under them.
  std::_Exit(code);
}
