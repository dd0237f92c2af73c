/*
 * Drives the needs-you commands through the registered command layer against a fake cell. It
 * checks the exact requests sent, the refusals made before anything is sent, and the texts that
 * failed answers turn into. Most tests sign in first, script the cell's next answer, run a command
 * by name and then look at the recorded requests. One test scripts nothing and relies on the
 * fake's own queue, which changes with each command; the timeout test calls the functions directly
 * so that it can pass short bounds.
 */
#include "roles/needs_you.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coordinator/readers.h"
#include "fakes/fake_cell_needs.h"
#include "harness/signed_in.h"
#include "roles/commands.h"

namespace {

using namespace std::chrono_literals;
using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

class NeedsYouTest : public harness::SignedInTest {
 protected:
  NeedsYouTest() : SignedInTest("roles", roles::register_commands) {}

  // Only requests under this path count, so traffic from signing in does not disturb the counts.
  std::vector<Recorded> sent() const { return cell_requests("/me/needs-you"); }
  // With nothing recorded this gives an empty record, so the comparisons fail in the normal way
  // instead of back() being called on an empty vector.
  Recorded last() const {
    auto all = sent();
    return all.empty() ? Recorded{} : all.back();
  }
};

// Null stands for a missing header, which keeps it distinct from a header that is present but
// empty.
Json header_or_null(const Recorded& r, std::string_view name) {
  auto v = r.header(name);
  return v ? Json(*v) : Json(nullptr);
}

TEST_F(NeedsYouTest, RequestsGoOutAsTheCellExpectsThem) {
  sign_in();
  struct Case {
    const char* command;
    Json args;
    const char* method;
    const char* target;
    const char* body;
  };
  // Bodies are compared as text, so the order of keys and the form of numbers matter: until 5 goes
  // out as 5.0. A decision sends null for a missing digest or version, while continue leaves a
  // missing version out. A null until turns the snooze into a DELETE with no body. The id "\t.."
  // must keep its tab as %09; if the tab were stripped, the rest would be a dot segment and change
  // the path.
  const Case cases[] = {
      {"needs_you_list", Json::object(), "GET", "/me/needs-you", ""},
      {"needs_you_decide",
       {{"itemId", "a/b c"},
        {"decision", "approve"},
        {"bindingDigest", ""},
        {"expectedVersion", -1},
        {"attestation", " "}},
       "POST",
       "/me/needs-you/a%2Fb%20c/decision",
       R"({"attestation":" ","binding_digest":"","decision":"approve","expected_version":-1})"},
      {"needs_you_decide",
       {{"itemId", "i"}, {"decision", "approve"}, {"attestation", ""}},
       "POST",
       "/me/needs-you/i/decision",
       R"({"binding_digest":null,"decision":"approve","expected_version":null})"},
      {"needs_you_decide",
       {{"itemId", "i"}, {"decision", "decline"}, {"attestation", "x"}},
       "POST",
       "/me/needs-you/i/decision",
       R"({"binding_digest":null,"decision":"decline","expected_version":null})"},
      {"needs_you_decide",
       {{"itemId", "\t.."}, {"decision", "approve"}, {"attestation", "x"}},
       "POST",
       "/me/needs-you/%09../decision",
       R"({"attestation":"x","binding_digest":null,"decision":"approve","expected_version":null})"},
      {"needs_snooze",
       {{"itemId", "mission:m"}, {"until", 5}},
       "PUT",
       "/me/needs-you/mission:m/snooze",
       R"({"until":5.0})"},
      {"needs_snooze",
       {{"itemId", "other:7"}, {"until", nullptr}},
       "DELETE",
       "/me/needs-you/other:7/snooze",
       ""},
      {"needs_mission_stop",
       {{"itemId", "mission:m"}, {"also", Json::array()}},
       "POST",
       "/me/needs-you/mission:m/stop",
       R"({"also":[]})"},
      {"needs_mission_continue",
       {{"itemId", "mission:m"}, {"answer", " go "}, {"approve", true}, {"expectedVersion", 0}},
       "POST",
       "/me/needs-you/mission:m/continue?approve=true",
       R"({"answer":" go ","expected_version":0})"},
      {"needs_mission_continue",
       {{"itemId", "mission:m"}, {"answer", ""}, {"approve", true}},
       "POST",
       "/me/needs-you/mission:m/continue",
       R"({"answer":""})"},
      {"needs_mission_continue",
       {{"itemId", "mission:m"}, {"answer", "a"}, {"approve", false}, {"expectedVersion", 3}},
       "POST",
       "/me/needs-you/mission:m/continue",
       R"({"answer":"a","expected_version":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // The empty method lets one scripted answer serve GET, POST, PUT and DELETE alike, as the
    // cases use all four.
    cell_.script("", "/me/needs-you", Answer::json(200, {{"ok", true}}));
    const auto before = sent().size();
    auto answer = json_of(c.command, c.args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Json{{"ok", true}}));
    // Exactly one more request must have gone out, so a silent retry or an extra read would fail
    // here.
    ASSERT_EQ(sent().size(), before + 1);
    const Recorded r = last();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("authorization").value_or(""), "Bearer " + cell_.issued().back());
    // The first character of the expected body decides: an empty string starts with its
    // terminator, so the content type must then be absent, not merely blank.
    EXPECT_EQ(header_or_null(r, "content-type"), *c.body ? Json("application/json") : Json(nullptr));
  }
}

