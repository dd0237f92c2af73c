// Remembered attachments: the file's bytes and reading rules, remembering, the passes over the
// Host's windows and the worker's life, on a fake Host and injected clocks.
#include "attach/remembered.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "attach/attachments.h"
#include "attach/commands.h"
#include "fakes/fake_host.h"
#include "ipc/harness.h"
#include "platform/host_socket.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using attach::Remembered;
using attach::WindowRow;
using nlohmann::json;
using Instant = std::chrono::steady_clock::time_point;

constexpr std::uint64_t NOW = 1'800'000'000;
constexpr std::uint64_t MAX_AGE = attach::REMEMBERED_MAX_AGE;

Remembered entry(std::string agent, std::string application_id, std::string title,
                 std::uint64_t saved_at = NOW) {
  return {std::move(agent),          "Name",  "cast", "App", std::move(application_id),
          attach::title_hash(title), saved_at};
}

WindowRow row(std::uint64_t id, std::string application_id, std::string title, bool vantor = false) {
  WindowRow w;
  w.id = id;
  w.app = "App";
  w.title = std::move(title);
  w.application_id = std::move(application_id);
  w.vantor = vantor;
  w.width = 800;
  w.height = 600.5;
  return w;
}

// Waits for a worker of an earlier test in this process to see its file gone and end.
bool no_worker_within(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (attach::reattach_worker_running()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(RememberedFile, IsACompactArrayWithTheSevenKeysInOrder) {
  const std::vector<Remembered> list = {{"a-1", "Ann", "c1", "Editor", "org.editor", "0123", 5},
                                        {"b\"2", "", "", "", "x", "", 0}};
  EXPECT_EQ(attach::write_remembered(list),
            R"([{"agent_id":"a-1","name":"Ann","cast_id":"c1","app":"Editor","application_id":"org.editor",)"
            R"("title_hash":"0123","saved_at":5},{"agent_id":"b\"2","name":"","cast_id":"","app":"",)"
            R"("application_id":"x","title_hash":"","saved_at":0}])");
  EXPECT_EQ(attach::write_remembered({}), "[]");
  EXPECT_EQ(attach::read_remembered(attach::write_remembered(list)), list);
}

TEST(RememberedFile, AnyFaultReadsAsAnEmptyList) {
  const char* bad[] = {
      R"([{"agent_id":"a","agent_id":"b"}])",  // a repeated key
      R"([{"agent_id":null}])",
      R"([{"agent_id":"a","saved_at":"1"}])",
      R"([{"agent_id":"a","saved_at":-1}])",
      R"([{"agent_id":"a","saved_at":1.5}])",
      R"([{"agent_id":"a"}] x)",  // text after the array
      R"([{"agent_id":"a"},7])",  // one bad element empties the whole file
      R"({"agent_id":"a"})",
      "",
  };
  for (const char* bytes : bad) EXPECT_TRUE(attach::read_remembered(bytes).empty()) << bytes;

  // Arrays of the values in order, unknown keys, absent keys and trailing white space read.
  auto read = attach::read_remembered(
      R"([["a","n","c","app","id","h",7],{"agent_id":"b","extra":[1],"saved_at":18446744073709551615}] )"
      "\n");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], (Remembered{"a", "n", "c", "app", "id", "h", 7}));
  EXPECT_EQ(read[1], (Remembered{"b", "", "", "", "", "", 18446744073709551615u}));
}

TEST(TitleHash, TrimsUnicodeWhiteSpaceAtTheEndsOnly) {
  EXPECT_EQ(attach::title_hash("abc"), "ba7816bf8f01cfea414140de5dae2223");
  for (const char* same : {" abc", "abc\t\n",
                           "\xc2\xa0"
                           "abc",
                           "abc\xe3\x80\x80", "\xc2\x85 abc \r"})
    EXPECT_EQ(attach::title_hash(same), attach::title_hash("abc")) << same;
  for (const char* other : {"ABC", "a bc",
                            "a\xc2\xa0"
                            "bc"})
    EXPECT_NE(attach::title_hash(other), attach::title_hash("abc")) << other;
}

class RememberedDir : public testing::Test {
 protected:
  RememberedDir() { EXPECT_TRUE(no_worker_within(10s)) << "a worker of an earlier test still runs"; }
  ~RememberedDir() override { end_worker(); }

  // The worker ends on its next pass over a missing file.
  void end_worker() {
    std::error_code ec;
    fs::remove(path_, ec);
    EXPECT_TRUE(no_worker_within(10s));
  }

  void write(const std::string& bytes) { test_files::write_file(path_, bytes); }
  std::string read() { return test_files::read_file(path_); }
  std::vector<Remembered> stored() { return attach::read_remembered(read()); }

