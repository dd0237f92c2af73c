/*
 * Tests the runtime helpers: sleeps that a stop request can end, deadlines, named threads, panic
 * reports, work sent to the main thread and writes to a closed pipe. Results from other threads
 * come back through promises, futures or a join, so a test reads them only once they are complete.
 * The panic hook is shared by the whole process, so a test that sets its own puts the earlier one
 * back.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <source_location>
#include <thread>
#include <vector>

#include "rt/rt.h"
#include "shell/fake/fake_main_loop.h"

using namespace std::chrono_literals;

namespace {

// Panic records and fatal messages name files as the tree does, whichever folder built them and
// whether or not the compiler cache handed the compiler relative paths.
TEST(SourceLocation, NamesFilesRelativeToTheCheckout) {
  EXPECT_STREQ(std::source_location::current().file_name(), "tests/rt/runtime_test.cpp");
}

TEST(Sleep, ReturnsTrueAfterTheFullTimeAndFalseOnStop) {
  std::stop_source src;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(rt::sleep_for(20ms, src.get_token()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  // A zero or negative time counts as a full sleep and gives true, but only while no stop is
  // requested; after the stop below, even 0ms gives false.
  EXPECT_TRUE(rt::sleep_for(0ms, src.get_token()));
  EXPECT_TRUE(rt::sleep_for(-5ms, src.get_token()));

  src.request_stop();
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rt::sleep_for(1h, src.get_token()));
  EXPECT_FALSE(rt::sleep_for(0ms, src.get_token()));
  // Far below the hour asked for, yet loose enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Sleep, StopFromAnotherThreadWakesTheSleeper) {
  std::stop_source src;
  // The deadline never comes, so only the stop can end this sleep.
  auto sleeper =
      std::async(std::launch::async, [&] { return rt::sleep_until(rt::Deadline::never(), src.get_token()); });
  // Gives the sleeper time to block. If the stop came before that, the result would still be
  // false, so the test does not depend on the timing.
  std::this_thread::sleep_for(10ms);
  src.request_stop();
  ASSERT_EQ(sleeper.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(sleeper.get());
}

TEST(Deadline, BoundsAndOverflow) {
  EXPECT_TRUE(rt::Deadline::after(-1s).expired());
  EXPECT_TRUE(rt::Deadline::after(0s).expired());
  // The remaining time stops at zero and does not go negative once the deadline has passed.
  EXPECT_EQ(rt::Deadline::after(-1s).remaining(), 0ns);

  auto never = rt::Deadline::never();
  EXPECT_FALSE(never.expired());
  EXPECT_EQ(never.remaining(), std::chrono::nanoseconds::max());
  // A bound too far to add to now is "never", not a wrapped time in the past.
  EXPECT_TRUE(rt::Deadline::after(std::chrono::nanoseconds::max()).is_never());

  auto soon = rt::Deadline::after(1h);
  EXPECT_FALSE(soon.expired());
  // A range, because some time passes between setting the deadline and asking.
  EXPECT_GT(soon.remaining(), 59min);
  EXPECT_LE(soon.remaining(), 1h);

  std::stop_source src;
  // A deadline already past counts as reached, so the result is true, as after a full sleep.
  EXPECT_TRUE(rt::sleep_until(rt::Deadline::after(-1s), src.get_token()));
}

// Starts a thread under the given name and returns the name the system holds for it. `get()` waits
// until the thread has stored its answer.
std::string name_of_spawned_thread(std::string name) {
  std::promise<std::string> seen;
  auto future = seen.get_future();
  rt::spawn_thread(name, [&] {
    // 15 bytes and the terminating zero, the limit Linux sets for a thread name.
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen.set_value(buf);
  });
  return future.get();
}

TEST(SpawnThread, NamesAreCutTo15Bytes) {
  // The cut is counted in bytes but keeps characters whole: the last name is 18 bytes long, and
  // seven characters, 14 bytes, remain.
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"short", "short"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"saved-agents-cleanup", "saved-agents-cl"},
      // 2-byte characters: cutting at 15 would leave half of the eighth one.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
  };
  for (auto& c : cases) EXPECT_EQ(name_of_spawned_thread(c.name), c.expected) << c.name;
}

TEST(SpawnThread, AStackSizeIsHonoured) {
  std::promise<std::size_t> seen;
  auto future = seen.get_future();
  rt::spawn_thread(
      "big-stack",
      [&] {
        pthread_attr_t attr;
        std::size_t size = 0;
        // Reads the attributes of the running thread, so it shows the stack really given, not the
        // one asked for.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        seen.set_value(size);
      },
      "unable to create thread with 8MiB stack", 8u << 20);
  // At least 8 MiB, 8388608 bytes; the system may give more.
  EXPECT_GE(future.get(), 8u << 20);
}

TEST(SpawnThread, AnEscapedExceptionIsReported) {
  auto previous = rt::take_panic_hook();
  std::promise<rt::PanicInfo> seen;
  auto future = seen.get_future();
  rt::set_panic_hook([&](const rt::PanicInfo& info) { seen.set_value(info); });
  rt::spawn_thread("thrower", [] { throw std::runtime_error("oops"); });
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  // The hook refers to the local promise, so it must be replaced before that goes out of scope,
  // and only after the report has arrived.
  rt::set_panic_hook(previous);
  auto info = future.get();
  EXPECT_EQ(info.message, "oops");
  EXPECT_EQ(info.thread, "thrower");
}

TEST(SpawnThreadDeathTest, AThreadThatCannotStartIsFatalWithTheCallersText) {
  // This style runs the test program afresh for the child process, since forking a process that
  // may already have threads is unreliable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No machine maps a stack this large.
  EXPECT_EXIT(rt::spawn_thread(
                  "huge", [] {}, "failed to spawn thread", std::size_t(1) << 60),
              testing::ExitedWithCode(rt::EXIT_PANIC), "failed to spawn thread");
}

TEST(Panic, TheDefaultHookWritesOneLine) {
  testing::internal::CaptureStderr();
  // The values are given in the order message, thread, place, while the printed line puts the
  // thread and the place first.
  rt::take_panic_hook()({"it broke", "worker-1", "a.cpp:3"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "panic in thread 'worker-1' at a.cpp:3: it broke\n");
}

TEST(Panic, FatalEndsTheProcessThroughTheHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rt::fatal("refusing to start"), testing::ExitedWithCode(rt::EXIT_PANIC), "refusing to start");
}

TEST(MainLoop, InlineOnTheMainThreadPostedOtherwise) {
  shell::FakeMainLoop loop;  // this thread is the main thread
  ASSERT_TRUE(rt::on_main_thread());
  bool ran = false;
  rt::run_on_main([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(loop.pending(), 0u);

  std::vector<int> order;
  std::thread::id ran_on;
  std::thread([&] {
    EXPECT_FALSE(rt::on_main_thread());
    for (int i = 0; i < 5; ++i) {
      // `i` is copied because the work runs only in `drain()`, after the loop variable is gone.
      // `order` needs no lock: this thread is joined before the main thread touches it.
      rt::run_on_main([&, i] {
        order.push_back(i);
        ran_on = std::this_thread::get_id();
      });
    }
  }).join();
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(loop.drain(), 5u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainLoop, PostsBeforeAnyLoopWaitForIt) {
  // Forgets the main thread an earlier test may have set, so that the next two posts really have
  // nowhere to run.
  rt::clear_main_thread();
  std::vector<int> order;
  rt::run_on_main([&] { order.push_back(1); });
  rt::run_on_main([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  shell::FakeMainLoop loop;
  rt::run_on_main([&] { order.push_back(3); });  // inline now, after the two that waited
  loop.drain();
  // The waiting ones went to the loop in order; the inline one ran at once.
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
}

TEST(MainLoop, AnExceptionOnTheMainThreadIsReported) {
  auto previous = rt::take_panic_hook();
  std::string seen;
  rt::set_panic_hook([&](const rt::PanicInfo& info) { seen = info.message; });
  // Makes this thread the main one, so the work runs inside `run_on_main` and the exception must
  // be caught there. The hook then runs on this same thread, and a plain string is enough.
  shell::FakeMainLoop loop;
  rt::run_on_main([] { throw std::runtime_error("main broke"); });
  rt::set_panic_hook(previous);
  EXPECT_EQ(seen, "main broke");
}

TEST(Signals, AfterIgnoringSigpipeAWriteToAClosedPipeIsAnError) {
  // By default such a write raises SIGPIPE, which would end the test program before the error
  // could be checked.
  rt::ignore_sigpipe();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

}  // namespace
