// Warm-up intents: which names are warmed, with which reason, and how the name reaches the path.
#include <mutex>

#include "agents/commands/fixture.h"
#include "agents/warm_intents.h"

namespace agents2_test {
namespace {

using namespace std::chrono_literals;

// Runs each task at once on the calling thread, so every intent is logged when the call returns.
void run_inline(rt::TaskFn fn) { fn(std::stop_token{}); }

// Expected bodies are compared as text, so key order and spacing matter. The object dumps
// compactly with sorted keys: body_for("roster") gives {"reason":"roster","surface":"agent"}.
std::string body_for(std::string_view reason) {
  return Json{{"reason", std::string(reason)}, {"surface", "agent"}}.dump();
}

// Here n counts copies, not bytes: 40 copies of a four-byte piece make 160 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

class WarmAgents : public AgentsTest {
 protected:
  // Returns the whole log in its own order, from every call made so far in the test, so a caller
  // that wants one call's intents has to slice it. The bearer is left out and has to be checked
  // separately.
  std::vector<std::pair<std::string, std::string>> sent() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& i : agents_.warm_intents()) out.emplace_back(i.segment, i.body);
    return out;
  }
};

TEST_F(WarmAgents, WarmsTheUsableNamesAmongTheFirst64) {
  sign_in();
  // One character in four UTF-8 bytes, which tells a byte limit from a character limit: 40 of them
  // are 40 characters but 160 bytes.
  const std::string four_byte = "\xF0\x9F\x98\x80";
  std::vector<std::string> seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back("n" + std::to_string(i));
  // The blanks take up indexes 0 to 63, so "zed" at index 64 falls just outside the window even
  // though nothing before it is usable.
  std::vector<std::string> blanks_then_one(64, " ");
  blanks_then_one.push_back("zed");
  std::vector<std::pair<std::string, std::string>> first_64;
  for (int i = 0; i < 64; ++i) first_64.emplace_back("n" + std::to_string(i), body_for("r"));

  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> expected;  // path segment, body
  };
  // Names are limited by bytes and reasons by characters. That is why 40 four-byte characters (160
  // bytes) are skipped as a name, while 64 of them (256 bytes) pass whole as a reason.
  const std::vector<Case> cases = {
      {"trim and skip",
       {" alice ", "", "   ", "bob"},
       "roster",
       {{"alice", body_for("roster")}, {"bob", body_for("roster")}}},
      {"an empty list", {}, "roster", {}},
      {"only the first 64 are looked at", seventy, "r", first_64},
      {"skipped entries still count", blanks_then_one, "r", {}},
      {"128 bytes warmed, 129 and 160 skipped",
       {repeat("x", 128), repeat("y", 129), repeat(four_byte, 40)},
       "r",
       {{repeat("x", 128), body_for("r")}}},
      {"a reason of 70 characters is cut to 64", {"a"}, repeat("q", 70), {{"a", body_for(repeat("q", 64))}}},
      {"64 four-byte characters go whole",
       {"a"},
       repeat(four_byte, 64),
       {{"a", body_for(repeat(four_byte, 64))}}},
      {"an empty reason", {"a"}, "", {{"a", body_for("")}}},
      {"a slash stays inside the segment; dots send nothing",
       {"a/b", "..", "."},
       "r",
       {{"a%2Fb", body_for("r")}}},
      {"duplicates are warmed twice", {"a", "a"}, "r", {{"a", body_for("r")}, {"a", body_for("r")}}},
  };
  // Length of the log when the previous case ended. The log grows across all cases, so each one
  // compares just the entries from this index on.
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The call reports success even when no name is usable. Running inline matters because the log
    // is read straight after the call, and a background task might not have written to it yet.
    ASSERT_TRUE(agents::warm_agents(handle(), c.names, c.reason, run_inline));
    auto all = sent();
    std::vector<std::pair<std::string, std::string>> now(all.begin() + static_cast<std::ptrdiff_t>(before),
                                                         all.end());
    EXPECT_EQ(now, c.expected);
    before = all.size();
  }
  for (const auto& i : agents_.warm_intents()) EXPECT_EQ(i.bearer, route_token());
}

TEST_F(WarmAgents, TheCommandAnswersNullWhateverTheIntentsMeet) {
  sign_in();
  // The 500 shows that a failing intent does not reach the caller: the command still answers null.
  cell_.script("POST", "/me/agents", Answer::json(500, Json::object()), 2);
  auto answer = call_agents("warm_agents", {{"agents", {"alice", "bob"}}, {"reason", "hover"}});
  EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json);
  EXPECT_EQ(answer.body, "null");
  // The intents may arrive after the command has answered, so the test waits for them. Either name
  // will do, since the order of the two is not fixed.
  EXPECT_TRUE(cell_.wait_for("POST", "/me/agents/bob/warm-intents", 1, 5s) ||
              cell_.wait_for("POST", "/me/agents/alice/warm-intents", 1, 5s));
}

TEST_F(WarmAgents, NobodySignedInSendsNothing) {
  // The list is empty, so the refusal comes from the sign-in check and not from any name.
  EXPECT_EQ(agents_error("warm_agents", {{"agents", Json::array()}, {"reason", "roster"}}), "not signed in");
  EXPECT_TRUE(agents_.warm_intents().empty());
}

TEST_F(WarmAgents, AnIntentReportsWhatTheCellSaid) {
  sign_in();
  const auto base = route_base();
  // The route token is known once a command has set the route up.
  ASSERT_TRUE(agents::warm_agents(handle(), {}, "r", run_inline));
  // The name is refused before the 401 below is scripted, so this error cannot come from an answer
  // of the cell.
  EXPECT_EQ(agents::send_agent_warm_intent(base, route_token(), "..", "r").error().message,
            "invalid Agent name");
  cell_.script("POST", "/me/agents", Answer::json(401, Json::object()));
  EXPECT_EQ(agents::send_agent_warm_intent(base, route_token(), "a", "r").error().message,
            "session.expired: session expired \xE2\x80\x94 sign in again");
  // The same call now succeeds, because the scripted 401 was used up by the call before it.
  auto ok = agents::send_agent_warm_intent(base, route_token(), "a", "r");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, Json::object());
}

}  // namespace
}  // namespace agents2_test
