// The Attach state's operations: keys and labels, the last drop on its clock, the registrations
// of panels and followers, and the end of a drag on the fake shell.
#include "attach/attachments.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/fake/fake_app.h"
#include "shell/fake/fake_main_loop.h"

namespace {

using namespace std::chrono_literals;
using attach::Attach;
using Instant = std::chrono::steady_clock::time_point;

// A key is the agent's name, a dash and the window's number. Characters of the name other than
// ASCII letters, digits, "-" and "_" become one "_" each, however many bytes they take.
TEST(AttachmentKey, SanitisesEachCharacterOnce) {
  struct Case {
    std::string agent;
    std::uint64_t window;
    std::string key;
  };
  const Case cases[] = {
      {"agent.one", 42, "agent_one-42"},
      {"n\xc3\xa9", 1, "n_-1"},          // a two-byte character: one "_"
      {"\xf0\x9f\x98\x80x", 1, "_x-1"},  // four bytes
      {"a-b_c", 7, "a-b_c-7"},
      {"a b/c:d", 0, "a_b_c_d-0"},
      {"bad\xff", 3, "bad_-3"},  // a stray byte counts as one character
      {"", 18446744073709551615u, "-18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(attach::attachment_key(c.agent, c.window), c.key) << c.agent;
}

// What follows the last dash must be a whole 64-bit number above zero. One leading plus is
// accepted; spaces, a second plus or trailing letters are not.
TEST(AttachedPanel, TheLabelNamesItsWindowAfterTheLastDash) {
  struct Case {
    std::string label;
    std::optional<std::uint64_t> id;
  };
  // In "panel-attached-17" the dash before 17 belongs to the prefix, so no key with a window is
  // left, while "panel-attached--17" has an empty agent name and is valid. 18446744073709551616 is
  // one more than 64 bits can hold.
  const Case cases[] = {
      {"panel-attached-agent-17", 17},
      {"panel-attached-a-b-+17", 17},
      {"panel-attached--17", 17},
      {"panel-attached-a-18446744073709551615", 18446744073709551615u},
      {"panel-attached-agent-0", std::nullopt},
      {"panel-attached-17", std::nullopt},
      {"panel-attached-agent-", std::nullopt},
      {"panel-attached-agent-+", std::nullopt},
      {"panel-attached-agent--", std::nullopt},
      {"panel-attached-agent-+-1", 1},  // the last dash counts
      {"panel-attached-agent-++1", std::nullopt},
      {"panel-attached-agent-1x", std::nullopt},
      {"panel-attached-agent- 1", std::nullopt},
      {"panel-attached-agent-18446744073709551616", std::nullopt},
      {"panel-attached-", std::nullopt},
      {"panel-attache-agent-17", std::nullopt},
      {"badge-agent-17", std::nullopt},
      {"Panel-attached-agent-17", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(attach::attached_panel_window_id(c.label), c.id) << c.label;
}

TEST(AttachedPanel, BelongsToTheWindowItsKeyIsRegisteredFor) {
  Attach attach;
  EXPECT_FALSE(attach::is_attached_panel(attach, "panel-attached-a-17"));
  // The key exists now, but for window 18, while the label says 17; both must agree. Marking the
  // same key again replaces the number.
  attach::mark_attached(attach, "a-17", 18);
  EXPECT_FALSE(attach::is_attached_panel(attach, "panel-attached-a-17"));
  attach::mark_attached(attach, "a-17", 17);
  EXPECT_TRUE(attach::is_attached_panel(attach, "panel-attached-a-17"));
  EXPECT_FALSE(attach::is_attached_panel(attach, "badge-a-17"));
  // The number would parse as 17, but the lookup uses the text "a-+17", which was never
  // registered.
  EXPECT_FALSE(attach::is_attached_panel(attach, "panel-attached-a-+17")) << "the key is the label's text";

  // Even a matching registration does not help, as the label itself gives no window for 0.
  attach::mark_attached(attach, "-0", 0);
  EXPECT_FALSE(attach::is_attached_panel(attach, "panel-attached--0")) << "0 names no window";
}

TEST(AttachedPanel, ASharedPanelNamesItsAgentUntilTheHostAgentIsAttached) {
  Attach attach;
  EXPECT_EQ(attach::shared_panel_agent(attach, "panel-attached-a-17"), std::nullopt);
  // Registering a shared panel also marks it as attached. The second call for the same key
  // replaces the agent's name, so both maps stay at one entry.
  attach::register_shared_panel(attach, "a-17", 17, "ada");
  attach::register_shared_panel(attach, "a-17", 17, "ada.two");
  EXPECT_TRUE(attach::is_attached_panel(attach, "panel-attached-a-17"));
  EXPECT_EQ(attach::shared_panel_agent(attach, "panel-attached-a-17"), "ada.two");
  EXPECT_EQ(attach::shared_panel_agent(attach, "badge-a-17"), std::nullopt);
  EXPECT_EQ(attach.shared_agents.with([](const auto& m) { return m.size(); }), 1u);
  EXPECT_EQ(attach.attached.with([](const auto& m) { return m.size(); }), 1u);

  // Attaching the host agent under the key removes the shared name but leaves the panel attached.
  attach::mark_attached(attach, "a-17", 17);
  EXPECT_EQ(attach::shared_panel_agent(attach, "panel-attached-a-17"), std::nullopt);
  EXPECT_TRUE(attach::is_attached_panel(attach, "panel-attached-a-17"));
}

// A follower's slot is the number of keys on the same window that sort before its own. Keys that
// are not registered get slot 0, the same as the first in line.
TEST(Followers, LineUpByKeyOnTheSameWindowAndStopOnce) {
  Attach attach;
  std::vector<attach::StopFlag> flags;
  for (const char* key : {"a-7", "b-7", "c-17", "ab-7", "-7"}) {
    flags.push_back(std::make_shared<std::atomic<bool>>(false));
    attach.followers.with([&](auto& f) { f[key] = flags.back(); });
  }
  struct Case {
    const char* key;
    std::uint64_t slot;
  };
  // In byte order "-7" < "a-7" < "ab-7" < "b-7"; "c-17" ends with "7" but not with "-7".
  const Case cases[] = {{"-7", 0},  {"a-7", 1}, {"ab-7", 2}, {"b-7", 3}, {"c-17", 0},
                        {"d-7", 0}, {"a7", 0},  {"7", 0},    {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(attach::follower_slot(attach, c.key), c.slot) << c.key;

  attach::stop_follower(attach, "a-7");
  // The flags are in the order of insertion: index 0 is "a-7" and index 1 is "b-7".
  EXPECT_TRUE(flags[0]->load());
  EXPECT_FALSE(flags[1]->load());
  // With "a-7" gone only "-7" and "ab-7" come before it, so it moves from slot 3 to slot 2.
  EXPECT_EQ(attach::follower_slot(attach, "b-7"), 2u);
  attach::stop_follower(attach, "a-7");  // gone already: nothing happens
  attach::stop_follower(attach, "zz-1");
  // Five were registered and one was stopped; the unknown key removed nothing.
  EXPECT_EQ(attach.followers.with([](const auto& f) { return f.size(); }), 4u);
}

class PendingDrops : public testing::Test {
 protected:
  // Starts at 100 s so that a case can step back 5 s and still be after the clock's zero point.
  Instant now_ = Instant{} + 100s;
  Attach attach_{[this] { return now_; }};

  void drop(std::uint64_t generation, std::uint64_t window) {
    attach::PendingDrop d;
    d.window.id = window;
    d.generation = generation;
    d.dropped_at = now_;
    d.hardware = true;
    attach::set_pending_drop(attach_, std::move(d));
  }
};

// The limit itself is excluded: 1999 ms passes, 2000 ms does not. A drop that seems to lie in the
// future, after the clock went back, counts as fresh.
TEST_F(PendingDrops, ADropIsTakenOnceAtItsGenerationForUnderTwoSeconds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds after;
    std::uint64_t asked;
    bool returned;
  };
  const Case cases[] = {
      {"at once", 0ms, 5, true},
      {"1.5 s", 1500ms, 5, true},
      {"1.9 s", 1900ms, 5, true},
      {"just under 2 s", 1999ms, 5, true},
      {"2.0 s", 2000ms, 5, false},
      {"an hour", 3600s, 5, false},
      {"another generation", 0ms, 6, false},
      {"generation 0", 0ms, 0, false},
      {"a clock that went back", -5s, 5, true},
  };
  for (const auto& c : cases) {
    // Each case moves the clock, so it is set back before the next drop is stamped with it.
    now_ = Instant{} + 100s;
    drop(5, 42);
    now_ += c.after;
    auto taken = attach::take_pending_drop(attach_, c.asked);
    EXPECT_EQ(taken.has_value(), c.returned) << c.name;
    if (taken) {
      EXPECT_EQ(taken->window.id, 42u) << c.name;
    }
    // Asks with the right generation. In the case of another generation the drop is still young,
    // so finding nothing shows that the mismatched request already used it up.
    EXPECT_FALSE(attach::take_pending_drop(attach_, 5)) << c.name << ": the drop is consumed either way";
  }
}

TEST_F(PendingDrops, TheNextDropReplacesTheLast) {
  drop(5, 1);
  drop(6, 2);
  // This request finds the drop of generation 6 and uses it up, which is why both drops are made
  // again before asking for 6.
  EXPECT_FALSE(attach::take_pending_drop(attach_, 5));
  drop(5, 1);
  drop(6, 2);
  auto taken = attach::take_pending_drop(attach_, 6);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->window.id, 2u);
  attach::set_pending_drop(attach_, std::nullopt);
  EXPECT_FALSE(attach::take_pending_drop(attach_, 6));
}

// Ends a drag against the fake shell, whose main loop runs on a thread of its own here.
class DragEnd : public testing::Test {
 protected:
  // Work still queued on the loop must be finished before the members it uses are destroyed.
  void TearDown() override { ASSERT_TRUE(loop_.wait_idle(10s)); }
  // Waits for the loop first, so calls posted by the code under test are in the journal before it
  // is filtered for the highlight window.
  std::vector<std::string> highlight_calls() {
    EXPECT_TRUE(loop_.wait_idle(10s));
    std::vector<std::string> out;
    for (const auto& e : app_.journal()) {
      if (e.find("agent-highlight") != std::string::npos) out.push_back(e);
    }
    return out;
  }
  // Copies the state inside the accessor, so the checks work on a snapshot.
  attach::DragState drag() {
    return attach_.drag->with([](const attach::DragState& d) { return d; });
  }

  shell::FakeMainLoop loop_{shell::FakeMainLoop::Mode::threaded};
  shell::FakeApp app_;
  Attach attach_;
};

TEST_F(DragEnd, MovesTheGenerationOnHidesTheHighlightAndForgetsTheHover) {
  app_.add_window("agent-highlight", true);
  // A drag in full swing: windows listed, all flags set and the highlight shown over window 9.
  attach_.drag->with([](attach::DragState& d) {
    d.generation = 5;
    d.agent_name = "ada";
    d.windows.push_back({.id = 9});
    d.ready = d.share = d.host_agent = true;
    d.hover_state = attach::DragState::HOVER_SHOWN;
    d.hover_target = attach::WindowHit::of({.id = 9});
  });
  attach::end_agent_drag(app_, attach_);
  attach::end_agent_drag(app_, attach_);

  attach::DragState d = drag();
  // Each end adds 1,000,000, so two of them take 5 to 2,000,005. The agent, the windows and the
  // flags are left as they were.
  EXPECT_EQ(d.generation, 2'000'005u);
  EXPECT_EQ(d.hover_state, attach::DragState::HOVER_UNSEEN);
  EXPECT_FALSE(d.hover_target);
  EXPECT_EQ(d.agent_name, "ada");
  EXPECT_EQ(d.windows.size(), 1u);
  EXPECT_TRUE(d.ready && d.share && d.host_agent);
  const std::string null_payload = "emit_to agent-highlight agent-highlight null";
  // The second end clears and hides the highlight again, although it is already hidden.
  EXPECT_EQ(highlight_calls(), (std::vector<std::string>{null_payload, "agent-highlight hide", null_payload,
                                                         "agent-highlight hide"}));
}

TEST_F(DragEnd, WrapsAtTheTopAndNeedsNoHighlight) {
  attach_.drag->with([](attach::DragState& d) { d.generation = 18446744073709551615u - 5; });
  attach::end_agent_drag(app_, attach_);
  // The start is six short of 2^64, so adding 1,000,000 wraps round to 999,994.
  EXPECT_EQ(drag().generation, 999'994u);
  EXPECT_TRUE(highlight_calls().empty());
}

TEST(DragOverlay, HandlesOfTheGhostThenTheHighlightThatAreRealised) {
  shell::FakeApp app;
  EXPECT_TRUE(attach::drag_overlay_handles(app).empty());
  app.add_window("agent-highlight")->set_native_handle(0x200);
  app.add_window("main")->set_native_handle(0x100);
  // The main window has a handle too, but only the two overlay windows are wanted.
  EXPECT_EQ(attach::drag_overlay_handles(app), (std::vector<std::uint64_t>{0x200}));
  auto ghost = app.add_window("agent-ghost");
  EXPECT_EQ(attach::drag_overlay_handles(app), (std::vector<std::uint64_t>{0x200})) << "not realised yet";
  ghost->set_native_handle(0x300);
  // The ghost comes first although it was added last: the order is fixed, not that of creation.
  EXPECT_EQ(attach::drag_overlay_handles(app), (std::vector<std::uint64_t>{0x300, 0x200}));
  // A closed window drops out of the list, even though it had a handle.
  ghost->close();
  EXPECT_EQ(attach::drag_overlay_handles(app), (std::vector<std::uint64_t>{0x200}));
}

}  // namespace
