/*
 * Checks a registry that holds at most one object per type. Registering a type again fails and
 * leaves the first object in place, find() answers null for an absent type, and get() on one ends
 * the process. Each test builds its own registry, so none depends on another's states.
 */
#include "shell/states.h"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

struct GhostSupport {
  bool value = false;
};
struct Counter {
  explicit Counter(int v) : value(v) {}
  int value;
};

TEST(States, ManageRefusesASecondStateOfTheSameType) {
  shell::States states;
  auto first = states.manage<Counter>(1);
  ASSERT_TRUE(first);
  auto second = states.manage<Counter>(2);
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message, testing::HasSubstr("Counter"));
  EXPECT_EQ(states.get<Counter>().value, 1);
  EXPECT_EQ(&states.get<Counter>(), *first);
}

TEST(States, TryManageKeepsTheFirst) {
  shell::States states;
  EXPECT_EQ(states.find<GhostSupport>(), nullptr);
  EXPECT_TRUE(states.try_manage<GhostSupport>(GhostSupport{true}));
  EXPECT_FALSE(states.try_manage<GhostSupport>(GhostSupport{false}));
  EXPECT_TRUE(states.get<GhostSupport>().value);
}

TEST(States, ConcurrentRegistrationsAgreeOnOneState) {
  shell::States states;
  constexpr int N = 8;
  // Releases the threads together, so that their registrations really compete. Whichever wins,
  // each thread must then get the same address.
  std::latch go(N);
  std::atomic<int> kept{0};
  std::vector<Counter*> seen(N);
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      if (states.try_manage<Counter>(i)) ++kept;
      seen[i] = &states.get<Counter>();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(kept, 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(StatesDeathTest, AskingForAnUnmanagedStateIsFatal) {
  // This style runs the test binary anew for the child instead of continuing from a bare fork,
  // which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell::States states;
  EXPECT_EXIT(states.get<Counter>(), testing::ExitedWithCode(rt::EXIT_PANIC), "Counter is not managed");
}

}  // namespace
