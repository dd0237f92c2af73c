// Files from a remote desktop through the dispatcher: chunked writes and what they refuse, the
// per-transfer totals, links at the target, folders, the drag out with its late answer, the
// page's log lines and the start-up clean-up.
#include "attach/remote_files.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "attach/commands.h"
#include "attach/dropped_files.h"
#include "attach/housekeeping.h"
#include "ipc/harness.h"
#include "platform/downloaded_mark.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"
#include "shell/extensions.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_files::ScopedEnv;
using namespace std::chrono_literals;

// Filled by attach::register_commands, so the tests reach the handlers by command name and check
// the refusals as a caller gets them.
const ipc::Registry& registry() { return ipc_test::registry_of<attach::register_commands>(); }

// Eleven characters with a hyphen, digits and an underscore, so the ordinary tests also show that
// these are allowed in an id.
constexpr char ID[] = "drop-2024_a";

// Puts the expected text through the same describe() that answer_of applies to the real answer, so
// the two compare as plain strings.
std::string error(const std::string& text) { return ipc_test::describe(ipc_test::error_text(text)); }
const std::string NULL_ANSWER = "json null";

using Headers = std::vector<std::pair<std::string, std::string>>;

// The path goes into the header exactly as given, so callers must percent-encode it themselves. A
// false flag leaves its header out altogether instead of sending another value.
Headers chunk(const std::string& path, bool first, bool last, const std::string& id = ID) {
  Headers h{{"x-vantor-id", id}, {"x-vantor-path", path}};
  if (first) h.emplace_back("x-vantor-first", "1");
  if (last) h.emplace_back("X-Vantor-Last", "1");  // names compare without case
  return h;
}

// The user attribute of the mark; none when the file has none.
std::optional<std::string> mark_of(const fs::path& path) {
  // A value longer than 64 bytes would make getxattr fail, and the file would then look unmarked.
  char buf[64];
  const ssize_t n =
      ::getxattr(path.c_str(), std::string(platform::DOWNLOADED_MARK_ATTRIBUTE).c_str(), buf, sizeof buf);
  // Every failure ends here, a missing file included, so an empty result alone does not prove that
  // the file exists.
  if (n < 0) return std::nullopt;
  // The attribute's value comes without a closing zero, so the string is built from the returned
  // length.
  return std::string(buf, static_cast<std::size_t>(n));
}

// Some file systems (tmpfs before 6.6, overlays) keep no user attributes: there the mark cannot
// be checked, and the write must still succeed without it.
bool keeps_user_attributes(const fs::path& dir) {
  // The probe is made in the folder under test because support depends on the file system that
  // holds it, and it is removed again so that it does not stay among the files.
  const fs::path probe = dir / "xattr-probe";
  test_files::write_file(probe, "");
  const bool kept = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  fs::remove(probe);
  return kept;
}

// A drag out that ends when the test says so.
class FakeFileDrags : public shell::FileDrags {
 public:
  // An accepted drag is only recorded: ended is kept and not called, which leaves the command's
  // answer open until the test runs end. A refusal returns before anything is recorded, so the
  // values of an earlier drag stay.
  base::Result<void> drag_files(std::string_view label, const std::vector<fs::path>& paths,
                                std::function<void()> ended) override {
    if (refuse) return base::fail("no press");
    // Labels pile up over the drags while dragged holds the latest one only, so comparing the
    // whole list also proves that just one drag was started.
    labels.emplace_back(label);
    dragged = paths;
    end = std::move(ended);
    return {};
  }
  bool refuse = false;
  std::vector<std::string> labels;
  std::vector<fs::path> dragged;
  // Empty until a drag has been accepted. Calling an empty std::function throws, so tests assert
  // it first.
  std::function<void()> end;
};

class DragApp : public shell::FakeApp {
 public:
  // Hands out the same fake on each call, so a test can read through app_.drags what the command
  // did to it.
  std::shared_ptr<shell::FileDrags> file_drags() override { return drags; }
  std::shared_ptr<FakeFileDrags> drags = std::make_shared<FakeFileDrags>();
};

