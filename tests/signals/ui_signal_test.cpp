/*
 * Sends report_ui_signal through a command registry, as the shell would, and then looks at what
 * reached the process-wide spool. The fixture registers the commands and freezes the registry,
 * call dispatches one request and returns its answer, and spool_groups copies the groups out for
 * checking. Refused reports get the same null answer as accepted ones, so the spool is what tells
 * them apart. Where several reports are checked in one test, the shared state is reset between
 * them.
 */
#include "signals/ui_signal.h"

#include <string>
#include <vector>

#include "ipc/registry.h"
#include "shell/fake/fake_app.h"
#include "signals/commands.h"
#include "signals/spool.h"
#include "support.h"

using signals::Frame;
using signals::Json;
using signals::Severity;
using signals::Signal;

namespace {

class UiSignal : public signals_test::GlobalSignals {
 protected:
  // Commands have to be registered before the registry is frozen, and the tests dispatch on the
  // frozen registry.
  UiSignal() {
    signals::register_commands(registry_);
    EXPECT_TRUE(registry_.freeze());
  }

  // The quick command as the shell calls it; it answers before dispatch returns.
  shell::IpcAnswer call(Json args) {
    std::vector<shell::IpcAnswer> answers;
    shell::IpcCall c;
    c.command = "report_ui_signal";
    c.window_label = "main";
    c.payload = std::move(args);
    // The callback holds a reference to the local vector, which works because the answer comes
    // before dispatch returns. Collecting answers in a list also exposes a second one.
    c.respond = [&](shell::IpcAnswer a) { answers.push_back(std::move(a)); };
    EXPECT_TRUE(registry_.dispatch(std::move(c), app_, states_));
    EXPECT_EQ(answers.size(), 1u);
    // Calling front() on an empty vector is undefined, so a missing answer yields a default one
    // after the check above has failed.
    return answers.empty() ? shell::IpcAnswer{} : answers.front();
  }

  ipc::Registry registry_;
  shell::FakeApp app_;
  shell::States states_;
};

bool answered_null(const shell::IpcAnswer& a) {
  return a.kind == shell::IpcAnswer::Kind::json && a.body == "null";
}

TEST_F(UiSignal, AcceptedIgnoredAndRefusedReportsAllAnswerNull) {
  const struct {
    const char* name;
    Json args;
    bool recorded;
  } cases[] = {
      {"a ui code", {{"code", "client.ui.render_failed"}, {"severity", "error"}}, true},
      {"a room code, nulls",
       {{"code", "client.room.post_failed"},
        {"severity", "warning"},
        {"frames", nullptr},
        {"attrs", nullptr},
        {"errorClass", nullptr}},
       true},
      {"another area", {{"code", "client.stream.dropped"}, {"severity", "error"}}, false},
      {"no second dot", {{"code", "client.ui"}, {"severity", "error"}}, false},
      {"prefix alone", {{"code", "client.ui."}, {"severity", "error"}}, false},
      {"upper case code", {{"code", "client.ui.Render"}, {"severity", "error"}}, false},
      {"capital severity", {{"code", "client.ui.a"}, {"severity", "Error"}}, false},
      {"unknown severity", {{"code", "client.ui.a"}, {"severity", "critical"}}, false},
      {"empty severity", {{"code", "client.ui.a"}, {"severity", ""}}, false},
  };
  // The reset gives each row an empty spool, so the group count is 1 or 0 for that row alone.
  for (const auto& c : cases) {
    signals::detail::reset_for_testing();
    EXPECT_TRUE(answered_null(call(c.args))) << c.name;
    EXPECT_EQ(signals_test::spool_groups().size(), c.recorded ? 1u : 0u) << c.name;
  }

  signals::detail::reset_for_testing();
  call({{"code", "client.ui.render_failed"}, {"severity", "error"}});
  auto g = signals_test::spool_groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].severity, Severity::error);
  EXPECT_EQ(g[0].count, 1u);
  EXPECT_EQ(g[0].component, signals::Component::client_desktop);
}

