/*
 * Drives the path a crash takes from a panic location to a spool group. The hook, called here
 * directly or reached inside a crashing child process, leaves one small record file in the
 * fixture's directory, and later panics add to that record. Absorbing it turns the record into a
 * single fatal group and deletes the file. The record path, lock, config and spool are
 * process-wide, so a test that wants a record in this process must register the path before it
 * calls the hook.
 */
#include "signals/panic.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "checkout/checkout.h"
#include "signals/constants.h"
#include "signals/init.h"
#include "signals/sanitize.h"
#include "signals/spool.h"
#include "support.h"

// POSIX leaves this declaration to the program; run_child passes it on so that the child sees the
// same environment as the test.
extern char** environ;

using signals::PanicRecord;
using signals::Severity;
using signals::Signal;

namespace {

// The kept path starts at the last src component and has its backslashes turned into slashes, so
// C:\w\src\a\src\b.rs gives src/b.rs. Nothing comes back when there is no such component, as for
// the system header, or when the remainder is not a reportable path, as for src/a.b.rs with its
// two dots.
TEST(PanicLocation, FilesInOurTreeBecomeSrcPaths) {
  const struct {
    std::string source;
    std::optional<std::string> file;
  } cases[] = {
      {"src\\spool\\store.rs", "src/spool/store.rs"},
      {"src/signals/panic.cpp", "src/signals/panic.cpp"},
      {"C:\\work\\repo\\" + std::string(signals::CORE_SOURCE_DIR) + "lib.rs", "src/lib.rs"},
      {"C:\\w\\src\\a\\src\\b.rs", "src/b.rs"},  // the last occurrence counts
      {"/work/main/src/rt/runtime.cpp", "src/rt/runtime.cpp"},
      {"/work/main/src/shell/states.h", "src/shell/states.h"},
      {"/usr/include/c++/12/bits/stl_vector.h", std::nullopt},
      {"/work/main/tests/signals/crash_child/main.cpp", std::nullopt},
      {"src/a.b.rs", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signals::panic_location_file(c.source), c.file) << c.source;
  }
}

class PanicHook : public signals_test::GlobalSignals {
 protected:
  // Children and signals_init are handed only the directory, so this name must agree with the one
  // they build for themselves.
  std::filesystem::path panic_file() const { return dir_ / signals::PANIC_FILE_NAME; }

  // A missing file gives nullopt without a failure, so callers must assert on the result. A file
  // that is there but cannot be parsed fails the test at once and shows its bytes.
  std::optional<PanicRecord> record() const {
    auto bytes = signals_test::read_file(panic_file());
    if (!bytes) return std::nullopt;
    auto r = signals::read_panic_record(*bytes);
    EXPECT_TRUE(r) << *bytes;
    return r;
  }

  // Calls the hook as the rt panic hook would, with a previous hook that notes what it got.
  void panic(std::string location) {
    rt::PanicInfo info{"boom", "worker", std::move(location)};
    signals::panic_hook([this](const rt::PanicInfo& seen) { handed_on_.push_back(seen.location); }, info);
  }

  // Grows by one for each panic handed on, whether or not a record was written, so its size is
  // checked apart from the record's count.
  std::vector<std::string> handed_on_;
};

// This holds only while no record path is registered; one left behind by an earlier test would
// make the hook write a file into some directory.
TEST_F(PanicHook, WithoutAPathItOnlyHandsOn) {
  panic("/work/main/src/a.cpp:3");
  EXPECT_EQ(handed_on_, std::vector<std::string>{"/work/main/src/a.cpp:3"});
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(PanicHook, RecordsAccumulateUntilAbsorbed) {
  ASSERT_TRUE(signals::set_panic_record_path(panic_file()));
  // The first path wins and a second one is refused, which the records read from panic_file()
  // below confirm.
  EXPECT_FALSE(signals::set_panic_record_path(dir_ / "other.json"));

  const double before = signals::now_unix_seconds();
  // The location is one text with the line after the last colon; it splits into
  // src/spool/store.cpp and 601.
  panic("/home/dev/vantor/src/spool/store.cpp:601");
  auto first = record();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->file, "src/spool/store.cpp");
  EXPECT_EQ(first->line, 601u);
  EXPECT_EQ(first->count, 1u);
  EXPECT_GE(first->first_ts, before);
  // A new record has seen one panic, so both times come from the same moment.
  EXPECT_EQ(first->first_ts, first->last_ts);
  EXPECT_EQ(handed_on_.size(), 1u);  // the record is on disk before the previous hook runs
  EXPECT_FALSE(std::filesystem::exists(dir_ / "signals_panic.json.tmp"));

  panic("");  // an escaped exception: no location
  panic("/usr/include/c++/12/bits/stl_vector.h:1123");
  auto third = record();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->file, std::nullopt);
  EXPECT_EQ(third->line, 0u);
  EXPECT_EQ(third->count, 3u);
  EXPECT_EQ(third->first_ts, first->first_ts);
  EXPECT_GE(third->last_ts, first->last_ts);
  EXPECT_EQ(handed_on_.size(), 3u);

