// The attachment grant table itself: what a grant call answers, what makes one entry, and how
// long an entry holds, on a clock the test moves.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "attach/grants.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Works on the grant table directly, with real files in a temporary folder and a clock that only
// moves through advance.
class GrantTable : public testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& bytes = "x") {
    const fs::path path = dir_.path() / name;
    fs::create_directories(path.parent_path());
    test_files::write_file(path, bytes);
    return path.string();
  }
  void advance(std::chrono::seconds by) { *now_ += std::chrono::nanoseconds(by).count(); }

  test_files::TempDir dir_;
  // The clock counts nanoseconds from zero and must be declared before grants_, whose clock
  // function copies this shared pointer.
  std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(0);
  attach::AttachmentGrants grants_{
      [now = now_] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now->load())); }};
};

TEST_F(GrantTable, OnlyPathsThatResolveAreAnsweredInTheFormGiven) {
  const std::string existing = file("sub/a.txt");
  const std::string roundabout = (dir_.path() / "sub" / ".." / "sub" / "a.txt").string();
  const std::string missing = (dir_.path() / "sub" / "missing.txt").string();

  // The missing path is left out of the answer. The other comes back with its ".." as given, yet
  // it grants the plain path to the same file too.
  EXPECT_EQ(attach::grant_attachment_paths(grants_, {missing, roundabout}), std::vector{roundabout});
  EXPECT_EQ(grants_.size(), 1u);
  EXPECT_TRUE(grants_.is_granted(existing));
  EXPECT_FALSE(grants_.is_granted(missing));
}

TEST_F(GrantTable, PathsToOneFileShareOneEntry) {
  const std::string target = file("target.txt");
  const fs::path link = dir_.path() / "link.txt";
  fs::create_symlink(target, link);

  // The answer has one item for each path asked for, repeats included, while the table keeps one
  // entry for the file both resolve to.
  EXPECT_EQ(attach::grant_attachment_paths(grants_, {target, target}), (std::vector{target, target}));
  EXPECT_EQ(grants_.size(), 1u);
  EXPECT_EQ(attach::grant_attachment_paths(grants_, {link.string()}), std::vector{link.string()});
  EXPECT_EQ(grants_.size(), 1u);
  EXPECT_TRUE(grants_.is_granted(target));
  EXPECT_TRUE(grants_.is_granted(link.string()));
}

TEST_F(GrantTable, AnEntryHoldsJustUnderADayAndIsPrunedByTheNextGrantCall) {
  const std::string path = file("a.txt");
  ASSERT_EQ(attach::grant_attachment_paths(grants_, {path}).size(), 1u);
  // 86399 s is one second short of a day; at exactly 86400 s the entry no longer holds.
  advance(86399s);
  EXPECT_TRUE(grants_.is_granted(path));
  advance(1s);
  EXPECT_FALSE(grants_.is_granted(path));
  EXPECT_EQ(grants_.size(), 1u) << "checks never prune";

  // An empty call answers nothing and still prunes.
  EXPECT_TRUE(attach::grant_attachment_paths(grants_, {}).empty());
  EXPECT_EQ(grants_.size(), 0u);
}

TEST_F(GrantTable, GrantingAgainRestartsTheDay) {
  const std::string path = file("a.txt");
  ASSERT_EQ(attach::grant_attachment_paths(grants_, {path}).size(), 1u);
  advance(23h);
  ASSERT_EQ(attach::grant_attachment_paths(grants_, {path}).size(), 1u);
  advance(23h);
  EXPECT_TRUE(grants_.is_granted(path)) << "46 hours after the first grant";
  // Now 47 hours after the first grant and exactly 24 after the second, so the day counts from the
  // latest grant.
  advance(1h);
  EXPECT_FALSE(grants_.is_granted(path));
}

TEST_F(GrantTable, AGrantNamesThePathNotTheContent) {
  const std::string path = file("a.txt", "first");
  ASSERT_EQ(attach::grant_attachment_paths(grants_, {path}).size(), 1u);
  fs::remove(path);
  // A path that does not resolve is never granted, but its entry stays, so a new file of the same
  // name is covered again.
  EXPECT_FALSE(grants_.is_granted(path));
  file("a.txt", "second");
  EXPECT_TRUE(grants_.is_granted(path));
}

}  // namespace
