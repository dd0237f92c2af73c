// One round of the attachment follower with a target that stands still, for one follower and for
// ten at once on the same target: the round's own time (without its pause) on the follower's
// thread, and how much of the main thread the readings take. Real GTK shell; needs a display
// (xvfb-run).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "attach/attachments.h"
#include "attach/follower.h"
#include "rt/rt.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/screen_queries.h"

namespace {

using Clock = std::chrono::steady_clock;
// Counted per follower, in calls of its sleep hook; the 200th call sets its stop flag.
constexpr int ROUNDS = 200;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// GDK's readings, timed where they run: on the main thread.
class TimedScreen final : public shell::ScreenQueries {
 public:
  // This reading is not added to busy_, so the reported main thread share covers only follow and
  // raise_above.
  base::Result<shell::ScreenReading> read(bool with_monitors) override {
    return rt::call_on_main([&] { return shell::gtk::read_screen(with_monitors); });
  }
  base::Result<shell::FollowReading> follow(std::uint64_t target, const std::vector<std::uint64_t>& own,
                                            std::optional<std::uint64_t> badge,
                                            std::optional<std::uint64_t> panel) override {
    // The clock starts inside the posted function, so the wait for the main thread is left out of
    // busy_ and only the time spent occupying it counts.
    return rt::call_on_main([&] {
      auto start = Clock::now();
      auto r = shell::gtk::read_followed(target, own, badge, panel);
      busy_ += (Clock::now() - start).count();
      return r;
    });
  }
  void raise_above(std::uint64_t window, std::uint64_t target) override {
    // The ids are captured by value, so the work does not depend on this call's arguments whenever
    // it runs. The screen object itself must still exist then.
    rt::run_on_main([this, window, target] {
      auto start = Clock::now();
      shell::gtk::raise_window_above(window, target);
      busy_ += (Clock::now() - start).count();
    });
  }
  // Raw ticks of Clock. main() divides them by elapsed ticks of the same clock, so the unit
  // cancels out: 5,000,000 of 100,000,000 ticks prints as 5.00 %.
  std::atomic<Clock::rep> busy_{0};
};

// Sorts its own copy, which must not be empty. With 189 samples the median is at index 94 and the
// p99 at 189 * 99 / 100 = 187.
void report(int followers, std::vector<double> rounds, double main_share) {
  std::sort(rounds.begin(), rounds.end());
  double median = rounds[rounds.size() / 2];
  double p99 = rounds[std::min(rounds.size() - 1, rounds.size() * 99 / 100)];
  std::printf(
      "%2d follower(s): round median %8.1f us   p99 %8.1f us   main thread busy %5.2f %%   (%zu rounds)\n",
      followers, median, p99, main_share * 100, rounds.size());
}

}  // namespace

int main() {
  auto screen = std::make_shared<TimedScreen>();
  shell::gtk::GtkAppOptions options;
  options.screen_queries = screen;
  options.assets = [](std::string_view path) -> std::optional<shell::gtk::Asset> {
    if (path == "/index.html") return shell::gtk::Asset{"text/html", "<!doctype html><body></body>", {}};
    return std::nullopt;
  };
  auto made = shell::gtk::GtkApp::create(std::move(options));
  if (!made) {
    std::fprintf(stderr, "bench_follow_round: %s (run it under xvfb-run)\n", made.error().message.c_str());
    return 1;
  }
  auto& app = **made;
  GtkWidget* target_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(target_window), 400, 300);
  gtk_widget_show(target_window);
  while (!gtk_widget_get_mapped(target_window)) g_main_context_iteration(nullptr, TRUE);
  // The X11 id exists only once the widget has its GDK window, hence the wait for mapping above.
  std::uint64_t target = gdk_x11_window_get_xid(gtk_widget_get_window(target_window));

  for (int followers : {1, 10}) {
    // A new Attach for each pass, so the run with ten followers does not see the first run's
    // entry.
    attach::Attach attach;
    std::vector<std::unique_ptr<attach::FollowerInputs>> inputs;
    for (int i = 0; i < followers; ++i) {
      std::string agent = "agent" + std::to_string(i);
      std::string key = attach::attachment_key(agent, target);
      shell::WindowOptions badge, panel;
      badge.label = "badge-" + key, badge.width = 48, badge.height = 48, badge.decorations = false;
      panel.label = "panel-attached-" + key, panel.width = 360, panel.height = 400, panel.decorations = false;
      auto b = app.create_window(badge);
      auto p = app.create_window(panel);
      if (!b || !p) return 1;
      // The same flag is held by the followers map and by the inputs, so the sleep hook's store is
      // seen through both.
      auto stop = std::make_shared<std::atomic<bool>>(false);
      attach.followers.with([&](auto& m) { m[key] = stop; });
      inputs.push_back(
          std::make_unique<attach::FollowerInputs>(attach::FollowerInputs{key, agent, target, stop, {}}));
    }
    // Realised, so that every reading also reads the badge.
    auto until = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < until) g_main_context_iteration(nullptr, FALSE);

    std::mutex mu;
    std::vector<double> rounds;
    std::atomic<int> running{followers};
    std::vector<std::thread> threads;
    // Reset after the windows have been set up, right before the clock starts, so the share covers
    // only the measured stretch.
    screen->busy_ = 0;
    auto start = Clock::now();
    for (auto& in : inputs) {
      // The pointer is copied into each closure, because the loop variable moves on while the
      // thread runs. The inputs outlive the threads, which are joined before the pass ends.
      threads.emplace_back([&, in = in.get()] {
        attach::FollowerEnvironment env;
        auto woke = Clock::now();
        int done = 0;
        // The follower pauses through this hook, so the time from the end of one pause to the next
        // call is a round's own work, including its waits for the main thread. The first 11 calls
        // are dropped; calls 12 to 200 give 189 samples.
        env.sleep = [&](std::chrono::milliseconds d) {
          auto now = Clock::now();
          {
            // All followers of the pass append to the same vector.
            std::lock_guard lock(mu);
            if (done > 10) rounds.push_back(micros(now - woke));  // after a warm-up
          }
          if (++done >= ROUNDS) in->stop->store(true);
          std::this_thread::sleep_for(d);
          woke = Clock::now();
        };
        attach::follow_attachment(app, attach, *in, env);
        --running;
      });
    }
    // Wakes the loop now and then, so that it sees the last follower end.
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (running > 0) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    // Wall time including the pauses, so the busy share says how much of the main thread is taken
    // at the follower's real pace.
    auto elapsed = Clock::now() - start;
    // Joining blocks the main thread, which the followers need for their readings. It has to come
    // after the loop above, once every follower has returned.
    for (auto& t : threads) t.join();
    report(followers, rounds,
           static_cast<double>(screen->busy_.load()) / static_cast<double>(elapsed.count()));
    for (auto& in : inputs) {
      for (const auto& label : {"badge-" + in->key, "panel-attached-" + in->key}) {
        if (auto w = app.window(label)) w->close();
      }
    }
    // Works off what the closes queued before the next pass creates its windows.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  gtk_widget_destroy(target_window);
  return 0;
}
