// The popped-out window style, the focus question and the authentication answer, through the
// dispatcher.
#include "desktop/attention.h"

#include <string>
#include <thread>
#include <vector>

#include "desktop/commands.h"
#include "desktop_world.h"
#include "ipc/harness.h"
#include "shell/fake/fake_main_loop.h"

namespace {

using desktop_test::world;
using nlohmann::json;

class Attention : public desktop_test::DesktopTest {
 protected:
  Attention() {
    desktop::register_commands(registry_);
    // EXPECT, since ASSERT returns from the function and cannot be used in a constructor.
    EXPECT_TRUE(registry_.freeze());
  }

  // The label names the window the call comes from, which decides whether a style request is
  // allowed. A command the registry does not take gives "declined" instead of an answer.
  std::string call(const std::string& command, const json& args = json::object(),
                   const std::string& label = "main") {
    auto answer = shell_.invoke(registry_, command, args, label);
    return answer ? ipc_test::describe(*answer) : "declined";
  }
  void focus_only(std::set<std::string, std::less<>> labels,
                  std::set<std::string, std::less<>> failing = {}) {
    // Focus queries run on the loop's main thread while tests prepare and read the data from their
    // own, so access goes through the mutex. Clearing focus_asked limits asked() to queries made
    // after this call.
    std::lock_guard lock(world().mu);
    world().focused_labels = std::move(labels);
    world().focus_fails_for = std::move(failing);
    world().focus_asked.clear();
  }
  std::vector<std::pair<std::string, std::thread::id>> asked() {
    std::lock_guard lock(world().mu);
    return world().focus_asked;
  }