  // A worker that passes every 2 ms over a Host that never answers.
  attach::ReattachDeps quiet_deps() {
    attach::ReattachDeps deps;
    deps.unix_now = [] { return NOW; };
    deps.interval = 2ms;
    deps.host_windows = []() -> base::Result<desktop::HostWindows> { return base::fail("no Host here"); };
    return deps;
  }
  void remember(const std::string& agent, const WindowRow& window, bool keep) {
    attach::remember_attachment(app_, attach_, path_, agent, agent + " name", agent + " cast", window, keep,
                                quiet_deps());
  }

  test_files::TempDir dir_;
  fs::path path_ = dir_.path() / "data" / "attachments.json";
  shell::FakeApp app_;
  attach::Attach attach_;
};

TEST_F(RememberedDir, TheLoadFilterKeepsThirtyDaysOfNamedEntriesAndAtMostFifty) {
  fs::create_directories(path_.parent_path());
  write(attach::write_remembered({entry("exact", "i", "t", NOW - MAX_AGE),
                                  entry("older", "i", "t", NOW - MAX_AGE - 1),
                                  entry("future", "i", "t", NOW + 1000), entry("", "i", "t")}));
  auto loaded = attach::load_remembered_attachments(path_, NOW);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].agent_id, "exact");
  EXPECT_EQ(loaded[1].agent_id, "future");
  // Before the epoch plus 30 days the cutoff is 0.
  EXPECT_EQ(attach::load_remembered_attachments(path_, 5).size(), 3u);

  std::vector<Remembered> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back(entry("agent-" + std::to_string(i), "i", "t"));
  write(attach::write_remembered(sixty));
  loaded = attach::load_remembered_attachments(path_, NOW);
  ASSERT_EQ(loaded.size(), 50u);
  EXPECT_EQ(loaded.back().agent_id, "agent-49");
  remember("new", row(1, "i", "other"), true);
  auto written = stored();
  ASSERT_EQ(written.size(), 51u);
  EXPECT_EQ(written.front().agent_id, "new");
  EXPECT_EQ(written.back().agent_id, "agent-49");

  write(std::string(4 * 1024 * 1024 + 1, ' '));  // over the size limit: unreadable
  EXPECT_TRUE(attach::load_remembered_attachments(path_, NOW).empty());
  EXPECT_TRUE(attach::load_remembered_attachments(std::nullopt, NOW).empty());
}

TEST_F(RememberedDir, RememberReplacesForgetsAndRewrites) {
  remember("a", row(1, "org.editor", "Notes"), true);
  remember("a", row(2, "org.editor", " Notes\xc2\xa0"), true);  // the same title once trimmed
  auto list = stored();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0],
            (Remembered{"a", "a name", "a cast", "App", "org.editor", attach::title_hash("Notes"), NOW}));

  remember("b", row(1, "org.editor", "Notes"), true);  // another agent on the same window
  remember("a", row(3, "org.editor", "notes"), true);  // letter case counts
  ASSERT_EQ(stored().size(), 3u);
  EXPECT_EQ(stored()[0].title_hash, attach::title_hash("notes"));

  // Forgetting matches agent, application id and title, whatever the name, cast or app.
  WindowRow other_app = row(9, "org.editor", "Notes");
  other_app.app = "Something else";
  attach::remember_attachment(app_, attach_, path_, "a", "x", "y", other_app, false, quiet_deps());
  list = stored();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title_hash, attach::title_hash("notes"));
  EXPECT_EQ(list[1].agent_id, "b");

  // No application id: nothing added, the file still rewritten (here: compacted).
  write(" " + read() + " \n");
  remember("c", row(4, "", "Notes"), true);
  EXPECT_EQ(read(), attach::write_remembered(list));

  // An empty agent id is written and dropped by the next load.
  remember("", row(5, "org.other", "T"), true);
  EXPECT_EQ(stored().size(), 3u);
  EXPECT_EQ(attach::load_remembered_attachments(path_, NOW).size(), 2u);
}

TEST_F(RememberedDir, AFailedWriteLeavesThePreviousFile) {
  remember("a", row(1, "org.editor", "Notes"), true);
  const std::string before = read();
  fs::create_directory(path_.string() + ".tmp");  // the temporary file cannot be created
  remember("b", row(2, "org.editor", "Other"), true);
  EXPECT_EQ(read(), before);
  fs::remove(path_.string() + ".tmp");
}

