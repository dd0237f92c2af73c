// Many threads on one Attach at once, in the lock patterns its users follow: followers that start
// and end (holding followers while clearing the other three maps), share preparations, re-attach
// registrations, panel checks, drops under the drag lock and drag ends. Run it under the sanitizers.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "attach/attachments.h"
#include "shell/fake/fake_app.h"
#include "shell/fake/fake_main_loop.h"

namespace {

using namespace std::chrono_literals;
using attach::Attach;

constexpr int ROUNDS = 1500;
const std::vector<std::string> AGENTS = {"ada", "bo.b", "c\xc3\xa9", "dee"};
constexpr std::uint64_t WINDOWS[] = {7, 17, 70};

struct FollowerRun {
  attach::StopFlag flag;
  std::string key;
  bool ended_itself = false;
};

TEST(AttachStress, FollowersSharesReattachesAndDragEndsTogether) {
  shell::FakeMainLoop loop{shell::FakeMainLoop::Mode::threaded};
  shell::FakeApp app;
  app.add_window("agent-highlight");
  Attach attach;

  std::mutex runs_mu;
  std::vector<FollowerRun> runs;
  std::atomic<int> drops_set{0}, drops_taken{0}, drag_ends{0};
  std::vector<std::thread> threads;
  auto key_of = [](int t, int i) {
    return attach::attachment_key(AGENTS[(t + i) % AGENTS.size()], WINDOWS[i % std::size(WINDOWS)]);
  };

  // Followers: register, look up their slot, then end as a follower does while still registered.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<FollowerRun> mine;
      for (int i = 0; i < ROUNDS; ++i) {
        std::string key = key_of(t, i);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        // A newer follower of the same key replaces the older one and tells it to stop.
        attach.followers.with([&](auto& f) {
          if (auto old = std::exchange(f[key], flag)) old->exchange(true);
        });
        (void)attach::follower_slot(attach, key);
        bool ended = attach.followers.with([&](auto& f) {
          auto it = f.find(key);
          if (it == f.end() || it->second != flag || flag->load()) return false;
          f.erase(it);
          attach.attached.with([&](auto& a) { a.erase(key); });
          attach.shared_agents.with([&](auto& s) { s.erase(key); });
          attach.share_records.with([&](auto& r) { r.erase(key); });
          return true;
        });
        mine.push_back({flag, key, ended});
      }
      std::lock_guard lock(runs_mu);
      for (auto& r : mine) runs.push_back(std::move(r));
    });
  }
  // Share preparations: a drop under the drag lock, then the preparation's steps one lock at a time.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        std::uint64_t generation = attach.drag->with([&](attach::DragState& d) {
          attach::PendingDrop drop;
          drop.window.id = WINDOWS[i % std::size(WINDOWS)];
          drop.agent_name = AGENTS[t % AGENTS.size()];
          drop.generation = d.generation;
          drop.dropped_at = attach.now();
          drop.hardware = drop.share = true;
          attach::set_pending_drop(attach, std::move(drop));
          return d.generation;
        });
        ++drops_set;
        auto drop = attach::take_pending_drop(attach, generation);
        if (!drop) continue;
        ++drops_taken;
        std::string key = key_of(t, i);
        attach::stop_follower(attach, key);
        attach::register_shared_panel(attach, key, drop->window.id, *drop->agent_name);
        attach.share_records.with([&](auto& r) {
          r[key] = attach::ShareRecord{drop->window, *drop->agent_name, attach.now()};
        });
      }
    });
  }
  // Re-attach: registers attachments whose key has no follower.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        std::string key = key_of(t + 1, i);
        bool following = attach.followers.with([&](const auto& f) { return f.contains(key); });
        if (!following) attach::mark_attached(attach, key, WINDOWS[i % std::size(WINDOWS)]);
      }
    });
  }
  // Panels checking themselves, and drag ends.
  threads.emplace_back([&] {
    for (int i = 0; i < ROUNDS * 2; ++i) {
      std::string label = std::string(attach::ATTACHED_PANEL_PREFIX) + key_of(i, i);
      (void)attach::is_attached_panel(attach, label);
      (void)attach::shared_panel_agent(attach, label);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      attach::end_agent_drag(app, attach);
      ++drag_ends;
    }
  });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(loop.wait_idle(60s));

  // No update of the generation was lost.
  EXPECT_EQ(attach.drag->with([](const attach::DragState& d) { return d.generation; }),
            std::uint64_t(drag_ends.load()) * attach::DRAG_END_STEP);
  EXPECT_LE(drops_taken.load(), drops_set.load());
  EXPECT_GT(drops_taken.load(), 0);
  // Every follower either ended itself, is still registered, or was told to stop.
  auto followers = attach.followers.with([](const auto& f) { return f; });
  for (const auto& run : runs) {
    auto it = followers.find(run.key);
    bool registered = it != followers.end() && it->second == run.flag;
    if (run.ended_itself) {
      EXPECT_FALSE(registered);
    } else if (!registered) {
      EXPECT_TRUE(run.flag->load()) << run.key << " was dropped without its stop flag";
    }
  }
  EXPECT_EQ(runs.size(), std::size_t(4 * ROUNDS));
  // Whatever is left is keyed as the users keyed it.
  attach.share_records.with([](const auto& r) {
    for (const auto& [key, record] : r)
      EXPECT_TRUE(key.ends_with("-" + std::to_string(record.window.id))) << key;
  });
}

}  // namespace