  // Threaded mode gives the loop a main thread of its own, so a query made on the wrong thread can
  // be told apart. Being declared first, the loop is built before the registry and shell and
  // destroyed after them.
  shell::FakeMainLoop loop_{shell::FakeMainLoop::Mode::threaded};
  ipc::Registry registry_;
  ipc_test::Shell shell_;
};

TEST_F(Attention, OnlyAPoppedOutWindowMayAskForItsStyleAndNothingChanges) {
  // The aspect may be left out, null or a pair; all three get the same answer, so only the
  // window's label decides.
  const json aspects[] = {json::object(), {{"aspect", nullptr}}, {{"aspect", {16, 9}}}};
  const std::string refused = "error " + json(desktop::RESTYLE_REFUSED).dump();
  // The label must start with "desktop-" in exactly that form: "desktop" lacks the hyphen and
  // "Desktop-a" has the wrong case. The bare prefix, tried further down, is enough.
  for (const char* label : {"main", "panel-a", "agent-ghost", "desktop", "Desktop-a"}) {
    shell_.app.add_window(label, true);
    for (const auto& args : aspects)
      EXPECT_EQ(call("desktop_window_style", args, label), refused) << label << args;
  }
  for (const char* label : {"desktop-a", "desktop-"}) {
    auto window = shell_.app.add_window(label, true);
    for (const auto& args : aspects)
      EXPECT_EQ(call("desktop_window_style", args, label), "json null") << label << args;
    // Even an accepted request makes no call on the window and leaves it visible.
    EXPECT_TRUE(window->calls().empty()) << label;
    EXPECT_TRUE(window->is_visible()) << label;
  }
}

TEST_F(Attention, AnAspectThatIsNotAPairIsRefusedBeforeTheWindowIsLookedAt) {
  const std::string prefix = "invalid args `aspect` for command `desktop_window_style`: ";
  struct Case {
    json aspect;
    std::string cause;
  };
  const Case cases[] = {
      {json({16}), "invalid length 1, expected a tuple of size 2"},
      {json({16, 9, 1}), "invalid length 3, expected a tuple of size 2"},
      {json("16:9"), "invalid type: string, expected a tuple of size 2"},
  };
  for (const auto& c : cases) {
    // From main a well-formed request would be refused for its label. Getting the argument error
    // there too shows that the arguments are parsed first.
    for (const char* label : {"desktop-a", "main"}) {
      EXPECT_EQ(call("desktop_window_style", {{"aspect", c.aspect}}, label),
                "error " + json(prefix + c.cause).dump())
          << c.aspect << " from " << label;
    }
  }
}

TEST_F(Attention, FocusedIsTrueForAnyOfTheClientsWindowsAskedOnTheMainThread) {
  struct Case {
    const char* name;
    std::vector<std::string> windows;
    std::set<std::string, std::less<>> focused;
    std::set<std::string, std::less<>> failing;
    const char* answer;
  };
  // Only windows that exist are asked, so a focused label without a window gives false. A failing
  // query counts as not focused even when its label is in the focused set, as the last case shows.
  const Case cases[] = {
      {"main focused", {"main", "desktop-a"}, {"main"}, {}, "json true"},
      {"only a badge", {"main", "panel-a", "badge-a-17"}, {"badge-a-17"}, {}, "json true"},
      {"a popped-out window", {"main", "desktop-a"}, {"desktop-a"}, {}, "json true"},
      {"another application in front", {"main", "desktop-a", "badge-a-1"}, {}, {}, "json false"},
      {"no window at all", {}, {"main"}, {}, "json false"},
      {"a failing query is passed over", {"badge-a-1", "main"}, {"main"}, {"badge-a-1"}, "json true"},
      {"every query fails",
       {"main", "desktop-a"},
       {"main", "desktop-a"},
       {"main", "desktop-a"},
       "json false"},
  };
  for (const auto& c : cases) {
    // A new shell for each case keeps the windows of earlier cases out of the answer.
    ipc_test::Shell shell;
    for (const auto& l : c.windows) shell.app.add_window(l, true);
    focus_only(c.focused, c.failing);
    auto answer = shell.invoke(registry_, "desktop_app_focused", json::object());
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(ipc_test::describe(*answer), c.answer) << c.name;
    for (const auto& [label, thread] : asked())
      EXPECT_EQ(thread, loop_.main_thread()) << c.name << " " << label;
  }
  // It stops at the first focused window.
  ipc_test::Shell shell;
  for (const char* l : {"badge-a-1", "main", "panel-a"}) shell.app.add_window(l, true);
  // badge-a-1 is asked and is not focused, then main is and ends the search, so panel-a must be
  // missing from the list below.
  focus_only({"main"});
  EXPECT_EQ(ipc_test::describe(*shell.invoke(registry_, "desktop_app_focused", json::object())), "json true");
  std::vector<std::string> labels;
  for (const auto& a : asked()) labels.push_back(a.first);
  EXPECT_EQ(labels, (std::vector<std::string>{"badge-a-1", "main"}));
}

TEST_F(Attention, AuthenticationIsDeniedWithoutAVisibleReasonAndElseUnavailable) {
  struct Case {
    std::string reason;
    const char* answer;
  };
  // Spaces and control characters, multi-byte ones included, do not count as a visible reason. One
  // visible letter is enough, even behind 700 spaces, so leading blanks must not use up a length
  // limit before the check.
  const Case cases[] = {
      {"", "denied"},
      {"   \t\n ", "denied"},
      {std::string("\x01\x1f\x7f", 3) + "\xc2\x85\xc2\x9f", "denied"},
      {std::string(" \x07 ") + "\xe2\x80\x83", "denied"},
      {"x", "unavailable"},
      {"  Approve the payment  ", "unavailable"},
      {std::string(700, ' ') + "a", "unavailable"},
      {std::string(500, 'a'), "unavailable"},
  };
  for (const auto& c : cases) {
    // The failure message prints the reason as JSON, which escapes control characters that would
    // otherwise not show.
    EXPECT_EQ(call("desktop_authenticate", {{"reason", c.reason}}), std::string("json \"") + c.answer + "\"")
        << json(c.reason);
  }
  // A missing reason is an argument error, unlike an empty one, which is answered with denied.
  EXPECT_EQ(call("desktop_authenticate", json::object()),
            "error " +
                json("invalid args `reason` for command `desktop_authenticate`: command desktop_authenticate "
                     "missing required key reason")
                    .dump());
}

}  // namespace
