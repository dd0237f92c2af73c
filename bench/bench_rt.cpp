// Task spawn-to-run latency and the run_on_main round trip through the fake loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "rt/rt.h"
#include "shell/fake/fake_main_loop.h"

namespace {

// Waits for a flag set by another thread; spinning keeps the wake-up cost out of the figure.
void await(std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) {
  }
}

// An idle worker is waiting: the cost of handing it a task.
void BM_SpawnToRun_IdleWorker(benchmark::State& state) {
  rt::TaskPool pool(std::chrono::seconds(60));
  pool.spawn([](std::stop_token) {}).wait();
  for (auto _ : state) {
    state.PauseTiming();
    while (pool.idle_count() == 0) {
    }
    state.ResumeTiming();
    std::atomic<bool> ran{false};
    auto h = pool.spawn([&](std::stop_token) { ran.store(true, std::memory_order_release); });
    await(ran);
    h.wait();
  }
}
BENCHMARK(BM_SpawnToRun_IdleWorker)->UseRealTime();

// No worker is idle: the cost includes starting a thread.
void BM_SpawnToRun_NewThread(benchmark::State& state) {
  rt::TaskPool pool(std::chrono::milliseconds(0));
  for (auto _ : state) {
    state.PauseTiming();
    while (pool.thread_count() != 0) {
    }
    state.ResumeTiming();
    std::atomic<bool> ran{false};
    auto h = pool.spawn([&](std::stop_token) { ran.store(true, std::memory_order_release); });
    await(ran);
    h.wait();
  }
}
BENCHMARK(BM_SpawnToRun_NewThread)->UseRealTime();

// A worker thread asks the main thread to run something and waits until it has.
void BM_RunOnMainRoundTrip(benchmark::State& state) {
  shell::FakeMainLoop loop(shell::FakeMainLoop::Mode::threaded);
  for (auto _ : state) {
    std::atomic<bool> ran{false};
    rt::run_on_main([&] { ran.store(true, std::memory_order_release); });
    await(ran);
  }
}
BENCHMARK(BM_RunOnMainRoundTrip)->UseRealTime();

// Already on the main thread: run_on_main runs inline.
void BM_RunOnMainInline(benchmark::State& state) {
  shell::FakeMainLoop loop(shell::FakeMainLoop::Mode::manual);
  int n = 0;
  for (auto _ : state) {
    rt::run_on_main([&] { ++n; });
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_RunOnMainInline);

}  // namespace

BENCHMARK_MAIN();
