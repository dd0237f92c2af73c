// The attachment follower on the fake shell with a scripted target window: where the badge and
// the panel go, what a minimised, restored, covered or closed target does to them, and how a
// second follower and a detach end the first.
#include "attach/follower.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "attach/attachments.h"
#include "fakes/fake_host.h"
#include "platform/temp_dir.h"
#include "shell/fake/fake_app.h"

namespace {

using namespace std::chrono_literals;
using attach::Placement;
using attach::TargetGeometry;
using Kind = TargetGeometry::Kind;

constexpr std::uint64_t TARGET = 4242;
constexpr std::uint64_t BADGE_HANDLE = 71, PANEL_HANDLE = 72;
// KEY is the agent's name with its dot turned into an underscore, then a dash and the window
// number: "ada.one" and 4242 give "ada_one-4242". The detach tests pass the agent and the window
// and expect the entries under KEY to go, so the constants must change together.
const std::string FOLLOWED_AGENT = "ada.one";
const std::string KEY = "ada_one-4242";
const std::string BADGE = "badge-" + KEY;
const std::string PANEL = "panel-attached-" + KEY;

// A target on a screen whose work area is 1920 by 1040 from the origin, so a panel that would pass
// x 1920 has to go elsewhere.
TargetGeometry visible(double x, double y, double w, double h, bool front = true) {
  TargetGeometry g;
  g.kind = Kind::visible;
  g.front = front;
  g.x = x, g.y = y, g.width = w, g.height = h;
  g.work_x = 0, g.work_y = 0, g.work_width = 1920, g.work_height = 1040;
  return g;
}

TargetGeometry of_kind(Kind kind) {
  TargetGeometry g;
  g.kind = kind;
  return g;
}

TEST(FollowerPlacement, PlacesTheBadgeAtTheTopRightAndThePanelBeside) {
  // Positions and badge_width are in physical pixels: the 72 of the scale 1.5 case is 48 logical.
  // want holds badge x, badge y, panel x, panel y.
  struct Case {
    const char* what;
    TargetGeometry target;
    double scale, badge_width;
    std::uint64_t slot;
    Placement want;
  };
  // Only the work area shrinks. The target keeps its 600 pixels and reaches far below it, so the
  // bounds for the panel's top cross each other.
  TargetGeometry low_work = visible(100, 200, 800, 600);
  low_work.work_height = 180;
  // The badge's left is the target's right edge less 176 less the badge's width, so 900 - 176 - 48
  // = 676, and each slot takes off 54 more, down to 8 inside the target's left edge (108). The
  // panel starts 10 right of the target (910). If its 360 don't fit there it ends 10 left of the
  // target (1500 - 10 - 360 = 1130), and if neither side has room it ends 12 before the work
  // area's edge (1920 - 12 - 360 = 1548).
  const Case cases[] = {
      {"first badge, panel on the right", visible(100, 200, 800, 600), 1, 48, 0, {676, 182, 910, 230}},
      {"second slot one spacing left", visible(100, 200, 800, 600), 1, 48, 1, {622, 182, 910, 230}},
      {"no room on the right", visible(1500, 100, 400, 300), 1, 48, 0, {1676, 82, 1130, 100}},
      {"full screen: panel over the target", visible(0, 0, 1920, 1040), 1, 48, 0, {1696, -18, 1548, 60}},
      {"a wide badge grows to the left", visible(100, 200, 800, 600), 1, 96, 0, {628, 182, 910, 230}},
      // PH 200: the panel's lowest top is 180 - 200 - 12, below the upper bound 12.
      {"a low work area keeps the panel 200 high", low_work, 1, 48, 0, {676, 182, 910, 12}},
      // Logical badge left 1243: 1864.5 and 472.5 truncated; the panel goes left of the target.
      {"scale 1.5 rounds logical then truncates",
       visible(1000, 500, 1200, 900),
       1.5,
       72,
       0,
       {1864, 472, 445, 211}},
      {"a slot far left stops inside the target",
       visible(100, 200, 800, 600),
       1,
       48,
       20,
       {108, 182, 910, 230}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attach::place_attachment(c.target, c.scale, c.badge_width, c.slot), c.want) << c.what;
  }
}

// The target as the test sets it; our windows as the fake shell has them.
class ScriptedScreen : public shell::ScreenQueries {
 public:
  explicit ScriptedScreen(shell::FakeApp& app) : app_(app) {}

