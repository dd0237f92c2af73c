/*
 * Checks three kinds of shared application state: agent connections by id, a bounded registry of
 * voice requests, and the coordinator stream that lives within a session. Connections are shared,
 * so a request holding one outlives its replacement, and a voice request occupies its slot for as
 * long as its registration object exists. Starting the stream runs a resolve step and then a spawn
 * step, and a session end can fall inside either. The stream tests count tasks through Streams,
 * read the sent events from a fake app, and wait for the count to settle because tasks stop
 * asynchronously.
 */
#include "state/app_state.h"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "shell/fake/fake_app.h"

// The real connection belongs to the agent protocol client; these tests need only its identity.
namespace a2a {
struct AgentConnection {
  std::string url;
};
}  // namespace a2a

using namespace std::chrono_literals;

namespace {

// Only an upper limit for polling. A passing test returns as soon as the count is right, so a
// generous value costs no time.
constexpr auto BOUND = 10s;

// Ids must match exactly: another case or a trailing blank makes a different id. The message
// repeats the id unchanged, so the empty one gives "Not connected to ." with nothing before the
// full stop.
TEST(AgentConnections, LookupOfAnUnknownIdNamesIt) {
  state::AppState s;
  s.insert_agent_connection("Agent", std::make_shared<a2a::AgentConnection>());
  for (std::string id : {"agent", "", "a b", "\u05d0\u05d1", "Agent "}) {
    auto r = s.lookup_agent_connection(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, fmt::format("agent.not_connected: Not connected to {}.", id));
    EXPECT_FALSE(s.is_agent_connected(id));
  }
  EXPECT_TRUE(s.is_agent_connected("Agent"));
}

TEST(AgentConnections, ARequestKeepsItsConnectionThroughAReconnect) {
  state::AppState s;
  auto first = std::make_shared<a2a::AgentConnection>(a2a::AgentConnection{"https://one"});
  // Watches the first connection without owning it. The pointer itself is moved into the state on
  // the next line, so the test keeps no hidden owner.
  std::weak_ptr<a2a::AgentConnection> first_alive = first;
  s.insert_agent_connection("a1", std::move(first));

  auto in_flight = s.lookup_agent_connection("a1").value();
  s.insert_agent_connection("a1",
                            std::make_shared<a2a::AgentConnection>(a2a::AgentConnection{"https://two"}));
  EXPECT_EQ(in_flight->url, "https://one");
  EXPECT_EQ(s.lookup_agent_connection("a1").value()->url, "https://two");

  s.remove_agent_connection("a1");
  s.remove_agent_connection("a1");  // absent: not an error
  EXPECT_FALSE(s.is_agent_connected("a1"));
  EXPECT_EQ(in_flight->url, "https://one");
  // Drops the last owner. Expiry right after it shows that the state kept no reference to the
  // replaced connection.
  in_flight.reset();
  EXPECT_TRUE(first_alive.expired());
}

TEST(VoiceRequests, TheNinthAndADuplicateIdAreRefused) {
  state::VoiceRequestRegistry reg;
  std::vector<state::VoiceRequestRegistry::Registration> held;
  for (int i = 0; i < 8; ++i) held.push_back(reg.register_request(fmt::format("v{}", i)).value());

  // All eight slots are taken and "v8" is a new id, so this refusal comes from the limit alone.
  auto ninth = reg.register_request("v8");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().message, "voice.busy: Voice is busy");

  // Destroying the registration frees its slot. With seven held there is room, so the refusal of
  // "v0" below can only come from the duplicate id, although the message is the same.
  held.pop_back();  // v7 ends
  auto dup = reg.register_request("v0");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "voice.busy: Voice is busy");
  EXPECT_TRUE(reg.register_request("v8"));  // a free slot again; its registration ends at once
  EXPECT_EQ(reg.size(), 7u);
}

// Ownership passes by move construction and then by move assignment. Three registration objects
// are destroyed at the end of the block, but only the last owner may remove the entry, and a
// moved-from one must do nothing.
TEST(VoiceRequests, AnEntryLivesAsLongAsItsRegistration) {
  state::VoiceRequestRegistry reg;
  {
    auto r = reg.register_request("v").value();
    auto moved = std::move(r);
    EXPECT_TRUE(reg.contains("v"));
    state::VoiceRequestRegistry::Registration target;
    target = std::move(moved);
    EXPECT_EQ(reg.size(), 1u);
  }
  EXPECT_FALSE(reg.contains("v"));
  EXPECT_TRUE(reg.register_request("v"));
}

