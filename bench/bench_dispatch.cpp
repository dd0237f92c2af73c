// Dispatch, argument reading and the answer, for a quick and a task command.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/command_surface.h"
#include "ipc/registry.h"
#include "shell/fake/fake_app.h"
#include "shell/states.h"

namespace {

using ipc::Json;

// A room page read: one text, two optional integers, a small JSON answer.
Json page(std::string room, std::optional<std::int64_t> before, std::optional<std::uint32_t> limit) {
  return Json{{"roomId", std::move(room)}, {"before", before.value_or(0)}, {"limit", limit.value_or(50)}};
}

std::shared_ptr<const ipc::Registry> bench_registry() {
  auto r = std::make_shared<ipc::Registry>();
  r->quick("quick_room_page", &page, ipc::text("roomId"), ipc::opt_i64("before"), ipc::opt_u32("limit"));
  r->task("task_room_page", &page, ipc::text("roomId"), ipc::opt_i64("before"), ipc::opt_u32("limit"));
  if (!r->freeze()) std::abort();
  return r;
}

const Json ARGS = {{"roomId", "room-1234"}, {"before", 1700000000}, {"limit", 50}};

shell::IpcCall make_call(const char* command, std::atomic<int>* answered) {
  shell::IpcCall call;
  call.command = command;
  call.window_label = "main";
  call.payload = ARGS;
  call.respond = [answered](shell::IpcAnswer a) {
    benchmark::DoNotOptimize(a.body.data());
    answered->fetch_add(1, std::memory_order_release);
    answered->notify_one();
  };
  return call;
}

void BM_QuickCommand(benchmark::State& state) {
  auto registry = bench_registry();
  shell::FakeApp app;
  shell::States states;
  std::atomic<int> answered{0};
  for (auto _ : state) {
    registry->dispatch(make_call("quick_room_page", &answered), app, states);
  }
  if (answered.load() != static_cast<int>(state.iterations())) state.SkipWithError("unanswered calls");
}
BENCHMARK(BM_QuickCommand);

// Includes the hop to a pool worker and back to the waiting caller.
void BM_TaskCommand(benchmark::State& state) {
  auto registry = bench_registry();
  shell::FakeApp app;
  shell::States states;
  std::atomic<int> answered{0};
  int expected = 0;
  for (auto _ : state) {
    registry->dispatch(make_call("task_room_page", &answered), app, states);
    ++expected;
    for (int seen = answered.load(std::memory_order_acquire); seen < expected;
         seen = answered.load(std::memory_order_acquire)) {
      answered.wait(seen, std::memory_order_acquire);
    }
  }
}
BENCHMARK(BM_TaskCommand)->UseRealTime();

// The real surface: a lookup among 231 names. `command` is called `state.iterations()` times.
void on_surface(benchmark::State& state, const char* command, Json payload) {
  auto surface = app::build_command_surface();
  if (!surface) {
    state.SkipWithError(surface.error().message.c_str());
    return;
  }
  shell::FakeApp app;
  shell::States states;
  std::atomic<int> answered{0};
  for (auto _ : state) {
    auto call = make_call(command, &answered);
    call.payload = payload;
    benchmark::DoNotOptimize((*surface)->dispatch(std::move(call), app, states));
  }
}

// A quick command with a 13-key ordered answer.
void BM_PlatformCapabilities(benchmark::State& state) {
  on_surface(state, "platform_capabilities", Json::object());
}
BENCHMARK(BM_PlatformCapabilities);

// A name one byte away from a command, declined without an answer.
void BM_UnknownName(benchmark::State& state) { on_surface(state, "get_room_messagez", ARGS); }
BENCHMARK(BM_UnknownName);

}  // namespace

BENCHMARK_MAIN();