  // The follower has to manage with follow() alone: a round that asked for this reading would get
  // an error.
  base::Result<shell::ScreenReading> read(bool) override { return base::fail("not scripted"); }
  base::Result<shell::FollowReading> follow(std::uint64_t target, const std::vector<std::uint64_t>& own,
                                            std::optional<std::uint64_t> badge,
                                            std::optional<std::uint64_t> panel) override {
    // The follower may run on its own thread while the test changes the script, so each method
    // that touches the scripted fields takes the lock.
    std::lock_guard lock(mu_);
    // Counted before anything is raised, so that raise_above can name the current round as reads_
    // - 1: the first reading makes it 1 and its raises say "round 0".
    ++reads_;
    own_ = own;
    EXPECT_EQ(target, TARGET);
    shell::FollowReading r;
    r.target = target_;
    // A window without a handle, or one the fake shell doesn't know, gives a reading with nothing
    // filled in. The scripted scale and width go into the panel's reading as well as the badge's.
    auto mine = [&](std::optional<std::uint64_t> handle, const std::string& label) {
      shell::OwnWindowReading w;
      auto fake = app_.fake_window(label);
      if (!handle || !fake) return w;
      w.scale = scale_;
      w.outer_width = badge_width_;
      // Taken from the fake window at each reading, so a show() or hide() made by a test step is
      // seen in the next round.
      w.visible = fake->is_visible();
      return w;
    };
    r.badge = mine(badge, BADGE);
    r.panel = mine(panel, PANEL);
    return r;
  }
  void raise_above(std::uint64_t window, std::uint64_t target) override {
    std::lock_guard lock(mu_);
    EXPECT_EQ(target, TARGET);
    // Whatever isn't the badge's handle is written down as the panel.
    raises_.push_back(
        fmt::format("round {} raise {}", reads_ - 1, window == BADGE_HANDLE ? "badge" : "panel"));
  }

  // Takes effect at the next reading: a round that already has its reading finishes with the old
  // target.
  void set_target(TargetGeometry g) {
    std::lock_guard lock(mu_);
    target_ = g;
  }
  // An empty value stands for a scale or width that could not be read.
  void set_badge(std::optional<double> scale, std::optional<double> width) {
    std::lock_guard lock(mu_);
    scale_ = scale, badge_width_ = width;
  }
  std::vector<std::string> raises() const {
    std::lock_guard lock(mu_);
    return raises_;
  }
  std::vector<std::uint64_t> own() const {
    std::lock_guard lock(mu_);
    return own_;
  }

 private:
  shell::FakeApp& app_;
  mutable std::mutex mu_;
  // The starting script puts the badge at 676,182 and the panel at 910,230, the positions most
  // expectations below begin with.
  TargetGeometry target_ = visible(100, 200, 800, 600);
  std::optional<double> scale_ = 1.0, badge_width_ = 48.0;
  int reads_ = 0;
  std::vector<std::uint64_t> own_;
  std::vector<std::string> raises_;
};

class Follower : public testing::Test {
 protected:
  Follower() : screen_(std::make_shared<ScriptedScreen>(app_)) {
    app_.set_screen_queries(screen_);
    open_windows();
  }

  // Kept apart from the constructor so that a test can open the pair again under the same labels
  // and handles after a detach has closed them.
  void open_windows() {
    app_.add_window(BADGE, true)->set_native_handle(BADGE_HANDLE);
    app_.add_window(PANEL, true)->set_native_handle(PANEL_HANDLE);
  }

  // Runs the rounds on this thread: after round i the test's step i, then a stop after the last.
  std::vector<std::chrono::milliseconds> rounds(std::vector<std::function<void()>> steps) {
    std::vector<std::chrono::milliseconds> pauses;
    // The follower holds the same flag and looks at it between rounds. That is how the last pause
    // ends the loop.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::size_t next = 0;
    attach::FollowerEnvironment env;
    // The pause is where the test gets its turn. Step i runs inside the pause after round i, so
    // its change is first seen in round i + 1. With n steps there are n + 1 rounds and n + 1
    // pauses, fewer if the follower ends by itself.
    env.sleep = [&](std::chrono::milliseconds d) {
      pauses.push_back(d);
      if (next < steps.size()) {
        steps[next++]();
      } else {
        stop->store(true);
      }
    };
    // Returns only when the follower has ended, so the sleeper may hold references to the locals
    // above.
    attach::follow_attachment(app_, attach_,
                              {KEY, FOLLOWED_AGENT, TARGET, stop, {PANEL_HANDLE, BADGE_HANDLE}}, env);
    return pauses;
  }