  // A record that cannot be read starts again at 1 and is replaced.
  signals_test::write_file(panic_file(), "not json");
  panic("src/a.cpp:7");
  auto fresh = record();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->file, "src/a.cpp");
  EXPECT_EQ(fresh->count, 1u);
  // Strictly later, which shows that the old first_ts was not carried over along with the count.
  EXPECT_GT(fresh->first_ts, third->first_ts);
}

TEST_F(PanicHook, AStuckHolderOfTheFileLockDelaysButNeverBlocksTheHook) {
  ASSERT_TRUE(signals::set_panic_record_path(panic_file()));
  // The test holds the lock on the very thread that then calls the hook, so the hook cannot get it
  // and has to run into its time-out.
  ASSERT_TRUE(signals::detail::lock_panic_file());
  panic("src/a.cpp:1");  // waits out the lock's time-out, then writes anyway
  EXPECT_EQ(record()->count, 1u);
  signals::absorb_panic_record(panic_file());  // an absorption gives way instead
  // With the lock taken, the absorption leaves the record in place for a later try; the same call
  // after the unlock removes it.
  EXPECT_TRUE(std::filesystem::exists(panic_file()));
  signals::detail::unlock_panic_file();
  signals::absorb_panic_record(panic_file());
  EXPECT_FALSE(std::filesystem::exists(panic_file()));
}

using Absorb = PanicHook;

TEST_F(Absorb, ARecordBecomesOneFatalSignal) {
  // The version set here is copied onto the group. OddRecords sets no config and gets a group
  // without a version.
  ASSERT_TRUE(signals::set_signals_config({"1.2.3", "linux-x86_64", dir_ / "signals.json"}));
  signals_test::write_file(panic_file(),
                           R"({"file":"src/a.cpp","line":12,"count":3,"first_ts":10.5,"last_ts":20.5})");
  signals::absorb_panic_record(panic_file());
  EXPECT_FALSE(std::filesystem::exists(panic_file()));
  auto g = signals_test::spool_groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].code, "client.process.panic");
  EXPECT_EQ(g[0].severity, Severity::fatal);
  // The file and line become the only frame, without a function name because a record has no place
  // for one.
  EXPECT_EQ(g[0].frames, (std::vector<signals::Frame>{{"src/a.cpp", 12, std::nullopt}}));
  // The reason attribute is added only when no usable file is known; here the frame already tells
  // the groups apart.
  EXPECT_TRUE(g[0].attrs.empty());
  EXPECT_FALSE(g[0].error_class);
  EXPECT_EQ(g[0].version, "1.2.3");
  EXPECT_EQ(g[0].platform, signals::SIGNAL_PLATFORM);
  EXPECT_EQ(g[0].count, 3u);
  EXPECT_EQ(g[0].first_ts, 10.5);
  EXPECT_EQ(g[0].last_ts, 20.5);

  // The same location in a later run adds up in the same group.
  signals_test::write_file(panic_file(),
                           R"({"file":"src/a.cpp","line":12,"count":2,"first_ts":30,"last_ts":40})");
  signals::absorb_panic_record(panic_file());
  g = signals_test::spool_groups();
  ASSERT_EQ(g.size(), 1u);
  // Same code and same frame, so the counts add: 3 + 2 = 5, and last_ts moves on to 40.
  EXPECT_EQ(g[0].count, 5u);
  EXPECT_EQ(g[0].last_ts, 40);
}