// Cancelling requests a stop through the token of that one registration and returns whether the id
// was found.
TEST(VoiceRequests, CancelStopsOnlyThatRequest) {
  state::VoiceRequestRegistry reg;
  auto a = reg.register_request("a").value();
  auto b = reg.register_request("b").value();
  EXPECT_TRUE(reg.cancel("a"));
  EXPECT_TRUE(a.token().stop_requested());
  EXPECT_FALSE(b.token().stop_requested());
  EXPECT_FALSE(reg.cancel("missing"));
  EXPECT_FALSE(reg.cancel("A"));  // ids are exact bytes
}

// A stream task that runs until it is stopped, counting how many run at once.
struct Streams {
  // The tasks use the counters through `this`, so a test has to end the session and see
  // settles_at(0) before its Streams goes out of scope.
  rt::TaskPool pool;
  std::atomic<int> running{0};
  std::atomic<int> spawned{0};
  std::atomic<int> resolved{0};

  // Counts its calls, which lets a test see that a redundant start did not even resolve the
  // address.
  auto resolve() {
    return [this]() -> base::Result<std::string> {
      ++resolved;
      return std::string("https://coord.test");
    };
  }
  rt::TaskHandle spawn_stream() {
    ++spawned;
    // Raised here and not inside the task; otherwise settles_at(0) could succeed while a spawned
    // task had not begun yet.
    ++running;
    return pool.spawn([this](std::stop_token st) {
      // An hour is far beyond BOUND, so a task that ends in time must have been stopped.
      rt::sleep_for(1h, st);
      --running;
    });
  }
  auto spawn() {
    return [this](std::string) { return spawn_stream(); };
  }
  // Returns true at the first moment the count equals n, and false once BOUND has passed. It does
  // not check that the count stays there.
  bool settles_at(int n) {
    auto end = std::chrono::steady_clock::now() + BOUND;
    while (running != n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

const nlohmann::json ENDED = {{"reason", "expired"}, {"message", "Your sign-in expired. Sign in again."}};

// The second start reports success but does nothing, as the counts of one show.
TEST(CoordStream, TwoStartsRunOneStream) {
  state::AppState s;
  Streams streams;
  ASSERT_TRUE(s.start_coord_stream(streams.resolve(), streams.spawn()));
  ASSERT_TRUE(s.start_coord_stream(streams.resolve(), streams.spawn()));
  EXPECT_EQ(streams.resolved, 1);
  EXPECT_EQ(streams.spawned, 1);
  EXPECT_TRUE(s.coord_stream_running());

  shell::FakeApp app;
  // Needed in the stream tests even after their main checks, because the task would otherwise
  // sleep on for its hour.
  s.end_session(app, ENDED);
  EXPECT_TRUE(streams.settles_at(0));
}

TEST(CoordStream, ConcurrentStartsRunOneStream) {
  state::AppState s;
  Streams streams;
  constexpr int N = 8;
  std::latch go(N);
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([&] {
      // Holds each thread until all eight have arrived, so that the starts really compete.
      go.arrive_and_wait();
      EXPECT_TRUE(s.start_coord_stream(streams.resolve(), streams.spawn()));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(streams.spawned, 1);
  shell::FakeApp app;
  s.end_session(app, ENDED);
  EXPECT_TRUE(streams.settles_at(0));
}

// A flag left up after the failure would turn the next start into a successful call that runs
// nothing.
TEST(CoordStream, AFailedStartClearsTheFlagSoALaterStartWorks) {
  state::AppState s;
  Streams streams;
  auto signed_out = []() -> base::Result<std::string> { return base::fail("not signed in"); };
  auto r = s.start_coord_stream(signed_out, streams.spawn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "not signed in");
  EXPECT_FALSE(s.coord_stream_running());
  EXPECT_EQ(streams.spawned, 0);

  ASSERT_TRUE(s.start_coord_stream(streams.resolve(), streams.spawn()));
  EXPECT_TRUE(s.coord_stream_running());
  EXPECT_EQ(streams.spawned, 1);
  shell::FakeApp app;
  s.end_session(app, ENDED);
  EXPECT_TRUE(streams.settles_at(0));
}

// The order of events matters: the disconnect comes before the end of the session, whose payload
// is passed on unchanged. Afterwards both the flag and the stored stream must be gone.
TEST(CoordStream, EndingASessionStopsTheStreamAndSaysSo) {
  state::AppState s;
  Streams streams;
  ASSERT_TRUE(s.start_coord_stream(streams.resolve(), streams.spawn()));
  shell::FakeApp app;
  s.end_session(app, ENDED);

  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "coord://stream");
  EXPECT_EQ(events[0].payload, (nlohmann::json{{"type", "coord.disconnected"}}));
  EXPECT_FALSE(events[0].target);
  EXPECT_EQ(events[1].event, "coord://session-ended");
  EXPECT_EQ(events[1].payload, ENDED);
  EXPECT_FALSE(s.coord_stream_running());
  EXPECT_FALSE(s.has_coord_stream());
  EXPECT_TRUE(streams.settles_at(0));
}

// Without a stream there is nothing to disconnect, so one event is sent instead of two.
TEST(CoordStream, EndingWithoutAStreamSendsOnlySessionEnded) {
  state::AppState s;
  shell::FakeApp app;
  s.end_session(app, ENDED);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "coord://session-ended");
  EXPECT_EQ(events[0].payload, ENDED);
  EXPECT_FALSE(s.coord_stream_running());
}

// The session ends while a start is under way; whatever the point, no stream may be left running.
TEST(CoordStream, ASessionEndDuringAStartLeavesNoStream) {
  // The first point comes before any task exists. At the second a task is running, but its handle
  // has not yet been returned to the state, so ending the session cannot reach it and the start
  // itself must stop it.
  enum class Inject { in_resolve, after_spawn };
  for (Inject at : {Inject::in_resolve, Inject::after_spawn}) {
    SCOPED_TRACE(static_cast<int>(at));
    state::AppState s;
    Streams streams;
    shell::FakeApp app;
    auto resolve = [&]() -> base::Result<std::string> {
      // Calls back into the state from within its own start, so the start cannot hold a
      // non-recursive lock that end_session also takes while it runs these callbacks.
      if (at == Inject::in_resolve) s.end_session(app, ENDED);
      return std::string("https://coord.test");
    };
    auto spawn = [&](std::string) {
      auto h = streams.spawn_stream();
      if (at == Inject::after_spawn) s.end_session(app, ENDED);
      return h;
    };
    ASSERT_TRUE(s.start_coord_stream(resolve, spawn));
    EXPECT_TRUE(streams.settles_at(0));
    EXPECT_FALSE(s.has_coord_stream());
    EXPECT_FALSE(s.coord_stream_running());
    // The stream was never stored, so its end is not announced as a disconnect.
    EXPECT_TRUE(app.events_named("coord://stream").empty());
    EXPECT_EQ(app.events_named("coord://session-ended").size(), 1u);

    // The next session starts normally.
    ASSERT_TRUE(s.start_coord_stream(streams.resolve(), streams.spawn()));
    EXPECT_TRUE(streams.settles_at(1));
    s.end_session(app, ENDED);
    EXPECT_TRUE(streams.settles_at(0));
  }
}

// The old start must not take the place of a stream a newer session already started.
TEST(CoordStream, AStaleStartYieldsToTheNewSessionsStream) {
  state::AppState s;
  Streams streams;
  shell::FakeApp app;
  // Runs a whole end and restart inside the spawn step of the older start. For a moment two tasks
  // run; when the older start gets its handle back, it must stop that one and leave the newer
  // stream stored, so the count settles at 1.
  auto spawn_then_new_session = [&](std::string) {
    auto stale = streams.spawn_stream();
    s.end_session(app, ENDED);
    EXPECT_TRUE(s.start_coord_stream(streams.resolve(), streams.spawn()));
    return stale;
  };
  ASSERT_TRUE(s.start_coord_stream(streams.resolve(), spawn_then_new_session));
  EXPECT_TRUE(streams.settles_at(1));
  EXPECT_TRUE(s.coord_stream_running());
  EXPECT_TRUE(s.has_coord_stream());

  // Discards the events of the first session end, so the count below covers only the newer stream.
  app.clear();
  s.end_session(app, ENDED);
  EXPECT_TRUE(streams.settles_at(0));
  EXPECT_EQ(app.events_named("coord://stream").size(), 1u);
}

TEST(CoordStream, StartsAndEndsRacingNeverLeaveAStreamBehind) {
  state::AppState s;
  Streams streams;
  shell::FakeApp app;
  constexpr int THREADS = 4, ROUNDS = 200;
  std::latch go(THREADS * 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < ROUNDS; ++i) (void)s.start_coord_stream(streams.resolve(), streams.spawn());
    });
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < ROUNDS; ++i) s.end_session(app, ENDED);
    });
  }
  for (auto& t : threads) t.join();
  // A start may have been the last call to finish, so one more end is needed before zero can be
  // expected.
  s.end_session(app, ENDED);
  EXPECT_TRUE(streams.settles_at(0));
  EXPECT_FALSE(s.coord_stream_running());
  EXPECT_FALSE(s.has_coord_stream());
  // One disconnect per stream that was stored, never one for a start that lost the race.
  EXPECT_LE(app.events_named("coord://stream").size(), static_cast<std::size_t>(streams.spawned.load()));
}

}  // namespace