TEST_F(RememberedDir, TheCommandReadsItsArgumentsFirst) {
  ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  ipc::Registry registry;
  attach::register_commands(registry);
  ASSERT_TRUE(registry.freeze());
  ipc_test::Shell shell;
  ASSERT_TRUE(shell.states.try_manage<attach::Attach>());
  const fs::path file = *attach::attachments_path();
  EXPECT_EQ(file, dir_.path() / "app.vantor.ombrelclient" / "attachments.json");
  path_ = file;  // the fixture removes it, ending the worker

  json window = {{"id", 7}, {"app", "Editor"}, {"title", "Notes"}, {"application_id", nullptr}};
  json args = {{"agentId", "a"}, {"name", "A"}, {"castId", "c"}, {"window", window}, {"keep", true}};
  auto answer = shell.invoke(registry, "attachment_remember", args);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, shell::IpcAnswer::Kind::error) << answer->body;
  EXPECT_FALSE(fs::exists(file));

  args["window"]["application_id"] = "org.editor";
  answer = shell.invoke(registry, "attachment_remember", args);
  ASSERT_TRUE(answer);
  EXPECT_EQ(ipc_test::describe(*answer), "json null");
  auto list = attach::read_remembered(test_files::read_file(file));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "A");
  EXPECT_TRUE(attach::reattach_worker_running());
  ::unsetenv("XDG_DATA_HOME");
}

// The pass on its own: what matches, what is skipped, and the retry rule on a fake clock.
class ReattachPass : public testing::Test {
 protected:
  std::vector<json> events() {
    std::vector<json> out;
    for (const auto& e : app_.events_named("attachment-reattach")) {
      EXPECT_EQ(e.target, std::optional<std::string>("main"));
      out.push_back(e.payload);
    }
    app_.clear();
    return out;
  }
  void pass(const std::vector<WindowRow>& rows) {
    attach::reattach_pass(app_, attach_, list_, rows, attempts_, now_);
  }

  shell::FakeApp app_;
  attach::Attach attach_;
  std::vector<Remembered> list_;
  attach::ReattachAttempts attempts_;
  Instant now_{};
};

TEST_F(ReattachPass, EveryMatchingRowOfEveryEntryIsOfferedOnce) {
  list_ = {entry("a.1", "org.editor", "Notes"), entry("b", "org.editor", "Notes"), entry("c", "", "")};
  pass({row(1, "org.editor", "Notes", true),                          // our own window never matches
        row(2, "org.editor", "  Notes"),                              // two windows with one title
        row(3, "org.editor", "Notes"), row(4, "org.other", "Notes"),  // another application
        row(5, "org.editor", "notes"),                                // another title
        row(6, "", "")});  // an entry without application id matches nothing
  auto sent = events();
  ASSERT_EQ(sent.size(), 4u);
  nlohmann::ordered_json written;
  to_json(written, row(2, "org.editor", "  Notes"));
  EXPECT_EQ(sent[0],
            (json{{"agentId", "a.1"}, {"name", "Name"}, {"castId", "cast"}, {"window", json(written)}}));
  EXPECT_EQ(sent[0]["window"].dump(), json(written).dump());  // 800.0 stays a float
  EXPECT_EQ(sent[1]["window"]["id"], 3);
  EXPECT_EQ(sent[2]["agentId"], "b");
  EXPECT_EQ(sent[3]["window"]["id"], 3);
  // Registered as "window_attach" registers.
  attach_.attached.with([](const auto& attached) {
    EXPECT_EQ(attached.at("a_1-2"), 2u);
    EXPECT_EQ(attached.at("b-3"), 3u);
  });
}

TEST_F(ReattachPass, AFollowedWindowWaitsAndARepeatWaitsFiftyNineSeconds) {
  list_ = {entry("a", "org.editor", "Notes")};
  attach_.shared_agents.with([](auto& shared) { shared["a-1"] = "someone"; });
  attach_.followers.with(
      [](auto& followers) { followers["a-1"] = std::make_shared<std::atomic<bool>>(false); });
  pass({row(1, "org.editor", "Notes")});
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(attempts_.empty());

  attach_.followers.with([](auto& followers) { followers.clear(); });
  pass({row(1, "org.editor", "Notes")});
  EXPECT_EQ(events().size(), 1u);
  attach_.shared_agents.with([](const auto& shared) { EXPECT_FALSE(shared.contains("a-1")); });

  for (std::chrono::milliseconds age : {1000ms, 59000ms, 59999ms}) {
    now_ = Instant{} + age;
    pass({row(1, "org.editor", "Notes")});
    EXPECT_TRUE(events().empty()) << age.count();
  }
  now_ = Instant{} + 60s;
  pass({row(1, "org.editor", "Notes")});
  EXPECT_EQ(events().size(), 1u);

  // A window that leaves the list loses its record and is offered again when it is back.
  now_ += 1s;
  pass({row(8, "org.other", "x")});
  EXPECT_TRUE(attempts_.empty());
  pass({row(1, "org.editor", "Notes")});
  EXPECT_EQ(events().size(), 1u);
}

