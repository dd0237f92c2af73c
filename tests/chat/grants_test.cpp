// The attachment gate: which paths a send may read, what it reads, and the texts it refuses with.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "attach/commands.h"
#include "base/encoding.h"
#include "chat/attachments.h"
#include "chat/fixture.h"
#include "ipc/harness.h"
#include "platform/scoped_env.h"

namespace chat_test {
namespace {

namespace fs = std::filesystem;

// Runs the resolver directly on the fixture's grants, without a command or a connected agent, so a
// test sees the resolver's own result and error text.
class Gate : public ChatTest {
 protected:
  base::Result<std::vector<chat::ResolvedAttachment>> resolve(const std::vector<std::string>& paths) {
    return chat::resolve_attachment_grants(grants(), paths);
  }
  // The "(resolved)" marker lets one string comparison cover both outcomes: it cannot be mistaken
  // for one of the refusal texts expected below.
  std::string error_of(const std::vector<std::string>& paths) {
    auto r = resolve(paths);
    return r ? std::string("(resolved)") : r.error().message;
  }
};

TEST_F(Gate, AdmitsOnlyLiveGrantsOfTheFileItself) {
  const std::string granted = granted_file("dir/note.txt", "hello");
  const std::string never = write_file("dir/other.txt", "secret");
  // Relative to the current directory of the test process, so it names the granted file only while
  // that directory stays the same.
  const std::string relative = fs::relative(granted, fs::current_path()).string();
  const std::string roundabout = (fs::path(granted).parent_path() / ".." / "dir" / "note.txt").string();

  // The first three spellings do resolve, as the next call shows, so the failure here comes from
  // the fourth path alone and costs the caller the whole list.
  auto r = resolve({granted, relative, roundabout, granted + "/"});
  ASSERT_FALSE(r) << "a trailing slash makes a file path fail to resolve";
  EXPECT_EQ(r.error().message.rfind("read note.txt: ", 0), 0u) << r.error().message;

  r = resolve({granted, relative, roundabout});
  ASSERT_TRUE(r) << r.error().message;
  // Three spellings of one file give three attachments; duplicates are not merged.
  ASSERT_EQ(r->size(), 3u);
  for (const auto& a : *r) {
    EXPECT_EQ(a.name, "note.txt");
    EXPECT_EQ(a.bytes, "hello");
  }

  EXPECT_EQ(error_of({never}), "other.txt can't be sent. Attach it again.");
  // A path that does not exist is reported as a read error and not as a missing grant, although it
  // was never granted either.
  EXPECT_EQ(error_of({root_.path().string() + "/dir/missing.bin"}),
            "read missing.bin: No such file or directory");
  EXPECT_TRUE(resolve({})->empty());
}

// Moves the fixture's clock across the limit of 86400 seconds: one second before it the file is
// still admitted, and exactly on it the grant is gone.
TEST_F(Gate, AGrantLivesForJustUnderADay) {
  const std::string path = granted_file("clip.png", "png");
  struct Case {
    std::chrono::seconds at;
    bool admitted;
  };
  const Case cases[] = {{0s, true}, {86399s, true}, {86400s, false}, {200000s, false}};
  std::chrono::seconds now{0};
  for (const auto& c : cases) {
    // The table holds times since the grant, while `advance` takes a step, so the difference is
    // passed: 86399, then 1, then 113600 seconds.
    advance(c.at - now);
    now = c.at;
    SCOPED_TRACE(c.at.count());
    EXPECT_EQ(error_of({path}), c.admitted ? "(resolved)" : "clip.png can't be sent. Attach it again.");
  }
  // Granting again starts a new day.
  attach::grant_attachment_paths(grants(), {path});
  // The clock still stands at 200000 seconds here, so the second grant must count from that moment
  // and not from the first one.
  EXPECT_EQ(error_of({path}), "(resolved)");
}

TEST_F(Gate, ALinkSwappedAfterTheGrantDoesNotReachAnotherFile) {
  const std::string picked = granted_file("picked.txt", "mine");
  const std::string secret = write_file("secret.txt", "not yours");
  const fs::path link = root_.path() / "link.txt";
  fs::create_symlink(picked, link);
  // Granted through the link while it points at picked.txt. The count of one shows that a link is
  // accepted for a grant.
  ASSERT_EQ(attach::grant_attachment_paths(grants(), {link.string()}).size(), 1u);

  auto r = resolve({link.string()});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->front().name, "link.txt") << "the name is the path's as the UI wrote it";
  EXPECT_EQ(r->front().bytes, "mine");

