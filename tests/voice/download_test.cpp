// The recording download against the fake cell and the fake save dialog: the checks before and
// after the dialog, the limit and the expected size, interruptions, the staging folder and the
// final replacement of the chosen file.
#include "voice/download.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "chat/part_file.h"
#include "context/description.h"
#include "coordinator/client.h"
#include "fakes/fake_cell_recordings.h"
#include "shell/fake/fake_extensions.h"
#include "voice/fixture.h"

namespace voice_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::FileReply;

// "rs_" and 32 hexadecimal digits. The shortened "rs_0123" is refused further down as an invalid
// recording.
const std::string SID = "rs_0123456789abcdef0123456789abcdef";
const std::string BODY = "# Standup\n\nAll well.\n";  // 21 bytes
// Set through the options, so 65 bytes are enough to go over. The real bound is tried in the slow
// test at the end.
constexpr std::uint64_t LIMIT = 64;

// A file that cannot be opened reads as empty text, so comparing with an empty body does not prove
// that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The error_code overload makes a missing folder an empty list, so an empty result means either
// "nothing in it" or "not there". Sorting is needed because directory order is unspecified.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The path an open descriptor names.
std::string path_of(int fd) {
  // A failed lookup gives an empty path, in which no folder name can be found, so the write goes
  // through to the real function.
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// The default size is the real length of BODY, 21, so an unchanged record passes the size check.
// Tests change one field at a time from here.
Json transcript_file(std::string ref = "tr_1", Json size = BODY.size()) {
  return Json{{"kind", "transcript"}, {"name", "standup.md"}, {"ref", std::move(ref)}, {"size_bytes", size}};
}

class Download : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    harness::fake_app().set_dialogs(dialogs_);
    ::setenv("XDG_CACHE_HOME", cache_home_.c_str(), 1);
    fs::create_directories(saves_);
    // The room must exist before set_recording(), whose default session holds its id.
    room_ = cell_.add_room("Standup")["id"].get<std::string>();
    options_.env = env_;
    options_.limit = LIMIT;
    sign_in();
    set_recording({transcript_file()});
    cell_.recordings().add_file(room_, "tr_1", BODY);
  }
  void TearDown() override {
    harness::fake_app().set_dialogs(nullptr);
    // The I/O hooks are shared by the whole process. A failing write left in place would break
    // later tests.
    chat::detail::download_io() = saved_io_;
    ::unsetenv("XDG_CACHE_HOME");
    VoiceTest::TearDown();
  }

  // A null session stands for one in the fixture's room, and null files leave the key out
  // altogether. Adding the same SID again is how a test changes the recording.
  void set_recording(Json files, Json session = Json()) {
    if (session.is_null()) session = Json{{"room_id", room_}};
    Json recording{{"session_id", SID}, {"state", "finished"}, {"session", std::move(session)}};
    if (!files.is_null()) recording["files"] = std::move(files);
    cell_.recordings().add(std::move(recording));
  }
  // Calls the function directly and not through the dispatcher, so a test can choose the window
  // and change options_ first.
  base::Result<void> download(std::string_view kind = "transcript", std::string window = "main",
                              std::string_view session_id = SID) {
    return voice::download_recording({&harness::fake_app(), nullptr, std::nullopt}, {std::move(window)},
                                     session_id, kind, options_);
  }
  // Queues the dialog's reply, then runs the download. The result is flattened to "ok" or the
  // error's message, so that a table of cases can hold either as text.
  std::string download_to(const fs::path& target) {
    dialogs_->script_file_dialog(FileReply::paths({target.string()}));
    auto result = download();
    return result ? "ok" : result.error().message;
  }
  std::size_t content_gets() const {
    std::size_t n = 0;
    // Adds 1 for each request path that ends in "/content", which tells fetching the bytes apart
    // from looking up the recording.
    for (const auto& r : cell_.requests()) n += r.path.ends_with("/content");
    return n;
  }
  std::size_t recording_gets() const { return cell_.count("GET", "/me/recordings/" + SID); }
  fs::path cache_folder() const { return cache_home_ / std::string(context::IDENTIFIER); }
  // Keyed on the room's files path, without the reference and the "/content" that the request
  // itself goes on to name.
  void script_content(Answer answer, std::size_t count = 1) {
    cell_.script("GET", "/rooms/" + room_ + "/files", std::move(answer), count);
  }
  // Every write to a descriptor whose path holds `part` fails with ENOSPC.
  void fail_writes_under(const fs::path& part) {
    // The descriptor's link holds a resolved path, so the folder is resolved too; otherwise a
    // symlink in the temporary path would keep them from matching. The weak form is used because
    // the folder may not exist yet. Other writes go to the saved function.
    chat::detail::download_io().write = [part = fs::weakly_canonical(part).string(), real = saved_io_.write](
                                            int fd, const char* b, std::size_t n) {
      if (path_of(fd).find(part) != std::string::npos) {
        errno = ENOSPC;
        return ssize_t{-1};
      }
      return real(fd, b, n);
    };
  }

  std::shared_ptr<shell::FakeDialogs> dialogs_ = std::make_shared<shell::FakeDialogs>();
  fs::path cache_home_ = root_.path() / "cache";
  fs::path saves_ = root_.path() / "saves";
  // Built from saves_, which is built from root_, so the order of these members matters.
  fs::path target_ = saves_ / "standup.md";
  std::string room_;
  voice::RecordingDownloadOptions options_;
  // Copied while the fixture is being constructed, before a test body can replace a hook.
  chat::detail::DownloadIo saved_io_ = chat::detail::download_io();
};

