/*
 * Checks how the agent list is kept between fetches: in roster.json on disk and in a short-lived
 * cache in memory. A fetched list passes through store_fetched_agent_list, which fills both if the
 * session is still the one the fetch began with; cached_my_agents later answers from the file for
 * the signed-in account. The two stores have different keys: the file goes by the global base, the
 * cache by route and token. Some tests use process-wide state, namely the installed roster sources
 * and agent_list_cache(), and have to reset it themselves.
 */
#include "agents/roster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "agents/commands.h"
#include "agents_fixtures.h"
#include "base/json_write.h"
#include "ipc/harness.h"
#include "platform/temp_dir.h"

namespace agents {
namespace {

namespace fs = std::filesystem;
using test::FakeSession;
using test::full_agent;
using test::plain_agent;
using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

constexpr const char* GLOBAL = "http://127.0.0.1:9";
constexpr const char* ROUTE = "http://127.0.0.1:9/v1/cells/proxy";

// The lambda holds its own copy of the path, so the source stays usable after a temporary argument
// is gone.
ConfigDirSource dir_of(const fs::path& p) {
  return [p]() -> base::Result<fs::path> { return p; };
}

RosterSnapshot snapshot_for(std::string base, std::vector<MyAgent> agents = {full_agent()}) {
  return RosterSnapshot{std::move(base), 1700000000, std::move(agents)};
}

TEST(RosterFile, SaveWritesCompactBytesAndLoadReadsThemBack) {
  TempDir tmp;
  // Neither directory exists yet, so the save has to create both levels.
  const fs::path dir = tmp.path() / "deep" / "config";
  const auto snapshot = snapshot_for(GLOBAL, {full_agent(), MyAgent{}});
  ASSERT_TRUE(save_roster(dir, snapshot));
  EXPECT_EQ(read_file(dir / "roster.json"), roster_json(snapshot));
  EXPECT_EQ(load_roster(dir, GLOBAL), snapshot);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "no temporary file left";

  // A second save replaces the first. An empty list is a valid roster and loads as such, which is
  // different from finding none.
  ASSERT_TRUE(save_roster(dir, snapshot_for(GLOBAL, {})));
  EXPECT_EQ(load_roster(dir, GLOBAL), snapshot_for(GLOBAL, {}));
}

// Loading has one failure result, none, whether the file is missing, unreadable, malformed or
// saved for another base. The caller therefore needs no error path for a bad file.
TEST(RosterFile, LoadIsNoneForEveryBadFile) {
  TempDir tmp;
  const std::string agents = base::compact_json(nlohmann::ordered_json(std::vector<MyAgent>{full_agent()}));
  struct Case {
    std::string text;
    bool found;
  };
  // Key order, surrounding whitespace and unknown keys do not matter, and an array with exactly
  // three items in field order is read as well. Refused are a base that differs by a trailing
  // slash or by case, a missing, negative or fractional savedAt (1.0 counts as fractional), text
  // after the value, a repeated key even with the same value, and an agent that lacks fields.
  const Case cases[] = {
      {R"({"globalBase":"http://127.0.0.1:9","savedAt":1,"agents":)" + agents + "}", true},
      {R"( {"agents":[],"savedAt":0,"globalBase":"http://127.0.0.1:9"} )"
       "\r\n\t",
       true},
      {R"({"globalBase":"http://127.0.0.1:9","savedAt":1,"agents":[],"extra":{"a":[1]}})", true},
      {R"(["http://127.0.0.1:9",1,[]])", true},
      {R"(["http://127.0.0.1:9",1,)" + agents + "]", true},
      {R"({"globalBase":"http://127.0.0.1:9/","savedAt":1,"agents":[]})", false},
      {R"({"globalBase":"HTTP://127.0.0.1:9","savedAt":1,"agents":[]})", false},
      {R"({"globalBase":"http://127.0.0.1:9","agents":[]})", false},
      {R"({"globalBase":"http://127.0.0.1:9","savedAt":-1,"agents":[]})", false},
      {R"({"globalBase":"http://127.0.0.1:9","savedAt":1.0,"agents":[]})", false},
      {R"({"globalBase":"http://127.0.0.1:9","savedAt":1,"agents":[]} x)", false},
      {R"({"globalBase":"http://127.0.0.1:9","savedAt":1,"agents":[]}{})", false},
      {R"({"globalBase":"http://127.0.0.1:9","globalBase":"http://127.0.0.1:9","savedAt":1,"agents":[]})",
       false},
      {R"({"globalBase":"http://127.0.0.1:9","savedAt":1,"agents":null})", false},
      {R"({"globalBase":"http://127.0.0.1:9","savedAt":1,"agents":[{"name":"n","url":"u"}]})", false},
      {R"(["http://127.0.0.1:9",1])", false},
      {R"(["http://127.0.0.1:9",1,[],null])", false},
      {roster_json(snapshot_for(GLOBAL)).substr(0, 100), false},  // a write cut short
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    write_file(tmp.path() / "roster.json", c.text);
    EXPECT_EQ(load_roster(tmp.path(), GLOBAL).has_value(), c.found) << c.text;
  }
  fs::remove(tmp.path() / "roster.json");
  EXPECT_EQ(load_roster(tmp.path(), GLOBAL), std::nullopt);
  // A directory under the file's name exists but cannot be read as a roster, which also ends as
  // none.
  fs::create_directory(tmp.path() / "roster.json");
  EXPECT_EQ(load_roster(tmp.path(), GLOBAL), std::nullopt);
}

TEST(RosterFile, SaveAndRemoveReportFailures) {
  TempDir tmp;
  write_file(tmp.path() / "file", "x");
  // The parent "file" is a regular file, so no directory can be created below it and the save must
  // report an error with a text.
  auto blocked = save_roster(tmp.path() / "file" / "config", snapshot_for(GLOBAL));
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().message.empty());

  EXPECT_TRUE(remove_roster(tmp.path())) << "a missing file is no error";
  ASSERT_TRUE(save_roster(tmp.path(), snapshot_for(GLOBAL)));
  EXPECT_TRUE(remove_roster(tmp.path()));
  EXPECT_FALSE(fs::exists(tmp.path() / "roster.json"));

  fs::create_directory(tmp.path() / "roster.json");
  // The content matters: an empty directory could simply be removed, while one that holds a file
  // makes the removal fail.
  write_file(tmp.path() / "roster.json" / "inside", "x");
  EXPECT_FALSE(remove_roster(tmp.path()));
}

// Two writers replace the same file while a reader keeps loading it. The snapshots differ in
// length and content, so a mixture would either not parse or equal neither of them.
TEST(RosterFile, OverlappingSavesNeverShowATornFile) {
  TempDir tmp;
  std::vector<MyAgent> many_a(100, full_agent());
  std::vector<MyAgent> many_b(150, plain_agent("b", "https://cell.example/a/b/"));
  const auto a = snapshot_for(GLOBAL, many_a);
  const auto b = snapshot_for(GLOBAL, many_b);
  // Saved before the reader starts, because a missing file loads as none and would be counted as
  // torn.
  ASSERT_TRUE(save_roster(tmp.path(), a));

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto got = load_roster(tmp.path(), GLOBAL);
      // None counts as torn too: once the first save is done, a complete roster must be there at
      // each moment, also while it is being replaced.
      if (!got || (*got != a && *got != b)) ++torn;
    }
  });
  auto writer = [&](const RosterSnapshot& s) {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(save_roster(tmp.path(), s));
  };
  std::thread wa(writer, std::cref(a));
  std::thread wb(writer, std::cref(b));
  wa.join();
  wb.join();
  // Set only after both writers are joined, so the reader runs alongside all 40 saves.
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  auto last = load_roster(tmp.path(), GLOBAL);
  // Which writer finishes last is open, so either snapshot is right, but it has to be a whole one.
  EXPECT_TRUE(last == a || last == b);
}

TEST(CachedMyAgents, AnswersForTheCurrentAccountOnly) {
  TempDir tmp;
  FakeSession session{std::string(GLOBAL)};
  const auto saved = snapshot_for(GLOBAL);
  ASSERT_TRUE(save_roster(tmp.path(), saved));

  // The result has two levels: the outer one reports an error, the inner optional is none when
  // there is nothing to show for this account.
  auto none = cached_my_agents(session, dir_of(tmp.path()));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt) << "no stored session";

  // The trailing slash makes this a different base from GLOBAL; bases are compared as text, so
  // this session does not count.
  session.sign_in("http://127.0.0.1:9/", "t");
  EXPECT_EQ(*cached_my_agents(session, dir_of(tmp.path())), std::nullopt) << "a session for another base";

  session.sign_in(GLOBAL, "t");
  auto found = cached_my_agents(session, dir_of(tmp.path()));
  ASSERT_TRUE(found && *found);
  // What comes back has the same bytes as the file, so saving and answering share one format.
  EXPECT_EQ(base::compact_json(**found), read_file(tmp.path() / "roster.json"));

  // This session fits its own base, but the directory still holds the roster saved for GLOBAL, so
  // the file's globalBase rules it out.
  FakeSession other{std::string("http://127.0.0.1:8")};
  other.sign_in("http://127.0.0.1:8", "t");
  EXPECT_EQ(*cached_my_agents(other, dir_of(tmp.path())), std::nullopt) << "roster saved for a foreign base";
}

TEST(CachedMyAgents, PassesOnOnlyTheBaseAndDirectoryErrors) {
  FakeSession broken{base::fail("config dir: no home")};
  auto base_error = cached_my_agents(broken, dir_of("/nonexistent"));
  ASSERT_FALSE(base_error);
  EXPECT_EQ(base_error.error().message, "config dir: no home");

  // The same failing source serves both cases below. Signed out, it goes unnoticed because the
  // answer is settled before a directory is needed; signed in, its error is passed on unchanged.
  const ConfigDirSource no_dir = []() -> base::Result<fs::path> {
    return base::fail("config dir: HOME unset");
  };
  FakeSession signed_out{std::string(GLOBAL)};
  EXPECT_EQ(*cached_my_agents(signed_out, no_dir), std::nullopt)
      << "the session is asked before the directory";

  FakeSession signed_in{std::string(GLOBAL)};
  signed_in.sign_in(GLOBAL, "t");
  auto dir_error = cached_my_agents(signed_in, no_dir);
  ASSERT_FALSE(dir_error);
  EXPECT_EQ(dir_error.error().message, "config dir: HOME unset");

  TempDir empty;
  EXPECT_EQ(*cached_my_agents(signed_in, dir_of(empty.path())), std::nullopt) << "no roster.json yet";
}

TEST(CachedMyAgents, IsAQuickCommandOfTheRegistry) {
  ipc::Registry registry;
  register_commands(registry);
  ASSERT_TRUE(registry.freeze());
  ASSERT_EQ(registry.find("cached_my_agents")->kind, ipc::Kind::quick);
  ipc_test::Shell shell;

  auto before = shell.invoke(registry, "cached_my_agents", nlohmann::json::object());
  ASSERT_TRUE(before);
  EXPECT_EQ(ipc_test::describe(*before), "json null") << "nothing installed: no session can be stored";

  TempDir tmp;
  ASSERT_TRUE(save_roster(tmp.path(), snapshot_for(GLOBAL)));
  auto session = std::make_shared<FakeSession>(std::string(GLOBAL));
  session->sign_in(GLOBAL, "t");
  install_roster_sources(session, dir_of(tmp.path()));
  auto answer = shell.invoke(registry, "cached_my_agents", nlohmann::json::object());
  // The sources are process-wide. They are reset before the assertions, since a failing ASSERT
  // leaves the test at once and later tests would then find this session and a deleted directory.
  install_roster_sources(nullptr, nullptr);
  ASSERT_TRUE(answer);
  EXPECT_EQ(ipc_test::describe(*answer), "json " + read_file(tmp.path() / "roster.json"));
}

TEST(AgentListCache, FreshForLessThanSixtySecondsForTheSameBaseAndToken) {
  test::ManualClock clock;
  AgentListCache cache(clock.source());
  const std::string url = "https://cell.example/a/ada/";
  EXPECT_EQ(cache.find(ROUTE, "tok", url, "ada"), std::nullopt) << "empty at start";

  cache.store(ROUTE, "tok", {plain_agent("ada", url)});
  using std::chrono::milliseconds;
  struct Case {
    milliseconds age;
    const char* base;
    const char* token;
    const char* name;
    bool found;
  };
  // An entry is found at 59.9 seconds but no longer at exactly 60. The other rows are fresh and
  // fail on one difference each: the token, an empty token, a slash at the end of the base, or the
  // case of the name.
  const Case cases[] = {
      {milliseconds(0), ROUTE, "tok", "ada", true},
      {milliseconds(59900), ROUTE, "tok", "ada", true},
      {milliseconds(60000), ROUTE, "tok", "ada", false},
      {milliseconds(0), ROUTE, "tok2", "ada", false},
      {milliseconds(0), ROUTE, "", "ada", false},
      {milliseconds(0), "http://127.0.0.1:9/v1/cells/proxy/", "tok", "ada", false},
      {milliseconds(0), ROUTE, "tok", "Ada", false},
  };
  const auto stored_at = clock.now;
  for (const auto& c : cases) {
    // Counted from the time of the store and not from the previous row, so the ages do not add up.
    clock.now = stored_at + c.age;
    EXPECT_EQ(cache.find(c.base, c.token, url, c.name).has_value(), c.found)
        << c.age.count() << " " << c.base << " " << c.token << " " << c.name;
  }

  cache.store(ROUTE, "tok", {plain_agent("bob", "https://cell.example/a/bob/")});
  EXPECT_EQ(cache.find(ROUTE, "tok", url, "ada"), std::nullopt) << "a store replaces the list, never merges";
  cache.clear();
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(cache.find(ROUTE, "tok", "https://cell.example/a/bob/", "bob"), std::nullopt);
}

TEST(FindCachedAgent, MatchesNameExactlyAndTheNormalisedUrl) {
  // The first two have the right name but a url that cannot match, and they must not end the
  // search. eve shares ada's url, which shows that the name counts too.
  const std::vector<MyAgent> agents = {
      plain_agent("ada", "not a url"),
      plain_agent("ada", "mailto:ada@example.com"),
      plain_agent("eve", "https://cell.example/a/ada/"),
      plain_agent("ada", "https://cell.example/a/ada"),
      plain_agent("ada", "https://cell.example/a/ada/"),
  };
  auto found = find_cached_agent(agents, "https://cell.example/a/ada/", "ada");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, "https://cell.example/a/ada") << "the first match, though stored without the last /";
  EXPECT_EQ(find_cached_agent(agents, "https://cell.example/a/ada/", "eve")->name, "eve");
  // Only the stored side is normalised. The fourth agent is stored with exactly this text, but it
  // is compared as ".../ada/", so a url given without the slash finds nothing.
  EXPECT_EQ(find_cached_agent(agents, "https://cell.example/a/ada", "ada"), std::nullopt)
      << "the given url is compared as it is";
  EXPECT_EQ(find_cached_agent(agents, "https://cell.example/a/bob/", "ada"), std::nullopt);
  EXPECT_EQ(find_cached_agent({}, "https://cell.example/a/ada/", "ada"), std::nullopt);
}

// The session check uses GLOBAL with "coord-token", the cache entry ROUTE with "route-token";
// began matches what SetUp signs in with. clock has to be declared before cache, which is built
// from its source.
class StoreFetchedList : public testing::Test {
 protected:
  void SetUp() override { session.sign_in(GLOBAL, "coord-token"); }
  base::Result<> store(const FetchSession& began, const ConfigDirSource& dir, std::vector<MyAgent> list) {
    return store_fetched_agent_list(cache, session, dir, began, ROUTE, "route-token", list,
                                    [this] { return wall; });
  }

  TempDir tmp;
  test::ManualClock clock;
  AgentListCache cache{clock.source()};
  FakeSession session{std::string(GLOBAL)};
  std::chrono::system_clock::time_point wall{std::chrono::seconds(1700000123)};
  const FetchSession began{GLOBAL, "coord-token"};
  const std::vector<MyAgent> list{full_agent()};
};

TEST_F(StoreFetchedList, SameSessionStoresCacheAndRoster) {
  ASSERT_TRUE(store(began, dir_of(tmp.path()), list));
  EXPECT_TRUE(cache.find(ROUTE, "route-token", "https://cell.example/x/a/ada/", "ada"));
  EXPECT_EQ(load_roster(tmp.path(), GLOBAL), (RosterSnapshot{GLOBAL, 1700000123, list}));

  // A time before the epoch is stored as 0. A negative savedAt would make the file unloadable, as
  // the load cases above show.
  wall = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  ASSERT_TRUE(store(began, dir_of(tmp.path()), list));
  EXPECT_EQ(load_roster(tmp.path(), GLOBAL)->saved_at, 0u) << "a clock before the epoch";
}

TEST_F(StoreFetchedList, ChangedSessionSkipsBothButSucceeds) {
  // The stored token is no longer the one the fetch began with, so the list may belong to an
  // earlier sign-in and is dropped. Forgetting the session has the same effect, and neither is
  // reported as an error.
  const FetchSession other_token{GLOBAL, "older-token"};
  EXPECT_TRUE(store(other_token, dir_of(tmp.path()), list));
  session.forget(GLOBAL);
  EXPECT_TRUE(store(began, dir_of(tmp.path()), list));
  EXPECT_TRUE(cache.empty());
  EXPECT_FALSE(fs::exists(tmp.path() / "roster.json"));
}

TEST_F(StoreFetchedList, DirectoryFailuresKeepTheCache) {
  const ConfigDirSource no_dir = []() -> base::Result<fs::path> {
    return base::fail("config dir: HOME unset");
  };
  // An unknown directory is reported, but the cache has been filled all the same, so the fetched
  // list is still usable in memory.
  auto failed = store(began, no_dir, list);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "config dir: HOME unset");
  EXPECT_FALSE(cache.empty());

  cache.clear();
  write_file(tmp.path() / "file", "x");
  EXPECT_TRUE(store(began, dir_of(tmp.path() / "file" / "config"), list)) << "a failed save is ignored";
  EXPECT_FALSE(cache.empty());
}

TEST_F(StoreFetchedList, SignOutDuringTheCommitLeavesNothingBehind) {
  // The sign-out starts right after the commit has read the still stored token; its removal must
  // wait for the save, so neither roster.json nor the cached list outlives it.
  clear_agent_list_cache();
  // Lets only the first session read start the sign-out. A later read would otherwise assign to
  // signing_out while it still holds a running thread, which terminates the program.
  std::atomic<bool> fired{false};
  std::promise<void> forgotten;
  std::thread signing_out;
  session.after_read = [&] {
    if (fired.exchange(true)) return;
    signing_out = std::thread([&] {
      session.forget(GLOBAL);
      // Signalled before the cache is cleared. If the clearing waits for the commit, a later
      // signal would block both sides, because the commit is itself waiting for this one.
      forgotten.set_value();
      clear_agent_list_cache();
      EXPECT_TRUE(remove_roster(tmp.path()));
    });
    // Holds the commit between reading the token and using it until the token is really gone,
    // which is the narrow moment being tested.
    forgotten.get_future().wait();
    // Room for a removal that does not wait for the commit to run first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // Uses the process-wide cache, not the fixture's own, because clear_agent_list_cache() takes no
  // cache and the two must meet on the same one.
  auto committed = store_fetched_agent_list(agent_list_cache(), session, dir_of(tmp.path()), began, ROUTE,
                                            "route-token", list);
  // Joined before the checks, so that the removal has finished. The commit itself still succeeds,
  // as the token it read was valid then; what matters is that the sign-out has the last word.
  signing_out.join();
  EXPECT_TRUE(committed);
  EXPECT_FALSE(fs::exists(tmp.path() / "roster.json"));
  EXPECT_TRUE(agent_list_cache().empty());
}

}  // namespace
}  // namespace agents
