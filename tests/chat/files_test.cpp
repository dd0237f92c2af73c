// The file dialogs of chat: picking attachments into grants, the suggested name of a download,
// and the download itself from the agent into the chosen place.
#include <sys/xattr.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "chat/download.h"
#include "chat/file_dialogs.h"
#include "chat/fixture.h"
#include "fakes/fake_agent_downloads.h"
#include "platform/downloaded_mark.h"
#include "shell/fake/fake_extensions.h"

namespace chat_test {
namespace {

namespace fs = std::filesystem;
using shell::FileReply;

// Reads in binary, so bytes compare exactly. A file that cannot be opened reads as empty text.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The names in `folder`, hidden ones included.
std::vector<std::string> names_in(const fs::path& folder) {
  // Sorted, because directory iteration has no fixed order. Listing a folder that does not exist
  // throws.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Adds scripted dialogs, an empty folder for saved files and a way to restore the download's write
// and sync functions. Dialog answers are scripted before the command runs, since the command
// blocks until its dialog is answered.
class Files : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    fake_app().set_dialogs(dialogs_);
    fs::create_directories(saves_);
  }
  // The write and sync functions are shared state outside the fixture, so they are put back here
  // even when a fatal assertion left a test early.
  void TearDown() override {
    fake_app().set_dialogs(nullptr);
    chat::detail::download_io() = saved_io_;
    ChatTest::TearDown();
  }

  std::string agent_url(std::string_view rest) { return agent_.server().url("/a/fake/" + std::string(rest)); }
  // Counts GET requests alone, so the POST that fetches an OAuth token is not mixed in. The cast
  // is there because server() is not const; the requests are only read.
  std::size_t gets() const {
    std::size_t n = 0;
    for (auto& r : const_cast<fakes::FakeAgent&>(agent_).server().requests()) n += r.method == "GET";
    return n;
  }
  // The save dialog answers `target`, then the download of `uri` runs.
  shell::IpcAnswer download(std::string_view uri, const fs::path& target, std::string name = "report.txt") {
    dialogs_->script_file_dialog(FileReply::paths({target.string()}));
    return call_chat("download_file", {{"agentId", "a-1"}, {"uri", uri}, {"name", name}});
  }
  std::string download_error(std::string_view uri, const fs::path& target) {
    return ipc_test::error_message(download(uri, target));
  }