// Twenty extra ids pass and arrive in the order given; the twenty-first is refused with the plural
// text, which marks the list, not the card, as the culprit.
TEST_F(NeedsYouTest, StopTakesUpToTwentyFurtherMissions) {
  sign_in();
  std::vector<std::string> also;
  for (int i = 0; i < 20; ++i) also.push_back("m-" + std::to_string(i));
  cell_.script("", "/me/needs-you", Answer::json(200, Json::object()));
  ASSERT_TRUE(json_of("needs_mission_stop", {{"itemId", "mission:x"}, {"also", also}}));
  EXPECT_EQ(Json::parse(last().body)["also"], Json(also));
  also.push_back("m-20");
  EXPECT_EQ(error_of("needs_mission_stop", {{"itemId", "mission:x"}, {"also", also}}), "Invalid Missions");
}

TEST_F(NeedsYouTest, LocalRefusalsSendNothingAndComeBeforeTheSignIn) {
  // "mission:" has 8 characters, so with 192 more the id is exactly 200 long. The table adds one
  // letter to reach 201 and be refused, and the bare id is accepted at the end of the test.
  const std::string long_id = "mission:" + std::string(192, 'a');
  // 2000 characters of four bytes each make 8000 bytes. This answer passes while 2001 plain
  // letters fail, so the limit counts characters, not bytes.
  std::string four_byte_answer;
  for (int i = 0; i < 2000; ++i) four_byte_answer += "\xF0\x9F\x98\x80";
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // Some rows hold two faults to fix the order of checks. "abc" with until 0 gives "Invalid card",
  // so the card is checked before the time; "mission:a b" with "x y" gives the singular text, so
  // the card's own Mission is checked before the list. The bare "mission:" passes as a card, which
  // lets the rows after it reach the check of the further ids. Negative zero is refused like zero.
  const Case cases[] = {
      {"needs_you_decide", {{"itemId", "i"}, {"decision", "Approve"}}, "decision must be approve or decline"},
      {"needs_you_decide",
       {{"itemId", "i"}, {"decision", "decline "}},
       "decision must be approve or decline"},
      {"needs_you_decide", {{"itemId", ".."}, {"decision", "approve"}}, "Invalid id"},
      {"needs_you_decide", {{"itemId", "."}, {"decision", "decline"}}, "Invalid id"},
      {"needs_snooze", {{"itemId", "abc"}}, "Invalid card"},
      {"needs_snooze", {{"itemId", "abc"}, {"until", 0}}, "Invalid card"},
      {"needs_snooze", {{"itemId", "a:b"}, {"until", 0}}, "Invalid time"},
      {"needs_snooze", {{"itemId", "a:b"}, {"until", -0.0}}, "Invalid time"},
      {"needs_snooze", {{"itemId", "a:b"}, {"until", -5}}, "Invalid time"},
      {"needs_mission_stop", {{"itemId", "other:7"}, {"also", Json::array()}}, "Invalid Mission"},
      {"needs_mission_stop", {{"itemId", long_id + "a"}, {"also", Json::array()}}, "Invalid Mission"},
      {"needs_mission_stop", {{"itemId", "mission:a b"}, {"also", {"x y"}}}, "Invalid Mission"},
      {"needs_mission_stop", {{"itemId", "mission:"}, {"also", {""}}}, "Invalid Missions"},
      {"needs_mission_stop", {{"itemId", "mission:"}, {"also", {"."}}}, "Invalid Missions"},
      {"needs_mission_stop", {{"itemId", "mission:"}, {"also", {".."}}}, "Invalid Missions"},
      {"needs_mission_stop", {{"itemId", "mission:"}, {"also", {std::string(201, 'a')}}}, "Invalid Missions"},
      {"needs_mission_continue", {{"itemId", "other:7"}, {"answer", ""}}, "Invalid Mission"},
      {"needs_mission_continue",
       {{"itemId", "mission:m"}, {"answer", std::string(2001, 'a')}},
       "That answer is too long"},
  };
  // The signed-out pass has to run first. There, a command that looked for the session before
  // checking its arguments would answer "not signed in" instead of the expected text.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& c : cases) {
      EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump().substr(0, 80);
    }
  }
  EXPECT_TRUE(sent().empty());

  // The limits themselves pass.
  cell_.script("", "/me/needs-you", Answer::json(200, Json::object()), 3);
  EXPECT_TRUE(json_of("needs_mission_stop", {{"itemId", long_id}, {"also", Json::array()}}));
  EXPECT_TRUE(json_of("needs_mission_stop", {{"itemId", "mission:"}, {"also", Json::array()}}));
  EXPECT_TRUE(json_of("needs_mission_continue", {{"itemId", "mission:m"}, {"answer", four_byte_answer}}));
}

