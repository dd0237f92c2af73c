/*
 * Checks three free functions on tables of inputs: which texts pass as a cell id, how path
 * segments join a base URL, and how an HTTP response becomes JSON or an error text. The first two
 * are called directly. The reader gets real responses: the fixture scripts a fake service, fetches
 * from it through the shared client and hands the response on, so status, body and a broken
 * transfer reach it over a connection.
 */
#include "roles/cell_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "coordinator/client.h"
#include "fakes/fake_service.h"
#include "http/client.h"

namespace {

using fakes::Answer;

// The length limit is 200, so 200 letters pass and 201 fail. Dots are refused only when they are
// the whole text: "." and ".." would vanish as path segments, while "..." and "a..b" are ordinary
// names.
TEST(CellId, Boundaries) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", false},
      {std::string(200, 'a'), true},
      {std::string(201, 'a'), false},
      {".", false},
      {"..", false},
      {"...", true},
      {"a..b", true},
      {"m:1_a-b.c", true},
      {" ", false},
      {"a b", false},
      {"a/b", false},
      {"caf\xC3\xA9", false},
      {"a%b", false},
      {"\t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(roles::is_cell_id(c.text), c.valid) << '"' << c.text << '"';
}

TEST(CellUrl, SegmentsAreEncodedAndTheBaseSlashDoesNotMatter) {
  struct Case {
    const char* base;
    std::vector<std::string_view> segments;
    const char* href;
  };
  // Each segment is encoded as a unit, so a slash inside it becomes %2F and cannot open a new path
  // level. An empty segment is kept and shows as a double slash. "." and ".." are dropped without
  // climbing, so "/b" survives. A query on the base stays behind the added path.
  const Case cases[] = {
      {"https://c.example/base", {"me", "x"}, "https://c.example/base/me/x"},
      {"https://c.example/base/", {"me", "x"}, "https://c.example/base/me/x"},
      {"https://c.example", {"me"}, "https://c.example/me"},
      {"https://c.example/", {"me"}, "https://c.example/me"},
      {"https://c.example/b", {"a b/c%d\\e?f"}, "https://c.example/b/a%20b%2Fc%25d%5Ce%3Ff"},
      {"https://c.example/b", {":@^|~"}, "https://c.example/b/:@^|~"},
      {"https://c.example/b", {"", "x"}, "https://c.example/b//x"},
      {"https://c.example/b", {".", "..", "x"}, "https://c.example/b/x"},
      {"https://c.example/v1/cells/proxy?k=1",
       {"me", "agenda"},
       "https://c.example/v1/cells/proxy/me/agenda?k=1"},
  };
  for (const auto& c : cases) {
    auto url = roles::cell_url(c.base, c.segments);
    ASSERT_TRUE(url) << c.base << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.base;
  }
  // The first text does not parse at all. The mailto URL parses, but its path is opaque, so there
  // is nothing to append segments to and it needs its own message.
  auto bad = roles::cell_url("not a url", {"x"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Cell URL: ")) << bad.error().message;
  EXPECT_EQ(roles::cell_url("mailto:a@b", {"x"}).error().message, "Cell URL cannot hold path segments");
}

class ReadCellJson : public ::testing::Test {
 protected:
  // The "transport: " prefix keeps a failed fetch from passing as an error of the reader under
  // test.
  base::Result<base::Json> read(Answer answer) {
    service_.script("GET", "/r", std::move(answer));
    auto response = coordinator::shared_http_client().get(service_.url("/r")).send();
    if (!response) return base::failf("transport: {}", response.error().message);
    return roles::read_cell_json(std::move(*response), "agenda");
  }
  fakes::FakeService service_;
};

TEST_F(ReadCellJson, AnswersAndFailures) {
  struct Case {
    Answer answer;
    const char* expected;  // the JSON, or "error <text>"
  };
  // A blank body on success reads as an empty object, but a literal null stays null. The stray
  // byte FF comes back as U+FFFD instead of failing the parse. On an error status the body is
  // quoted, trimmed, only when it is a JSON object; an array or plain text leaves just the status
  // and label.
  const Case cases[] = {
      {Answer::reply(204), "{}"},
      {Answer::reply(200, " \r\n\t\n"), "{}"},
      {Answer::reply(200, "\xE2\x80\x83"), "{}"},  // an em space is white space too
      {Answer::reply(200, "null"), "null"},
      {Answer::reply(200, "[1,\"a\"]"), "[1,\"a\"]"},
      {Answer::reply(200, "\"caf\xFF\""), "\"caf\xEF\xBF\xBD\""},
      {Answer::reply(500, " {\"detail\":\"x\"} "),
       "error HTTP 500 Internal Server Error (agenda): {\"detail\":\"x\"}"},
      {Answer::reply(500, "[1]"), "error HTTP 500 Internal Server Error (agenda)"},
      {Answer::reply(500, "down"), "error HTTP 500 Internal Server Error (agenda)"},
      {Answer::reply(401, "{\"detail\":\"expired\"}"),
       "error HTTP 401 Unauthorized (agenda): {\"detail\":\"expired\"}"},
      {Answer::reply(401), "error HTTP 401 Unauthorized (agenda)"},
  };
  for (const auto& c : cases) {
    auto value = read(c.answer);
    const std::string expected = c.expected;
    if (expected.starts_with("error ")) {
      ASSERT_FALSE(value) << expected;
      // Six is the length of "error ", the marker that sets failures apart in the table.
      EXPECT_EQ(value.error().message, expected.substr(6));
    } else {
      ASSERT_TRUE(value) << value.error().message;
      EXPECT_EQ(value->dump(), expected);
    }
  }
  auto not_json = read(Answer::reply(200, "<html>"));
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().message.starts_with("agenda: invalid JSON: ")) << not_json.error().message;
}

TEST_F(ReadCellJson, ABodyCutShortNamesTheLabel) {
  auto stream = std::make_shared<fakes::ChunkStream>();
  // This fragment would fail to parse as well, so the last check shows that the broken read is
  // reported before any parsing of what did arrive.
  stream->send("{\"a\":");
  stream->cut();
  service_.script("GET", "/r", Answer::chunked(stream));
  auto response = coordinator::shared_http_client().get(service_.url("/r")).send();
  ASSERT_TRUE(response) << response.error().message;
  auto value = roles::read_cell_json(std::move(*response), "agenda");
  ASSERT_FALSE(value);
  EXPECT_TRUE(value.error().message.starts_with("agenda: ")) << value.error().message;
  EXPECT_EQ(value.error().message.find("invalid JSON"), std::string::npos) << value.error().message;
}

}  // namespace
