/*
 * Checks that the fake app records what is sent through it and that the fake main loop runs posted
 * work in order on one thread. The app tests call FakeApp and read its records back. The loop
 * tests post through the rt functions, which are not passed the loop, so each builds its
 * FakeMainLoop before posting and calls wait_idle before reading results.
 */
#include <thread>
#include <vector>

#include "rt/rt.h"
#include "shell/fake/fake_app.h"
#include "shell/fake/fake_main_loop.h"

using namespace std::chrono_literals;

namespace {

TEST(FakeApp, RecordsEventsAndChannelMessagesInOrder) {
  shell::FakeApp app;
  app.emit("coord://stream", {{"seq", 1}});
  app.emit_to("main", "agent-panel:state", {{"seq", 2}});
  EXPECT_TRUE(app.channel_send("main", 1, 7, {{"chunk", "a"}}));
  EXPECT_TRUE(app.channel_send("main", 1, 7, {{"chunk", "b"}}));

  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  // A plain emit leaves target unset; emit_to fills it in, which tells the two kinds apart in one
  // list.
  EXPECT_FALSE(events[0].target);
  EXPECT_EQ(events[1].target, "main");
  EXPECT_EQ(events[1].event, "agent-panel:state");
  EXPECT_EQ(app.events_named("coord://stream").size(), 1u);

  auto messages = app.channel_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message["chunk"], "a");
  EXPECT_EQ(messages[1].message["chunk"], "b");
  EXPECT_EQ(messages[1].channel_id, 7u);
}

TEST(FakeApp, WindowsTrackTheirCallsAndVisibility) {
  shell::FakeApp app;
  app.add_window("main");
  app.add_window("desktop-a1", true);
  // desktop-a1 comes first although main was added first, so the list does not follow insertion
  // order.
  EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"desktop-a1", "main"}));
  EXPECT_EQ(app.window("nope"), nullptr);

  auto main = app.window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->is_visible());
  ASSERT_TRUE(main->show());
  main->focus();
  EXPECT_TRUE(main->is_visible());
  main->hide();
  EXPECT_FALSE(main->is_visible());

  app.window("desktop-a1")->close();
  EXPECT_EQ(app.window("desktop-a1"), nullptr);
  EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main"}));
  // window() gives null once a window is closed, but fake_window() still reaches it, so its record
  // stays readable.
  auto closed = app.fake_window("desktop-a1");
  EXPECT_EQ(closed->show().error().message, "window `desktop-a1` is gone");
  EXPECT_FALSE(closed->is_visible());
  EXPECT_EQ(app.fake_window("main")->calls(), (std::vector<std::string>{"show", "focus", "hide"}));
  // The show refused after close leaves no entry.
  EXPECT_EQ(closed->calls(), (std::vector<std::string>{"close"}));
}

TEST(FakeApp, RecordsTheExitCodeAndWaitsForEventsFromOtherThreads) {
  shell::FakeApp app;
  EXPECT_FALSE(app.exit_code());
  std::thread([&] {
    app.emit("coord://cell-woke", nullptr);
    app.exit(0);
  }).join();
  EXPECT_TRUE(app.wait_for_events("coord://cell-woke", 1, 10s));
  // One event was emitted, so this wait has to time out; 1ms keeps that cheap.
  EXPECT_FALSE(app.wait_for_events("coord://cell-woke", 2, 1ms));
  EXPECT_EQ(app.exit_code(), 0);
}

TEST(FakeMainLoop, AThreadedLoopRunsPostsInOrderOnItsThread) {
  shell::FakeMainLoop loop(shell::FakeMainLoop::Mode::threaded);
  EXPECT_FALSE(rt::on_main_thread());
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 20; ++i) {
    rt::run_on_main([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      EXPECT_TRUE(rt::on_main_thread());
    });
  }
  // The vectors have no lock: the loop's thread fills them, and they are read here once it is
  // idle.
  ASSERT_TRUE(loop.wait_idle(10s));
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads[i], loop.main_thread());
  }
}

TEST(FakeMainLoop, ANestedPostFromTheMainThreadRunsInline) {
  shell::FakeMainLoop loop(shell::FakeMainLoop::Mode::threaded);
  std::vector<int> order;
  rt::run_on_main([&] {
    order.push_back(1);
    // Had the nested post been queued, the order would be 1, 3, 2.
    rt::run_on_main([&] { order.push_back(2); });
    order.push_back(3);
  });
  ASSERT_TRUE(loop.wait_idle(10s));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
