// The fakes' description of what a route accepts: a request that does not fit is answered 400
// with a text naming the member, and fails the test that sent it.
#include "fakes/fake_check.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "fakes/fake_cell.h"

namespace {

using fakes::ARRAY;
using fakes::BOOLEAN;
using fakes::INTEGER;
using fakes::NUL;
using fakes::NUMBER;
using fakes::Shape;
using fakes::STRING;
using nlohmann::json;

TEST(FakeCheck, ABodyThatDoesNotFitNamesEachMember) {
  const Shape edit = Shape().need("kind", STRING).may("target", STRING);
  // Members under need must be present, those under may can be absent, and any other name is a
  // fault. Kinds combine with |, so "room" takes text or null while "language" refuses null. A
  // nested shape puts its parent's name before its own members, as in "edit.with", and lists add
  // the index, as in "segments[1].id".
  const Shape shape = Shape()
                          .need("pcm_base64", STRING)
                          .need("endpoint", BOOLEAN)
                          .may("language", STRING)
                          .may("count", INTEGER)
                          .may("level", NUMBER)
                          .may("room", STRING | NUL)
                          .may("edit", edit)
                          .may_list("languages", STRING)
                          .may_list("segments", Shape().need("id", STRING));
  struct Case {
    const char* body;
    const char* fault;  // empty: it fits
  };
  // The level of 2 fits because an integer counts as a NUMBER, but a count of 1.5 does not fit
  // INTEGER. When several members are wrong, the faults are joined by "; ", with the unexpected
  // one ahead of the missing one.
  const Case cases[] = {
      {R"({"pcm_base64":"AAA=","endpoint":true})", ""},
      {R"({"pcm_base64":"AAA=","endpoint":false,"language":"en","count":3,"level":0.5,"room":null})", ""},
      {R"({"pcm_base64":"","endpoint":true,"level":2,"edit":{"kind":"new_paragraph"},"languages":["de"]})",
       ""},
      {R"({"audio":"AAA=","endpoint":true})",
       R"(member "audio" is not expected; member "pcm_base64" is missing)"},
      {R"({"pcm_base64":"AAA=","endpoint":"yes"})", R"(member "endpoint" must be a boolean, not a string)"},
      {R"({"pcm_base64":"AAA="})", R"(member "endpoint" is missing)"},
      {R"({"pcm_base64":"AAA=","endpoint":true,"count":1.5})",
       R"(member "count" must be an integer, not a number)"},
      {R"({"pcm_base64":"AAA=","endpoint":true,"language":null})",
       R"(member "language" must be a string, not null)"},
      {R"({"pcm_base64":"AAA=","endpoint":true,"edit":{"kind":"replace","with":"x"}})",
       R"(member "edit.with" is not expected)"},
      {R"({"pcm_base64":"AAA=","endpoint":true,"edit":[]})",
       R"(member "edit" must be an object, not a list)"},
      {R"({"pcm_base64":"AAA=","endpoint":true,"languages":["de",2]})",
       R"(member "languages[1]" must be a string, not an integer)"},
      {R"({"pcm_base64":"AAA=","endpoint":true,"segments":[{"id":"s1"},{}]})",
       R"(member "segments[1].id" is missing)"},
      {R"([1])", "the body must be an object, not a list"},
      {"", "the body is not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Parsing with exceptions off turns the empty body into a discarded value, which the shape
    // reports as not JSON. A body that fits gives nullopt, mapped here to the empty text in the
    // table.
    EXPECT_EQ(shape.fault(json::parse(c.body, nullptr, false)).value_or(""), c.fault);
  }
  // An open shape lets unlisted members such as "other" pass.
  EXPECT_FALSE(Shape().need("text", STRING).open().fault(json{{"text", "a"}, {"other", 1}}));
  EXPECT_EQ(Shape().need("list", ARRAY).fault(json{{"list", {1, "a"}}}), std::nullopt) << "items unchecked";
}

// Query values arrive as text, so the kind is judged by whether the text reads as one: "+7" passes
// as an integer and "1" as a boolean. The fault quotes the value itself instead of naming its
// type.
TEST(FakeCheck, QueryParametersAreTextOfTheirKind) {
  const Shape query = Shape().need("from", STRING).may("after_revision", INTEGER).may("open", BOOLEAN);
  using Query = std::map<std::string, std::string>;
  EXPECT_EQ(query.query_fault(Query{{"from", "x"}, {"after_revision", "+7"}, {"open", "1"}}), std::nullopt);
  EXPECT_EQ(query.query_fault(Query{{"after_revision", "7"}}), R"(query parameter "from" is missing)");
  EXPECT_EQ(query.query_fault(Query{{"from", "x"}, {"after_revision", "seven"}}),
            R"(query parameter "after_revision" must be an integer, not "seven")");
  EXPECT_EQ(query.query_fault(Query{{"from", "x"}, {"to", "y"}}), R"(query parameter "to" is not expected)");
}

TEST(FakeCheck, TheRouteWithTheMostFixedSegmentsDecides) {
  fakes::RequestChecks checks;
  // This pattern also matches /rooms/r1/message but has one fixed segment against the next one's
  // two. It is added first, so taking the first match would choose wrongly.
  checks.expect("POST", "/rooms/{room}/{action}", {Shape(), std::nullopt});
  checks.expect("POST", "/rooms/{room}/message", {Shape().need("text", STRING), std::nullopt});
  // The first shape describes the body and the second the query; an empty Shape() accepts no
  // members. The text after the colon is a pattern the segment must match.
  checks.expect("PATCH", "/me/app-triggers/{trigger:tr_.+}", {Shape().need("state", STRING), Shape()});
  // The {action} route's empty shape would refuse "text", so a nullopt shows that it did not
  // decide.
  EXPECT_EQ(checks.fault("POST", "/rooms/r%2F1/message", R"({"text":"hi"})"), std::nullopt);
  EXPECT_EQ(checks.fault("POST", "/rooms/r1/message", R"({"body":"hi"})"),
            R"(POST /rooms/{room}/message: member "body" is not expected; member "text" is missing)");
  EXPECT_EQ(checks.fault("POST", "/rooms/r1/archive", R"({"x":1})"),
            R"(POST /rooms/{room}/{action}: member "x" is not expected)");
  // A path that matches no route gives nullopt, the same result as a request that fits.
  EXPECT_EQ(checks.fault("POST", "/rooms/r1/message/extra", "{}"), std::nullopt) << "no route described";
  EXPECT_EQ(checks.fault("PATCH", "/me/app-triggers/tr_1?x=1", R"({"state":"paused"})"),
            R"(PATCH /me/app-triggers/{trigger:tr_.+}: query parameter "x" is not expected)");
  // "t1" does not match tr_.+, so the route does not apply and the missing "state" goes
  // unreported.
  EXPECT_EQ(checks.fault("PATCH", "/me/app-triggers/t1", "{}"), std::nullopt)
      << "a segment the route refuses";
}

// The fake cell's voice detection, as the core hands it on: the client's own failure is the test's.
struct Answered {
  int status = 0;
  std::string body;
};

class FakeCellVoiceCheck : public ::testing::Test {
 protected:
  Answered detect(const std::string& body) {
    httplib::Client client(cell_.base_url());
    auto r = client.Post("/me/voice-conversation/detect?agent=demo", {{"Authorization", "Bearer " + token_}},
                         body, "application/json");
    return r ? Answered{r->status, r->body} : Answered{};
  }

  // Must stay declared before token_, whose initializer calls add_session on it. Each test gets a
  // new cell, so mismatches start from none.
  fakes::FakeCell cell_;
  std::string token_ = cell_.add_session(7);
};

TEST_F(FakeCellVoiceCheck, AMisfitBodyIsAnswered400AndFailsTheTestThatSentIt) {
  struct Case {
    const char* body;
    const char* fault;
  };
  const Case cases[] = {
      {R"({"audio":"AAA=","endpoint":true})",
       R"(member "audio" is not expected; member "pcm_base64" is missing)"},
      {R"({"pcm_base64":"AAA=","endpoint":1})", R"(member "endpoint" must be a boolean, not an integer)"},
      {R"({"pcm_base64":"AAA="})", R"(member "endpoint" is missing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = std::string("POST /me/voice-conversation/detect: ") + c.fault;
    Answered answer;
    // The failure may be raised on a thread that serves the request, and the plain macro watches
    // the calling thread only. Exactly one failure containing the text must occur, and it is then
    // not counted against this test.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(answer = detect(c.body), text);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(json::parse(answer.body, nullptr, false).value("detail", ""), text);
  }
  EXPECT_EQ(cell_.mismatches().size(), 3u);

  // This runs outside the macro, so a mismatch here would fail the test. The count staying at 3
  // shows that a fitting request records nothing.
  EXPECT_EQ(detect(R"({"pcm_base64":"AAA=","endpoint":true})").status, 200);
  EXPECT_EQ(cell_.mismatches().size(), 3u);
}

TEST_F(FakeCellVoiceCheck, TheQueryNamesTheConversationOnly) {
  httplib::Client client(cell_.base_url());
  // Declared outside the macro's block so that the status can still be checked after it. It stays
  // 0 if no answer arrives.
  int status = 0;
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        auto r =
            client.Get("/me/voice-conversation?agent=demo&chat=1", {{"Authorization", "Bearer " + token_}});
        status = r ? r->status : 0;
      },
      R"(GET /me/voice-conversation: query parameter "chat" is not expected)");
  EXPECT_EQ(status, 400);
}

}  // namespace