  // The journal with the labels shortened to "badge" and "panel", and a mark between rounds.
  std::vector<std::string> journal() const {
    std::vector<std::string> out;
    // Each entry is copied, so shortening the labels leaves the shell's own journal as it was.
    for (std::string entry : app_.journal()) {
      for (auto [label, name] : {std::pair{PANEL, "panel"}, std::pair{BADGE, "badge"}}) {
        // Replaces each occurrence in the entry. The loop ends because the short names don't
        // contain the label they replace.
        for (auto at = entry.find(label); at != std::string::npos; at = entry.find(label))
          entry.replace(at, label.size(), name);
      }
      out.push_back(entry);
    }
    return out;
  }
  // An event to a label that is no window of ours lands in the same journal as the follower's
  // calls, which shows between which rounds each call was made. The text is written as a JSON
  // string, hence the quotes in the expectations.
  void mark(std::string text) { app_.emit_to("test", "--", text); }

  // Declared before screen_, which keeps a reference to it from construction on.
  shell::FakeApp app_;
  attach::Attach attach_;
  std::shared_ptr<ScriptedScreen> screen_;
};

// A round compares the rounded positions with those placed last. With the target at 101, a badge
// of 48.4 gives 901 - 176 - 48.4 = 676.6, which rounds to the 677 already placed, so nothing
// moves. At 48.6 it is 676.4, and then both windows are placed, although the panel's position is
// unchanged.
TEST_F(Follower, PlacesOnceThenMovesOnlyForAChange) {
  auto pauses = rounds({
      [&] { mark("still"); },
      [&] { mark("1 px"), screen_->set_target(visible(101, 200, 800, 600)); },
      [&] { mark("badge 0.4 px wider"), screen_->set_badge(1.0, 48.4); },
      [&] { mark("badge 0.6 px wider"), screen_->set_badge(1.0, 48.6); },
  });
  EXPECT_EQ(journal(), (std::vector<std::string>{
                           "badge physical_position 676,182",
                           "panel physical_position 910,230",
                           "emit_to badge attachment-front {\"front\":true}",
                           "emit_to panel attachment-front {\"front\":true}",
                           "emit_to test -- \"still\"",
                           "emit_to test -- \"1 px\"",
                           "badge physical_position 677,182",
                           "panel physical_position 911,230",
                           "emit_to test -- \"badge 0.4 px wider\"",
                           "emit_to test -- \"badge 0.6 px wider\"",
                           // 677 + 48 - 48.6 = 676.4
                           "badge physical_position 676,182",
                           "panel physical_position 911,230",
                       }));
  // Four steps and the stop make five pauses, all of the normal length.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(5, 50ms));
  // In front from the start: raised in round 0, then every 10th round only.
  EXPECT_EQ(screen_->raises(), (std::vector<std::string>{"round 0 raise badge", "round 0 raise panel"}));
  // The follower hands on its list of own windows in the order it was given.
  EXPECT_EQ(screen_->own(), (std::vector<std::uint64_t>{PANEL_HANDLE, BADGE_HANDLE}));
}

// Hiding is repeated only when one of the windows is visible again: round 2 finds both hidden and
// does nothing, round 3 finds the badge shown by somebody else and hides the pair once more. On
// the return only the badge is shown, and the panel is placed but stays hidden.
TEST_F(Follower, MinimisedHidesOnceAndRestoredShowsOnlyTheBadge) {
  rounds({
      [&] { mark("minimised"), screen_->set_target(of_kind(Kind::hidden)); },
      [&] { mark("still minimised"); },
      [&] { mark("the UI shows the badge"), (void)app_.fake_window(BADGE)->show(); },
      [&] { mark("restored"), screen_->set_target(visible(100, 200, 800, 600)); },
  });
  // No second front event after "restored": the target is in front as it was when last reported,
  // and being hidden in between doesn't count as a change.
  EXPECT_EQ(journal(), (std::vector<std::string>{
                           "badge physical_position 676,182",
                           "panel physical_position 910,230",
                           "emit_to badge attachment-front {\"front\":true}",
                           "emit_to panel attachment-front {\"front\":true}",
                           "emit_to test -- \"minimised\"",
                           "badge hide",
                           "panel hide",
                           "emit_to test -- \"still minimised\"",
                           "emit_to test -- \"the UI shows the badge\"",
                           "badge show",
                           "badge hide",
                           "panel hide",
                           "emit_to test -- \"restored\"",
                           "badge show",
                           // Re-placed at once although the frame is the one placed before.
                           "badge physical_position 676,182",
                           "panel physical_position 910,230",
                       }));
  EXPECT_FALSE(app_.fake_window(PANEL)->is_visible());
  // Still front, as reported before: raised only in round 0, when it came to the front.
  EXPECT_EQ(screen_->raises().size(), 2u);
}

TEST_F(Follower, CoveredTargetSaysSoOnceAndIsNotRaisedUntilInFrontAgain) {
  // Step 0 covers the target, so round 1 is the first covered one.
  std::vector<std::function<void()>> steps = {
      [&] { screen_->set_target(visible(100, 200, 800, 600, false)); }};
  // Twelve idle steps carry the follower past round 10, where it would raise the windows if the
  // target were in front.
  for (int i = 0; i < 12; ++i) steps.push_back([] {});
  // This is step 13, seen in round 14. The hidden panel still gets its front event there but isn't
  // raised.
  steps.push_back([&] { app_.fake_window(PANEL)->hide(), screen_->set_target(visible(100, 200, 800, 600)); });
  rounds(steps);
  std::vector<std::string> fronts;
  for (const auto& e : app_.events_named(attach::ATTACHMENT_FRONT_EVENT))
    fronts.push_back(*e.target + " " + e.payload.dump());
  EXPECT_EQ(fronts, (std::vector<std::string>{
                        "badge-" + KEY + " {\"front\":true}",
                        "panel-attached-" + KEY + " {\"front\":true}",
                        "badge-" + KEY + " {\"front\":false}",
                        "panel-attached-" + KEY + " {\"front\":false}",
                        "badge-" + KEY + " {\"front\":true}",
                        "panel-attached-" + KEY + " {\"front\":true}",
                    }));
  // Round 10 is covered: nothing raised. Round 14 comes to the front with the panel hidden.
  EXPECT_EQ(screen_->raises(),
            (std::vector<std::string>{"round 0 raise badge", "round 0 raise panel", "round 14 raise badge"}));
}

// The steps allow rounds 0 to 21. The last one raises nothing, which shows that the count goes by
// tens and not by time or by change.
TEST_F(Follower, InFrontTheWindowsAreRaisedEveryTenthRound) {
  rounds(std::vector<std::function<void()>>(21, [] {}));
  EXPECT_EQ(screen_->raises(), (std::vector<std::string>{"round 0 raise badge", "round 0 raise panel",
                                                         "round 10 raise badge", "round 10 raise panel",
                                                         "round 20 raise badge", "round 20 raise panel"}));
}

TEST_F(Follower, UnreadableBadgeCountsAsNominalAndUnreadableScreenAsHidden) {
  // With neither scale nor width readable the badge counts as 48 wide at scale 1, which gives 900
  // - 176 - 48 = 676 again.
  screen_->set_badge(std::nullopt, std::nullopt);
  // No steps: one round, and its pause sets the stop.
  rounds({});
  EXPECT_EQ(journal().at(0), "badge physical_position 676,182");

  // No screen at all: the target cannot be seen, so the windows are hidden, once.
  app_.clear();
  // The next rounds() call starts a new follower on the same windows. It has three rounds without
  // a screen and hides the pair in the first only.
  app_.set_screen_queries(nullptr);
  rounds({[] {}, [] {}});
  EXPECT_EQ(journal(), (std::vector<std::string>{"badge hide", "panel hide"}));
}

// The panel is closed in the pause after round 0. Round 1 finds it missing and ends without
// another pause, so the two idle steps are never reached.
TEST_F(Follower, EndsWhenAWindowIsMissingAtTheStartOfARound) {
  auto pauses = rounds({[&] { app_.fake_window(PANEL)->close(); }, [] {}, [] {}});
  EXPECT_EQ(pauses.size(), 1u);
}

// Through the thread of the command, with the sleeper stepping rounds on the test's signal.
class FollowerThread : public Follower {
 protected:
  FollowerThread() {
    // Each pause is written down and then held until open() is called, which freezes the follower
    // at a known point while the test looks at windows and maps.
    env_.sleep = [this](std::chrono::milliseconds d) {
      std::unique_lock lock(mu_);
      pauses_.push_back(d);
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
      // Given back before the real sleep, so that the test and a second follower can get at the
      // shared fields.
      lock.unlock();
      // Once opened, the asked length is ignored and rounds follow each other about a millisecond
      // apart.
      std::this_thread::sleep_for(1ms);
    };
    // Notified with the lock held: the destructor can't see the last count, and so can't destroy
    // the condition variable, before notify_all has returned.
    env_.ended = [this] {
      std::lock_guard lock(mu_);
      ++ended_;
      cv_.notify_all();
    };
  }
  ~FollowerThread() override {
    // The stop comes before the release. A follower let go first would run further rounds on
    // windows that are about to vanish.
    attach::stop_follower(attach_, KEY);
    {
      std::lock_guard lock(mu_);
      open_ = true;
      cv_.notify_all();
    }
    // Every follower started here ends before the fixture goes.
    std::unique_lock lock(mu_);
    // The limit keeps a follower that doesn't end from hanging the whole test run.
    cv_.wait_for(lock, 10s, [&] { return ended_ == started_; });
  }

