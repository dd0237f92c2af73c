// The process entry of vantor-client.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/gtk/gtk_shell.h"
#include "app/run.h"

int main(int argc, char** argv) {
  app::gtk::GtkShellBuilder builder;
  int code = app::run(builder, std::vector<std::string>(argv, argv + argc));
  // Detached threads still hold the application; the process ends here, without tearing it down
  // under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