// Sends commands through the real registry against a fake app, with cache and data folders inside
// a temporary folder. send() returns at once with the box the answer will land in; write() and
// call() build on it and wait for that answer.
class RemoteFiles : public testing::Test {
 protected:
  // The commands find their totals in states_, so RemoteDrops has to be there before the first
  // dispatch. drops() later reads that same object.
  RemoteFiles() { EXPECT_TRUE(states_.try_manage<attach::RemoteDrops>()); }

  fs::path root() const { return dir_.path(); }
  // Resolved afresh on each call, so it follows the environment of the moment. A failure is
  // reported and gives an empty path instead of reading a result that holds none.
  fs::path drops_dir() const {
    auto dir = attach::remote_drops_dir();
    EXPECT_TRUE(dir) << dir.error().message;
    return dir ? *dir : fs::path();
  }
  // An empty relative path names the transfer's own folder, written with a trailing slash.
  fs::path item(const std::string& relative) const { return drops_dir() / ID / relative; }
  attach::RemoteDrops& drops() { return states_.get<attach::RemoteDrops>(); }

  // The payload is either JSON arguments or a raw body, and the headers travel beside it. The box
  // is shared because an answer may come long after this returns, as with a drag out.
  std::shared_ptr<ipc_test::AnswerBox> send(const std::string& command,
                                            std::variant<json, std::string> payload, Headers headers = {},
                                            const std::string& label = "main") {
    auto box = std::make_shared<ipc_test::AnswerBox>();
    auto call = box->call(command, std::move(payload), label);
    call.headers = std::move(headers);
    EXPECT_TRUE(registry().dispatch(std::move(call), app_, states_)) << command;
    return box;
  }
  std::string answer_of(const std::shared_ptr<ipc_test::AnswerBox>& box) {
    auto a = box->wait();
    // This text equals no expected answer, so an answer that stays away shows up as an ordinary
    // mismatch.
    return a ? ipc_test::describe(*a) : "(no answer)";
  }
  std::string write(const std::string& body, Headers headers) {
    return answer_of(send("remote_file_write", body, std::move(headers)));
  }
  std::string call(const std::string& command, const json& args, const std::string& label = "main") {
    return answer_of(send(command, args, {}, label));
  }

  // Must stay the first member: the two variables below call root() while they are being
  // initialised, and members are built in the order of their declaration. Destruction runs
  // backwards, so the folder outlives them.
  test_files::TempDir dir_;
  ScopedEnv cache_home_{"XDG_CACHE_HOME", (root() / "cache").string()};
  ScopedEnv data_home_{"XDG_DATA_HOME", (root() / "data").string()};
  DragApp app_;
  shell::States states_;
};