  // Only a successful start is counted, since a refused one has no follower whose end could be
  // waited for.
  base::Result<void> follow(const std::string& agent = FOLLOWED_AGENT) {
    auto r = attach::attachment_follow(app_, attach_, agent, TARGET, env_);
    if (r) {
      std::lock_guard lock(mu_);
      ++started_;
    }
    return r;
  }
  // Counts the pauses of all followers together, as they share one environment. False after ten
  // seconds means that the pauses didn't come.
  bool wait_pauses(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return pauses_.size() >= n; });
  }
  bool wait_ended(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return ended_ >= n; });
  }
  // Opens for good: open_ is never set back, so later pauses no longer hold the follower.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Enters the attachment as a shared one, with an empty share record put in by hand. Together
  // with a running follower this makes all four answers of registered() true, so a test can see
  // each of them cleared.
  void register_attachment() {
    attach::register_shared_panel(attach_, KEY, TARGET, "ada");
    attach_.share_records.with([](auto& records) { records[KEY] = {}; });
  }
  // Whether the key is in each of the four maps, in the order followers, attached, shared agents,
  // share records.
  std::vector<bool> registered() {
    return {attach_.followers.with([](const auto& m) { return m.contains(KEY); }),
            attach_.attached.with([](const auto& m) { return m.contains(KEY); }),
            attach_.shared_agents.with([](const auto& m) { return m.contains(KEY); }),
            attach_.share_records.with([](const auto& m) { return m.contains(KEY); })};
  }

  // Passed to each follower. Its functions run on the follower's thread and use the fields below,
  // which mu_ guards.
  attach::FollowerEnvironment env_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::chrono::milliseconds> pauses_;
  bool open_ = false;
  int started_ = 0, ended_ = 0;
};

