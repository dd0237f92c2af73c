/*
 * Checks how view and voice contexts that arrive as JSON are cleaned, by comparing the dumped
 * result with exact text. The view tests merge a small change over one valid context, so each case
 * shows the effect of that change alone. A wrong version, anchor or target refuses the whole view,
 * while a bad optional member falls back to its default. The voice tests pass whole inputs,
 * because the mode decides which members are kept. Dumped keys come out sorted, so expected texts
 * list them alphabetically.
 */
#include "a2a/context_metadata.h"

#include "base/json.h"

namespace {

using base::Json;

// A grant is the prefix and 64 lower-case hex digits; the cases further down show that 63 digits
// or upper-case ones are dropped.
const std::string GRANT = std::string(a2a::WINDOW_GRANT_PREFIX) + std::string(64, 'a');

// A valid view context with `changes` merged over it (a null value removes the member).
Json view(const Json& changes = Json::object()) {
  Json v = {{"v", 1}, {"anchor", "attached-window"}, {"target", {{"kind", "window"}}}};
  // Merge patch goes into nested objects, so a change of only "window_id" keeps the target's
  // "kind". A value that is not an object, such as the text "window", replaces the target whole.
  v.merge_patch(changes);
  return v;
}

std::string view_out(const Json& input) {
  auto out = a2a::view_context_json(input);
  // A cleaned context dumps as an object in braces, so "none" cannot be mistaken for one.
  return out ? out->dump() : "none";
}

TEST(ViewContext, RefusedInputs) {
  // The version must be the integer 1, so both 1.0 and "1" are refused. The null target removes
  // the member and stands for a context without one.
  const Json refused[] = {
      Json::parse(R"("view")"),
      view({{"v", 2}}),
      Json::parse(R"({"v":1.0,"anchor":"attached-window","target":{"kind":"window"}})"),
      view({{"v", "1"}}),
      view({{"anchor", "desktop"}}),
      view({{"target", nullptr}}),
      view({{"target", "window"}}),
      view({{"target", {{"kind", "app"}}}}),
  };
  for (const Json& input : refused) EXPECT_EQ(view_out(input), "none") << input.dump();
}

// A grant survives for an attached window and for this computer, but not on the agent desktop or
// with a screen target. A valid frame clears "frame_missing"; a frame with a bad name is dropped
// first, so "frame_missing" then stays.
TEST(ViewContext, CleanedOutput) {
  const std::string empty_target =
      R"("target":{"app":null,"kind":"window","title":null,"tool":null,"window_id":null})";
  // The target is put in as text before parsing and not merged, because a null in a merge patch
  // removes the member, while the output must show its nulls.
  auto full = [&](const std::string& members, const std::string& target = "") {
    // The output of a context whose other members are all at their defaults.
    Json out = Json::parse(
        R"({"anchor":"attached-window","frame":null,"frame_missing":null,"grant":null,"mode":"watching","pins":[],"pointer":null,"v":1,)" +
        (target.empty() ? empty_target : target) + "}");
    out.merge_patch(Json::parse("{" + members + "}"));
    return out.dump();
  };
  struct Case {
    const char* name;
    Json input;
    std::string output;
  };
  // Trimming comes before the cut: two blanks, 250 letters and a blank give exactly 200 letters.
  // The no-break space counts as blank too, so a title made only of blanks becomes null.
  const std::string long_app(250, 'a');
  // A window id must be an integer from 1 to 4294967295, the largest 32-bit value; anything else
  // becomes null without refusing the view. Pointer coordinates are clamped to 0 to 1 and rounded
  // to four places, so 1.7 gives 1.0 and 0.00005 gives 0.0001. One missing or non-numeric
  // coordinate drops the whole pointer.
  const Case cases[] = {
      {"defaults, unknown members dropped", view({{"extra", "x"}}), full("")},
      {"window id on a shared window is dropped",
       view({{"anchor", "shared-window"}, {"target", {{"window_id", 42}}}}),
       full(R"("anchor":"shared-window")")},
      {"window id at the top of its range", view({{"target", {{"window_id", 4294967295u}}}}),
       full("", R"("target":{"app":null,"kind":"window","title":null,"tool":null,"window_id":4294967295})")},
      {"window id beyond its range", view({{"target", {{"window_id", 4294967296u}}}}), full("")},
      {"window id 0", view({{"target", {{"window_id", 0}}}}), full("")},
      {"window id negative", view({{"target", {{"window_id", -5}}}}), full("")},
      {"window id with a fraction", view({{"target", {{"window_id", 1.5}}}}), full("")},
      {"target texts trimmed and cut to 200 characters, blanks are null",
       view({{"target", {{"app", "  " + long_app + " "}, {"title", " \u00a0 "}, {"tool", " é "}}}}),
       full("", R"("target":{"app":")" + std::string(200, 'a') +
                    R"(","kind":"window","title":null,"tool":"é","window_id":null})")},
      {"mode in another case is watching", view({{"mode", "Driving"}}), full("")},
      {"mode driving", view({{"mode", "driving"}}), full(R"("mode":"driving")")},
      {"pointer clamped and rounded", view({{"pointer", {{"x", 1.7}, {"y", -0.2}}}}),
       full(R"("pointer":{"x":1.0,"y":0.0})")},
      {"pointer rounded to four places", view({{"pointer", {{"x", 0.123456}, {"y", 0.00005}}}}),
       full(R"("pointer":{"x":0.1235,"y":0.0001})")},
      {"pointer with only x", view({{"pointer", {{"x", 0.5}}}}), full("")},
      {"pointer with a text coordinate", view({{"pointer", {{"x", 0.5}, {"y", "0.5"}}}}), full("")},
      {"a valid frame wins over frame_missing",
       view({{"frame", "view-frame-abc.jpg"}, {"frame_missing", "webview"}}),
       full(R"("frame":"view-frame-abc.jpg")")},
      {"frame_missing without a frame",
       view({{"frame", "view-frame-abc.png"}, {"frame_missing", "mid-task"}}),
       full(R"("frame_missing":"mid-task")")},
      {"unknown frame_missing", view({{"frame_missing", "camera"}}), full("")},
      {"grant on an attached window", view({{"grant", GRANT}}), full(R"("grant":")" + GRANT + R"(")")},
      {"grant on this computer", view({{"anchor", "this-computer"}, {"grant", GRANT}}),
       full(R"("anchor":"this-computer","grant":")" + GRANT + R"(")")},
      {"grant on the agent desktop", view({{"anchor", "agent-desktop"}, {"grant", GRANT}}),
       full(R"("anchor":"agent-desktop")")},
      {"grant on a screen target", view({{"target", {{"kind", "screen"}}}, {"grant", GRANT}}),
       full("", R"("target":{"app":null,"kind":"screen","title":null,"tool":null,"window_id":null})")},
      {"grant with upper-case digits",
       view({{"grant", std::string(a2a::WINDOW_GRANT_PREFIX) + std::string(64, 'A')}}), full("")},
      {"grant one digit short",
       view({{"grant", std::string(a2a::WINDOW_GRANT_PREFIX) + std::string(63, 'a')}}), full("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view_out(c.input), c.output);
  }
}

TEST(ViewContext, Pins) {
  // The lambda returns a copy of the array, so the result outlives the temporary context it is
  // read from.
  auto pins_of = [](const Json& pins) { return a2a::view_context_json(view({{"pins", pins}}))->at("pins"); };
  Json twelve = Json::array();
  // The numbers run from 1 to 9 and start again, so each of the twelve pins is valid and only the
  // limit of nine can shorten the list.
  for (int i = 0; i < 12; ++i) twelve.push_back({{"n", 1 + i % 9}, {"x", 0.5}, {"y", 0.5}});
  EXPECT_EQ(pins_of(twelve).size(), 9u);

  // The first pin is invalid because 10 is out of range, and it must not use up one of the nine
  // places. The valid ones have x from 0.01 to 0.10, so the last one kept is 0.09.
  Json bad_first = Json::array({{{"n", 10}, {"x", 0.1}, {"y", 0.1}}});
  for (int i = 1; i <= 10; ++i) bad_first.push_back({{"n", 1 + (i - 1) % 9}, {"x", i / 100.0}, {"y", 0.5}});
  const Json nine = pins_of(bad_first);
  ASSERT_EQ(nine.size(), 9u);
  EXPECT_EQ(nine.back().at("x"), 0.09);  // the tenth valid pin is dropped

  // Dropped are n 0, the pin without y, the fractional form 2.0 and the plain text. Of the two
  // pins left, y 2 is clamped to 1.0, and r 0.00004 rounds to zero and is left out. Both have n 4,
  // so a repeated number is allowed.
  EXPECT_EQ(pins_of(Json::parse(R"([{"n":0,"x":0.1,"y":0.1},{"n":3,"x":0.1},{"n":2.0,"x":0.1,"y":0.1},
                                   {"n":4,"x":0.25,"y":2,"r":0.00004},{"n":4,"x":0,"y":0,"r":0.3},"pin"])"))
                .dump(),
            R"([{"n":4,"x":0.25,"y":1.0},{"n":4,"r":0.3,"x":0.0,"y":0.0}])");
  EXPECT_EQ(pins_of("pins").dump(), "[]");
}

// Between the fixed start and ".jpg" stand 1 to 64 letters, digits or hyphens, and case matters in
// the fixed parts. A slash is refused, so a name cannot carry a directory.
TEST(ViewFrameName, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {"view-frame-abc.jpg", true},
      {"view-frame-A-1.jpg", true},
      {"view-frame-" + std::string(64, 'x') + ".jpg", true},
      {"view-frame-" + std::string(65, 'x') + ".jpg", false},
      {"view-frame-.jpg", false},  // 15 bytes
      {"view-frame-abc.png", false},
      {"view-frame-abc.JPG", false},
      {"view-frame-a_b.jpg", false},
      {"view-frame-a/b.jpg", false},
      {"View-frame-abc.jpg", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(a2a::is_view_frame_name(name), ok) << name;
}

TEST(VoiceContext, CleanedOutput) {
  Json fifty = Json::array();
  for (int i = 0; i < 50; ++i) {
    const bool user = i == 12 || i == 30 || i == 49;
    fifty.push_back(
        {{"who", user ? "user" : (i % 2 ? "agent" : "caller")}, {"text", fmt::format("line {}", i)}});
  }
  const std::string seven_hundred(700, 'w');
  // These 600 characters take 1200 bytes in UTF-8. They come through whole, which shows that the
  // limit counts characters and not bytes.
  const std::string six_hundred_wide = [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    const char* name;
    Json input;
    std::string output;
  };
  // Flags must be real booleans: the texts "yes" and "true" do not count. Live mode cuts
  // "talker_said" to 500 characters, "session" to 100, "last_heard" to 512 and each spoken text to
  // 600, and drops a spoken line whose text is a number. "last_heard" keeps its outer blanks. An
  // empty "spoken" array stays, while a missing one adds no member.
  const Case cases[] = {
      {"not an object", "live", "none"},
      {"unknown mode", {{"mode", "dictation"}}, "none"},
      {"mode in another case", {{"mode", "Live"}}, "none"},
      {"conversation keeps only its three members",
       {{"mode", "conversation"}, {"talker_said", "x"}, {"spoken", fifty}, {"interrupted", "yes"}},
       R"({"interrupted":false,"last_heard":"","mode":"conversation"})"},
      {"live defaults; false flags left out, false handoff kept, empty session left out",
       {{"mode", "live"},
        {"handoff", false},
        {"session", ""},
        {"words_missing", false},
        {"front_answers", "true"},
        {"began_before_line", true},
        {"interrupted", true},
        {"last_heard", "  hi  "}},
       R"({"began_before_line":true,"handoff":false,"interrupted":true,"last_heard":"  hi  ","mode":"live","talker_said":""})"},
      {"live texts cut",
       {{"mode", "live"},
        {"talker_said", seven_hundred},
        {"talker_said_this_turn", "turn"},
        {"session", std::string(150, 's')},
        {"last_heard", std::string(600, 'h')},
        {"spoken", Json::array({{{"who", "agent"}, {"text", seven_hundred}},
                                {{"who", "caller"}, {"text", six_hundred_wide}},
                                {{"who", "caller"}, {"text", 5}}})}},
       R"({"interrupted":false,"last_heard":")" + std::string(512, 'h') + R"(","mode":"live","session":")" +
           std::string(100, 's') + R"(","spoken":[{"text":")" + std::string(600, 'w') +
           R"(","who":"agent"},{"text":")" + six_hundred_wide + R"(","who":"caller"}],"talker_said":")" +
           std::string(500, 'w') + R"(","talker_said_this_turn":"turn"})"},
      {"empty spoken array",
       {{"mode", "live"}, {"spoken", Json::array()}},
       R"({"interrupted":false,"last_heard":"","mode":"live","spoken":[],"talker_said":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = a2a::voice_context_json(c.input);
    EXPECT_EQ(out ? out->dump() : "none", c.output);
  }

  // Of fifty lines only the last forty are looked at; three of them name another speaker.
  const Json spoken = a2a::voice_context_json({{"mode", "live"}, {"spoken", fifty}})->at("spoken");
  ASSERT_EQ(spoken.size(), 37u);
  EXPECT_EQ(spoken.front().at("text"), "line 10");
  EXPECT_EQ(spoken.back().at("text"), "line 48");
}

}  // namespace
