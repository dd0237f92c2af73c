// Staging view frames through the dispatcher: the answer and its grant, the pictures refused,
// the folder's troubles, the age sweep and the files' modes, under a cache folder of the test's own.
#include "attach/view_frames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "attach/commands.h"
#include "base/encoding.h"
#include "ipc/harness.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_files::ScopedEnv;

// The three leading bytes FF D8 FF are what the table test below shows to be needed. The rest is
// not a decodable picture.
const std::string JPEG = "\xFF\xD8\xFF\xE0 picture";
const std::string CANNOT_READ = "error \"That picture couldn't be read.\"";
const std::string CANNOT_KEEP = "error \"That picture couldn't be kept.\"";

const ipc::Registry& frame_commands() { return ipc_test::registry_of<attach::register_commands>(); }

class ViewFrames : public testing::Test {
 protected:
  // EXPECT, because gtest's ASSERT macros return and cannot be used in a constructor. The grants
  // are put under management here so that grants() has a state to fetch.
  ViewFrames() { EXPECT_TRUE(shell_.states.try_manage<attach::AttachmentGrants>()); }

  fs::path cache() const { return dir_.path() / "cache"; }
  fs::path frames() const { return cache() / "app.vantor.ombrelclient" / "view-frames"; }
  attach::AttachmentGrants& grants() { return shell_.states.get<attach::AttachmentGrants>(); }

  // The answer as "json …" or "error …".
  std::string stage_text(const std::string& base64) {
    // The text goes to the command unaltered, so a test can send malformed base64. stage() encodes
    // real bytes first.
    auto answer = shell_.invoke(frame_commands(), "stage_view_frame", json{{"jpegBase64", base64}});
    return answer ? ipc_test::describe(*answer) : "(no answer)";
  }
  std::string stage(const std::string& bytes) { return stage_text(base::base64_encode(bytes)); }
  // The staged path, failing the test when staging failed.
  std::string staged_path(const std::string& bytes) {
    auto answer =
        shell_.invoke(frame_commands(), "stage_view_frame", json{{"jpegBase64", base::base64_encode(bytes)}});
    // ADD_FAILURE and an empty path, because a function that returns a value cannot use ASSERT.
    // Callers that go on to use the path must check for empty themselves.
    if (!answer || answer->kind != shell::IpcAnswer::Kind::json) {
      ADD_FAILURE() << (answer ? ipc_test::describe(*answer) : "(no answer)");
      return {};
    }
    // The body is a JSON string, so parsing it strips the quotes and escapes.
    return json::parse(answer->body).get<std::string>();
  }
  // Counts direct children of whatever kind. A folder that cannot be opened yields the end
  // iterator and so counts as 0, which lets tests call this before the first staging has made the
  // folder.
  std::size_t entries(const fs::path& dir) const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }

  // Declaration order matters: cache_home_ is initialised through cache(), which reads dir_, and
  // the shell is built after the variable is set. Destruction runs the other way, so the folder
  // outlives both.
  test_files::TempDir dir_;
  ScopedEnv cache_home_{"XDG_CACHE_HOME", cache().string()};
  ipc_test::Shell shell_;
};

// lstat describes the entry itself and not a link's target. The mask keeps the set-id and sticky
// bits too, so comparing with 0600 also proves those are clear.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(ViewFrames, AStagedFrameIsANewPrivateGrantedFile) {
  // With the umask at zero the modes checked below are the ones the staging code asked for; a
  // strict umask could make a loose mode look private. The umask belongs to the whole process, so
  // it is put back right after the two stagings.
  const mode_t umask_before = ::umask(0);
  const std::string first = staged_path(JPEG);
  const std::string second = staged_path(JPEG);
  ::umask(umask_before);

  // The first staging made the folder and its parents.
  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs::path(path).parent_path(), frames()) << "the folder as computed, not canonicalised";
    const std::string name = fs::path(path).filename().string();
    // A version 4 UUID without its hyphens: 12 + 1 + 3 + 1 + 15 = 32 hex digits. With the 11
    // characters of "view-frame-" and the 4 of ".jpg" that makes the 47 checked next.
    EXPECT_TRUE(
        std::regex_match(name, std::regex("view-frame-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}\\.jpg")));
    EXPECT_EQ(name.size(), 47u);
    EXPECT_TRUE(grants().is_granted(path));
    EXPECT_EQ(test_files::read_file(path), JPEG);
    EXPECT_EQ(mode_of(path), 0600u);
  }
  // The same bytes were staged twice, so the name cannot depend on the content.
  EXPECT_NE(first, second);
  EXPECT_EQ(grants().size(), 2u);
  EXPECT_EQ(entries(frames()), 2u);
  for (const fs::path& folder : {frames(), frames().parent_path(), cache()})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
}