TEST_F(NeedsYouTest, SignedOutIsToldSo) {
  // These arguments all pass the local checks, so the missing session is the only reason left to
  // refuse. The snooze has no until at all, which is allowed.
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"needs_you_list", Json::object()},
           {"needs_you_decide", {{"itemId", "i"}, {"decision", "approve"}}},
           {"needs_snooze", {{"itemId", "a:b"}}},
           {"needs_mission_continue", {{"itemId", "mission:m"}, {"answer", ""}}}}) {
    EXPECT_EQ(error_of(command, args), "not signed in") << command;
  }
  EXPECT_TRUE(sent().empty());
}

// Listing and deciding translate some failures into session wording, while snooze, stop and
// continue quote the status with a short label. The same answer is therefore given to both sides:
// a 401, a 403 asking for step-up, and an empty 200.
TEST_F(NeedsYouTest, TheTwoFamiliesReadFailuresApart) {
  sign_in();
  cell_.script("GET", "/me/needs-you", Answer::reply(401, "{}"));
  EXPECT_EQ(error_of("needs_you_list", Json::object()), "session.expired: session expired — sign in again");

  cell_.script("PUT", "/me/needs-you", Answer::reply(401));
  EXPECT_EQ(error_of("needs_snooze", {{"itemId", "a:b"}, {"until", 1.5}}), "HTTP 401 Unauthorized (not now)");
  // This also covers the list's 401 just above: its text says the session expired, yet no event
  // was emitted.
  EXPECT_TRUE(fake_app().events().empty()) << "a cell 401 here ends no session";

  const Json step_up = {{"detail", {{"code", "step_up_required"}}}};
  cell_.script("POST", "/me/needs-you", Answer::json(403, step_up));
  // Here the step-up answer is just another 403 whose JSON object is quoted; the same answer to a
  // decision, at the end of the test, ends the session.
  EXPECT_EQ(error_of("needs_mission_continue", {{"itemId", "mission:m"}, {"answer", ""}}),
            "HTTP 403 Forbidden (continue): " + step_up.dump());
  EXPECT_TRUE(fake_app().events().empty());

  cell_.script("POST", "/me/needs-you", Answer::reply(500));
  EXPECT_EQ(error_of("needs_you_decide", {{"itemId", "i"}, {"decision", "approve"}}),
            "HTTP 500 Internal Server Error (decide)");
  cell_.script("GET", "/me/needs-you", Answer::reply(500));
  EXPECT_EQ(error_of("needs_you_list", Json::object()), "HTTP 500 Internal Server Error (/me/needs-you)");
  // An empty 200 is an error for a decision, which needs a JSON answer, but reads as an empty
  // object for a stop.
  cell_.script("POST", "/me/needs-you", Answer::reply(200, ""));
  EXPECT_EQ(error_of("needs_you_decide", {{"itemId", "i"}, {"decision", "approve"}}),
            coordinator::BODY_NOT_JSON);
  cell_.script("POST", "/me/needs-you", Answer::reply(200, ""));
  EXPECT_EQ(*json_of("needs_mission_stop", {{"itemId", "mission:m"}, {"also", Json::array()}}),
            Json::object());

  // This case stays last because it emits the session-ended event, and the checks above need the
  // event list to be empty. The event is waited for, up to five seconds, because it need not be
  // there when the command returns.
  cell_.script("POST", "/me/needs-you", Answer::json(403, step_up));
  EXPECT_EQ(error_of("needs_you_decide", {{"itemId", "i"}, {"decision", "approve"}}),
            coordinator::STEP_UP_TEXT);
  EXPECT_TRUE(fake_app().wait_for_events("coord://session-ended", 1, 5s));
}

TEST_F(NeedsYouTest, ReadsAndWritesGiveUpAfterTheirBound) {
  sign_in();
  // The functions are called directly because the bounds are arguments there, which spares the
  // test the commands' own timeouts. Two hanging answers are scripted, one for each call below.
  const roles::CellTimeouts short_bounds{300ms, 300ms};
  cell_.script("", "/me/needs-you", Answer::hang(), 2);
  auto list = roles::needs_you_list(fake_app(), 300ms);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message.starts_with("needs you: ")) << list.error().message;
  auto snooze = roles::needs_snooze(fake_app(), "a:b", 1.0, short_bounds);
  ASSERT_FALSE(snooze);
  EXPECT_TRUE(snooze.error().message.starts_with("not now: ")) << snooze.error().message;
  cell_.server().release_hangs();
}

