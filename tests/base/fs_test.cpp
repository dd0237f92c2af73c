/*
 * Checks atomic file replacement, capped reading and folder creation on a real file system. Each
 * test works in a new temporary folder that is removed afterwards. The failure tests look at the
 * error text and also at what is left on disk.
 */
#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

class FsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "base_fs_XXXXXX";
    // mkdtemp writes the chosen name over the X characters in the string's own buffer, so tmpl
    // holds the real path only after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void put(const fs::path& p, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the test goes on.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // The outer value() is the result and the inner one the optional, so a failed read and a missing
  // file both throw.
  static std::string get(const fs::path& p) { return base::read_file_capped(p, 1 << 20).value().value(); }

  fs::path dir_;
};

TEST_F(FsTest, AtomicWriteReplacesTargetAndLeavesNoTemporaryFile) {
  fs::path target = dir_ / "coordinator.json";
  put(target, "old");
  // A leftover under the temporary name must neither block the write nor end up in the target.
  put(dir_ / "coordinator.json.tmp", "stale from a crash");
  ASSERT_TRUE(base::write_file_atomic(target, "new"));
  EXPECT_EQ(get(target), "new");
  EXPECT_FALSE(fs::exists(dir_ / "coordinator.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Empty data is a valid write that empties the target, and the suffix of the temporary file can
  // be chosen.
  ASSERT_TRUE(base::write_file_atomic(target, "", ".part"));
  EXPECT_EQ(get(target), "");
}

TEST_F(FsTest, FailureBeforeRenameKeepsOldFileAndRemovesTemporary) {
  fs::path target = dir_ / "coordinator.json";
  put(target, "old");
  bool hook_ran = false;
  // The hook runs between writing the temporary file and the rename. Its failure ends the write,
  // and its message reaches the caller unchanged.
  auto r = base::detail::write_file_atomic_hooked(target, "new", ".tmp", [&]() -> base::Result<> {
    hook_ran = true;
    EXPECT_EQ(get(dir_ / "coordinator.json.tmp"), "new");  // written and synced before the rename
    return base::fail("write coordinator.json.tmp: No space left on device");
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(hook_ran);
  EXPECT_EQ(r.error().message, "write coordinator.json.tmp: No space left on device");
  EXPECT_EQ(get(target), "old");
  EXPECT_FALSE(fs::exists(dir_ / "coordinator.json.tmp"));
}

TEST_F(FsTest, AtomicWriteReportsSystemErrors) {
  auto missing = base::write_file_atomic(dir_ / "nope" / "x.json", "data");
  ASSERT_FALSE(missing);
  // The error names the temporary file, as that is the first one created.
  EXPECT_EQ(missing.error().message,
            "create " + (dir_ / "nope" / "x.json.tmp").string() + ": No such file or directory");

  fs::create_directory(dir_ / "taken");  // a folder where the file should go
  // Here the temporary file can be written and only the rename fails, so this also covers the
  // clean-up after a late failure.
  auto onto_dir = base::write_file_atomic(dir_ / "taken", "data");
  ASSERT_FALSE(onto_dir);
  EXPECT_TRUE(onto_dir.error().message.starts_with("rename ")) << onto_dir.error().message;
  EXPECT_FALSE(fs::exists(dir_ / "taken.tmp"));
}

TEST_F(FsTest, ReadCappedTellsMissingFromFailures) {
  // A missing file is a success that holds nullopt.
  EXPECT_EQ(base::read_file_capped(dir_ / "absent", 10).value(), std::nullopt);
  put(dir_ / "ten", "0123456789");
  EXPECT_EQ(base::read_file_capped(dir_ / "ten", 10).value(), "0123456789");
  // The cap is inclusive: ten bytes pass a cap of 10, and a cap of 9 is an error, not a shortened
  // read.
  auto over = base::read_file_capped(dir_ / "ten", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "read " + (dir_ / "ten").string() + ": larger than 9 bytes");
  EXPECT_FALSE(base::read_file_capped(dir_, 10));  // a folder is an error, not "missing"
  // A path that runs through a plain file is a failure too, not "missing".
  EXPECT_FALSE(base::read_file_capped(dir_ / "ten" / "below", 10));
}

TEST_F(FsTest, EnsureDirCreatesParentsAndRefusesAFileInTheWay) {
  fs::path nested = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(base::ensure_dir(nested, 0700));
  ASSERT_TRUE(base::ensure_dir(nested, 0700));  // again: nothing to do
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  put(dir_ / "file", "x");
  auto r = base::ensure_dir(dir_ / "file" / "sub");
  ASSERT_FALSE(r);
  // The message names the part of the path that is in the way, not the folder asked for.
  EXPECT_EQ(r.error().message, "create folder " + (dir_ / "file").string() + ": Not a directory");
}

}  // namespace