TEST_F(RemoteFiles, ChunksOfAFileArriveWholeAndTheLastMarksIt) {
  EXPECT_EQ(write("first,", chunk("notes.txt", true, false)), NULL_ANSWER);
  EXPECT_FALSE(mark_of(item("notes.txt"))) << "marked only once complete";
  EXPECT_EQ(write("middle,", chunk("notes.txt", false, false)), NULL_ANSWER);
  EXPECT_EQ(write("last", chunk("notes.txt", false, true)), NULL_ANSWER);
  EXPECT_EQ(write("whole", chunk("one.bin", true, true)), NULL_ANSWER);

  EXPECT_EQ(test_files::read_file(item("notes.txt")), "first,middle,last");
  EXPECT_EQ(test_files::read_file(item("one.bin")), "whole");
  // The bytes are 6 + 7 + 4 for the three chunks and 5 for the single one, 22 in all. Only the two
  // first chunks count as files.
  EXPECT_EQ(drops().totals(ID), (attach::RemoteDropTotals{22, 2}));
  struct stat st {};
  ASSERT_EQ(::stat(drops_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folders are the person's alone";
  ASSERT_EQ(::stat(item("").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The skip comes last so that contents, totals and folder modes are checked on every file
  // system.
  if (!keeps_user_attributes(item(""))) GTEST_SKIP() << "this file system keeps no user attributes";
  EXPECT_EQ(mark_of(item("notes.txt")), std::string(platform::DOWNLOADED_MARK));
  EXPECT_EQ(mark_of(item("one.bin")), std::string(platform::DOWNLOADED_MARK));
}

TEST_F(RemoteFiles, ChunksOutOfTurnAnswerTheSystemsTextAndChangeNothing) {
  EXPECT_EQ(write("kept", chunk("a.txt", true, true)), NULL_ANSWER);
  // A first chunk has to create its file, so a name already there is an error and the old content
  // is neither cut nor extended.
  EXPECT_EQ(write("again", chunk("a.txt", true, false)), error("File exists (os error 17)"));
  EXPECT_EQ(test_files::read_file(item("a.txt")), "kept");

  // A later chunk opens only what is already there; it must not create the file, which the checks
  // below confirm.
  EXPECT_EQ(write("middle", chunk("never.txt", false, false)),
            error("No such file or directory (os error 2)"));
  // Built with first as false, so the header added next is the only x-vantor-first in the request.
  Headers not_first = chunk("true.txt", false, false);
  not_first.emplace_back("x-vantor-first", "true");
  EXPECT_EQ(write("x", not_first), error("No such file or directory (os error 2)"))
      << "only the value 1 makes a first chunk";
  EXPECT_FALSE(fs::exists(item("never.txt")));
  EXPECT_FALSE(fs::exists(item("true.txt")));

  fs::create_directories(item("folder"));
  EXPECT_EQ(write("x", chunk("folder", false, false)), error("Is a directory (os error 21)"));
}

TEST_F(RemoteFiles, HeadersAndBodiesAreCheckedInTurn) {
  EXPECT_EQ(write("jpeg", chunk("photos%2F2024%2Fa%20b.jpg", true, true)), NULL_ANSWER);
  EXPECT_EQ(test_files::read_file(item("photos/2024/a b.jpg")), "jpeg");
  // One name covers three cases: a bare + stays as it is, %2b with a small hex digit gives another
  // +, and %C3%A9 gives the two UTF-8 bytes of one letter.
  EXPECT_EQ(write("p", chunk("a+b%2b%C3%A9.txt", true, true)), NULL_ANSWER);
  EXPECT_TRUE(fs::exists(item("a+b+\xC3\xA9.txt"))) << "+ is no blank; %XX takes either case";
  EXPECT_EQ(write("d", chunk("deep%2F", true, true)), NULL_ANSWER) << "a trailing / is trimmed";
  EXPECT_TRUE(fs::is_regular_file(item("deep")));

  // Each path is sent as a complete one-chunk file with a good id, so the path alone can cause the
  // refusal. The first one shows that the check looks at the decoded text: the raw header holds
  // neither a dot nor a slash.
  const struct {
    std::string path;
    const char* why;
  } bad_paths[] = {
      {"%2E%2E%2Fx", "../x"},
      {"a%5Cb", "a backslash"},
      {"C%3A%2Fx", "C:/x"},
      {"%4", "a cut escape"},
      {"%zz", "no hex digits"},
      {"%E9", "no UTF-8"},
      {"%2Fabs", "absolute"},
      {"a%2F%2Fb", "an empty component"},
      {"", "empty"},
      {"a\nb", "a line feed in the header"},
      {"caf\xC3\xA9", "no ASCII in the header"},
      {"a%09b", "a tab in the name"},
  };
  for (const auto& c : bad_paths) {
    EXPECT_EQ(write("x", chunk(c.path, true, true)), error("bad_path")) << c.why;
  }
  EXPECT_EQ(write("x", {{"x-vantor-id", ID}}), error("bad_path")) << "no path header";

  // Seven characters are too few and 65 too many; the other two have a fitting length but hold a
  // dot or a tab.
  for (const std::string& id :
       std::vector<std::string>{"abc1234", "abcd.efgh", std::string(65, 'a'), "tab\tid12"}) {
    EXPECT_EQ(write("x", chunk("a.txt", true, true, id)), error("bad_id")) << id;
    EXPECT_EQ(call("remote_dir_create", {{"id", id}, {"path", "a"}}), error("bad_id")) << id;
    // The drag command answers a bad id with bad_request, unlike the two commands above.
    EXPECT_EQ(call("start_file_drag", {{"id", id}, {"names", json::array({"a.txt"})}}), error("bad_request"))
        << id;
  }
  EXPECT_EQ(write("x", {{"x-vantor-path", "a.txt"}}), error("bad_id")) << "no id header";
  // Both the id and the path are wrong here, so the answer shows which check comes first.
  EXPECT_EQ(write("x", chunk("%E9", true, true, "bad.id")), error("bad_id")) << "the id is checked first";
  EXPECT_EQ(write("x", chunk("12345678", true, true, std::string(64, 'Z'))), NULL_ANSWER)
      << "64 is the longest";

  // The headers are good, so the refusal is due to the payload alone: JSON arguments where raw
  // bytes are expected.
  auto box = send("remote_file_write", json{{"chunk", "x"}}, chunk("json.txt", true, true));
  EXPECT_EQ(answer_of(box), error("bad_body"));
  EXPECT_FALSE(fs::exists(item("json.txt")));
  // The bytes are 4 for "jpeg" and 1 each for "p" and "d". The write under the 64-character id
  // counts towards that id, not this one.
  EXPECT_EQ(drops().totals(ID), (attach::RemoteDropTotals{6, 3})) << "refused headers count nothing";
}

TEST_F(RemoteFiles, EachTransferIsHeldToItsTotals) {
  attach::RemoteDrops totals;
  EXPECT_TRUE(totals.account("bytes-id", attach::REMOTE_DROP_MAX_BYTES - 10, true));
  EXPECT_TRUE(totals.account("bytes-id", 10, false)) << "exactly 2 GiB passes";
  EXPECT_TRUE(totals.account("bytes-id", 0, false));
  // The refused byte is still added, which takes the total to one past the limit. That is why even
  // the empty chunks after it are refused.
  EXPECT_FALSE(totals.account("bytes-id", 1, false));
  EXPECT_FALSE(totals.account("bytes-id", 0, false)) << "once over, every chunk is refused";
  EXPECT_FALSE(totals.account("bytes-id", 0, true));
  // Refused chunks count in full: the extra byte is in the total, and the refused first chunk just
  // above is the second file.
  EXPECT_EQ(totals.totals("bytes-id"), (attach::RemoteDropTotals{attach::REMOTE_DROP_MAX_BYTES + 1, 2}));
  EXPECT_TRUE(totals.account("other-id", 5, true)) << "each id has its own totals";

  for (std::uint64_t i = 1; i <= attach::REMOTE_DROP_MAX_FILES; ++i) {
    // One byte per file keeps the byte total far below its limit, so only the file count can
    // refuse. ASSERT stops at the first failure instead of reporting thousands.
    ASSERT_TRUE(totals.account("files-id", 1, true)) << i;
  }
  EXPECT_TRUE(totals.account("files-id", 1, false)) << "later chunks of a file are no new file";
  EXPECT_FALSE(totals.account("files-id", 1, true)) << "the 5,001st file";

  // Through the command: a refused chunk writes nothing.
  ASSERT_TRUE(drops().account(ID, attach::REMOTE_DROP_MAX_BYTES, false));
  // The byte total already stands exactly at the limit, and an empty file adds nothing to it, so
  // it passes.
  EXPECT_EQ(write("", chunk("empty.txt", true, true)), NULL_ANSWER);
  EXPECT_EQ(write("x", chunk("over.txt", true, true)), error("too_large"));
  // The same empty body that passed before is refused now, because the one byte of over.txt has
  // pushed the total past the limit.
  EXPECT_EQ(write("", chunk("after.txt", true, true)), error("too_large"));
  EXPECT_FALSE(fs::exists(item("over.txt")));
  EXPECT_FALSE(fs::exists(item("after.txt")));
}

TEST_F(RemoteFiles, ALinkAtTheTargetIsNeverWrittenThrough) {
  const fs::path outside = root() / "outside.txt";
  test_files::write_file(outside, "theirs");
  // The transfer folder is normally made by the first write; here the link has to be in place
  // before that.
  fs::create_directories(item(""));
  fs::create_symlink(outside, item("link.txt"));
  EXPECT_EQ(write("mine", chunk("link.txt", true, true)), error("bad_path"));
  EXPECT_EQ(write("mine", chunk("link.txt", false, true)), error("bad_path"));

  // A link swapped in between the check and the opening.
  auto swap_in = [&](const fs::path& target) {
    std::error_code ec;
    fs::remove(target, ec);
    fs::create_symlink(outside, target);
  };
  // Hides the fixture's drops() on purpose of the direct calls below: write_remote_chunk takes the
  // swap as an argument, which a dispatched command has no way to pass.
  attach::RemoteDrops drops;
  auto request = [](const std::string& path, bool first) {
    ipc::RawRequest r;
    r.body = "mine";
    // Sent as the last chunk, so a write that followed the link would also mark the outside file;
    // the final check looks for that.
    r.headers = chunk(path, first, true);
    return r;
  };
  auto first = attach::write_remote_chunk(drops, drops_dir(), request("swapped.txt", true), swap_in);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "bad_path");
  // A later chunk needs an existing file, otherwise it would fail for that reason before the link
  // matters.
  test_files::write_file(item("started.txt"), "begun");
  auto later = attach::write_remote_chunk(drops, drops_dir(), request("started.txt", false), swap_in);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "bad_path");
  EXPECT_EQ(test_files::read_file(outside), "theirs");
  if (keeps_user_attributes(root())) {
    EXPECT_FALSE(mark_of(outside));
  }
}

TEST_F(RemoteFiles, WithoutACacheFolderTheResolversTextAnswers) {
  // These hide the fixture's cache folder for this test only.
  ScopedEnv no_cache("XDG_CACHE_HOME", "");
  ScopedEnv no_home("HOME", "");
  auto dir = attach::remote_drops_dir();
  ASSERT_FALSE(dir);
  const std::string text = dir.error().message;
  EXPECT_EQ(text, "cache dir: neither XDG_CACHE_HOME nor HOME names an absolute folder");
  // The arguments are all valid, so each command gets as far as the resolver and must pass its
  // text on unchanged.
  EXPECT_EQ(write("x", chunk("a.txt", true, true)), error(text));
  EXPECT_EQ(call("remote_dir_create", {{"id", ID}, {"path", "a"}}), error(text));
  EXPECT_EQ(call("start_file_drag", {{"id", ID}, {"names", json::array({"a.txt"})}}), error(text));
}

TEST_F(RemoteFiles, FoldersAreMadeWithTheirParents) {
  EXPECT_EQ(call("remote_dir_create", {{"id", ID}, {"path", "a/b/c/"}}), NULL_ANSWER);
  EXPECT_TRUE(fs::is_directory(item("a/b/c")));
  EXPECT_EQ(call("remote_dir_create", {{"id", ID}, {"path", "a/b"}}), NULL_ANSWER) << "one that exists";
  for (const char* path : {"../x", "a\\b", "C:/x", "", "/a"}) {
    EXPECT_EQ(call("remote_dir_create", {{"id", ID}, {"path", path}}), error("bad_path")) << path;
  }
  test_files::write_file(item("file"), "");
  // A plain file stands where a parent folder is needed, and the system's own text comes back as
  // the answer.
  EXPECT_EQ(call("remote_dir_create", {{"id", ID}, {"path", "file/sub"}}),
            error("Not a directory (os error 20)"));
}

TEST_F(RemoteFiles, ADragOutAnswersOnceItIsOver) {
  fs::create_directories(item("folder"));
  test_files::write_file(item("a.txt"), "a");
  // The link leads to a folder that exists, so leaving it out of the drag shows that the link
  // itself is judged and not its target.
  fs::create_symlink(root(), item("link"));

  // Uses send() because call() would wait for an answer that comes only after end has run.
  auto box = send("start_file_drag",
                  json{{"id", ID}, {"names", json::array({"a.txt", "missing.txt", "link", "folder"})}}, {},
                  "desktop-agent");
  EXPECT_EQ(box->count(), 0u) << "no answer while the drag goes on";
  EXPECT_EQ(app_.drags->labels, std::vector<std::string>{"desktop-agent"});
  // The missing name and the link are dropped without an error, and the rest keep the order they
  // were asked in.
  EXPECT_EQ(app_.drags->dragged, (std::vector<fs::path>{item("a.txt"), item("folder")}));
  EXPECT_EQ(call("desktop_files_log", {{"line", "meanwhile"}}), NULL_ANSWER) << "other calls go on";
  ASSERT_TRUE(app_.drags->end);
  app_.drags->end();
  EXPECT_EQ(answer_of(box), NULL_ANSWER);

  // With every name dropped there is nothing left to drag, and that is an error.
  EXPECT_EQ(call("start_file_drag", {{"id", ID}, {"names", json::array({"missing.txt", "link"})}}),
            error("missing"));
  // A malformed name refuses the whole request, although a.txt alone could be dragged. A missing
  // name, by contrast, is just left out.
  EXPECT_EQ(call("start_file_drag", {{"id", ID}, {"names", json::array({"a.txt", "sub/a.txt"})}}),
            error("bad_path"));
  // A trailing slash is refused here, while chunk paths and folder paths accept one.
  EXPECT_EQ(call("start_file_drag", {{"id", ID}, {"names", json::array({"a.txt/"})}}), error("bad_path"));
  EXPECT_EQ(call("start_file_drag", {{"id", ID}, {"names", json::array()}}), error("bad_request"));
  const std::vector<std::string> too_many(attach::FILE_DRAG_MAX_NAMES + 1, "a.txt");
  EXPECT_EQ(call("start_file_drag", {{"id", ID}, {"names", too_many}}), error("bad_request"));
  // Exactly the permitted number passes the count check, and repeating one name is no reason to
  // refuse.
  const std::vector<std::string> most(attach::FILE_DRAG_MAX_NAMES, "a.txt");
  app_.drags->refuse = true;
  // Captured around this single call, and the comparison is exact, so the fake's "no press" must
  // not appear in the output either.
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("start_file_drag", {{"id", ID}, {"names", most}}), NULL_ANSWER)
      << "a drag that cannot start is answered at once";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "start_file_drag failed\n");
}