TEST_F(Absorb, OddRecords) {
  const double before = signals::now_unix_seconds();
  signals_test::write_file(panic_file(), R"({"file":null,"line":0,"count":0,"first_ts":0,"last_ts":5})");
  signals::absorb_panic_record(panic_file());
  auto g = signals_test::spool_groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_TRUE(g[0].frames.empty());
  EXPECT_EQ(g[0].attrs, (std::map<std::string, signals::Json>{{"reason", "dependency"}}));
  // A count of 0 is raised to 1, since a record that exists stands for at least one failure.
  EXPECT_EQ(g[0].count, 1u);
  EXPECT_EQ(g[0].first_ts, 5);  // first_ts 0 became now, then the two were put in order
  EXPECT_GE(g[0].last_ts, before);
  EXPECT_FALSE(g[0].version);

  signals_test::write_file(panic_file(),
                           R"({"file":"src/a.b.cpp","line":4,"count":1,"first_ts":1,"last_ts":1})");
  signals::absorb_panic_record(panic_file());
  EXPECT_EQ(signals_test::spool_groups().size(), 1u);  // outside our tree: the same frameless group
  EXPECT_EQ(signals_test::spool_groups()[0].count, 2u);

  signals_test::write_file(panic_file(), "{\"count\":");
  signals::absorb_panic_record(panic_file());
  EXPECT_FALSE(std::filesystem::exists(panic_file()));  // deleted although it could not be read
  // The unreadable record is gone but adds nothing, so the count stays at 1 + 1 = 2.
  EXPECT_EQ(signals_test::spool_groups()[0].count, 2u);

  signals::absorb_panic_record(panic_file());  // no file at all
  EXPECT_EQ(signals_test::spool_groups().size(), 1u);
}

// ---- real failures in a child process --------------------------------------------------------

struct ChildEnd {
  // If exited is false and signal is 0 as well, the child was never started or could not be waited
  // for.
  bool exited = false;
  int code = 0;    // when exited
  int signal = 0;  // when killed by a signal
  std::string stderr_text;
};

// Runs the crash child in the given mode and blocks until it ends, with no time limit. The log is
// removed before returning, so the directory keeps only what the child itself left there. A failed
// start is reported here and gives back a default ChildEnd.
ChildEnd run_child(const std::filesystem::path& dir, const char* mode) {
  const std::string log = (dir / "child.stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A file instead of a pipe, so nobody has to read while the child runs and a long report cannot
  // block it.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv needs writable character pointers, hence these local copies; they have to stay alive
  // until posix_spawn returns.
  std::string exe = checkout::built(VANTOR_SIGNALS_CRASH_CHILD).string();
  std::string folder = dir.string();
  std::string how = mode;
  char* argv[] = {exe.data(), folder.data(), how.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  ChildEnd end;
  int status = 0;
  // The order matters: without a started child, pid could still be 0, and waitpid would then wait
  // for any child in the process group.
  if (rc != 0 || waitpid(pid, &status, 0) != pid) return end;
  end.exited = WIFEXITED(status);
  // The exit status means something only after a normal exit, and the signal number only after a
  // kill, so each is guarded by its own test.
  end.code = end.exited ? WEXITSTATUS(status) : 0;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end.stderr_text = signals_test::read_file(log).value_or("");
  std::filesystem::remove(log);
  return end;
}

// Decided when this test program is compiled, so it speaks for the child only if both are built
// with the same setting.
bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

using ChildPanic = PanicHook;

// Two separate processes fail at the same place. The second finds the first one's record and adds
// to it, giving 1 + 1 = 2 with first_ts unchanged; signals_init in this process then absorbs the
// sum.
TEST_F(ChildPanic, AFatalErrorInOurSourcesIsRecordedAndCountedAcrossRuns) {
  auto end = run_child(dir_.path(), "fatal");
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, rt::EXIT_PANIC);
  EXPECT_NE(end.stderr_text.find("cannot start the doomed thread"), std::string::npos) << end.stderr_text;
  auto first = record();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->file);
  EXPECT_TRUE(first->file->starts_with("src/")) << *first->file;
  EXPECT_TRUE(signals::is_reportable_path(*first->file)) << *first->file;
  EXPECT_GT(first->line, 0u);
  EXPECT_EQ(first->count, 1u);

  run_child(dir_.path(), "fatal");
  auto second = record();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->count, 2u);
  EXPECT_EQ(second->first_ts, first->first_ts);
  EXPECT_EQ(second->file, first->file);

  // The next start turns the record into one group and deletes the file.
  signals::signals_init({dir_.path(), "1.2.3", R"({"version":"0.5.8"})", nullptr});
  EXPECT_FALSE(std::filesystem::exists(panic_file()));
  auto g = signals_test::spool_groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].code, "client.process.panic");
  EXPECT_EQ(g[0].severity, Severity::fatal);
  EXPECT_EQ(g[0].count, 2u);
  EXPECT_EQ(g[0].frames, (std::vector<signals::Frame>{{*first->file, first->line, std::nullopt}}));
  signals::flush_spool();
  // Reads the group back from disk, which shows that it reached signals.json and not just the
  // spool in memory.
  auto saved = signals::read_spool(signals_test::read_file(dir_ / "signals.json").value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->groups.size(), 1u);
}