TEST_F(Download, ThroughTheDispatcherTheTranscriptReplacesTheChosenFile) {
  // Longer than the 21 bytes of BODY, so writing over it without truncating would leave a tail and
  // fail the comparison.
  write_file(target_, "an older file, longer than the transcript");
  dialogs_->script_file_dialog(FileReply::paths({target_.string()}));
  auto answer = json_of("recording_download", {{"sessionId", SID}, {"kind", "transcript"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(read_file(target_), BODY);
  EXPECT_EQ(names_in(saves_), std::vector<std::string>{"standup.md"}) << "no hidden file left";
  EXPECT_TRUE(names_in(cache_folder()).empty()) << "the staging folder is gone";

  ASSERT_EQ(dialogs_->opened_save_dialogs().size(), 1u);
  EXPECT_EQ(dialogs_->opened_save_dialogs()[0], (shell::SaveFileDialog{"main", "standup.md"}));
  // Other requests of the signed-in session may land after it.
  const std::string content = "/rooms/" + room_ + "/files/tr_1/content";
  const auto requests = cell_.requests();
  const auto get =
      std::find_if(requests.begin(), requests.end(), [&](const Recorded& r) { return r.target == content; });
  ASSERT_NE(get, requests.end()) << "no request for " << content;
  EXPECT_EQ(get->header("authorization"), "Bearer " + cell_.issued().back());
}

TEST_F(Download, ChecksBeforeTheDialog) {
  // The kind is matched exactly: a capital letter is enough to refuse it. This happens before the
  // recording is looked up, hence the count of zero requests below.
  for (const char* kind : {"Transcript", "audio", ""}) {
    auto result = download(kind);
    ASSERT_FALSE(result) << kind;
    EXPECT_EQ(result.error().message, "Only transcripts can be saved") << kind;
  }
  EXPECT_EQ(recording_gets(), 0u) << "no request";
  auto result = download("transcript", "main", "rs_0123");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Invalid recording");
  EXPECT_EQ(dialogs_->file_dialog_count(), 0u) << "no dialog";
}

TEST_F(Download, TheFileRecord) {
  // Its text differs from BODY, so the case with two transcripts can tell from the saved bytes
  // that the first was used.
  cell_.recordings().add_file(room_, "tr_2", "the second transcript");
  Json named_by_number = transcript_file();
  named_by_number["name"] = 5;
  Json unnamed = transcript_file();
  unnamed.erase("name");
  struct Case {
    const char* label;
    Json files;  // null: no "files"
    std::string expected;
    std::string suggested;  // of the dialog, when there is one
  };
  // Records of other kinds are passed over, including one whose kind is a number. A name that is
  // missing or not text does not stop the download; the dialog then suggests "transcript.md".
  const Case cases[] = {
      {"no files", Json(), "Recording file unavailable", ""},
      {"files not a list", Json("transcript"), "Recording file unavailable", ""},
      {"no records", Json::array(), "Recording file unavailable", ""},
      {"another kind", Json::array({{{"kind", "audio"}, {"ref", "a"}}, {{"kind", 5}}}),
       "Recording file unavailable", ""},
      {"the first of two",
       Json::array({{{"kind", "audio"}}, transcript_file("tr_1"), transcript_file("tr_2")}), "ok",
       "standup.md"},
      {"name a number", Json::array({named_by_number}), "ok", "transcript.md"},
      {"no name", Json::array({unnamed}), "ok", "transcript.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    set_recording(c.files);
    // Removed so that the bytes read at the end must come from this case and not from the one
    // before.
    fs::remove(target_);
    const std::size_t dialogs = dialogs_->opened_save_dialogs().size();
    EXPECT_EQ(download_to(target_), c.expected);
    if (c.suggested.empty()) {
      // The refused cases end before the dialog, leaving their reply unused. Every reply in this
      // test names the same target, so it does not matter which one a later case takes.
      EXPECT_EQ(dialogs_->opened_save_dialogs().size(), dialogs);
      continue;
    }
    EXPECT_EQ(dialogs_->opened_save_dialogs().back().suggested_name, c.suggested);
    EXPECT_EQ(read_file(target_), BODY);
  }
}

TEST_F(Download, TheDialogBelongsToTheCallingWindow) {
  dialogs_->script_file_dialog(FileReply::paths({target_.string()}));
  ASSERT_TRUE(download("transcript", "desktop-agent_1"));
  EXPECT_EQ(dialogs_->opened_save_dialogs().back().parent, "desktop-agent_1");
  // 300000 ms is five minutes, the time the person has to answer the dialog.
  EXPECT_EQ(sent().back().timeout, 300000ms);
}

TEST_F(Download, ACancelledDialogDownloadsNothing) {
  // Both a cancelled dialog and one that is gone come back as success without a file, so the
  // caller sees no error.
  for (const FileReply& reply : {FileReply::cancel(), FileReply::gone()}) {
    dialogs_->script_file_dialog(reply);
    EXPECT_TRUE(download());
  }
  EXPECT_EQ(content_gets(), 0u);
  EXPECT_FALSE(fs::exists(cache_folder())) << "no staging folder";
  EXPECT_TRUE(names_in(saves_).empty());
}

TEST_F(Download, RoomAndReferenceAreCheckedOnlyAfterTheDialog) {
  Json no_ref = transcript_file();
  no_ref["ref"] = 7;
  struct Case {
    Json files;
    Json session;
    std::string expected;
  };
  // A session that is no object, lacks the room or holds a number for it gives the same message.
  // The last row's null session means the fixture's room, which leaves the numeric ref as the one
  // fault.
  const Case cases[] = {
      {Json::array({transcript_file()}), Json::object(), "Missing Room"},
      {Json::array({transcript_file()}), Json{{"room_id", 12}}, "Missing Room"},
      {Json::array({transcript_file()}), Json("room_1"), "Missing Room"},
      {Json::array({no_ref}), Json(), "Missing recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " " + c.session.dump());
    set_recording(c.files, c.session);
    const std::size_t dialogs = dialogs_->opened_save_dialogs().size();
    EXPECT_EQ(download_to(target_), c.expected);
    // One more dialog in each case proves that the person was asked before these checks refused
    // the download.
    EXPECT_EQ(dialogs_->opened_save_dialogs().size(), dialogs + 1);
  }
  EXPECT_EQ(content_gets(), 0u);
}

TEST_F(Download, RefusedOrUnansweredDownloadsLeaveTheDestination) {
  write_file(target_, "old");
  struct Case {
    Answer answer;
    std::string expected;
  };
  // The three error statuses share one message, whatever their body. A connection that gives no
  // answer at all is reported as an interruption instead.
  const Case cases[] = {
      {Answer::json(404, {{"detail", "Not found"}}), "This recording is no longer available to your account"},
      {Answer::json(401, {{"detail", "Unauthorized"}}),
       "This recording is no longer available to your account"},
      {Answer::reply(500, "<html>down</html>"), "This recording is no longer available to your account"},
      {Answer::reset(), "Recording download interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    cell_.clear_scripts();
    // A reset is queued twice so that a second try would fail as well and not be given the real
    // transcript. Clearing the scripts first keeps leftovers out of the next case.
    script_content(c.answer, c.answer.kind == Answer::Kind::Reset ? 2 : 1);
    EXPECT_EQ(download_to(target_), c.expected);
    EXPECT_EQ(read_file(target_), "old");
  }
  // The staging folder is made once the response has been accepted, so in these cases not even its
  // parent appears.
  EXPECT_FALSE(fs::exists(cache_folder())) << "nothing staged for a refused download";
}

TEST_F(Download, TheLimitAndTheExpectedSize) {
  struct Case {
    const char* label;
    std::string body;
    Json size_bytes;
    std::string expected;
  };
  // The limit is inclusive: 64 bytes pass and 65 do not. The recorded size is compared when it is
  // a whole number of zero or more, so 9 bytes against 10 are incomplete, while 10.0, -1 and "10"
  // are ignored and the same 9 bytes are saved.
  const Case cases[] = {
      {"exactly the limit", std::string(LIMIT, 'a'), Json(), "ok"},
      {"one byte over", std::string(LIMIT + 1, 'a'), Json(), "Recording exceeds the download limit"},
      {"one byte short", std::string(9, 'a'), 10, "Recording download incomplete"},
      {"size as a fraction", std::string(9, 'a'), 10.0, "ok"},
      {"negative size", std::string(9, 'a'), -1, "ok"},
      {"size as text", std::string(9, 'a'), "10", "ok"},
      {"empty", "", 0, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(target_, "old");
    Json file = transcript_file();
    // A null in the table means that the record has no size_bytes key, so the limit alone applies.
    if (c.size_bytes.is_null()) {
      file.erase("size_bytes");
    } else {
      file["size_bytes"] = c.size_bytes;
    }
    set_recording({file});
    cell_.recordings().add_file(room_, "tr_1", c.body);
    EXPECT_EQ(download_to(target_), c.expected);
    // On failure the old contents must still be there: the chosen file is not touched until the
    // whole body has been checked.
    EXPECT_EQ(read_file(target_), c.expected == "ok" ? c.body : "old");
    EXPECT_TRUE(names_in(cache_folder()).empty());
  }
}

TEST_F(Download, APlaceThatCannotTakeTheFile) {
  // The transcript can be staged here, but its copy has no folder to go to. The staged file must
  // be cleaned up all the same.
  EXPECT_EQ(download_to(saves_ / "missing-folder" / "standup.md"),
            "Could not save the recording to this location");
  EXPECT_TRUE(names_in(cache_folder()).empty());

  // The disk fills while the copy is under way.
  write_file(target_, "the person's own file");
  // Staging under the cache folder still works; it is the copy beside the target that fails. The
  // old file survives because it is replaced only after that copy is complete.
  fail_writes_under(saves_);
  EXPECT_EQ(download_to(target_), "Could not save the recording to this location");
  EXPECT_EQ(read_file(target_), "the person's own file");
  EXPECT_EQ(names_in(saves_), std::vector<std::string>{"standup.md"}) << "no hidden file left";
  EXPECT_TRUE(names_in(cache_folder()).empty());
}

TEST_F(Download, StagingStorageFailures) {
  write_file(target_, "old");
  // The same ENOSPC gives a different message here than under the chosen folder, so the person can
  // tell which place is full.
  fail_writes_under(cache_home_);
  EXPECT_EQ(download_to(target_), "Download storage full");
  // Writes must work again before fsync is made to fail, or the first fault would hide the second.
  chat::detail::download_io() = saved_io_;

  chat::detail::download_io().fsync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(download_to(target_), "Recording could not be saved");
  chat::detail::download_io() = saved_io_;
  EXPECT_TRUE(names_in(cache_folder()).empty());

  // The cache folder cannot be made, or cannot be named at all.
  write_file(root_.path() / "a-file", "");
  ::setenv("XDG_CACHE_HOME", (root_.path() / "a-file").c_str(), 1);
  // XDG_CACHE_HOME now names a plain file, and no folder can be made beneath one. The next case
  // replaces the folder lookup with one that finds nothing.
  EXPECT_EQ(download_to(target_), "Download storage unavailable");
  options_.folders = [](const char*) { return std::optional<std::string>(); };
  EXPECT_EQ(download_to(target_), "Download storage unavailable");
  EXPECT_EQ(read_file(target_), "old");
}

TEST_F(Download, ABodyThatBreaksOffOrRunsOutOfTime) {
  write_file(target_, "old");
  auto dropped = std::make_shared<fakes::ChunkStream>();
  script_content(Answer::chunked(dropped));
  // Seven of the 21 bytes arrive before the connection is cut. The message is the one for an
  // interruption, not the "incomplete" given to a body that ends properly but too short.
  dropped->send("# Stand");
  dropped->cut();
  EXPECT_EQ(download_to(target_), "Recording download interrupted");

  // Kept short because the second stream sends seven bytes and then stays silent, so the timeout
  // has to end the download.
  options_.timeout = 300ms;
  auto stalled = std::make_shared<fakes::ChunkStream>();
  script_content(Answer::chunked(stalled));
  stalled->send("# Stand");
  EXPECT_EQ(download_to(target_), "Recording download interrupted");
  // Ends the held body once the download has given up on it.
  stalled->finish();
  EXPECT_EQ(read_file(target_), "old");
  EXPECT_TRUE(names_in(cache_folder()).empty());
}

TEST_F(Download, TwoAtOnceStageApart) {
  const fs::path other = saves_ / "other.md";
  dialogs_->script_file_dialog(FileReply::paths({target_.string()}));
  dialogs_->script_file_dialog(FileReply::paths({other.string()}));
  auto first = std::make_shared<fakes::ChunkStream>();
  auto second = std::make_shared<fakes::ChunkStream>();
  script_content(Answer::chunked(first));
  script_content(Answer::chunked(second));
  // Both streams carry the same bytes, so it does not matter which download gets which stream or
  // which dialog reply. Five bytes are sent now and 16 later, 21 together, which holds both
  // downloads half done.
  for (const auto& s : {first, second}) s->send(BODY.substr(0, 5));

  base::Result<void> a, b;
  std::thread one([&] { a = download(); });
  std::thread two([&] { b = download(); });
  ASSERT_TRUE(first->wait_started(10s));
  ASSERT_TRUE(second->wait_started(10s));
  // Both bodies are under way, each in its own staging folder.
  for (int i = 0; i < 500 && names_in(cache_folder()).size() < 2; ++i) std::this_thread::sleep_for(10ms);
  const auto staging = names_in(cache_folder());
  EXPECT_EQ(staging.size(), 2u);
  for (const auto& name : staging) {
    EXPECT_TRUE(name.starts_with("recording-export-")) << name;
    // The prefix has 17 characters and is followed by 36 more, the length of a hyphenated id, so a
    // name has 53. The differing part keeps simultaneous downloads out of each other's folder.
    EXPECT_EQ(name.size(), std::string("recording-export-").size() + 36) << name;
  }
  for (const auto& s : {first, second}) {
    s->send(BODY.substr(5));
    s->finish();
  }
  // The results are written by the threads, so they may be read only after the joins.
  one.join();
  two.join();
  EXPECT_TRUE(a) << a.error().message;
  EXPECT_TRUE(b) << b.error().message;
  EXPECT_EQ(read_file(target_), BODY);
  EXPECT_EQ(read_file(other), BODY);
  EXPECT_TRUE(names_in(cache_folder()).empty());
}

}  // namespace
}  // namespace voice_test

namespace voice_test {
namespace {

// The real limit, end to end through a loopback body: slow, so it runs only when asked for with
// VANTOR_SLOW_TESTS=1.
TEST(RecordingDownloadLimit, FiveHundredMillionBytes) {
  if (std::getenv("VANTOR_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set VANTOR_SLOW_TESTS=1 to run";
  // One buffer of 1 MiB is sent over and over, so the server never holds the whole body in memory.
  const std::string slice(1 << 20, 'x');
  httplib::Server server;
  server.Get(R"(/size/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::uint64_t size = std::stoull(req.matches[1]);
    // The provider runs after the handler has returned, so size is copied into it, while slice
    // outlives the server and can be a reference. The count in sent lives in the lambda between
    // calls, hence mutable.
    res.set_chunked_content_provider(
        "text/markdown", [&, size, sent = std::uint64_t{0}](size_t, httplib::DataSink& sink) mutable {
          if (sent == size) {
            sink.done();
            return true;
          }
          // The last piece is cut to what remains: a size of 2,500,000 goes out as 1,048,576, then
          // 1,048,576, then 402,848 bytes.
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(slice.size(), size - sent));
          sent += n;
          return sink.write(slice.data(), n);
        });
  });
  // Binding before the thread starts makes the port known here, and the loop below waits until the
  // server is listening.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  test_files::TempDir dir;
  for (const std::uint64_t size : {voice::RECORDING_DOWNLOAD_MAX, voice::RECORDING_DOWNLOAD_MAX + 1}) {
    SCOPED_TRACE(size);
    auto response =
        coordinator::shared_http_client().get(fmt::format("http://127.0.0.1:{}/size/{}", port, size)).send();
    ASSERT_TRUE(response);
    const fs::path target = dir.path() / "transcript.md";
    // Clears what the first round may have left, so that both sizes start without a staged file.
    // Removing a missing file is no error.
    fs::remove(dir.path() / "staged.md");
    // The empty record has no size_bytes, so the size comparison stays out of it and the download
    // limit decides alone.
    auto saved = voice::save_recording_stream(*response, dir.path() / "staged.md", Json::object(), target);
    if (size == voice::RECORDING_DOWNLOAD_MAX) {
      ASSERT_TRUE(saved) << saved.error().message;
      EXPECT_EQ(fs::file_size(target), size);
      // Without this the second round would find the first one's file and take it for a transcript
      // saved over the limit.
      fs::remove(target);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message, "Recording exceeds the download limit");
      EXPECT_FALSE(fs::exists(target));
    }
  }
  // Stopping the server makes listen_after_bind() return, and without that the join would wait for
  // ever.
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace voice_test
