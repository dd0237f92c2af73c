// The restart into an installed executable: the same arguments, nothing inherited beyond 0-2.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "checkout/checkout.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"
#include "update/updater.h"

extern char** environ;

namespace {

// A status of -1 does not pass WIFEXITED, so a run whose child never started fails its caller's
// check.
struct ChildRun {
  int status = -1;
  std::string out;
};

// Runs `exe` with `args` (argv[0] included) in `mode`; a pipe end that is not close-on-exec sits
// on descriptor 7 of the child, as a leaked descriptor of a long-running process would.
ChildRun run_child(const std::string& exe, const std::vector<std::string>& args, const std::string& mode) {
  int out[2], leak[2];
  // Both pipes are close-on-exec, so the child gets only the ends duplicated below, whose copies
  // on 1 and 7 lose that flag.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(leak, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, leak[0], 7);

  // An inherited value of the variable is left out, so the child finds exactly one mode.
  std::vector<std::string> env_text{"VANTOR_RESTART_CHILD=" + mode};
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("VANTOR_RESTART_CHILD=")) env_text.emplace_back(*e);
  }
  // The pointers are taken only once the string vectors are complete, because growing a vector
  // moves its strings and would leave earlier pointers dangling.
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_copy = args;
  for (auto& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself and leaves errno out of it.
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(leak[0]);
  ChildRun run;
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn: " << rc;
    ::close(out[0]);
    ::close(leak[1]);
    return run;
  }
  char buf[4096];
  // End of file arrives only when every write end is closed, which is why the parent gave up
  // out[1] first. Reading to the end before waiting keeps a child with much output from blocking
  // on a full pipe.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    run.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::close(leak[1]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

}  // namespace

TEST(Restart, ComesBackWithTheSameArgumentsAndOnlyTheStandardDescriptors) {
  // The empty, spaced and non-ASCII arguments would not survive being joined into one command line
  // and split again.
  std::vector<std::string> args{"vantor-client",           "--background", "two words", "",
                                "ombrelclient://open?x=1", "Grüße"};
  auto run = run_child(checkout::built(VANTOR_UPDATE_RESTART_CHILD).string(), args, "restart");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  // In "restart" mode the child's own failures return 2 to 5, so 0 shows that the exec took place
  // and the "report" run finished.
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.out;
  std::string expected;
  for (const auto& a : args) expected += "arg " + a + "\n";
  // Descriptor 7 from `run_child` and descriptor 20, which the child opens itself, must both be
  // gone.
  expected += "fd 0\nfd 1\nfd 2\n";
  EXPECT_EQ(run.out, expected);
}

TEST(Restart, QuitsTheShellAndRemembersTheExecutable) {
  shell::FakeApp app;
  // The pending path is state of the whole process, so no test that runs earlier in this process
  // may call `restart`. The other tests do that only in a child.
  EXPECT_EQ(update::pending_restart(), std::nullopt);
  update::restart(app, "/opt/vantor/vantor-client");
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_EQ(update::pending_restart(), std::filesystem::path("/opt/vantor/vantor-client"));
}

TEST(Restart, FailsToStartAMissingExecutableWithItsReason) {
  char arg0[] = "vantor-client";
  char* argv[] = {arg0, nullptr};
  // Runs in a child: the failed attempt has already closed the descriptors above 2.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // `exec_restart` returns only when it fails. The child passes its verdict on as an exit
    // status, because a failed expectation recorded here would not reach the parent's test.
    auto error = update::exec_restart("/nonexistent/vantor-client", argv);
    ::_exit(error.message == "cannot start /nonexistent/vantor-client: No such file or directory" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(RunningExecutable, IsTheProcessImageAndFailsOnceItIsDeleted) {
  auto self = update::running_executable();
  ASSERT_TRUE(self) << self.error().message;
  EXPECT_EQ(*self, std::filesystem::canonical("/proc/self/exe"));

  // The child deletes its own executable, so it runs from a copy and the built helper stays for
  // the other tests.
  test_files::TempDir dir;
  auto copy = dir.path() / "vantor-client";
  std::filesystem::copy_file(checkout::built(VANTOR_UPDATE_RESTART_CHILD), copy);
  std::filesystem::permissions(copy, std::filesystem::perms(0755));
  auto run = run_child(copy.string(), {copy.string()}, "deleted");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << run.out;
  // Linux appends " (deleted)" to the target of /proc/self/exe once the file is unlinked, and the
  // message quotes that target.
  EXPECT_EQ(
      run.out,
      fmt::format("before {0}\nafter the running executable {0} (deleted) has been deleted or replaced\n",
                  copy.string()));
}
