// Room transcripts against the fake cell: the admitted paths, the room id before them, the body's
// size, the URL on odd bases, and what the cell's answers and silence become.
#include "voice/transcripts.h"

#include <chrono>
#include <string>

#include "fakes/fake_cell_recordings.h"
#include "voice/fixture.h"

namespace voice_test {
namespace {

using namespace std::chrono_literals;

// Both carry the "error " that describe puts before a message, so they compare with its output and
// not with the bare message.
constexpr char INVALID_REQUEST[] = "error Invalid transcript request";
constexpr char INVALID_RESPONSE[] = "error Invalid transcript response";

// Folds value and failure into one string, so a table can hold either as its expected text. The
// two cannot be confused, as no JSON text starts with "error ".
std::string describe(const base::Result<Json>& result) {
  return result ? result->dump() : "error " + result.error().message;
}

class Transcripts : public VoiceTest {
 protected:
  // The room exists on the cell before any test body runs, but signing in is left to each test.
  void SetUp() override {
    VoiceTest::SetUp();
    room_ = cell_.add_room("Standup")["id"].get<std::string>();
  }
  // Picks the transcript calls out of everything the cell has received, in the order of arrival,
  // and returns copies. The list grows over a whole test, so callers look at its last entry or
  // compare sizes.
  std::vector<Recorded> transcript_requests() const {
    std::vector<Recorded> out;
    for (const auto& r : cell_.requests()) {
      if (r.path.find("/transcript") != std::string::npos) out.push_back(r);
    }
    return out;
  }
  // Valid only after SetUp has filled in the room id.
  std::string prefix() const { return "/rooms/" + room_ + "/transcript/"; }
  std::string room_;
};

TEST_F(Transcripts, ThePathsAdmitted) {
  sign_in();
  struct Case {
    std::string path;
    std::optional<Json> body;
    std::string target;  // as the cell receives it; empty: refused before anything is sent
  };
  const Json body = {{"segment_id", "seg_1"}, {"text", "corrected"}, {"version", 1}};
  // The body decides which paths are admitted: with one, only a bare number; without one, only
  // live, with or without a revision, and a number's history. A JSON null counts as no body.
  // Numbers go up to 18446744073709551615, the largest 64-bit value, and one more is refused.
  // Leading zeros pass unchanged. One plus sign is accepted before a number, and it is dropped
  // from the query but kept in the path, so +12 arrives as +12.
  const Case cases[] = {
      {"live", std::nullopt, "live"},
      {"live", Json(nullptr), "live"},
      {"live?after_revision=0", std::nullopt, "live?after_revision=0"},
      {"live?after_revision=007", std::nullopt, "live?after_revision=007"},
      // A "+" would read as a blank in the query; it is dropped on the way.
      {"live?after_revision=+7", std::nullopt, "live?after_revision=7"},
      {"live?after_revision=18446744073709551615", std::nullopt, "live?after_revision=18446744073709551615"},
      {"12/history", std::nullopt, "12/history"},
      {"007/history", std::nullopt, "007/history"},
      {"12", body, "12"},
      {"+12", body, "+12"},
      {"Live", std::nullopt, ""},
      {"live/", std::nullopt, ""},
      {"live?after_revision=", std::nullopt, ""},
      {"live?after_revision=-1", std::nullopt, ""},
      {"live?after_revision=+", std::nullopt, ""},
      {"live?after_revision=++7", std::nullopt, ""},
      {"live?after_revision= 7", std::nullopt, ""},
      {"live?after_revision=18446744073709551616", std::nullopt, ""},
      {"live?after_revision=7&x=1", std::nullopt, ""},
      {"12", std::nullopt, ""},
      {"/history", std::nullopt, ""},
      {"12/history/", std::nullopt, ""},
      {"a/history", std::nullopt, ""},
      {"../12/history", std::nullopt, ""},
      {"live", body, ""},
      {"12/history", body, ""},
      {"-12", body, ""},
      {"+", body, ""},
      {"", body, ""},
      {"18446744073709551616", body, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.body && !c.body->is_null() ? " with a body" : ""));
    // Earlier cases have left their requests in the list, so a refusal is proved by the count
    // standing still, not by an empty list.
    const std::size_t before = transcript_requests().size();
    auto result = transcript(room_, c.path, c.body);
    if (c.target.empty()) {
      EXPECT_EQ(describe(result), INVALID_REQUEST);
      EXPECT_EQ(transcript_requests().size(), before);
      continue;
    }
    ASSERT_TRUE(result) << describe(result);
    // Copied, because the vector it comes from is a temporary that is gone after this statement.
    const Recorded r = transcript_requests().back();
    EXPECT_EQ(r.target, prefix() + c.target);
    EXPECT_EQ(r.header("authorization"), "Bearer " + cell_.issued().back());
    EXPECT_EQ(sent().back().timeout, 20000ms);
    // The same test as in the trace above: a null body has to go out as a GET with nothing in it,
    // not as a PATCH carrying the text null.
    if (c.body && !c.body->is_null()) {
      EXPECT_EQ(r.method, "PATCH");
      EXPECT_EQ(r.header("content-type"), "application/json");
      EXPECT_EQ(r.body, R"({"segment_id":"seg_1","text":"corrected","version":1})");
    } else {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.body, "");
    }
  }
  auto live = transcript(room_, "live?after_revision=+7");
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["cursor"], 7) << "the cell read the revision as 7";
}