// Nothing absorbs the record between crashes, so the count must climb 1, 2, 3, 4 with total. The
// throwing thread ends in SIGABRT because an uncaught exception calls std::terminate, which aborts
// by default.
TEST_F(ChildPanic, FailuresWithoutALocationShareTheDependencyGroup) {
  const struct {
    const char* mode;
    int signal;
  } crashes[] = {{"abort", SIGABRT}, {"segv", SIGSEGV}, {"fpe", SIGFPE}, {"thread-throw", SIGABRT}};
  int total = 0;
  for (const auto& c : crashes) {
    auto end = run_child(dir_.path(), c.mode);
    ++total;
    if (under_address_sanitizer()) {
      // The sanitizer's own handlers, which ours hand on to, may end the process with an exit code.
      EXPECT_TRUE(end.signal == c.signal || (end.exited && end.code != 0)) << c.mode;
    } else {
      EXPECT_EQ(end.signal, c.signal) << c.mode << ": " << end.stderr_text;
    }
    auto r = record();
    ASSERT_TRUE(r) << c.mode;
    EXPECT_EQ(r->file, std::nullopt) << c.mode;
    EXPECT_EQ(r->line, 0u) << c.mode;
    EXPECT_EQ(r->count, static_cast<std::uint64_t>(total)) << c.mode;  // one crash, one count
  }
  auto last = run_child(dir_.path(), "thread-throw");
  EXPECT_NE(last.stderr_text.find("boom in a thread"), std::string::npos) << last.stderr_text;

  signals::absorb_panic_record(panic_file());
  auto g = signals_test::spool_groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_TRUE(g[0].frames.empty());
  EXPECT_EQ(g[0].attrs, (std::map<std::string, signals::Json>{{"reason", "dependency"}}));
  // Four crashes in the loop and one more for the stderr check make 5.
  EXPECT_EQ(g[0].count, static_cast<std::uint64_t>(total + 1));
}

// Whether rt::report_panic names its caller when the report carries no location of its own.
bool boundaries_report_their_location() {
  // The current hook is taken out for the probe and put back before returning. The temporary one
  // captures a local by reference, so it must not stay installed after this function ends.
  auto previous = rt::take_panic_hook();
  std::string seen;
  rt::set_panic_hook([&](const rt::PanicInfo& info) { seen = info.location; });
  rt::report_panic({"probe", {}, {}});
  rt::set_panic_hook(previous);
  return !seen.empty();
}

TEST_F(ChildPanic, AnExceptionOutOfATaskIsRecordedAndTheProcessLivesOn) {
  auto end = run_child(dir_.path(), "task-throw");
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
  EXPECT_NE(end.stderr_text.find("boom in a task"), std::string::npos) << end.stderr_text;
  auto r = record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->count, 1u);
  // Skips only if the record lacks a file and the probe sees no location either. A missing file
  // with a working probe falls through to the assertion and fails.
  if (!r->file && !boundaries_report_their_location()) {
    GTEST_SKIP() << "rt::report_panic does not pass the task boundary's own location yet, so an escaped "
                    "exception has no file";
  }
  ASSERT_TRUE(r->file);
  EXPECT_TRUE(r->file->starts_with("src/")) << *r->file;
  EXPECT_GT(r->line, 0u);
}

}  // namespace