// A missing or wrongly typed argument is an error, unlike a well-typed but unsuitable value, which
// is ignored with null. The rows share one spool, so a single check at the end covers them all.
TEST_F(UiSignal, ArgumentErrorsRecordNothing) {
  const struct {
    const char* key;
    Json args;
  } cases[] = {
      {"code", {{"severity", "error"}}},
      {"severity", {{"code", "client.ui.a"}}},
      {"code", {{"code", 5}, {"severity", "error"}}},
      {"errorClass", {{"code", "client.ui.a"}, {"severity", "error"}, {"errorClass", 5}}},
  };
  for (const auto& c : cases) {
    auto a = call(c.args);
    EXPECT_EQ(a.kind, shell::IpcAnswer::Kind::error) << c.key;
    // The error body is itself JSON, a quoted string, so it is parsed before the prefix is
    // compared.
    EXPECT_TRUE(Json::parse(a.body).get<std::string>().starts_with(std::string("invalid args `") + c.key +
                                                                   "` for command `report_ui_signal`: "))
        << a.body;
  }
  EXPECT_TRUE(signals_test::spool_groups().empty());
}

TEST_F(UiSignal, FramesAttributesAndErrorClass) {
  // As the UI sends it: parsed from text, so 12 is plain digits and -1 is not.
  Json frames = Json::parse(R"([
    {"file": "src/ui/room_view.ts", "line": 12, "function": "post"},
    {"file": "src/ui/a.ts", "line": "12"},
    {"file": "vendor/x.js", "line": 1},
    {"file": "src/ui/b.ts", "line": 4294967296},
    {"file": "src/ui/c.ts", "line": -1},
    {"file": "src/ui/c.ts", "line": 1.0},
    {"line": 3},
    {"file": "src/ui/d.ts", "line": 2, "function": 7},
    "src/ui/e.ts:3"
  ])");
  call({{"code", "client.ui.a"},
        {"severity", "info"},
        {"errorClass", "TypeError"},
        {"frames", frames},
        {"attrs", {{"reason", "timeout"}, {"attempt", 2}, {"secret", "x"}}}});
  auto g = signals_test::spool_groups();
  ASSERT_EQ(g.size(), 1u);
  // Of nine entries two survive, and a bad one does not cost its neighbours. 4294967296 is 2^32,
  // one past the largest 32-bit line number. A function of the wrong type is dropped alone: the
  // d.ts frame stays without it.
  EXPECT_EQ(g[0].frames,
            (std::vector<Frame>{{"src/ui/room_view.ts", 12, "post"}, {"src/ui/d.ts", 2, std::nullopt}}));
  EXPECT_EQ(g[0].error_class, "TypeError");
  // The attribute named secret is filtered out while the other two pass.
  EXPECT_EQ(g[0].attrs, (std::map<std::string, Json>{{"attempt", 2}, {"reason", "timeout"}}));

  signals::detail::reset_for_testing();
  Json many = Json::array();
  // The counter is unsigned so that the lines are stored as unsigned numbers, as parsed digits
  // are.
  for (unsigned i = 1; i <= 30; ++i) many.push_back({{"file", "src/ui/x.ts"}, {"line", i}});
  call({{"code", "client.ui.b"}, {"severity", "info"}, {"frames", many}, {"attrs", Json::array({1})}});
  g = signals_test::spool_groups();
  ASSERT_EQ(g.size(), 1u);
  ASSERT_EQ(g[0].frames.size(), 20u);
  EXPECT_EQ(g[0].frames.back().line, 20u);
  // Attributes given as an array count as none, and the signal is still recorded.
  EXPECT_TRUE(g[0].attrs.empty());

  signals::detail::reset_for_testing();
  call({{"code", "client.ui.c"},
        {"severity", "info"},
        {"frames", Json::parse(R"({"file": "src/ui/x.ts", "line": 1})")}});
  g = signals_test::spool_groups();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_TRUE(g[0].frames.empty());  // one object, not a list
}

}  // namespace