// The worker on a fake Host, passing every few milliseconds.
class ReattachWorker : public RememberedDir {
 protected:
  ReattachWorker() {
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    host_ = std::make_unique<fakes::FakeHost>(platform::host_socket().path);
  }
  // Before the members the worker's hooks reach are gone.
  ~ReattachWorker() override {
    end_worker();
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  attach::ReattachDeps deps() {
    attach::ReattachDeps d;
    d.unix_now = [] { return NOW; };
    d.interval = 5ms;
    d.monotonic = [this] { return Instant{} + std::chrono::seconds(clock_s_.load()); };
    return d;
  }
  void set_windows(const std::vector<WindowRow>& rows, bool stale = false) {
    json array = json::array();
    for (const auto& r : rows) {
      nlohmann::ordered_json w;
      to_json(w, r);
      array.push_back(json(w));
    }
    host_->set_windows(array, "known", stale);
  }
  void start() { attach::start_reattach_worker(app_, attach_, path_, deps()); }
  std::size_t windows_requests() {
    std::size_t n = 0;
    for (const auto& r : host_->requests()) n += r.path == "/desktop/windows";
    return n;
  }

  std::unique_ptr<fakes::FakeHost> host_;
  std::atomic<long> clock_s_{0};
  std::mutex trace_mu_;
  std::vector<std::string> trace_;
};

TEST_F(ReattachWorker, OffersWindowsUntilTheListIsEmpty) {
  fs::create_directories(path_.parent_path());
  write(attach::write_remembered({entry("a", "org.editor", "Notes")}));
  set_windows({row(1, "org.editor", "Notes")}, true);  // stale: nothing, attempts kept
  start();
  ASSERT_TRUE(host_->wait_for_requests(3, 5s));
  EXPECT_TRUE(app_.events_named("attachment-reattach").empty());

  set_windows({row(1, "org.editor", "Notes")});
  ASSERT_TRUE(app_.wait_for_events("attachment-reattach", 1, 5s));
  const std::size_t seen = windows_requests();
  ASSERT_TRUE(host_->wait_for_requests(host_->requests().size() + 3, 5s));
  ASSERT_GE(windows_requests(), seen + 3);
  EXPECT_EQ(app_.events_named("attachment-reattach").size(), 1u);  // not again within 59 s
  clock_s_ = 60;
  ASSERT_TRUE(app_.wait_for_events("attachment-reattach", 2, 5s));

  // A bad element empties the list: the worker ends at its next pass.
  write(R"([{"agent_id":"a","saved_at":"1"}])");
  EXPECT_TRUE(no_worker_within(5s));
}

TEST_F(ReattachWorker, TheFirstPassComesOneIntervalAfterTheStart) {
  EXPECT_FALSE(attach::reattach_worker_running());  // no file: start-up starts none
  auto d = deps();
  d.sleep = [this](std::chrono::nanoseconds wait) {
    {
      std::lock_guard lock(trace_mu_);
      trace_.push_back("sleep " + std::to_string(wait.count()));
    }
    std::this_thread::sleep_for(wait);
  };
  d.host_windows = [this]() -> base::Result<desktop::HostWindows> {
    std::lock_guard lock(trace_mu_);
    trace_.push_back("host");
    return base::fail("no Host here");
  };
  attach::remember_attachment(app_, attach_, path_, "a", "n", "c", row(1, "org.editor", "Notes"), true, d);
  EXPECT_TRUE(attach::reattach_worker_running());
  const auto until = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    {
      std::lock_guard lock(trace_mu_);
      if (trace_.size() >= 2) {
        EXPECT_EQ(trace_[0], "sleep 5000000");
        EXPECT_EQ(trace_[1], "host");
        break;
      }
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(1ms);
  }
}

TEST_F(ReattachWorker, ARememberDuringTheWorkersLastLookKeepsItRunning) {
  fs::create_directories(path_.parent_path());
  write(attach::write_remembered({entry("a", "org.editor", "Notes")}));
  auto d = deps();
  // Owned by the hook: the worker outlives this body until the fixture removes the file.
  auto stops = std::make_shared<std::atomic<int>>(0);
  d.before_stop = [stops, path = path_] {
    // What a remember between the empty load and the flag's clear leaves: an entry and no
    // worker of its own (the flag was still set).
    if ((*stops)++ == 0)
      test_files::write_file(path, attach::write_remembered({entry("b", "org.editor", "Notes")}));
  };
  set_windows({row(1, "org.editor", "Notes")});
  attach::start_reattach_worker(app_, attach_, path_, d);
  ASSERT_TRUE(app_.wait_for_events("attachment-reattach", 1, 5s));
  write("[]");
  for (auto until = std::chrono::steady_clock::now() + 5s; stops->load() == 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(app_.wait_for_events("attachment-reattach", 2, 5s));
  EXPECT_EQ(app_.events_named("attachment-reattach")[1].payload["agentId"], "b");
  EXPECT_TRUE(attach::reattach_worker_running());
}

}  // namespace
