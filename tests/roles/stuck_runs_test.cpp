/*
 * Runs needs_stuck_clear against a fake cell and checks both the POST that leaves and the JSON or
 * text that comes back. The argument reader comes first, then the checks on the clear id and the
 * runs, and after those the session, so a local refusal shows as an empty list of recorded
 * requests. Tests that expect a request sign in first and script a reply where the cell's own
 * would not do.
 */
#include "roles/stuck_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/signed_in.h"
#include "roles/commands.h"

namespace {

using namespace std::chrono_literals;
using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

class StuckRunsTest : public harness::SignedInTest {
 protected:
  StuckRunsTest() : SignedInTest("roles", roles::register_commands) {}
  std::vector<Recorded> sent() const { return cell_requests("/work/unsettled"); }
};

// Ten characters, inside the accepted 8 to 64, with a hyphen and an underscore among them.
const char* const CLEAR_ID = "clear-01_x";

// Starting from Json::array() makes n = 0 give [] rather than null; n = 2 gives runs r0 and r1,
// both at sequence 1.
Json runs_of(std::size_t n) {
  Json runs = Json::array();
  for (std::size_t i = 0; i < n; ++i)
    runs.push_back({{"run_id", "r" + std::to_string(i)}, {"expected_sequence", 1}});
  return runs;
}

TEST_F(StuckRunsTest, BothFormsOfARunGiveTheSameMemberInTheGivenOrder) {
  sign_in();
  // An object with an extra member, the same run as a pair, a pair with the largest u64, and an
  // object with its members the other way round. The pairs use Json::array because braces around a
  // string and a value can turn into an object member.
  const Json runs = Json::array({Json{{"run_id", "a:b"}, {"expected_sequence", 3}, {"note", "dropped"}},
                                 Json::array({"a:b", 3}), Json::array({"r2", 18446744073709551615u}),
                                 Json{{"expected_sequence", 1}, {"run_id", "a:b"}}});
  auto answer = json_of("needs_stuck_clear", {{"clearId", CLEAR_ID}, {"runs", runs}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["cleared"], 4);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  const Recorded& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/work/unsettled/clear");
  EXPECT_EQ(r.header("content-type").value_or(""), "application/json");
  EXPECT_EQ(r.header("authorization").value_or(""), "Bearer " + cell_.issued().back());
  // Comparing raw text also fixes the member order, the loss of note, the repeated run and the
  // digits of the u64, which a double could not hold.
  EXPECT_EQ(
      r.body,
      R"({"clear_id":"clear-01_x","runs":[{"expected_sequence":3,"run_id":"a:b"},)"
      R"({"expected_sequence":3,"run_id":"a:b"},{"expected_sequence":18446744073709551615,"run_id":"r2"},)"
      R"({"expected_sequence":1,"run_id":"a:b"}]})");
}

TEST_F(StuckRunsTest, LocalRefusalsSendNothingAndComeBeforeTheSignIn) {
  // The outer Json::array keeps the pair a list element; plain braces around ["r", 0] would build
  // the object {"r": 0}.
  auto one_run = [](Json run) { return Json::array({std::move(run)}); };
  struct Case {
    Json clear_id;
    Json runs;
    const char* error;
  };
  // Lengths 7 and 65 sit just outside the id's limits, and 101 runs is one too many. The id
  // "short" with no runs breaks two rules and gets the id's message, so the id is checked first.
  // In the last case one bad run refuses the whole list.
  const std::vector<Case> cases = {
      {std::string(7, 'c'), runs_of(1), "Invalid clear id"},
      {std::string(65, 'c'), runs_of(1), "Invalid clear id"},
      {"clear.0001", runs_of(1), "Invalid clear id"},
      {"clear:0001", runs_of(1), "Invalid clear id"},
      {"clear 0001", runs_of(1), "Invalid clear id"},
      {"", runs_of(1), "Invalid clear id"},
      {"short", Json::array(), "Invalid clear id"},
      {CLEAR_ID, Json::array(), "Invalid requests"},
      {CLEAR_ID, runs_of(101), "Invalid requests"},
      {CLEAR_ID, one_run({"r", 0}), "Invalid requests"},
      {CLEAR_ID, one_run({"..", 1}), "Invalid requests"},
      {CLEAR_ID, one_run({std::string(201, 'r'), 1}), "Invalid requests"},
      {CLEAR_ID, one_run({"a/b", 1}), "Invalid requests"},
      {CLEAR_ID, Json::array({Json::array({"ok", 1}), Json::array({"", 1})}), "Invalid requests"},
  };
  // Signed out, the same messages must appear instead of a complaint about the session.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& c : cases) {
      EXPECT_EQ(error_of("needs_stuck_clear", {{"clearId", c.clear_id}, {"runs", c.runs}}), c.error)
          << c.clear_id.dump() << " " << c.runs.dump().substr(0, 80);
    }
  }
  EXPECT_TRUE(sent().empty());