// The fake's queue, which the dev service serves, changes as the cell's would under each answer.
TEST_F(NeedsYouTest, TheFakeQueueChangesWithEveryAnswer) {
  sign_in();
  auto run = [](const char* id, int sequence) { return Json{{"run_id", id}, {"sequence", sequence}}; };
  // This fills the queue the fake answers from, so the commands below need no scripted answers.
  // The count of 3 is deliberately checked apart from the two runs listed.
  cell_.needs().set(Json{
      {"items", Json::array({Json{{"id", "run:r:a"}, {"kind", "run_approval"}},
                             Json{{"id", "teamwork:t"}, {"kind", "teamwork_decision"}}})},
      {"waiting_missions", Json::array({Json{{"id", "mission:m"}, {"title", "M"}}})},
      {"unsettled",
       Json::array({Json{{"id", "unsettled:u"}, {"count", 3}, {"runs", {run("r1", 1), run("r2", 2)}}}})}});
  // A failed read becomes null. Indexing that gives null again and looping over it gives no ids,
  // so the comparison fails instead of the test throwing.
  auto list = [&] {
    auto got = json_of("needs_you_list", Json::object());
    return got ? *got : Json();
  };
  auto ids = [](const Json& entries) {
    std::vector<std::string> out;
    for (const Json& e : entries) out.push_back(e["id"].get<std::string>());
    return out;
  };
  ASSERT_EQ(ids(list()["items"]), (std::vector<std::string>{"run:r:a", "teamwork:t"}));

  ASSERT_TRUE(json_of("needs_you_decide", {{"itemId", "run:r:a"}, {"decision", "approve"}}));
  EXPECT_EQ(ids(list()["items"]), std::vector<std::string>{"teamwork:t"});
  EXPECT_NE(error_of("needs_you_decide", {{"itemId", "run:r:a"}, {"decision", "approve"}}), "")
      << "a decided item is gone";

  // The second snooze of the same card replaces the first, leaving one entry with 6000 rather than
  // two. The time travels as a floating-point number, but JSON numbers compare by value, so the
  // integer in the expected text still matches.
  ASSERT_TRUE(json_of("needs_snooze", {{"itemId", "teamwork:t"}, {"until", 5000}}));
  ASSERT_TRUE(json_of("needs_snooze", {{"itemId", "teamwork:t"}, {"until", 6000}}));
  EXPECT_EQ(list()["snoozed"], Json::parse(R"([{"id":"teamwork:t","until":6000}])"));
  ASSERT_TRUE(json_of("needs_snooze", {{"itemId", "teamwork:t"}, {"until", nullptr}}));
  EXPECT_EQ(list()["snoozed"], Json::array());

  ASSERT_TRUE(json_of("needs_mission_continue", {{"itemId", "mission:m"}, {"answer", "go"}}));
  EXPECT_EQ(list()["waiting_missions"], Json::array());

  // A card keeps its runs not yet cleared, and goes with the last of them.
  auto clear = [&](const char* id, int sequence) {
    // Both clears below use the same clearId, yet the second still takes effect because it names
    // another run.
    return json_of("needs_stuck_clear",
                   {{"clearId", "clear-0123456789abcdef"},
                    {"runs", Json::array({Json{{"run_id", id}, {"expected_sequence", sequence}}})}});
  };
  ASSERT_TRUE(clear("r1", 1));
  // This copies the array out of the temporary that list() returns, so it remains usable in the
  // checks that follow.
  const Json left = list()["unsettled"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["runs"], Json::array({run("r2", 2)}));
  // The count falls by one for the cleared run, from 3 to 2, and is not recomputed from the list,
  // which now holds a single run.
  EXPECT_EQ(left[0]["count"], 2);
  ASSERT_TRUE(clear("r2", 2));
  EXPECT_EQ(list()["unsettled"], Json::array());
}

TEST(AddAttestation, OnlyAnApprovalWithOneByteOrMoreCarriesIt) {
  struct Case {
    const char* decision;
    std::optional<std::string> attestation;
    bool carried;
  };
  // A single space is enough to be carried, as the text is not trimmed. "Approve" carries nothing
  // because the decision is matched with its case.
  const Case cases[] = {{"approve", "x", true},           {"approve", " ", true},  {"approve", "", false},
                        {"approve", std::nullopt, false}, {"decline", "x", false}, {"Approve", "x", false}};
  for (const auto& c : cases) {
    Json body = Json::object();
    roles::add_attestation(body, c.decision, c.attestation);
    EXPECT_EQ(body.contains("attestation"), c.carried)
        << c.decision << " " << c.attestation.value_or("(none)");
  }
}

}  // namespace
