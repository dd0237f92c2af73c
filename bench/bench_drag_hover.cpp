// One hover of an agent drag over a list of 200 windows: the pointer and monitor reading carried
// to the main thread (the fake loop), the hit test, and, when the target changed, the highlight
// and ghost messages posted back there. Headless: the fake shell records what a window would do.
#include <benchmark/benchmark.h>

#include <memory>

#include "attach/drag.h"
#include "attach/window_rules.h"
#include "shell/fake/fake_app.h"
#include "shell/fake/fake_extensions.h"
#include "shell/fake/fake_main_loop.h"

namespace {

constexpr int ROWS = 200;

// A grid of 20 x 10 windows of 100 x 80 pixels, every one with its place in the stacking order.
std::vector<attach::WindowRow> grid() {
  std::vector<attach::WindowRow> rows;
  for (int i = 0; i < ROWS; ++i) {
    attach::WindowRow r;
    r.id = 1000 + i;
    r.app = "App " + std::to_string(i);
    r.z = i;
    r.x = (i % 20) * 100;
    r.y = (i / 20) * 80;
    r.width = 100;
    r.height = 80;
    rows.push_back(std::move(r));
  }
  return rows;
}

struct World {
  shell::FakeMainLoop loop{shell::FakeMainLoop::Mode::threaded};
  shell::FakeApp app;
  std::shared_ptr<shell::FakeScreen> screen = std::make_shared<shell::FakeScreen>();
  attach::Attach attach;

  World() {
    screen->carry_to_main(true);
    screen->set_monitors(std::vector<shell::MonitorArea>{{{0, 0, 2000, 800}, {0, 0, 2000, 780}}});
    app.set_screen_queries(screen);
    attach.drag->with([](attach::DragState& d) {
      d.windows = grid();
      d.order_known = true;
      d.generation = 1;
      d.host_agent = true;
      d.ready = true;
    });
  }
};

void BM_HoverSameTarget(benchmark::State& state) {
  World w;
  w.screen->set_pointer(1950, 750);  // the last row's last window: the hit test walks every row
  attach::drag_hover_target(w.app, w.attach);
  w.loop.wait_idle(std::chrono::seconds(10));
  for (auto _ : state) attach::drag_hover_target(w.app, w.attach);
}
BENCHMARK(BM_HoverSameTarget)->UseRealTime();

void BM_HoverChangingTarget(benchmark::State& state) {
  World w;
  int i = 0;
  for (auto _ : state) {
    w.screen->set_pointer((i % 2) ? 1950 : 1850, 750);
    attach::drag_hover_target(w.app, w.attach);
    if (++i % 256 == 0) {
      state.PauseTiming();
      w.loop.wait_idle(std::chrono::seconds(10));
      w.app.clear();
      state.ResumeTiming();
    }
  }
  // The posted window work counts too.
  w.loop.wait_idle(std::chrono::seconds(10));
}
BENCHMARK(BM_HoverChangingTarget)->UseRealTime();

// The hit test alone, for the share of the hover that is not the round trip.
void BM_HitTest200Rows(benchmark::State& state) {
  const std::vector<attach::WindowRow> rows = grid();
  const std::vector<std::uint64_t> exclude = {7, 8};
  for (auto _ : state) {
    benchmark::DoNotOptimize(attach::window_at_point(rows, true, false, 1950, 750, exclude));
  }
}
BENCHMARK(BM_HitTest200Rows);

}  // namespace

BENCHMARK_MAIN();