TEST_F(Transcripts, TheRoomIdIsCheckedFirst) {
  sign_in();
  // 201 characters is one over the limit; the others are an empty id, a dot, a slash, a blank and
  // a letter outside ASCII, written as its two UTF-8 bytes.
  for (const std::string& room : {std::string(201, 'r'), std::string(), std::string("a.b"),
                                  std::string("a/b"), std::string("a b"), std::string("r\xC3\xA9")}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(describe(transcript(room, "live")), "error Invalid Room");
    // This path is invalid too, so the answer shows that the room is checked before the path.
    EXPECT_EQ(describe(transcript(room, "Live")), "error Invalid Room");
  }
  EXPECT_TRUE(transcript_requests().empty());
  // Allowed characters reach the cell, which knows no such room.
  const std::string longest = std::string(198, 'r') + "_-";
  EXPECT_EQ(describe(transcript(longest, "live")), "error Access changed: Room not found");
  EXPECT_EQ(transcript_requests().back().target, "/rooms/" + longest + "/transcript/live");
}

TEST_F(Transcripts, TheBodyIsMeasuredCompact) {
  sign_in();
  auto correction = [](std::size_t text) {
    return Json{{"segment_id", "s"}, {"text", std::string(text, 'x')}, {"version", 1}};
  };
  // {"segment_id":"s","text":"...","version":1} is 40 bytes around the text.
  const Json largest = correction(20'000 - 40);
  // Guards the 40 counted above: if the fixed part changed, the limit below would be tested at the
  // wrong size.
  ASSERT_EQ(largest.dump().size(), 20'000u);
  ASSERT_TRUE(transcript(room_, "3", largest));
  EXPECT_EQ(transcript_requests().back().body, largest.dump());
  // One more x makes 19,961 + 40 = 20,001 bytes, and the request is refused.
  EXPECT_EQ(describe(transcript(room_, "3", correction(20'000 - 39))), INVALID_REQUEST);
}

// Discovery already trims its routes; the join does not rely on it.
TEST(TranscriptUrl, TrailingSlashesOfTheBaseGo) {
  // None, one and two trailing slashes have to give the same URL, with a single slash before
  // rooms.
  for (const char* base : {"https://cell.example", "https://cell.example/", "https://cell.example//"}) {
    EXPECT_EQ(voice::transcript_url(base, "room_1", "live?after_revision=7"),
              "https://cell.example/rooms/room_1/transcript/live?after_revision=7")
        << base;
  }
  // Only the slashes at the end go; a path inside the base stays in front of the route.
  EXPECT_EQ(voice::transcript_url("https://cell.example/relay/c1//", "r", "4"),
            "https://cell.example/relay/c1/rooms/r/transcript/4");
}

TEST_F(Transcripts, Answers) {
  sign_in();
  struct Case {
    const char* label;
    Answer answer;
    std::string expected;
  };
  // A body that is not JSON gives the same error whether the status is 200 or 502. In a refusal
  // the localised detail wins over the message in the detail object, a 404 puts "Access changed: "
  // before its text, and a 500 without a detail falls back to a fixed sentence. On success any
  // JSON value passes through, not just objects.
  const Case cases[] = {
      {"2xx array", Answer::json(200, Json::array({1, "two"})), R"([1,"two"])"},
      {"2xx number", Answer::reply(200, "42"), "42"},
      {"2xx empty", Answer::reply(200, ""), INVALID_RESPONSE},
      {"HTML 502", Answer::reply(502, "<html>Bad gateway</html>", {{"content-type", "text/html"}}),
       INVALID_RESPONSE},
      {"409 revoked, localised",
       Answer::json(409, {{"detail", {{"code", "recording_revoked"}, {"message", "Revoked"}}},
                          {"detail_localized", "Widerrufen"}}),
       "error Widerrufen"},
      {"409 revoked",
       Answer::json(409, {{"detail", {{"code", "recording_revoked"}, {"message", "Revoked"}}}}),
       "error Revoked"},
      {"404 text detail", Answer::json(404, {{"detail", "Item gone"}}), "error Access changed: Item gone"},
      {"500 no detail", Answer::json(500, Json::object()), "error Recording could not be saved"},
      {"no response", Answer::reset(), "error Transcript connection interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Drops what an earlier case may have left unused, such as a second reset, so it cannot answer
    // this one.
    cell_.clear_scripts();
    // The reset is scripted twice, so that a second attempt would meet it again and not the cell's
    // normal answer.
    cell_.script("", "/rooms", c.answer, c.answer.kind == Answer::Kind::Reset ? 2 : 1);
    EXPECT_EQ(describe(transcript(room_, "live")), c.expected);
  }
}

TEST_F(Transcripts, ACellThatDoesNotAnswerRunsOutOfTime) {
  sign_in();
  // Cuts the wait for transcript requests to 300 ms; otherwise the hanging cell would hold the
  // test for the full 20 s.
  shorten_ = {"/transcript/", 300ms};
  cell_.script("", "/rooms", Answer::hang());
  // The same message as for a reset connection: the caller cannot tell a timeout from a broken
  // line.
  EXPECT_EQ(describe(transcript(room_, "live")), "error Transcript connection interrupted");
  cell_.server().release_hangs();
  EXPECT_EQ(sent().back().timeout, 20000ms) << "sent with its own 20 s, shortened by the test";
}

TEST_F(Transcripts, ThroughTheDispatcher) {
  sign_in();
  // The null body takes the path of a missing one here too, so the request goes out as a GET.
  auto answer = json_of("transcript_request", {{"roomId", room_}, {"path", "live"}, {"body", nullptr}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      *answer,
      Json({{"cursor", 0}, {"events", Json::array()}, {"has_more", false}, {"partials", Json::array()}}));
  EXPECT_EQ(transcript_requests().back().method, "GET");
  auto patched = json_of(
      "transcript_request",
      {{"roomId", room_}, {"path", "4"}, {"body", {{"segment_id", "s"}, {"text", "x"}, {"version", 2}}}});
  ASSERT_TRUE(patched);
  EXPECT_EQ((*patched)["event"]["id"], 4);
  // No body key at all is accepted as well: the call gets as far as the room check. The message
  // comes without the "error " that describe would add.
  EXPECT_EQ(error_of("transcript_request", {{"roomId", "a.b"}, {"path", "live"}}), "Invalid Room");
}

}  // namespace
}  // namespace voice_test