  std::shared_ptr<shell::FakeDialogs> dialogs_ = std::make_shared<shell::FakeDialogs>();
  // Built from root_, which is ready because the base class is constructed first.
  fs::path saves_ = root_.path() / "saves";
  // Taken when the fixture is constructed, before a test body can replace the functions.
  chat::detail::DownloadIo saved_io_ = chat::detail::download_io();
};

// ---------------------------------------------------------------- suggested names

TEST(SuggestedName, KeepsOnlyASafeLastPart) {
  const std::string letters300(300, 'a');
  const std::string letters200(200, 'a');
  struct Case {
    std::string name;
    std::string suggested;
  };
  // Both kinds of slash separate parts, and a last part with nothing usable in it becomes
  // "download". Control characters go before the cut to 200: "a", a control, "b" and 199 times "c"
  // leave 201 characters, so one "c" is lost and 198 remain. Were the cut made first, the result
  // would be one character short. Spaces at the ends go too, U+3000 included, while "?" and "*"
  // stay.
  const Case cases[] = {
      {"reports/2024/q1.pdf", "q1.pdf"},
      {"reports\\2024\\q1.pdf", "q1.pdf"},
      {"mixed/a\\b.txt", "b.txt"},
      {"folder/", "download"},
      {"   \t ", "download"},
      {"\x01\x02\x7f", "download"},
      {"\xc2\x85\xc2\x9f", "download"},  // C1 controls
      {".", "download"},
      {"..", "download"},
      {"../..", "download"},
      {"", "download"},
      {letters300, letters200},
      {letters200 + "   ", letters200},
      {"\x01" + letters200 + "b", letters200},
      {"a\x01"
       "b" +
           std::string(199, 'c'),
       "ab" + std::string(198, 'c')},
      {"\xe3\x80\x80q1 final?.pdf\xe3\x80\x80", "q1 final?.pdf"},  // U+3000 at both ends
      {"r\xc3\xa9sum\xc3\xa9 *.txt", "r\xc3\xa9sum\xc3\xa9 *.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::sanitize_download_name(c.name), c.suggested) << c.name;
}

// ---------------------------------------------------------------- picking

TEST_F(Files, PickedFilesAnswerInTheDialogsOrderAndCanBeSent) {
  // The order c, a, b is deliberately not alphabetical, so sorting anywhere on the way would show.
  const std::string c = write_file("pick/c.txt", "ccc");
  const std::string a = write_file("pick/a.txt", "aaa");
  const std::string b = write_file("pick/b.txt", "bbb");
  dialogs_->script_file_dialog(FileReply::paths({c, a, b}));

  EXPECT_EQ(chat_json("pick_attachments", Json::object()), Json({c, a, b}));
  ASSERT_EQ(dialogs_->opened_file_dialogs().size(), 1u);
  EXPECT_EQ(dialogs_->opened_file_dialogs()[0].parent, "main");

  connect_agent("a-1");
  // Sending succeeds because picking granted these paths; the test adds no grant itself.
  auto sent = call_chat(
      "send_message_stream",
      {{"agentId", "a-1"}, {"text", "see files"}, {"attachments", {c, a, b}}, {"originMessageId", "m-1"}});
  ASSERT_EQ(sent.kind, shell::IpcAnswer::Kind::json) << sent.body;
  const auto calls = agent_.rpc_calls("message/stream");
  ASSERT_EQ(calls.size(), 1u);
  const Json& parts = calls[0].body["params"]["message"]["parts"];
  // The text is part 0 and the three files follow it, so the names start at index 1.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1]["file"]["name"], "c.txt");
  EXPECT_EQ(parts[2]["file"]["name"], "a.txt");
  EXPECT_EQ(parts[3]["file"]["name"], "b.txt");
}

TEST_F(Files, TheCommandWaitsForAnAnswerFromAnotherThread) {
  const std::string path = write_file("later.txt", "x");
  // The command blocks its thread until the dialog is answered, so it runs on a second one while
  // the test plays the user.
  auto answer = std::async(std::launch::async, [&] { return chat_text("pick_attachments", Json::object()); });
  // Polls for up to 5 seconds (1,000 times 5 ms) until the dialog is open; answering earlier would
  // find no dialog to answer.
  for (int i = 0; i < 1000 && dialogs_->open_file_dialogs() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(dialogs_->open_file_dialogs(), 1u);
  // A timeout is the wanted result: it shows that the command is still waiting.
  EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
  std::thread([&] { dialogs_->answer_file_dialog(FileReply::paths({path})); }).join();
  EXPECT_EQ(answer.get(), Json({path}).dump());
}

TEST_F(Files, CancelAnswersEmptyAndStillRemovesExpiredGrants) {
  // A dialog that is cancelled and one that goes away must act alike, so both run the same steps.
  for (FileReply reply : {FileReply::cancel(), FileReply::gone()}) {
    clock_ = 0;
    const std::string old = granted_file("old.txt", "old");
    // 86,400 seconds are one day. At exactly that age the grant already counts as expired, so the
    // cancelled pick removes it.
    advance(86400s);
    dialogs_->script_file_dialog(reply);
    EXPECT_EQ(chat_text("pick_attachments", Json::object()), "[]");
    // Back at the grant's own instant, only a grant still in the map would pass.
    clock_ = 0;
    EXPECT_FALSE(grants().is_granted(old));
  }
}

TEST_F(Files, EntriesWithoutALocalFileAreLeftOut) {
  const std::string kept = write_file("pick/kept.txt", "k");
  const std::string spaced = write_file("pick/with space.txt", "s");
  const std::string vanished = write_file("pick/vanished.txt", "v");
  // Written and then removed, so the dialog names a path that no longer leads to a file.
  fs::remove(vanished);
  FileReply reply = FileReply::paths({kept, vanished});
  // Looping over a member of a temporary is valid because the loop binds straight to the data
  // member, which keeps the whole reply alive. Fetching the list through a function that returns a
  // reference would not.
  for (auto& f : FileReply::uris({"sftp://host/x.txt",
                                  "file://" + fs::path(spaced).parent_path().string() + "/with%20space.txt"})
                     .files) {
    reply.files.push_back(f);
  }
  dialogs_->script_file_dialog(reply);

  // The sftp entry and the vanished file drop out without an error, and "%20" in the file URI is
  // decoded to the space in the real name.
  EXPECT_EQ(chat_json("pick_attachments", Json::object()), Json({kept, spaced}));
  EXPECT_TRUE(grants().is_granted(kept));
  EXPECT_FALSE(grants().is_granted(vanished));
}

TEST_F(Files, PickingAgainRenewsTheGrant) {
  const std::string path = write_file("again.txt", "x");
  dialogs_->script_file_dialog(FileReply::paths({path}));
  dialogs_->script_file_dialog(FileReply::paths({path}));
  chat_json("pick_attachments", Json::object());
  advance(86000s);
  chat_json("pick_attachments", Json::object());
  // Now 87,000 seconds after the first pick, beyond its day, but 1,000 after the second. The grant
  // holds only because the second pick renewed it. The next step makes that 87,000 since the
  // renewal, and it lapses.
  advance(1000s);
  EXPECT_TRUE(grants().is_granted(path));
  advance(86000s);
  EXPECT_FALSE(grants().is_granted(path));
}

TEST_F(Files, ANameThatIsNotUtf8ComesBackReplacedAndCannotBeSent) {
  // The byte 0xff can stand in a Linux file name but not in UTF-8, and so not in a JSON answer. It
  // comes back as U+FFFD, the three bytes ef bf bd.
  const std::string path = write_file("bad\xff.txt", "x");
  dialogs_->script_file_dialog(FileReply::paths({path}));
  const Json answer = chat_json("pick_attachments", Json::object());
  ASSERT_EQ(answer.size(), 1u);
  const std::string shown = answer[0].get<std::string>();
  EXPECT_TRUE(shown.ends_with("bad\xef\xbf\xbd.txt")) << shown;

  connect_agent("a-1");
  // The replaced text is no longer the name on disk, so sending it back ends in a read error.
  auto refused = chat_error("send_message", {{"agentId", "a-1"}, {"text", "t"}, {"attachments", {shown}}});
  EXPECT_TRUE(refused.starts_with("read ")) << refused;
}

// ---------------------------------------------------------------- downloads

TEST_F(Files, CancellingTheSaveDialogAnswersNullAndFetchesNothing) {
  connect_agent("a-1");
  for (FileReply reply : {FileReply::cancel(), FileReply::gone()}) {
    dialogs_->script_file_dialog(reply);
    EXPECT_EQ(chat_text("download_file", {{"agentId", "a-1"},
                                          {"uri", agent_url("downloads/missing")},
                                          {"name", "sub/dir\\Report\x01.txt"}}),
              "null");
  }
  // Even the address that would answer 404 was not asked: the dialog comes before any request.
  EXPECT_EQ(agent_.server().request_count(), 0u);
  auto saved = dialogs_->opened_save_dialogs();
  ASSERT_EQ(saved.size(), 2u);
  // The suggestion went through the name cleaning: both separators cut the folders off and the
  // control character is gone.
  EXPECT_EQ(saved[0], (shell::SaveFileDialog{"main", "Report.txt"}));
}

TEST_F(Files, AnAgentThatIsNotConnectedFailsBeforeAnyDialog) {
  EXPECT_EQ(chat_error("download_file", {{"agentId", "ghost"}, {"uri", "x"}, {"name", "n"}}),
            "agent.not_connected: Not connected to ghost.");
  // The connection is checked first, so the user is not asked for a place that could not be used.
  EXPECT_EQ(dialogs_->file_dialog_count(), 0u);
}

TEST_F(Files, AnAnswerThatNamesNoLocalFileIsASaveLocationError) {
  connect_agent("a-1");
  dialogs_->script_file_dialog(FileReply::uris({"sftp://host/x.txt"}));
  EXPECT_EQ(chat_error("download_file", {{"agentId", "a-1"}, {"uri", "x"}, {"name", "n"}}),
            "save location: sftp://host/x.txt is not a local file");
  EXPECT_EQ(agent_.server().request_count(), 0u);
}

TEST_F(Files, AChunkedBodyLandsWholeAndMarked) {
  connect_agent("a-1", std::nullopt, {a2a::AgentAuth::Bearer{"tok"}});
  const fs::path target = saves_ / "report.txt";
  // The temporary stream closes at the end of this statement, so the old file is complete before
  // the download starts. Writing over it without truncating would leave its tail behind.
  std::ofstream(target) << "an older, longer file that must be replaced entirely";

  auto answer = download(agent_url("downloads/report.txt"), target);
  ASSERT_EQ(answer.kind, shell::IpcAnswer::Kind::json) << answer.body;
  // The answer is the number of bytes saved, as a JSON number.
  EXPECT_EQ(answer.body, std::to_string(fakes::REPORT_TEXT.size()));
  EXPECT_EQ(read_all(target), fakes::REPORT_TEXT);
  // The listing includes hidden names, so a leftover partial file would be seen here.
  EXPECT_EQ(names_in(saves_), std::vector<std::string>{"report.txt"});
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::none);
  auto requests = agent_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");

  char mark[64] = {};
  const std::string attr(platform::DOWNLOADED_MARK_ATTRIBUTE);
  // getxattr adds no terminating NUL, so the value is compared by its length: 16 bytes for the
  // first line and 10 for the second, line ends included, make 26.
  ssize_t n = ::getxattr(target.c_str(), attr.c_str(), mark, sizeof mark);
  // A missing mark is excused only if the file system also refuses an ordinary user attribute.
  // Otherwise the test goes on and fails at the length check.
  if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
    const fs::path probe = saves_ / "probe";
    std::ofstream(probe) << "p";
    const bool supported = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    if (!supported) GTEST_SKIP() << "the test folder's file system keeps no user attributes";
  }
  ASSERT_EQ(n, 26) << std::strerror(errno);
  EXPECT_EQ(std::string_view(mark, 26), "[ZoneTransfer]\r\nZoneId=3\r\n");
}

TEST_F(Files, AnEmptyBodyMakesAnEmptyFile) {
  connect_agent("a-1");
  const fs::path target = saves_ / "empty.bin";
  auto answer = download(agent_url("downloads/empty"), target);
  // No bytes is a success, answered with 0, and the file must still exist.
  EXPECT_EQ(answer.body, "0");
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(Files, AFailingStatusCreatesNoFile) {
  connect_agent("a-1");
  const std::string uri = agent_url("downloads/missing");
  EXPECT_EQ(download_error(uri, saves_ / "missing.txt"),
            fmt::format("HTTP 404 Not Found (GET http //127.0.0.1 {}/a/fake/downloads/missing)",
                        agent_.server().port()));
  // The place was already chosen by then, yet the failing status leaves no empty file there.
  EXPECT_TRUE(names_in(saves_).empty());
}

TEST_F(Files, OnlyAClientCredentialsAgentRenewsItsTokenOnce) {
  // Client credentials: one renewal, and the second answer is taken as it is.
  a2a::AgentAuth oauth{a2a::AgentAuth::OAuth2ClientCredentials{agent_.token_url(), "id", "secret", {}}};
  connect_agent("a-1", std::nullopt, oauth);
  auto answer = download(agent_url("downloads/once?key=oauth"), saves_ / "renewed.txt");
  EXPECT_EQ(answer.body, std::to_string(fakes::REPORT_TEXT.size()));
  // One token for the first attempt and one for the renewal, matched by two GETs.
  EXPECT_EQ(agent_.token_requests(), 2u);
  EXPECT_EQ(gets(), 2u);

  // Two refusals in a row: the download renews once, takes the second 401 as final and adds two
  // GETs, making four.
  agent_.script_route("GET", "/a/fake/downloads/twice", fakes::unauthorized());
  agent_.script_route("GET", "/a/fake/downloads/twice", fakes::unauthorized());
  EXPECT_TRUE(download_error(agent_url("downloads/twice"), saves_ / "twice.txt")
                  .starts_with("HTTP 401 Unauthorized"));
  EXPECT_EQ(gets(), 4u);

  // A fixed bearer token fails at once.
  connect_agent("a-1", std::nullopt, {a2a::AgentAuth::Bearer{"tok"}});
  EXPECT_TRUE(download_error(agent_url("downloads/once?key=bearer"), saves_ / "bearer.txt")
                  .starts_with("HTTP 401 Unauthorized"));
  EXPECT_EQ(gets(), 5u);
  // Neither refused download left a file behind.
  EXPECT_EQ(names_in(saves_), std::vector<std::string>{"renewed.txt"});
}

TEST_F(Files, ADropMidBodyLeavesTheEarlierFileAndNoFragment) {
  connect_agent("a-1");
  const fs::path target = saves_ / "kept.txt";
  std::ofstream(target) << "earlier";
  const std::string error = download_error(agent_url("downloads/cut"), target);
  // A broken connection is reported as "download read", which tells it from the "write" errors of
  // the local disk.
  EXPECT_TRUE(error.starts_with("download read: ")) << error;
  // The target still holds its old text, so the body cannot have been written straight into it.
  EXPECT_EQ(read_all(target), "earlier");
  EXPECT_EQ(names_in(saves_), std::vector<std::string>{"kept.txt"});
}

TEST_F(Files, AFailingWriteOrSyncIsAWriteError) {
  connect_agent("a-1");
  const fs::path target = saves_ / "kept.txt";
  std::ofstream(target) << "earlier";
  struct Case {
    const char* what;
    chat::detail::DownloadIo io;
  };
  // Each row breaks one function and keeps the real other one, so the two failures are seen apart.
  // The comma expression sets errno and then yields -1, as a failing system call would.
  const Case cases[] = {
      {"write",
       {[](int, const char*, std::size_t) -> ssize_t { return errno = ENOSPC, -1; }, saved_io_.fsync}},
      {"fsync", {saved_io_.write, [](int) { return errno = EIO, -1; }}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaced only around the download and restored before the checks, so a failed check cannot
    // leave the broken function in place for the next row.
    chat::detail::download_io() = c.io;
    const std::string error = download_error(agent_url("downloads/report.txt"), target);
    chat::detail::download_io() = saved_io_;
    // The message names the file the user chose, not any temporary one.
    EXPECT_TRUE(error.starts_with("write " + target.string() + ": ")) << error;
    // In the fsync row all the bytes were written, and still the old file stands: it may be
    // replaced only after the sync has succeeded.
    EXPECT_EQ(read_all(target), "earlier");
    EXPECT_EQ(names_in(saves_), std::vector<std::string>{"kept.txt"});
  }
}

TEST_F(Files, TheTokenNeverReachesAnotherOrigin) {
  connect_agent("a-1", std::nullopt, {a2a::AgentAuth::Bearer{"tok"}});
  fakes::FakeServer other;
  other.set_handler([](const fakes::Recorded&) { return fakes::Answer::reply(200, "elsewhere"); });
  // Named at once (a path under /a/ elsewhere would be moved onto the agent's route).
  const std::string named = other.url("/files/report.txt");
  // 9 is the length of "elsewhere", so the body did come from the other server.
  EXPECT_EQ(download(named, saves_ / "named.txt").body, "9");
  // Reached through a redirect from the agent.
  std::string to;
  for (char ch : named) to += (ch == ':' || ch == '/') ? fmt::format("%{:02X}", ch) : std::string(1, ch);
  EXPECT_EQ(download(agent_url("downloads/redirect?to=" + to), saves_ / "redirected.txt").body, "9");

  const auto seen = other.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Neither the direct request nor the redirected one may carry the agent's token.
  for (const auto& r : seen) EXPECT_FALSE(r.header("authorization")) << r.target;
  // The agent itself did get the token, which shows that it was dropped on the way to the other
  // origin and not missing from the start. This is the agent's first request, as the direct
  // download went elsewhere.
  EXPECT_EQ(agent_.server().requests().at(0).header("authorization"), "Bearer tok");
  EXPECT_EQ(read_all(saves_ / "redirected.txt"), "elsewhere");
}

TEST_F(Files, AFileUriIsNotFetched) {
  connect_agent("a-1");
  const std::string secret = write_file("secret.txt", "secret");
  // An agent could name a path on the user's own disk, and copying it would pass a local file off
  // as a download. The request fails and nothing appears in the folder.
  const std::string error = download_error("file://" + secret, saves_ / "copy.txt");
  EXPECT_TRUE(error.starts_with("GET file://" + secret + ": ")) << error;
  EXPECT_TRUE(names_in(saves_).empty());
}

}  // namespace
}  // namespace chat_test
