// Files dropped onto a window grant that window's page, and only it, the listing and reading of
// them for half an hour; a later drop on the same window takes the place of the earlier one.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/window_events.h"
#include "attach/commands.h"
#include "attach/dropped_files.h"
#include "attach/grants.h"
#include "ipc/harness.h"
#include "platform/scoped_env.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using app::WindowEvent;
using nlohmann::json;
using namespace std::chrono_literals;

const ipc::Registry& registry() { return ipc_test::registry_of<attach::register_commands>(); }

class WindowDrops : public testing::Test {
 protected:
  // The log folder is looked up here, after data_home_ has already pointed XDG_DATA_HOME into the
  // temporary folder, so a lookup through that variable stays out of the user's own data.
  void SetUp() override {
    app_.shell = &calls_.app;
    app_.dirs.log = attach::desktop_files_log_dir();
    ASSERT_TRUE(app_.dirs.log);
    // The grant table reads its time from now_ at each call, so a test lets time pass by adding to
    // now_, without sleeping.
    ASSERT_TRUE(app_.states.manage<attach::DropGrants>([this] { return now_; }));
    ASSERT_TRUE(app_.states.manage<attach::AttachmentGrants>());
  }

  fs::path file(const std::string& name, const std::string& bytes) {
    test_files::write_file(dir_ / name, bytes);
    return dir_ / name;
  }
  // Goes through the window event handler, as a real drop does, so granting and logging are both
  // exercised.
  void drop(const std::string& label, const std::vector<fs::path>& paths) {
    WindowEvent e{WindowEvent::Kind::files_dropped, {}, false};
    for (const auto& p : paths) e.paths.push_back(p.string());
    app::on_window_event(app_, label, e);
  }
  // Runs the read command as the page of the given window. The length of 100 is more than any file
  // here holds, so the whole content comes back, such as "bytes BB". "(none)" means no command
  // took the call, "(no answer)" that the wait ended without one.
  std::string read(const fs::path& source, const std::string& label = "main") {
    auto box = std::make_shared<ipc_test::AnswerBox>();
    json args{{"source", source.string()}, {"offset", 0}, {"len", 100}};
    if (!registry().dispatch(box->call("file_drop_read", args, label), calls_.app, app_.states))
      return "(none)";
    auto a = box->wait();
    return a ? ipc_test::describe(*a) : "(no answer)";
  }
  // Null stands for a call not taken, not answered, or answered with something other than JSON, so
  // callers that compare with an object fail instead of passing by accident.
  json manifest(const std::string& label = "main") {
    auto box = std::make_shared<ipc_test::AnswerBox>();
    if (!registry().dispatch(box->call("file_drop_manifest", json::object(), label), calls_.app, app_.states))
      return nullptr;
    auto a = box->wait();
    if (!a || a->kind != shell::IpcAnswer::Kind::json) return nullptr;
    return json::parse(a->body);
  }
  std::vector<std::string> log_lines() const {
    std::ifstream in(*app_.dirs.log / "desktop-files.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The order of the members matters: dir_ needs folder_, and data_home_ needs dir_. app_ comes
  // last so that it is destroyed first, while now_ and the shell its states refer to still exist.
  test_files::TempDir folder_;
  const fs::path dir_ = folder_.path();
  test_files::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  std::chrono::steady_clock::time_point now_{100h};
  ipc_test::Shell calls_;
  app::Application app_;
};

TEST_F(WindowDrops, ADropOnMainListsWhatCouldBeReadAndLogsNoPath) {
  const fs::path a = file("a.txt", "A"), b = file("b.txt", "BB"), gone = file("gone.txt", "x");
  fs::remove(gone);
  drop("main", {a, gone, b});

  // The unreadable path gets its own line before the summary, which counts all three dropped paths
  // but only two as readable.
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" grant window=main unreadable kind=NotFound os=Some(2)")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" grant window=main dropped=3 readable=2")) << lines[1];
  for (const auto& line : lines) EXPECT_EQ(line.find(dir_.string()), std::string::npos) << line;

  json m = manifest();
  ASSERT_TRUE(m.is_object());
  ASSERT_EQ(m["items"].size(), 2u);
  EXPECT_EQ(m["items"][0]["path"], "a.txt");
  EXPECT_EQ(m["items"][1]["path"], "b.txt");
  // One byte of a.txt and two of b.txt.
  EXPECT_EQ(m["totalBytes"], 3);
  // The source given by the listing is what the read command accepts, so a page can pass it
  // straight back.
  EXPECT_EQ(read(m["items"][1]["source"].get<std::string>()), "bytes BB");
}

TEST_F(WindowDrops, AGrantBelongsToItsWindowAndItsLatestDrop) {
  const fs::path first = file("first.txt", "1"), second = file("second.txt", "2");
  drop("main", {first});
  EXPECT_EQ(read(first), "bytes 1");
  EXPECT_EQ(read(first, "panel-a"), "error \"not_granted\"");
  EXPECT_EQ(manifest("panel-a"), json::parse(R"({"items":[],"totalBytes":0,"skipped":0})"));

  drop("main", {second});
  EXPECT_EQ(read(first), "error \"not_granted\"");
  EXPECT_EQ(read(second), "bytes 2");

  // A drop of nothing readable withdraws the window's grant.
  fs::remove(first);
  drop("main", {first});
  EXPECT_EQ(read(second), "error \"not_granted\"");
}

TEST_F(WindowDrops, AGrantLastsJustUnderHalfAnHour) {
  const fs::path f = file("f.txt", "f");
  drop("main", {f});
  // At 1799.999 s the grant still holds; the next millisecond makes it exactly 1800 s, which is
  // already too late for both reading and listing.
  now_ += 1799s + 999ms;
  EXPECT_EQ(read(f), "bytes f");
  EXPECT_EQ(manifest()["items"].size(), 1u);
  now_ += 1ms;
  EXPECT_EQ(read(f), "error \"not_granted\"");
  EXPECT_EQ(manifest(), json::parse(R"({"items":[],"totalBytes":0,"skipped":0})"));
}

}  // namespace