TEST_F(ViewFrames, OnlyStrictBase64OfAJpegStartIsStaged) {
  const std::string valid = base::base64_encode("\xFF\xD8\xFF\xE0");
  // The refused cases are edits of this text. In "4A==" the A holds four spare zero bits; "4B=="
  // decodes to the same byte but sets one of them.
  ASSERT_EQ(valid, "/9j/4A==");
  std::string largest = JPEG;
  // Padding at the end leaves the JPEG start intact, so size alone decides between this picture
  // and the one with a byte more.
  largest.resize(attach::VIEW_FRAME_MAX_BYTES, 'j');
  struct Case {
    const char* name;
    std::string base64;
    bool staged;
  };
  const Case cases[] = {
      {"a line break", "/9j/\n4A==", false},
      {"a missing pad", "/9j/4A=", false},
      {"a data: prefix", "data:image/jpeg;base64," + valid, false},
      {"spare bits set", "/9j/4B==", false},
      {"FF D8 FF alone", base::base64_encode("\xFF\xD8\xFF"), true},
      {"FF D8", base::base64_encode("\xFF\xD8"), false},
      {"a PNG", base::base64_encode("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"), false},
      {"4 MiB", base::base64_encode(largest), true},
      {"4 MiB and a byte", base::base64_encode(largest + "j"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = entries(frames());
    const std::string answer = stage_text(c.base64);
    if (c.staged) {
      // The answer is a quoted JSON string, hence the quote before the folder.
      EXPECT_TRUE(answer.starts_with("json \"" + frames().string())) << answer;
      EXPECT_EQ(entries(frames()), before + 1);
    } else {
      EXPECT_EQ(answer, CANNOT_READ);
      EXPECT_EQ(entries(frames()), before);
    }
  }
  // One grant for each of the two staged cases; a refused picture leaves none behind.
  EXPECT_EQ(grants().size(), 2u);
}

TEST_F(ViewFrames, AFolderThatIsNoPlainFolderKeepsNothing) {
  // Only the parents are made, which leaves the last name free to be a link first and a file
  // later.
  fs::create_directories(frames().parent_path());
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directory(elsewhere);

  // The link leads to a real, writable folder, so the refusal can only come from its being a link.
  fs::create_directory_symlink(elsewhere, frames());
  EXPECT_EQ(stage(JPEG), CANNOT_KEEP);
  EXPECT_EQ(entries(elsewhere), 0u);

  fs::remove(frames());
  test_files::write_file(frames(), "not a folder");
  // A plain file in the way gives the system's error text, not the fixed sentence a link gets.
  EXPECT_EQ(stage(JPEG), "error \"view frame: Not a directory\"");
  EXPECT_EQ(test_files::read_file(frames()), "not a folder");
  EXPECT_EQ(grants().size(), 0u);
}

TEST_F(ViewFrames, WithoutACacheFolderTheResolversTextIsKept) {
  ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt), no_home("HOME", std::nullopt);
  EXPECT_EQ(stage(JPEG),
            "error \"view frame: cache dir: neither XDG_CACHE_HOME nor HOME names an absolute folder\"");
}

TEST_F(ViewFrames, TheSweepDeletesOnlyFramesOlderThanADay) {
  fs::create_directories(frames());
  const auto now = std::chrono::system_clock::now();
  // Sets access and modification time to now minus the age, split into seconds and nanoseconds.
  // AT_SYMLINK_NOFOLLOW dates a link itself, not its target. A failed ASSERT leaves only this
  // lambda, not the test.
  auto dated = [&](const fs::path& path, std::chrono::system_clock::duration age) {
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch());
    const timespec t{static_cast<time_t>(at.count() / 1'000'000'000),
                     static_cast<long>(at.count() % 1'000'000'000)};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  auto old_file = [&](const std::string& name, std::chrono::system_clock::duration age) {
    // Writing comes before dating, since a write would make the file new again.
    test_files::write_file(frames() / name, "old");
    dated(frames() / name, age);
  };
  // The ages 25h and 23h stand on either side of the one-day limit. The other entries are kept for
  // their name, their kind or, with a negative age, a time still to come.
  old_file("view-frame-a.jpg", 25h);
  old_file("view-frame-b.jpg", 23h);
  old_file("notes.txt", 72h);
  old_file("VIEW-FRAME-d.jpg", 72h);
  old_file("view-frame-future.jpg", -48h);
  fs::create_directory(frames() / "view-frame-c.jpg");
  dated(frames() / "view-frame-c.jpg", 72h);
  // A link is never followed, however old it and its target are.
  const fs::path outside = dir_.path() / "view-frame-outside.jpg";
  test_files::write_file(outside, "kept");
  dated(outside, 72h);
  fs::create_symlink(outside, frames() / "view-frame-link.jpg");
  dated(frames() / "view-frame-link.jpg", 72h);

  // Staging is what sets off the sweep.
  const std::string staged = staged_path(JPEG);
  ASSERT_FALSE(staged.empty());
  // symlink_status looks at the entry itself, so a link is judged by its own presence and not by
  // its target's.
  EXPECT_FALSE(fs::exists(fs::symlink_status(frames() / "view-frame-a.jpg")));
  for (const char* kept : {"view-frame-b.jpg", "notes.txt", "VIEW-FRAME-d.jpg", "view-frame-future.jpg",
                           "view-frame-c.jpg", "view-frame-link.jpg"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(frames() / kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(outside));
  // The six kept entries and the frame just staged.
  EXPECT_EQ(entries(frames()), 7u);
}

}  // namespace