// The refusal must leave nothing behind: no follower entry, no event, and in the journal only the
// close made by the test itself.
TEST_F(FollowerThread, WithoutTheBadgeNothingStarts) {
  app_.fake_window(BADGE)->close();
  auto r = follow();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "attachment windows missing");
  EXPECT_EQ(registered(), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(journal(), std::vector<std::string>{"badge close"});
}

TEST_F(FollowerThread, GoneTargetTellsMainAndTheBadgeThenClosesAndForgets) {
  register_attachment();
  screen_->set_target(of_kind(Kind::gone));
  ASSERT_TRUE(follow());
  // The first pause comes only after both events have been sent, so the journal can be compared
  // without a race.
  ASSERT_TRUE(wait_pauses(1));
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>{600ms});
  }
  // The 600 ms pause is still running: nothing closed yet, everything still registered.
  EXPECT_EQ(journal(), (std::vector<std::string>{
                           "emit_to main attachment-gone {\"agentId\":\"ada.one\",\"windowId\":4242}",
                           "emit_to badge attachment-gone null",
                       }));
  EXPECT_EQ(registered(), (std::vector<bool>{true, true, true, true}));
  open();
  // The end is reported after the windows are closed and the maps cleared, so both can be checked
  // as soon as it arrives.
  ASSERT_TRUE(wait_ended(1));
  EXPECT_EQ(journal().back(), "badge close");
  EXPECT_EQ(journal().at(2), "panel close");
  EXPECT_EQ(registered(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(FollowerThread, ASecondFollowEndsTheFirstWithoutClosingAnything) {
  register_attachment();
  ASSERT_TRUE(follow());
  ASSERT_TRUE(wait_pauses(1));
  // Copied out of the map now, because the second follow puts its own flag under the same key.
  auto first = attach_.followers.with([](const auto& m) { return m.at(KEY); });
  ASSERT_TRUE(follow());
  EXPECT_TRUE(first->load());
  // Both followers now stand in their first pause, the first with its stop flag already set.
  ASSERT_TRUE(wait_pauses(2));
  // The first ends at its next round; the second goes on with the same windows.
  open();
  ASSERT_TRUE(wait_ended(1));
  // The first ends without pausing again, so pauses three and four both belong to the second,
  // which has therefore gone on for full rounds.
  ASSERT_TRUE(wait_pauses(4));
  EXPECT_FALSE(app_.fake_window(BADGE)->is_closed());
  EXPECT_FALSE(app_.fake_window(PANEL)->is_closed());
  // The first follower's end must not remove the entries, since by then they belong to the second.
  EXPECT_EQ(registered(), (std::vector<bool>{true, true, true, true}));
  // Detach: the windows close at once, and the second ends too without closing them again.
  attach::detach_attachment(app_, attach_, KEY);
  EXPECT_EQ(registered(), (std::vector<bool>{false, false, false, false}));
  ASSERT_TRUE(wait_ended(2));
  // One close for each window. A third would mean that the stopped follower had closed them again.
  int closes = 0;
  for (const auto& entry : journal()) closes += entry.ends_with(" close");
  EXPECT_EQ(closes, 2);
}

TEST_F(FollowerThread, DetachClosesAtOnceAndRevokesTheGrant) {
  // Declared before the Host whose socket lies in it, so the folder outlives the Host.
  test_files::TempDir dir;
  fakes::FakeHost host(dir.path() / "host.sock");
  std::string token = host.add_grant(TARGET, "ada");
  attach::GrantEnvironment grants;
  grants.host = platform::HostSocket{dir.path() / "host.sock", {}};

  register_attachment();
  ASSERT_TRUE(follow());
  ASSERT_TRUE(wait_pauses(1));
  // The follower is still held in its pause here, so the detach can't be waiting for it: windows,
  // maps and grant are dealt with by the call itself.
  ASSERT_TRUE(attach::attachment_detach(app_, attach_, FOLLOWED_AGENT, TARGET, token, grants));
  EXPECT_TRUE(app_.fake_window(PANEL)->is_closed());
  EXPECT_TRUE(app_.fake_window(BADGE)->is_closed());
  EXPECT_EQ(registered(), (std::vector<bool>{false, false, false, false}));
  auto requests = host.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].path, "/desktop/window-grants/" + token);
  EXPECT_TRUE(host.grants().empty());

  // The follower ends at its next round, quietly: no event, nothing closed a second time.
  auto before = journal();
  open();
  ASSERT_TRUE(wait_ended(1));
  EXPECT_EQ(journal(), before);

  // No token, or one that is no grant: the answer is still null and the Host hears nothing.
  open_windows();
  EXPECT_TRUE(attach::attachment_detach(app_, attach_, FOLLOWED_AGENT, TARGET, std::nullopt, grants));
  EXPECT_TRUE(attach::attachment_detach(app_, attach_, FOLLOWED_AGENT, TARGET, std::string("../x"), grants));
  // Still the one DELETE from before: neither call reached the Host.
  EXPECT_EQ(host.requests().size(), 1u);
}

}  // namespace
