/*
 * Checks that a log call writes exactly one line to stderr, even when its arguments contain line
 * breaks or several threads log at once.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

TEST(Log, OneCallIsOneLineEvenFromManyThreads) {
  testing::internal::CaptureStderr();
  // Logged before the threads start, so it is sure to be the first line; \r\n collapses to one
  // blank, not two.
  base::log_line("{} show/hide shortcut unavailable: {}", "Ctrl+Shift+V",
                 "line one\nline two\r\nthree\rfour");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) base::log_line("thread {} message {} {}", t, i, std::string(300, 'x'));
    });
  }
  // Joining first ensures that all 4 × 200 = 800 lines are in the capture.
  for (auto& th : threads) th.join();
  std::string out = testing::internal::GetCapturedStderr();

  std::istringstream lines(out);
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "Ctrl+Shift+V show/hide shortcut unavailable: line one line two three four");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(line.starts_with("thread ") && line.ends_with(std::string(300, 'x'))) << line;
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