TEST_F(RemoteFiles, ThePagesLinesGoToTheLogUnderItsWindow) {
  EXPECT_EQ(call("desktop_files_log", {{"line", "sent 3 files"}}, "main"), NULL_ANSWER);
  std::ifstream in(root() / "data" / "app.vantor.ombrelclient" / "logs" / attach::DESKTOP_FILES_LOG);
  std::string line;
  // The data folder is new for each test, so the first line of the log is the one just sent.
  ASSERT_TRUE(std::getline(in, line));
  // The beginning of the line is left unchecked; only the zero offset, the window label and the
  // text are fixed.
  EXPECT_TRUE(line.ends_with(" +00:00:00 [main] sent 3 files")) << line;
}

// A drag out a real page made: tests/peers/webrtc records its calls in the folder named by
// VANTOR_RECORDED_DRAG_OUT (calls.json in order; bodies.bin the writes' bodies one after another).
// Replayed here, the file lands under the drag id byte for byte and the drag starts with it.
TEST_F(RemoteFiles, ARecordedDragOutLandsWhole) {
  const char* recorded = std::getenv("VANTOR_RECORDED_DRAG_OUT");
  if (!recorded) GTEST_SKIP() << "no recorded drag out (tests/peers/run records one)";
  const json record = json::parse(test_files::read_file(fs::path(recorded) / "calls.json"));
  const std::string bodies = test_files::read_file(fs::path(recorded) / "bodies.bin");
  const std::string id = record.at("id");
  // Offset of the next body in bodies.bin. Bodies of 5 and 3 bytes are read at 0 and 5 and leave
  // it at 8, which must then be the file's length.
  std::size_t at = 0;
  std::shared_ptr<ipc_test::AnswerBox> drag;
  std::vector<fs::path> names;
  for (const json& c : record.at("calls")) {
    const std::string cmd = c.at("cmd");
    if (cmd == "remote_file_write") {
      const std::size_t size = c.at("size");
      // substr cuts a size that runs past the end without complaint, so a recording that is too
      // short has to be caught here.
      ASSERT_LE(at + size, bodies.size());
      EXPECT_EQ(write(bodies.substr(at, size), c.at("headers").get<Headers>()), NULL_ANSWER) << "at " << at;
      at += size;
    } else if (cmd == "start_file_drag") {
      // The answer is not waited for, since it comes only when the test ends the drag after the
      // loop.
      drag = send(cmd, c.at("args"));
      // The paths use the recorded id instead of ID, so item() does not fit here.
      for (const std::string name : c.at("args").at("names")) names.push_back(drops_dir() / id / name);
    } else {
      EXPECT_EQ(call(cmd, c.at("args")), NULL_ANSWER) << cmd;
    }
  }
  EXPECT_EQ(at, bodies.size()) << "every body written";
  const std::string landed = test_files::read_file(drops_dir() / id / record.at("file").get<std::string>());
  EXPECT_EQ(landed.size(), bodies.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both contents in full.
  EXPECT_TRUE(landed == bodies) << "the file differs from the bodies written";
  // Still null when the recording holds no start_file_drag; stop before it is waited on.
  ASSERT_TRUE(drag);
  EXPECT_EQ(app_.drags->dragged, names);
  ASSERT_TRUE(app_.drags->end);
  app_.drags->end();
  EXPECT_EQ(answer_of(drag), NULL_ANSWER);
}

TEST(RemoteDropsCleanUp, RemovesOnlyTransferFoldersOlderThanADay) {
  test_files::TempDir dir;
  const fs::path drops = dir.path() / "remote-drops";
  // Taken once and handed to the clean-up, so the ages below are exact however long the test runs.
  const auto now = fs::file_time_type::clock::now();
  auto folder = [&](const std::string& name, fs::file_time_type::duration age) {
    fs::create_directories(drops / name);
    test_files::write_file(drops / name / "inside.txt", "x");
    // Set last, because creating inside.txt changes the folder's own modification time.
    fs::last_write_time(drops / name, now - age);
  };
  folder("old-25h", 25h);
  folder("new-23h", 23h);
  // A negative age puts the time two hours ahead of now, and such a folder must be kept.
  folder("future", -2h);
  test_files::write_file(drops / "plain-file", "x");
  // Old enough to be removed, so it is kept only because it is not a folder.
  fs::last_write_time(drops / "plain-file", now - 48h);
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The target is aged as well: a clean-up that followed the link would take it for an old
  // transfer folder.
  fs::last_write_time(elsewhere, now - 48h);
  fs::create_directory_symlink(elsewhere, drops / "link-to-old");

  attach::cleanup_desktop_files(drops, now);
  EXPECT_FALSE(fs::exists(drops / "old-25h"));
  for (const char* kept : {"new-23h", "future", "plain-file", "link-to-old"}) {
    // symlink_status looks at the entry itself, so link-to-old is checked as a link and not
    // through its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(drops / kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(elsewhere)) << "a link's target is no transfer of ours";
  attach::cleanup_desktop_files(dir.path() / "none-yet", now);  // nothing to list: nothing happens
}

}  // namespace
