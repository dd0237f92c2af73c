/*
 * Checks how signals merge into groups, how groups and overflow counts become a batch, and how
 * sent counts are taken off again. The first tests build a SignalSpool of their own and pass it to
 * free functions, so times and counts are fixed by hand. The later ones go through the
 * process-wide spool: record_signal fills it, lock_spool gives access to it and flush_spool writes
 * it to the configured file. They share that state, so the fixture resets it around each test.
 * Several tests clear the changed flag midway, so that a later check of it speaks for one step
 * alone.
 */
#include "signals/spool.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "signals/constants.h"
#include "signals/sanitize.h"
#include "support.h"

using signals::Component;
using signals::Frame;
using signals::GroupSent;
using signals::Json;
using signals::OverflowSent;
using signals::SentCount;
using signals::Severity;
using signals::Signal;
using signals::SignalSpool;
using signals_test::make_signal;

namespace {

// The key is component, code, error class and place, joined by bars. Absent parts leave their bars
// standing, so a bare signal ends in two of them. The place is file:line:function of the first
// frame, and a missing function still leaves its colon.
TEST(Spool, GroupKeys) {
  EXPECT_EQ(signals::group_key(make_signal("client.stream.dropped")),
            "client_desktop|client.stream.dropped||");
  Signal s = make_signal("client.a.b");
  s.component = Component::client_ios;
  s.error_class = "E";
  // The second frame is here to show that it stays out of the key.
  s.frames = {{"src/a.rs", 3, "run"}, {"src/b.rs", 9, std::nullopt}};
  EXPECT_EQ(signals::group_key(s), "client_ios|client.a.b|E|src/a.rs:3:run");
  s.frames = {{"src/a.rs", 3, std::nullopt}};
  EXPECT_EQ(signals::group_key(s), "client_ios|client.a.b|E|src/a.rs:3:");
}

TEST(Spool, LikeSignalsMergeIntoOneGroup) {
  SignalSpool spool;
  Signal first = make_signal("client.a", 10, 10);
  first.attrs = {{"reason", "one"}};
  first.version = "1.0.0";
  first.frames = {{"src/a.rs", 1, std::nullopt}, {"src/b.rs", 2, std::nullopt}};
  Signal second = make_signal("client.a", 20, 20);
  second.severity = Severity::error;
  second.frames = {{"src/a.rs", 1, std::nullopt}};  // later frames differ: same group
  signals::merge_into_spool(spool, first);
  // Cleared so that the check at the end proves the second merge sets the flag itself, not the
  // first.
  spool.changed = false;
  signals::merge_into_spool(spool, second);

  ASSERT_EQ(spool.groups.size(), 1u);
  const Signal& g = spool.groups.begin()->second;
  // The counts add up, 1 + 1. The times widen to cover both signals: the earliest first_ts, 10,
  // and the latest last_ts, 20.
  EXPECT_EQ(g.count, 2u);
  EXPECT_EQ(g.first_ts, 10);
  EXPECT_EQ(g.last_ts, 20);
  EXPECT_EQ(g.severity, Severity::error);
  EXPECT_TRUE(g.attrs.empty());    // the newer signal's attributes, even when empty
  EXPECT_EQ(g.version, "1.0.0");   // no version in the newer one leaves it alone
  EXPECT_EQ(g.frames.size(), 2u);  // the group keeps its own frames
  EXPECT_TRUE(spool.changed);

  // The graver severity stays when a milder one follows.
  Signal third = make_signal("client.a", 5, 30);
  // The same top frame is needed to reach the same group. Without it the key would be
  // "client_desktop|client.a||", which sorts before the existing one, and begin() below would show
  // the wrong group. Its first_ts of 5 shows that the minimum is kept, not the time that arrived
  // first.
  third.frames = {{"src/a.rs", 1, std::nullopt}};
  signals::merge_into_spool(spool, third);
  EXPECT_EQ(spool.groups.begin()->second.severity, Severity::error);
  EXPECT_EQ(spool.groups.begin()->second.first_ts, 5);
}

// Four signals give three groups. The error class and the line of the top frame are part of the
// key; the attributes are not, so other_attrs joins the group of base.
TEST(Spool, WhatSplitsGroups) {
  SignalSpool spool;
  Signal base = make_signal("client.a");
  base.frames = {{"src/a.rs", 1, std::nullopt}};
  Signal other_class = base;
  other_class.error_class = "E";
  Signal other_line = base;
  other_line.frames[0].line = 2;
  Signal other_attrs = base;
  other_attrs.attrs = {{"reason", "x"}};
  for (const Signal& s : {base, other_class, other_line, other_attrs}) signals::merge_into_spool(spool, s);
  EXPECT_EQ(spool.groups.size(), 3u);
}

// Counts stop at a million: 999,999 + 5 would be 1,000,004 and is held at 1,000,000.
TEST(Spool, CountsAreCapped) {
  SignalSpool spool;
  signals::merge_into_spool(spool, make_signal("client.a", 1, 1, 999'999));
  signals::merge_into_spool(spool, make_signal("client.a", 1, 1, 5));
  EXPECT_EQ(spool.groups.begin()->second.count, 1'000'000u);
}

// A full spool refuses new keys but still merges into the groups it has. What a refused signal
// counted goes to the overflow of its component: a count of 4 adds 4, not 1.
TEST(Spool, AFullSpoolCountsNewGroupsAsOverflow) {
  SignalSpool spool;
  for (std::size_t i = 0; i < signals::SPOOL_MAX_GROUPS; ++i) {
    signals::merge_into_spool(spool, make_signal("client.g" + std::to_string(i)));
  }
  spool.changed = false;
  signals::merge_into_spool(spool, make_signal("client.new", 1, 1, 4));
  EXPECT_EQ(spool.groups.size(), signals::SPOOL_MAX_GROUPS);
  EXPECT_EQ(spool.overflow.at(Component::client_desktop), 4u);
  EXPECT_TRUE(spool.changed);
  signals::merge_into_spool(spool, make_signal("client.g7"));
  // One from the filling loop plus one now.
  EXPECT_EQ(spool.groups.at("client_desktop|client.g7||").count, 2u);
  // The overflow has the same ceiling as a group: 999,999 + 4 ends at 1,000,000.
  spool.overflow[Component::client_desktop] = 999'999;
  signals::merge_into_spool(spool, make_signal("client.new", 1, 1, 4));
  EXPECT_EQ(spool.overflow.at(Component::client_desktop), 1'000'000u);
}

// A batch holds at most 50 signals, and overflow takes its places first. Here one overflow signal
// leaves room for 49 of the 60 groups. Group i starts at 1000 - i, so client.g59 (941) is the
// oldest and fills place 1, client.g11 fills place 49, and g0 to g10 stay behind for another
// batch.
TEST(Spool, BatchHoldsOverflowFirstThenTheOldestGroups) {
  SignalSpool spool;
  for (int i = 0; i < 60; ++i) {
    // first_ts falls with i, so the oldest groups are the last ones made
    signals::merge_into_spool(spool, make_signal("client.g" + std::to_string(i), 1000.0 - i, 2000));
  }
  spool.overflow[Component::client_desktop] = 3;
  // A count of zero earns no place: the signal after the desktop overflow is already a group.
  spool.overflow[Component::client_ios] = 0;
  spool.changed = false;

  // Read before the batch is built, because the overflow signal gets its time during building.
  const double before = signals::now_unix_seconds();
  auto batch = signals::build_signal_batch(spool, "1.2.3", "linux-x86_64");
  ASSERT_EQ(batch.signals.size(), 50u);
  ASSERT_EQ(batch.sent.size(), 50u);
  const Signal& over = batch.signals[0];
  EXPECT_EQ(over.code, "client.signals.overflow");
  EXPECT_EQ(over.severity, Severity::warning);
  EXPECT_EQ(over.count, 3u);
  EXPECT_EQ(over.version, "1.2.3");
  EXPECT_EQ(over.platform, "linux-x86_64");
  EXPECT_GE(over.first_ts, before);
  // The sent list runs parallel to the signals: entry i says what to subtract once signal i has
  // been delivered.
  EXPECT_EQ(batch.sent[0], SentCount(OverflowSent{Component::client_desktop, 3}));
  for (int i = 1; i < 50; ++i) {
    EXPECT_EQ(batch.signals[i].code, "client.g" + std::to_string(60 - i)) << i;
    EXPECT_EQ(batch.sent[i],
              SentCount(GroupSent{"client_desktop|client.g" + std::to_string(60 - i) + "||", 1}));
  }
  // Building a batch leaves the spool as it was; counts go down later, in remove_sent_counts.
  EXPECT_FALSE(spool.changed);
  EXPECT_FALSE(spool.groups.begin()->second.version);  // filled in the batch only
}

// A signal with its own version keeps it, and the batch's version fills in where there is none.
// client.b is merged first, yet client.a leads because equal times fall back to key order.
TEST(Spool, BatchVersionsAndTies) {
  SignalSpool spool;
  Signal own = make_signal("client.b", 5, 5);
  own.version = "0.1.0";
  signals::merge_into_spool(spool, own);
  signals::merge_into_spool(spool, make_signal("client.a", 5, 5));
  auto good = signals::build_signal_batch(spool, "9.9.9", "bad platform");
  ASSERT_EQ(good.signals.size(), 2u);
  EXPECT_EQ(good.signals[0].code, "client.a");  // equal first_ts: key order
  EXPECT_EQ(good.signals[0].version, "9.9.9");
  EXPECT_EQ(good.signals[1].version, "0.1.0");
  // A version that is refused is left out, and the signal still goes into the batch.
  auto bad = signals::build_signal_batch(spool, "not a version!", "linux-x86_64");
  EXPECT_FALSE(bad.signals[0].version);
  EXPECT_TRUE(signals::build_signal_batch(SignalSpool{}, "1.0.0", "x").signals.empty());
}

// Removal subtracts what was sent instead of erasing the group, so signals that arrive during
// sending survive. client.grew has 3 sent and gains 2, so 5 - 3 leaves 2; client.whole reaches
// zero and is erased. Overflow works alike: 7 - 5 leaves 2 for desktop, and the iOS entry goes.
TEST(Spool, RemovingSentCounts) {
  SignalSpool spool;
  signals::merge_into_spool(spool, make_signal("client.grew", 10, 10, 3));
  signals::merge_into_spool(spool, make_signal("client.whole", 10, 10, 2));
  spool.overflow[Component::client_desktop] = 5;
  spool.overflow[Component::client_ios] = 2;
  auto batch = signals::build_signal_batch(spool, "1.0.0", "linux-x86_64");
  signals::merge_into_spool(spool, make_signal("client.grew", 30, 30, 2));  // arrives while in flight
  spool.overflow[Component::client_desktop] = 7;
  spool.changed = false;

  // A group that is no longer in the spool must be passed over without creating an entry.
  batch.sent.push_back(GroupSent{"client_desktop|client.gone||", 1});
  signals::remove_sent_counts(spool, batch.sent);
  const Signal& grew = spool.groups.at("client_desktop|client.grew||");
  EXPECT_EQ(grew.count, 2u);
  // The start moves up to last_ts, since the earlier span, from 10 on, belonged to the counts
  // already sent.
  EXPECT_EQ(grew.first_ts, grew.last_ts);
  EXPECT_EQ(grew.first_ts, 30);
  EXPECT_EQ(spool.groups.count("client_desktop|client.whole||"), 0u);
  EXPECT_EQ(spool.groups.size(), 1u);
  EXPECT_EQ(spool.overflow.at(Component::client_desktop), 2u);
  EXPECT_EQ(spool.overflow.count(Component::client_ios), 0u);
  EXPECT_TRUE(spool.changed);

  SignalSpool untouched;
  signals::remove_sent_counts(untouched, {GroupSent{"client_desktop|client.gone||", 1}});
  // A sent group that is not found leaves the flag alone, whereas an overflow entry sets it even
  // when its component has no count.
  EXPECT_FALSE(untouched.changed);
  signals::remove_sent_counts(untouched, {OverflowSent{Component::client_ios, 1}});
  EXPECT_TRUE(untouched.changed);
}

// ---- the process-wide spool --------------------------------------------------------------------

using GlobalSpool = signals_test::GlobalSignals;

// Of three calls two are recorded, as the code with a capital letter is refused. The flush has no
// path yet, so it writes nothing and leaves the flag set, which keeps the signals due for a later
// flush.
TEST_F(GlobalSpool, RecordingBeforeStartUpKeepsSignalsInMemory) {
  signals::record_signal("client.stream.dropped", Severity::warning, std::nullopt, {}, {{"attempt", 2}});
  signals::record_signal("Client.bad", Severity::error, std::nullopt, {}, nullptr);
  signals::record_signal("client.stream.dropped", Severity::info, std::nullopt, {}, Json::array({1}));
  signals::flush_spool();
  {
    auto spool = signals::lock_spool();
    ASSERT_EQ(spool->groups.size(), 1u);
    const Signal& g = spool->groups.at("client_desktop|client.stream.dropped||");
    EXPECT_EQ(g.count, 2u);
    EXPECT_EQ(g.severity, Severity::warning);
    EXPECT_TRUE(g.attrs.empty());  // an array is no attribute object
    EXPECT_FALSE(g.version);
    EXPECT_EQ(g.platform, signals::SIGNAL_PLATFORM);
    EXPECT_EQ(g.component, Component::client_desktop);
    EXPECT_TRUE(spool->changed);  // nothing flushed
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(GlobalSpool, FlushWritesOnlyWhenChangedAndAgainAfterAFailure) {
  // The data folder does not exist yet, so the flush has to create it.
  const auto target = dir_ / "data" / "signals.json";
  ASSERT_TRUE(signals::set_signals_config({"1.2.3", "linux-x86_64", target}));
  // The configuration can be set once; a second call answers false and changes nothing.
  EXPECT_FALSE(signals::set_signals_config({"9.9.9", "x", dir_ / "elsewhere.json"}));
  EXPECT_EQ(signals::signals_config()->version, "1.2.3");

  signals::flush_spool();
  EXPECT_FALSE(std::filesystem::exists(target));  // nothing recorded yet

  signals::record_signal("client.a.b", Severity::error, "E", {}, {{"reason", "x"}});
  signals::flush_spool();
  auto written = signals_test::read_file(target);
  ASSERT_TRUE(written);
  auto back = signals::read_spool(*written);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->groups.size(), 1u);
  EXPECT_EQ(back->groups[0].version, "1.2.3");
  EXPECT_EQ(back->groups[0].error_class, "E");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "signals.json.tmp"));

  // Deleting the file makes a needless write visible: it would bring the file back.
  std::filesystem::remove(target);
  signals::flush_spool();
  EXPECT_FALSE(std::filesystem::exists(target));  // unchanged: not written again

  // The temporary file cannot be made: the write fails and the next flush tries again.
  std::filesystem::create_directories(dir_ / "data" / "signals.json.tmp" / "blocker");
  signals::record_signal("client.a.c", Severity::info, std::nullopt, {}, nullptr);
  signals::flush_spool();
  EXPECT_FALSE(std::filesystem::exists(target));
  // A folder with a child blocks the temporary name, and plain remove would refuse it. The failed
  // flush must have left the flag set, or the next one would skip and client.a.c would stay
  // unsaved.
  std::filesystem::remove_all(dir_ / "data" / "signals.json.tmp");
  signals::flush_spool();
  written = signals_test::read_file(target);
  ASSERT_TRUE(written);
  EXPECT_EQ(signals::read_spool(*written)->groups.size(), 2u);
}

// Four codes (t % 4) times three lines (i % 3) make 12 groups, and threads t and t + 4 compete for
// the same ones. The total of 8 * 500 = 4000 is far below the count ceiling, so a shortfall means
// a lost update.
TEST_F(GlobalSpool, ConcurrentRecordingLosesNothing) {
  ASSERT_TRUE(signals::set_signals_config({"1.2.3", "linux-x86_64", dir_ / "signals.json"}));
  constexpr int THREADS = 8;
  constexpr int EACH = 500;
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done) signals::flush_spool();
  });
  std::vector<std::thread> recorders;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    recorders.emplace_back([t] {
      for (int i = 0; i < EACH; ++i) {
        signals::record_signal("client.load.t" + std::to_string(t % 4), Severity::info, std::nullopt,
                               {Frame{"src/a.cpp", static_cast<std::uint32_t>(i % 3), std::nullopt}},
                               {{"attempt", i}});
      }
    });
  }
  for (auto& r : recorders) r.join();
  // Set after the recorders are joined, so the flusher competes with them throughout. The last
  // flush then saves whatever came after the flusher's final write.
  done = true;
  flusher.join();
  signals::flush_spool();

  std::uint64_t total = 0;
  {
    auto spool = signals::lock_spool();
    EXPECT_EQ(spool->groups.size(), 12u);
    for (const auto& [key, g] : spool->groups) total += g.count;
  }
  EXPECT_EQ(total, static_cast<std::uint64_t>(THREADS * EACH));
  auto saved = signals::read_spool(*signals_test::read_file(dir_ / "signals.json"));
  ASSERT_TRUE(saved);
  std::uint64_t saved_total = 0;
  for (const auto& g : saved->groups) saved_total += g.count;
  EXPECT_EQ(saved_total, total);
}

}  // namespace
