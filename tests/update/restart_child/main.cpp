// A process that goes through the updater's restart, for the restart tests. The environment
// variable VANTOR_RESTART_CHILD picks what it does:
//   "restart": opens descriptors that would survive an exec, quits the (fake) shell through the
//              updater's restart and then starts itself again in the "report" mode;
//   "report":  prints "arg {text}" for each argument and "fd {n}" for each open descriptor;
//   "deleted": removes its own executable and prints what running_executable makes of that.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "shell/fake/fake_app.h"
#include "update/updater.h"

namespace {

int report(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) std::printf("arg %s\n", argv[i]);
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 6;
  int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) std::printf("fd %d\n", fd);
  }
  ::closedir(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VANTOR_RESTART_CHILD");
  std::string_view mode = env ? env : "";
  if (mode == "report") return report(argc, argv);
  if (mode == "restart") {
    int file = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    if (file < 0 || ::dup2(file, 20) < 0) return 2;
    auto exe = update::running_executable();
    if (!exe) {
      std::fprintf(stderr, "%s\n", exe.error().message.c_str());
      return 3;
    }
    shell::FakeApp app;
    update::restart(app, *exe);
    if (app.exit_code() != 0 || update::pending_restart() != *exe) return 4;
    ::setenv("VANTOR_RESTART_CHILD", "report", 1);
    auto error = update::exec_restart(*update::pending_restart(), argv);
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 5;
  }
  if (mode == "deleted") {
    auto before = update::running_executable();
    if (!before) return 7;
    std::printf("before %s\n", before->c_str());
    ::unlink(before->c_str());
    auto after = update::running_executable();
    std::printf("after %s\n", after ? "found" : after.error().message.c_str());
    return 0;
  }
  return 1;
}
