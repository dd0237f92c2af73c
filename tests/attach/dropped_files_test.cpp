// The dropped-files commands through the dispatcher: the manifest's walk and limits, ranged reads
// and what they refuse, the relative-path rule and the desktop-files log writer.
#include "attach/dropped_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "attach/commands.h"
#include "ipc/harness.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_files::ScopedEnv;

// Commands are found by name in the registry that attach::register_commands fills, so the tests
// below depend on the registered names and argument keys as well as on the behaviour.
const ipc::Registry& registry() { return ipc_test::registry_of<attach::register_commands>(); }

// A file that can't be opened gives an empty vector, because getline fails at once. Callers
// therefore assert that the result isn't empty before they use back().
std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A file of `size` bytes that takes no room.
void sparse_file(const fs::path& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // ASSERT_ macros return from the function they stand in, which must be void. A failure here ends
  // this helper while the calling test goes on.
  ASSERT_GE(fd, 0) << path;
  // Growing an empty file with ftruncate sets its length without writing data. The limit test
  // relies on this to have 5000 files of 1 GiB each.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

class DroppedFiles : public testing::Test {
 protected:
  // The grants read the time through this lambda. These tests leave now_ at its initial value, so
  // the outcome doesn't depend on how long a test runs.
  DroppedFiles() {
    EXPECT_TRUE(shell_.states.try_manage<attach::DropGrants>([this] { return now_; }));
  }

  fs::path root() const { return dir_.path(); }
  // This must name the same folder that attach::desktop_files_log_dir() derives from
  // XDG_DATA_HOME, which data_home_ points into the temporary directory.
  fs::path log_file() const {
    return root() / "data" / "app.vantor.ombrelclient" / "logs" / "desktop-files.log";
  }
  attach::DropGrants& grants() { return shell_.states.get<attach::DropGrants>(); }

  // Records the paths directly under a window label, without a command. The label matters later: a
  // read sent under another label is refused.
  void drop(const std::vector<fs::path>& paths, const std::string& label = "main") {
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    attach::record_dropped_files(grants(), attach::desktop_files_log_dir(), label, texts);
  }
  // Turns the answer into one comparable text: "json ..." for a value, "error ..." for a refusal
  // and "bytes ..." for raw data. An absent answer becomes a text of its own, so the comparison
  // fails readably instead of dereferencing an empty result.
  std::string manifest(const std::string& label = "main") {
    auto answer = shell_.invoke(registry(), "file_drop_manifest", json::object(), label);
    return answer ? ipc_test::describe(*answer) : "(no answer)";
  }
  std::string read(const fs::path& source, std::uint64_t offset, std::uint32_t len,
                   const std::string& label = "main") {
    auto answer = shell_.invoke(registry(), "file_drop_read",
                                json{{"source", source.string()}, {"offset", offset}, {"len", len}}, label);
    return answer ? ipc_test::describe(*answer) : "(no answer)";
  }

  // Members are built in the order they are declared. dir_ has to come first because the
  // initialiser of data_home_ calls root(), and being destroyed last it outlives the shell that
  // uses its files.
  test_files::TempDir dir_;
  ScopedEnv data_home_{"XDG_DATA_HOME", (root() / "data").string()};
  std::chrono::steady_clock::time_point now_{std::chrono::hours(100)};
  ipc_test::Shell shell_;
};

TEST_F(DroppedFiles, TheManifestWalksFoldersDepthFirstInNameByteOrder) {
  const fs::path photos = root() / "photos";
  fs::create_directories(photos / "2024");
  fs::create_directories(root() / "elsewhere");
  test_files::write_file(photos / "2024" / "a.jpg", "jpeg!");
  test_files::write_file(photos / "B.txt", "BB");
  test_files::write_file(photos / "a.txt", "aaa");
  // The colon makes this name one that clean_relative_path refuses, so the file is counted as
  // skipped and its 12 bytes stay out of the total.
  test_files::write_file(photos / "x:y", "refused name");
  test_files::write_file(root() / "elsewhere" / "secret.txt", "not to be walked");
  fs::create_directory_symlink(root() / "elsewhere", photos / "link");
  // A FIFO is listed as an item of size 0 and not as skipped; reading it is what gets refused
  // further down.
  ASSERT_EQ(::mkfifo((photos / "pipe").c_str(), 0600), 0);
  fs::create_directories(root() / "one");
  fs::create_directories(root() / "two");
  test_files::write_file(root() / "one" / "notes.txt", "1");
  // Dropped files are listed under their last path component, so this one would also become
  // "notes.txt". The first keeps the name and the second is skipped, which leaves its 2 bytes out
  // of the total.
  test_files::write_file(root() / "two" / "notes.txt", "22");
  drop({photos, root() / "one" / "notes.txt", root() / "two" / "notes.txt"});

  // Sources are reported as canonical paths, so the expected ones are resolved too. Otherwise a
  // temporary directory reached through a symlink would make them differ.
  const fs::path p = fs::canonical(photos);
  // ordered_json keeps keys in the order they are inserted. Plain json sorts them, which would put
  // "dir" first, and the text comparison below would fail.
  auto item = [](const std::string& path, int size, bool dir, const fs::path& src) {
    return nlohmann::ordered_json{{"path", path}, {"size", size}, {"dir", dir}, {"source", src.string()}};
  };
  const auto items = nlohmann::ordered_json::array({
      item("photos", 0, true, p),
      item("photos/2024", 0, true, p / "2024"),
      item("photos/2024/a.jpg", 5, false, p / "2024" / "a.jpg"),
      item("photos/B.txt", 2, false, p / "B.txt"),
      item("photos/a.txt", 3, false, p / "a.txt"),
      item("photos/pipe", 0, false, p / "pipe"),
      item("notes.txt", 1, false, fs::canonical(root() / "one" / "notes.txt")),
  });
  // The link, the refused name and the second notes.txt.
  const std::string expected = R"({"items":)" + items.dump() + R"(,"totalBytes":11,"skipped":3})";
  // Seven items remain, and their sizes add up to 5 + 2 + 3 + 0 + 1 = 11.
  EXPECT_EQ(manifest(), "json " + expected) << "keys in the order the page reads them";

  auto lines = lines_of(log_file());
  ASSERT_FALSE(lines.empty());
  // Log lines begin with the time, so the comparison covers the end of the line.
  EXPECT_TRUE(lines.back().ends_with(" manifest window=main items=7 bytes=11 skipped=3")) << lines.back();

  // A FIFO without a writer answers at once instead of holding a worker.
  EXPECT_EQ(read(p / "pipe", 0, 16), "error \"not_a_file\"");
  EXPECT_EQ(read(p, 0, 16), "error \"not_a_file\"");
  // Asking for 16 bytes of a 5-byte file gives the 5 that exist.
  EXPECT_EQ(read(p / "2024" / "a.jpg", 0, 16), "bytes jpeg!");
  // A link into the grant resolves inside it, but is still not a file of its own.
  fs::create_symlink(p / "a.txt", root() / "alias");
  EXPECT_EQ(read(root() / "alias", 0, 16), "error \"not_a_file\"");
  // The link's target lies outside the grant, reached through the link or not.
  EXPECT_EQ(read(p / "link" / "secret.txt", 0, 16), "error \"not_granted\"");
  EXPECT_EQ(read(root() / "elsewhere" / "secret.txt", 0, 16), "error \"not_granted\"");
}

TEST_F(DroppedFiles, ItemAndByteLimitsRefuseTheManifestAfterLoggingIt) {
  struct Case {
    const char* name;
    int files;    // in one dropped folder, which is an item itself
    off_t sizes;  // each file's length
    std::string answer;
    std::string logged;
  };
  // The folder is an item too, so 4999 files make exactly 5000 and pass. For the bytes, 2 x
  // 1073741824 is 2 GiB exactly and passes, while 3 x 715827883 = 2147483649 is one over. The last
  // total, 5000 x 1073741824 = 5368709120000, doesn't fit in 32 bits.
  const Case cases[] = {
      {"5,000 items", 4999, 1, "json", "items=5000 bytes=4999 skipped=0"},
      {"5,001 items", 5000, 0, "error \"too_many\"", "items=5001 bytes=0 skipped=0"},
      // The walk stops adding once past the limit.
      {"far more items", 5200, 0, "error \"too_many\"", "items=5001 bytes=0 skipped=0"},
      {"exactly 2 GiB", 2, 1073741824, "json", "items=3 bytes=2147483648 skipped=0"},
      {"2 GiB and a byte", 3, 715827883, "error \"too_large\"", "items=4 bytes=2147483649 skipped=0"},
      {"too many wins over too large", 5000, 1073741824, "error \"too_many\"",
       "items=5001 bytes=5368709120000 skipped=0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root() / ("drop" + std::to_string(n++));
    fs::create_directory(folder);
    // The number is padded to five digits, so byte order and numeric order agree: f00002 comes
    // before f00010.
    for (int i = 0; i < c.files; ++i) sparse_file(folder / fmt::format("f{:05d}", i), c.sizes);
    drop({folder});
    // A successful answer goes on with the whole item list, so the comparison covers its
    // beginning.
    EXPECT_TRUE(manifest().starts_with(c.answer));
    auto lines = lines_of(log_file());
    ASSERT_FALSE(lines.empty());
    // The line is expected for refused manifests as well, with the counts reached when the walk
    // stopped.
    EXPECT_TRUE(lines.back().ends_with(" manifest window=main " + c.logged)) << lines.back();
    fs::remove_all(folder);
  }
}

TEST_F(DroppedFiles, RangedReadsStopAtTheEndAndAtFourMebibytes) {
  const fs::path small = root() / "small.bin";
  const fs::path big = root() / "big.bin";
  test_files::write_file(small, "0123456789");
  std::string content(5'000'000, '\0');
  // The pattern repeats every 26 bytes, and 4,194,304 leaves a remainder of 10 when divided by 26.
  // Data taken from 4 MiB too early or too late therefore shows different letters.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  test_files::write_file(big, content);
  drop({small, big});

  struct Case {
    std::uint64_t offset;
    std::uint32_t len;
    std::string answer;
  };
  // Offset 8 with length 10 leaves 10 - 8 = 2 bytes, "89". An offset at the end or beyond it gives
  // empty bytes and no error, so a reader can go on until it receives nothing. The last offset is
  // too large for a signed 64-bit file position.
  const Case cases[] = {
      {0, 4, "bytes 0123"}, {8, 10, "bytes 89"},
      {10, 5, "bytes "},    {1000, 5, "bytes "},
      {3, 0, "bytes "},     {0xFFFFFFFFFFFFFFFFull, 5, "error \"unreadable\""},  // no such offset to move to
  };
  for (const auto& c : cases) EXPECT_EQ(read(small, c.offset, c.len), c.answer) << c.offset << " " << c.len;

  // The request for 10,000,000 bytes is cut to the limit without an error, so a caller has to go
  // by the length it receives.
  EXPECT_EQ(read(big, 1, 10'000'000), "bytes " + content.substr(1, attach::DROP_READ_MAX_BYTES));
  // This starts where the previous read stopped, at 1 + 4,194,304, and returns the remaining
  // 5,000,000 - 4,194,305 = 805,695 bytes.
  EXPECT_EQ(read(big, 4'194'305, 10'000'000), "bytes " + content.substr(4'194'305));
}

TEST_F(DroppedFiles, ReadsOutsideTheGrantAreRefused) {
  const fs::path folder = root() / "photos";
  fs::create_directories(folder);
  fs::create_directories(root() / "photos2");
  test_files::write_file(folder / "a.txt", "a");
  test_files::write_file(root() / "photos2" / "b.txt", "b");
  drop({folder});

  EXPECT_EQ(read(folder / "a.txt", 0, 1), "bytes a");
  // The grant is checked against the resolved path, so ".." is harmless when the path ends up
  // inside the dropped folder and refused when it ends up beside it.
  EXPECT_EQ(read(folder / ".." / "photos" / "a.txt", 0, 1), "bytes a");
  // A shared name prefix is not a folder above.
  EXPECT_EQ(read(root() / "photos2" / "b.txt", 0, 1), "error \"not_granted\"");
  EXPECT_EQ(read(folder / ".." / "photos2" / "b.txt", 0, 1), "error \"not_granted\"");
  // A path that doesn't exist is "unreadable" even below a granted folder, and so is the empty
  // path.
  EXPECT_EQ(read(folder / "missing.txt", 0, 1), "error \"unreadable\"");
  EXPECT_EQ(read("", 0, 1), "error \"unreadable\"");
  // The grant belongs to the window that took the drop. The same file is refused to another label.
  EXPECT_EQ(read(folder / "a.txt", 0, 1, "panel-a"), "error \"not_granted\"");
}

TEST(CleanRelativePath, KeepsOnlyPlainRelativePaths) {
  const std::string c255(255, 'c');
  std::string longest;
  // Twenty components of 200 characters and a slash make 4020, and the 76 added next bring it to
  // exactly 4096. Each component stays well under 255, so the case with one more "d" fails on the
  // total length alone.
  for (int i = 0; i < 20; ++i) longest += std::string(200, 'c') + "/";
  longest += std::string(76, 'd');
  ASSERT_EQ(longest.size(), 4096u);
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Trailing slashes are cut off, but an empty, "." or ".." component is refused and not
  // normalised away. A component of 255 bytes passes and one of 256 doesn't. Backslashes, colons
  // and control characters are refused anywhere, while other non-ASCII text is kept unchanged.
  const Case cases[] = {
      {"a/b/", "a/b"},
      {"a/b///", "a/b"},
      {"photos/2024/a.jpg", "photos/2024/a.jpg"},
      {"ünïcode/名前.txt", "ünïcode/名前.txt"},
      {".hidden", ".hidden"},
      {"a/" + c255, "a/" + c255},
      {longest, longest},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/a", std::nullopt},
      {"a//b", std::nullopt},
      {"a/./b", std::nullopt},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"a\\b", std::nullopt},
      {"C:/x", std::nullopt},
      {"a/b:c", std::nullopt},
      {"a/" + c255 + "c", std::nullopt},
      {longest + "d", std::nullopt},
      {"a\tb", std::nullopt},
      {"a/\x7F", std::nullopt},
      {"a/\xC2\x85", std::nullopt},  // U+0085, a C1 control
  };
  for (const auto& c : cases) EXPECT_EQ(attach::clean_relative_path(c.in), c.out) << c.in;
}

TEST(DesktopFilesLog, LinesAreCleanedCutAndRotatedPastOneMebibyte) {
  test_files::TempDir dir;
  const fs::path log = dir.path() / "logs" / "desktop-files.log";
  const fs::path previous = dir.path() / "logs" / "desktop-files.log.1";

  // The logs folder doesn't exist yet, so the writer has to create it. Newline, ESC and U+009F
  // (bytes C2 9F) are removed and not replaced, which turns "one\nline" into "oneline" and keeps
  // one call to one line.
  attach::write_desktop_files_log(dir.path() / "logs", "one\nline\x1B\xC2\x9F kept");
  std::string long_text;
  // Each pair is 2 characters and 2 + 3 = 5 bytes. The 500 pairs are 1000 characters, and the cut
  // at 600 keeps 300 pairs, or 1500 bytes, without splitting a character.
  for (int i = 0; i < 500; ++i) long_text += "é€";
  attach::write_desktop_files_log(dir.path() / "logs", long_text);
  auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" +00:00:00 oneline kept")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" +00:00:00 " + long_text.substr(0, 300 * 5)))
      << "600 characters, not bytes";

  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  // A log of exactly 1 MiB is still appended to; one byte more moves it aside. The size that
  // counts is the one before the new line is written.
  for (const Case c : {Case{1048576, false}, Case{1048577, true}}) {
    SCOPED_TRACE(c.size);
    // Cleared for each case, so that the existence of the rotated file says something about this
    // write alone.
    fs::remove(previous);
    test_files::write_file(log, std::string(c.size, 'x'));
    attach::write_desktop_files_log(dir.path() / "logs", "next");
    EXPECT_EQ(fs::exists(previous), c.rotated);
    if (c.rotated) {
      // The old log is moved whole, and the new one starts with just the line being written.
      EXPECT_EQ(fs::file_size(previous), c.size);
      ASSERT_EQ(lines_of(log).size(), 1u);
      EXPECT_TRUE(lines_of(log)[0].ends_with(" next"));
    } else {
      EXPECT_GT(fs::file_size(log), c.size);
    }
  }
}

TEST(DesktopFilesLog, TimesDropTrailingZerosButKeepOneDigit) {
  using namespace std::chrono;
  // sys_days is midnight UTC, so the sums below are UTC times of day, matching the +00:00:00 in
  // the text.
  const auto day = sys_days{2026y / December / 14};
  // The hour has no leading zero, but minutes and seconds do. 250 ms is printed as .25, a whole
  // second as .0, and a single nanosecond needs all nine digits.
  EXPECT_EQ(attach::desktop_files_log_time(day + 9h + 5min + 3s + 250ms), "2026-12-14 9:05:03.25 +00:00:00");
  EXPECT_EQ(attach::desktop_files_log_time(day + 23h + 59min + 59s), "2026-12-14 23:59:59.0 +00:00:00");
  EXPECT_EQ(attach::desktop_files_log_time(day + 1ns), "2026-12-14 0:00:00.000000001 +00:00:00");
}

}  // namespace
