/*
 * Tests the task pool: stopping tasks through their handles, reporting exceptions that escape
 * them, and starting, reusing and retiring worker threads. Tasks write to the test's own locals by
 * reference, so a test waits for the handle, or polls with `eventually`, before it reads them.
 * Latches hold tasks at a known point where a sleep would leave the order to chance.
 */
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rt/rt.h"

using namespace std::chrono_literals;

namespace {

// Generous: these only catch a task that never wakes, not a slow machine.
constexpr auto BOUND = 10s;

// Polls every millisecond for states that no handle can be waited on, such as the number of
// threads. The condition is tested before the clock, so one that already holds succeeds whatever
// the bound.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = BOUND) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TaskPool, AbortWakesATaskBlockedInSleep) {
  rt::TaskPool pool;
  // -1 means the task has not got past its sleep, 1 that it slept the full hour, 0 that a stop
  // woke it.
  std::atomic<int> slept{-1};
  auto handle = pool.spawn([&](std::stop_token st) { slept = rt::sleep_for(1h, st) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(handle.finished());
  auto start = std::chrono::steady_clock::now();
  handle.abort();
  ASSERT_TRUE(handle.wait_for(BOUND));
  EXPECT_LT(std::chrono::steady_clock::now() - start, BOUND);
  EXPECT_EQ(slept, 0);  // woken by the stop, not by the time
}

TEST(TaskPool, EscapedExceptionsAreReportedAndThePoolKeepsWorking) {
  rt::TaskPool pool;
  std::mutex mu;
  std::vector<std::string> reports;
  // The reporter runs on the workers, and two tasks may fail at the same moment, hence the lock.
  pool.set_panic_reporter([&](const std::string& what) {
    std::lock_guard lock(mu);
    reports.push_back(what);
  });
  auto std_throw = pool.spawn([](std::stop_token) { throw std::runtime_error("boom"); });
  // An int has no `what()`, so this is reported as "unknown exception".
  auto other_throw = pool.spawn([](std::stop_token) { throw 42; });
  ASSERT_TRUE(std_throw.wait_for(BOUND));
  ASSERT_TRUE(other_throw.wait_for(BOUND));

  std::atomic<bool> ran{false};
  auto after = pool.spawn([&](std::stop_token) { ran = true; });
  ASSERT_TRUE(after.wait_for(BOUND));
  EXPECT_TRUE(ran);
  std::lock_guard lock(mu);
  // Compared without order, since the two tasks may fail in either order.
  EXPECT_THAT(reports, testing::UnorderedElementsAre("boom", "unknown exception"));
}

TEST(TaskPool, WithoutAReporterExceptionsGoToThePanicHook) {
  auto previous = rt::take_panic_hook();
  std::mutex mu;
  std::vector<rt::PanicInfo> seen;
  rt::set_panic_hook([&](const rt::PanicInfo& info) {
    std::lock_guard lock(mu);
    seen.push_back(info);
  });
  {
    // The pool lives in its own block so that it is gone before the old hook is put back.
    rt::TaskPool pool;
    pool.spawn([](std::stop_token) { throw std::logic_error("bad state"); }).wait();
  }
  rt::set_panic_hook(previous);
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "bad state");
  EXPECT_EQ(seen[0].thread, "rt-worker");
}

TEST(TaskPool, ALongLivedTaskDoesNotStarveOthers) {
  rt::TaskPool pool;
  // Keeps one worker busy for the whole test, so the quick tasks below finish only if others serve
  // them.
  auto stream = pool.spawn([](std::stop_token st) { rt::sleep_for(1h, st); });
  std::vector<rt::TaskHandle> quick;
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) quick.push_back(pool.spawn([&](std::stop_token) { ++done; }));
  for (auto& h : quick) ASSERT_TRUE(h.wait_for(BOUND));
  EXPECT_EQ(done, 3);
  EXPECT_FALSE(stream.finished());
  stream.abort();
  EXPECT_TRUE(stream.wait_for(BOUND));
}

TEST(TaskPool, IdleWorkersAreReusedAndRetire) {
  rt::TaskPool pool(50ms);
  constexpr int N = 4;
  // Reaches zero only when all four tasks are running at once, each on its own thread, as none can
  // leave before `release` opens.
  std::latch all_running(N);
  std::latch release(1);
  std::vector<rt::TaskHandle> handles;
  for (int i = 0; i < N; ++i) {
    handles.push_back(pool.spawn([&](std::stop_token) {
      all_running.count_down();
      release.wait();
    }));
  }
  all_running.wait();  // would hang if tasks had to wait for one another
  EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(N));
  release.count_down();
  for (auto& h : handles) ASSERT_TRUE(h.wait_for(BOUND));
  // With nothing left to do, the workers end after the 50ms idle time given above, and the count
  // falls to 0.
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
}

TEST(TaskPool, SequentialTasksShareOneIdleWorker) {
  // An idle time of an hour, so the worker cannot retire between two tasks and hide a missing
  // reuse.
  rt::TaskPool pool(1h);
  for (int i = 0; i < 10; ++i) {
    // A task can be finished a moment before its worker counts as idle. Spawning in that gap would
    // start a second thread and break the final count of 1. On the first pass both counts are 0.
    ASSERT_TRUE(eventually([&] { return pool.idle_count() == pool.thread_count(); }));
    pool.spawn([](std::stop_token) {}).wait();
  }
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(TaskPool, DroppingAHandleDetachesTheTask) {
  rt::TaskPool pool;
  std::atomic<bool> ran{false};
  std::latch go(1);
  // The returned handle is dropped at the end of this statement, before `go` opens. If dropping it
  // stopped the task, the task would see the stop request and `ran` would stay false.
  pool.spawn([&](std::stop_token st) {
    go.wait();
    ran = !st.stop_requested();
  });
  go.count_down();
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(TaskPool, DestroyingThePoolStopsItsTasks) {
  rt::TaskHandle handle;
  {
    rt::TaskPool pool;
    handle = pool.spawn([](std::stop_token st) { rt::sleep_for(1h, st); });
    std::this_thread::sleep_for(10ms);
  }
  // The handle outlives the pool, and no wait is needed: the task must be finished by the time the
  // pool's destructor returns.
  EXPECT_TRUE(handle.finished());
}

TEST(TaskHandle, AnEmptyHandleIsFinished) {
  rt::TaskHandle empty;
  EXPECT_FALSE(empty);
  EXPECT_TRUE(empty.finished());
  // With no task behind the handle, both calls have to return at once; a `wait()` that blocked
  // would hang the test.
  empty.abort();
  empty.wait();
}

TEST(TaskPool, GlobalPoolRunsTasks) {
  auto h = rt::TaskPool::global().spawn([](std::stop_token) {});
  EXPECT_TRUE(h.wait_for(BOUND));
  // Each call has to give the same pool, so the addresses are compared.
  EXPECT_EQ(&rt::TaskPool::global(), &rt::TaskPool::global());
}

}  // namespace
