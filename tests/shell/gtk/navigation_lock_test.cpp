// The navigation lock's compiled rules: made once, reused by the next run, and a window never
// waits for ever when they cannot be made. What the rules stop is shown end to end
// (tests/e2e/e2e.py, navigation_locked).
#include "shell/gtk/navigation_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support.h"

namespace {

namespace fs = std::filesystem;

// What the lock hands its waiters: whether a filter came, once the main context delivered it.
std::optional<bool> ready(shell::gtk::NavigationLock& lock) {
  std::optional<bool> got;
  lock.when_ready([&](WebKitUserContentFilter* filter) { got = filter != nullptr; });
  gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!got && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  return got;
}

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(NavigationLock, CompiledOnceAndReusedFromItsFolder) {
  ext_test::TempDir root;
  fs::path store = root.path() / "navigation-lock";
  fs::file_time_type compiled_at;
  {
    shell::gtk::NavigationLock lock(store.string());
    ASSERT_EQ(ready(lock), true);
    ASSERT_EQ(entries(store), 1u);
    compiled_at = fs::directory_iterator(store)->last_write_time();
    // A later waiter is answered at once, with the same result.
    bool again = false;
    lock.when_ready([&](WebKitUserContentFilter* filter) { again = filter != nullptr; });
    EXPECT_TRUE(again);
  }
  shell::gtk::NavigationLock next(store.string());
  EXPECT_EQ(ready(next), true);
  EXPECT_EQ(entries(store), 1u);
  EXPECT_EQ(fs::directory_iterator(store)->last_write_time(), compiled_at) << "compiled again";
}

TEST(NavigationLock, WithoutAFolderUsesAPrivateOneAndRemovesIt) {
  auto ours = [] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      n += e.path().filename().string().starts_with("vantor-navigation-lock-");
    return n;
  };
  std::size_t before = ours();
  {
    shell::gtk::NavigationLock lock("");
    EXPECT_EQ(ready(lock), true);
    EXPECT_EQ(ours(), before + 1);
  }
  EXPECT_EQ(ours(), before);
}

TEST(NavigationLock, AnUnusableFolderStillAnswersTheWaiters) {
  ext_test::TempDir root;
  fs::path not_a_folder = root.path() / "file";
  std::ofstream(not_a_folder) << "x";
  shell::gtk::NavigationLock lock(not_a_folder.string());
  EXPECT_EQ(ready(lock), false);
}

}  // namespace