  // The old link has to go first, because `create_symlink` throws when the path already exists.
  fs::remove(link);
  fs::create_symlink(secret, link);
  // The link's own path is the same string that was granted, yet it is refused, because it now
  // leads to secret.txt, which has no grant.
  EXPECT_EQ(error_of({link.string()}), "link.txt can't be sent. Attach it again.");
}

TEST_F(Gate, OnlyRegularFilesAreRead) {
  const fs::path dir = root_.path() / "folder";
  fs::create_directories(dir);
  attach::grant_attachment_paths(grants(), {dir.string()});
  // The refusal is about the kind of file and not about a grant, so the folder must get past the
  // grant check for this text to appear.
  EXPECT_EQ(error_of({dir.string()}), "read folder: Is a directory");

  // A pipe nobody writes to would block a plain open or read.
  const fs::path fifo = root_.path() / "pipe";
  // Creating the pipe has to succeed, or the check below would meet a missing file and a different
  // error text.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  attach::grant_attachment_paths(grants(), {fifo.string()});
  EXPECT_EQ(error_of({fifo.string()}), "read pipe: not a regular file");
}

TEST_F(Gate, TheFirstFailureEndsTheCall) {
  const std::string a = granted_file("a.txt", "a");
  const std::string b = write_file("b.txt", "b");
  // The second path has no grant and the third does not exist. The error names b.txt, so paths are
  // judged in the order given and the granted a.txt is not returned on its own.
  EXPECT_EQ(error_of({a, b, root_.path().string() + "/gone"}), "b.txt can't be sent. Attach it again.");
}

TEST(AttachmentName, IsTheLastComponentAsWritten) {
  // Trailing slashes and a final "." are skipped, so "/tmp/x/." gives "x", while a final ".."
  // gives the fallback "file". The fallback also covers an empty path, the root and a name that is
  // not valid UTF-8; a valid non-ASCII name is kept byte for byte.
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/x/report.pdf", "report.pdf"},
      {"report.pdf", "report.pdf"},
      {"/tmp/x/dir///", "dir"},
      {"/", "file"},
      {"", "file"},
      {"/tmp/x/..", "file"},
      {"/tmp/x/.", "x"},
      {"/tmp/bad\xff.txt", "file"},
      {"/tmp/\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(chat::attachment_display_name(path), name) << path;
}

TEST_F(Gate, AViewFrameIsAGrantedPictureWithAStagedName) {
  // No path at all is a success with no parts, unlike the empty path at the end of this test,
  // which is an error.
  EXPECT_TRUE(chat::resolve_view_frame_grant(grants(), std::nullopt)->empty());

  auto frame_of = [&](const std::string& name) -> std::string {
    // Each candidate is really written and granted, so a refusal in the table can only come from
    // its name.
    const std::string path = granted_file("frames/" + name, "jpeg-bytes");
    auto r = chat::resolve_view_frame_grant(grants(), path);
    return r ? r->front().dump() : r.error().message;
  };
  // The opening of the expected JSON up to the name. Object keys are dumped in sorted order, which
  // puts "bytes" before "name" and "file" before "kind".
  const std::string ok = R"({"file":{"bytes":")" + base::base64_encode("jpeg-bytes") + R"(","name":")";
  const std::string m64(64, 'a');
  struct Case {
    std::string name;
    bool accepted;
  };
  // The part between "view-frame-" and ".jpg" takes 1 to 64 characters: `m64` passes and one more
  // "a" fails. Letters of both cases, digits and hyphens pass, an underscore or a dot does not,
  // and the fixed parts are case-sensitive.
  const Case cases[] = {
      {"view-frame-a.jpg", true},    {"view-frame-" + m64 + ".jpg", true},
      {"view-frame-.jpg", false},    {"view-frame-" + m64 + "a.jpg", false},
      {"View-frame-a.jpg", false},   {"view-frame-a.JPG", false},
      {"view-frame-a_b.jpg", false}, {"view-frame-a.b.jpg", false},
      {"notes.txt", false},          {"view-frame-Ab-9.jpg", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_of(c.name),
              c.accepted ? ok + c.name + R"("},"kind":"file"})" : "That picture can't be sent.");
  }

  // The grant and the read come first.
  const std::string ungranted = write_file("frames/view-frame-z.jpg", "x");
  // The name fits the rule, so the text shows that the missing grant was noticed.
  EXPECT_EQ(chat::resolve_view_frame_grant(grants(), ungranted).error().message,
            "view-frame-z.jpg can't be sent. Attach it again.");
  EXPECT_EQ(chat::resolve_view_frame_grant(grants(), std::string()).error().message,
            "read file: No such file or directory");
}

TEST_F(Gate, AStagedViewFrameCanBeSent) {
  const test_files::ScopedEnv cache_home("XDG_CACHE_HOME", (root_.path() / "cache").string());
  // The fixture's registry is filled with the chat commands, so staging gets its own. Both run on
  // the same `states_`, which is how a grant made by staging reaches the later send.
  ipc::Registry attach_commands;
  attach::register_commands(attach_commands);
  ASSERT_TRUE(attach_commands.freeze());
  // The space also ends the last hex escape; without it the "f" of "frame" would be read as
  // another hex digit.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 frame";
  auto box = std::make_shared<ipc_test::AnswerBox>();
  ASSERT_TRUE(attach_commands.dispatch(
      box->call("stage_view_frame", Json{{"jpegBase64", base::base64_encode(jpeg)}}), fake_app(), states_));
  auto staged = box->wait();
  ASSERT_TRUE(staged);
  ASSERT_EQ(staged->kind, shell::IpcAnswer::Kind::json) << staged->body;
  const std::string path = Json::parse(staged->body).get<std::string>();

  connect_agent("a-1");
  EXPECT_EQ(
      chat_json("send_message", {{"agentId", "a-1"}, {"text", "look"}, {"attachments", {path}}})["state"],
      "completed");
  const auto calls = agent_.rpc_calls("message/send");
  ASSERT_EQ(calls.size(), 1u);
  // The file is the second part of the message, and its name is the last component of the staged
  // path.
  EXPECT_EQ(
      calls[0].body["params"]["message"]["parts"][1],
      Json({{"file", {{"bytes", base::base64_encode(jpeg)}, {"name", fs::path(path).filename().string()}}},
            {"kind", "file"}}));
  EXPECT_TRUE(chat::resolve_view_frame_grant(grants(), path)) << "the name passes the mid-task rule";
}

}  // namespace
}  // namespace chat_test
