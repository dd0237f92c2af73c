// The round trip of "agent_ghost_move", which the UI sends once per animation frame while an
// agent is dragged: from the call on the main thread to its answer back there, and until the
// move itself has run on the main thread. Real GTK shell; needs a display (xvfb-run).
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "desktop/commands.h"
#include "desktop/drag.h"
#include "ipc/registry.h"
#include "shell/gtk/gtk_app.h"
#include "shell/states.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double median = samples[samples.size() / 2];
  double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  std::printf("%-34s median %8.1f us   p99 %8.1f us   (%zu moves)\n", what, median, p99, samples.size());
}

}  // namespace

int main() {
  auto made = shell::gtk::GtkApp::create({});
  if (!made) {
    std::fprintf(stderr, "bench_ghost_move: %s (run it under xvfb-run)\n", made.error().message.c_str());
    return 1;
  }
  auto& app = **made;
  ipc::Registry registry;
  desktop::register_commands(registry);
  if (!registry.freeze()) return 1;
  shell::States states;
  auto ghost = desktop::build_ghost_window(app);
  if (!ghost) {
    std::fprintf(stderr, "bench_ghost_move: %s\n", ghost.error().message.c_str());
    return 1;
  }
  (void)(*ghost)->show();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  constexpr int MOVES = 2000;
  std::vector<double> answered, applied;
  for (int i = 0; i < MOVES + 100; ++i) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    shell::IpcCall call;
    call.command = "agent_ghost_move";
    call.window_label = "main";
    call.payload = nlohmann::json{{"x", 200 + i % 400}, {"y", 300 + (i * 7) % 200}};
    call.respond = [done](shell::IpcAnswer) { done->store(true); };
    auto start = Clock::now();
    registry.dispatch(std::move(call), app, states);
    // The answer reaches the page through the main loop, so it counts once the loop has seen it.
    while (!done->load()) g_main_context_iteration(nullptr, FALSE);
    auto at_answer = Clock::now();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    auto at_applied = Clock::now();
    if (i < 100) continue;  // warm-up
    answered.push_back(micros(at_answer - start));
    applied.push_back(micros(at_applied - start));
  }
  report("agent_ghost_move answered", answered);
  report("agent_ghost_move answered and moved", applied);
  return 0;
}