  // The limits themselves pass.
  for (const auto& [clear_id, runs] :
       std::vector<std::pair<std::string, Json>>{{std::string(8, 'c'), runs_of(1)},
                                                 {std::string(64, 'c'), runs_of(100)},
                                                 {"AZaz09-_", one_run({"a:b", 1})}}) {
    EXPECT_TRUE(json_of("needs_stuck_clear", {{"clearId", clear_id}, {"runs", runs}})) << clear_id;
  }
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(StuckRunsTest, IllFormedRunsAreRefusedByTheArgumentReader) {
  sign_in();
  struct Case {
    Json run;
    const char* cause;
  };
  // 1e2 equals 100 but parses as floating point, so it is refused like 2.5, while -1 is an integer
  // out of range. In the swapped pair the integer is met first, in the place of run_id.
  const Case cases[] = {
      {"r", "invalid type: string, expected struct StuckRunRef"},
      {7, "invalid type: integer, expected struct StuckRunRef"},
      {nullptr, "invalid type: null, expected struct StuckRunRef"},
      {Json::array({"r"}), "invalid length 1, expected struct StuckRunRef with 2 elements"},
      {Json::array(), "invalid length 0, expected struct StuckRunRef with 2 elements"},
      {Json::array({"r", 1, 2}), "invalid length 3, expected fewer elements in array"},
      {Json{{"run_id", "r"}}, "missing field `expected_sequence`"},
      {Json{{"expected_sequence", 1}}, "missing field `run_id`"},
      {Json{{"run_id", "r"}, {"expected_sequence", -1}}, "invalid value: integer, expected u64"},
      {Json{{"run_id", "r"}, {"expected_sequence", 2.5}}, "invalid type: floating point, expected u64"},
      {Json{{"run_id", "r"}, {"expected_sequence", Json::parse("1e2")}},
       "invalid type: floating point, expected u64"},
      {Json::array({1, "r"}), "invalid type: integer, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("needs_stuck_clear", {{"clearId", CLEAR_ID}, {"runs", Json::array({c.run})}}),
              std::string("invalid args `runs` for command `needs_stuck_clear`: ") + c.cause)
        << c.run.dump();
  }
  EXPECT_EQ(error_of("needs_stuck_clear", {{"clearId", CLEAR_ID}, {"runs", Json::object()}}),
            "invalid args `runs` for command `needs_stuck_clear`: invalid type: map, expected a sequence");
  EXPECT_TRUE(sent().empty());
}

TEST_F(StuckRunsTest, TheAnswerIsReadUnderItsLabel) {
  sign_in();
  const Json one = Json::array({Json::array({"r", 1})});
  // A successful reply of nothing but whitespace reads as {}, not as null or a decoding error.
  cell_.script("POST", "/work/unsettled", Answer::reply(200, " \n"));
  EXPECT_EQ(*json_of("needs_stuck_clear", {{"clearId", CLEAR_ID}, {"runs", one}}), Json::object());
  const Json conflict = {{"detail", {{"code", "sequence_moved"}}}};
  cell_.script("POST", "/work/unsettled", Answer::json(409, conflict));
  EXPECT_EQ(error_of("needs_stuck_clear", {{"clearId", CLEAR_ID}, {"runs", one}}),
            "HTTP 409 Conflict (clear): " + conflict.dump());

  cell_.script("POST", "/work/unsettled", Answer::hang());
  // Called directly because the command's arguments carry no timeouts; 300 ms lets the scripted
  // hang run out quickly.
  auto hung = roles::needs_stuck_clear(fake_app(), CLEAR_ID, {{"r", 1}}, roles::CellTimeouts{300ms, 300ms});
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().message.starts_with("clear: ")) << hung.error().message;
  cell_.server().release_hangs();
}

// A map keyed by run id would lose the second b and move a to the front; the list must do neither.
TEST(StuckRunsJson, KeepsOrderAndRepeats) {
  EXPECT_EQ(roles::stuck_runs_json({{"b", 2}, {"a", 1}, {"b", 2}}).dump(),
            R"([{"expected_sequence":2,"run_id":"b"},{"expected_sequence":1,"run_id":"a"},)"
            R"({"expected_sequence":2,"run_id":"b"}])");
  EXPECT_EQ(roles::stuck_runs_json({}), Json::array());
}

}  // namespace
