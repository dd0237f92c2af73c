// The coordinator stream's own event-stream rules: lines across chunks, joined data lines, JSON
// data, keepalive announcements and the bounds past which a body is given up.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/coord_sse.h"

namespace {

using coordinator::CoordSseDecoder;
using coordinator::parse_keepalive_comment;
using Json = nlohmann::json;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A body cut at the points where the network might cut it, and what must have come out once the
// last chunk is fed. `mid_event` says whether the decoder is left holding an unfinished line or
// event; it defaults to false, so the cases that stop early have to name it.
struct DecodeCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<Json> events;
  bool mid_event = false;
};

TEST(CoordSseDecoder, Table) {
  const std::vector<DecodeCase> cases = {
      {"object then empty line", {"data: {\"a\":1}\n\n"}, {Json{{"a", 1}}}},
      {"split inside a line and the line end", {"da", "ta: {\"a\"", ":1}", "\n", "\n"}, {Json{{"a", 1}}}},
      {"CRLF line ends split between CR and LF", {"data: {\"a\":1}\r", "\n\r", "\n"}, {Json{{"a", 1}}}},
      {"object over two data lines is concatenated",
       {"data: {\"a\":\ndata: [1,2]}\n\n"},
       {Json{{"a", {1, 2}}}}},
      {"number", {"data: 42\n\n"}, {Json(42)}},
      {"no blank after colon, two blanks keep one",
       {"data:\"x\"\n\ndata:  \"y\"\n\n"},
       {Json("x"), Json("y")}},
      {"not JSON is dropped and the stream goes on", {"data: nope\n\ndata: 1\n\n"}, {Json(1)}},
      {"all data lines empty", {"data:\ndata: \n\n"}, {}},
      {"field name without colon is ignored", {"data\ndata: 2\n\n"}, {Json(2)}},
      {"comments and other fields are ignored", {": hi\nevent: x\nid: 3\nretry: 5\ndata: 3\n\n"}, {Json(3)}},
      {"white space around the data", {"data: \t 7 \u00a0\n\n"}, {Json(7)}},
      {"lone empty lines do nothing", {"\n\n\r\n"}, {}},
      {"multi-byte character split between chunks",
       {"data: \"\xc3", "\xa9\xe2\x82", "\xac\"\n\n"},
       {Json("\u00e9\u20ac")}},
      {"invalid UTF-8 becomes U+FFFD",
       {"data: \"a\xff"
        "b\"\n\n"},
       {Json("a\ufffd"
             "b")}},
      {"a body ending inside a line", {"data: 1\n\ndata: {"}, {Json(1)}, true},
      {"a body ending inside an event", {"data: 1\n"}, {}, true},
  };
  for (const auto& c : cases) {
    // A decoder keeps unfinished input between feeds, so a case that stops mid-event would spill
    // into the next one if they shared a decoder.
    CoordSseDecoder decoder;
    std::vector<Json> events;
    // Data that is not JSON still has to return true here: dropping a payload is no refusal of the
    // body.
    for (const auto& chunk : c.chunks) ASSERT_TRUE(decoder.feed(chunk, events)) << c.name;
    EXPECT_EQ(events, c.events) << c.name;
    EXPECT_EQ(decoder.mid_event(), c.mid_event) << c.name;
  }
}

// The limit outlives the feed that set it. An announcement of 30 s gives 3 x 30 = 90 s, which
// stands until a later valid announcement replaces it.
TEST(CoordSseDecoder, KeepaliveLinesSetTheLimitAndOthersLeaveIt) {
  CoordSseDecoder decoder;
  std::vector<Json> events;
  EXPECT_EQ(decoder.keepalive_limit(), std::nullopt);
  ASSERT_TRUE(decoder.feed(":keepalive-every 30\n", events));
  EXPECT_EQ(decoder.keepalive_limit(), seconds(90));
  // Three lines that must leave 90 s alone: an interval of zero, a line without the leading colon
  // (a field name, so no comment) and an interval that is no number.
  ASSERT_TRUE(decoder.feed(":keepalive-every 0\nkeepalive-every 10\n: keepalive-every x\n", events));
  EXPECT_EQ(decoder.keepalive_limit(), seconds(90));
  ASSERT_TRUE(decoder.feed(": keepalive-every 10\r\n", events));
  // A later announcement may also lower the limit: 3 x 10 = 30 s, raised to the floor of 45 s.
  EXPECT_EQ(decoder.keepalive_limit(), seconds(45));
  EXPECT_TRUE(events.empty());
}

// The result is three intervals but at least 45 s: 20 gives 60 s, while 7.5 gives 22.5 s and is
// raised to 45 s. 15.0000000004 gives 45.0000000012 s, of which 45'000'000'001 whole nanoseconds
// remain. 1e18 triples to 3e18 s, below 2^64 (about 1.8e19) but far past what nanoseconds hold.
TEST(ParseKeepaliveComment, Table) {
  const std::optional<nanoseconds> none;
  const std::vector<std::pair<std::string, std::optional<nanoseconds>>> cases = {
      {":keepalive-every 10", seconds(45)},
      {":keepalive-every 20", seconds(60)},
      {":keepalive-every 30", seconds(90)},
      {":keepalive-every 0.5", seconds(45)},
      {":keepalive-every 7.5", seconds(45)},
      {":keepalive-every 1e1", seconds(45)},
      {":keepalive-every 15.0000000004", nanoseconds(45'000'000'001)},
      {": keepalive-every 30", seconds(90)},
      {":\u3000keepalive-every\t30 \u00a0", seconds(90)},
      {":keepalive-every30", seconds(90)},
      {":keepalive-every 1e18", nanoseconds::max()},  // fits 2^64 s, saturates here
      {":keepalive-every 7e18", none},                // 3 x N past 2^64 s
      {":keepalive-every 1e400", none},
      {":keepalive-every inf", none},
      {":keepalive-every nan", none},
      {":keepalive-every 0", none},
      {":keepalive-every -5", none},
      {":keepalive-every 15s", none},
      {":keepalive-every", none},
      {":keepalive-every x", none},
      {"keepalive-every 10", none},
      {" :keepalive-every 10", none},
      {":keepalive 10", none},
      {"data: keepalive-every 10", none},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parse_keepalive_comment(line), want) << line;
}

TEST(CoordSseDecoder, ALineUpToTheBoundIsReadAndOnePastItIsRefused) {
  const std::size_t bound = coordinator::COORD_SSE_MAX_LINE_BYTES;
  {
    CoordSseDecoder decoder;
    std::vector<Json> events;
    // The colon counts towards the bound and the line end does not: 1 + (bound - 1) bytes is the
    // longest line still read.
    std::string line = ":" + std::string(bound - 1, 'x');
    ASSERT_TRUE(decoder.feed(line.substr(0, 1000), events));
    ASSERT_TRUE(decoder.feed(line.substr(1000), events));
    ASSERT_TRUE(decoder.feed("\ndata: 1\n\n", events));
    EXPECT_EQ(events, std::vector<Json>{Json(1)});
  }
  // Unsplit, the line arrives with its end; split, no end has come yet, so the refusal has to
  // depend on the bytes held and not wait for the line to finish.
  for (bool split : {false, true}) {
    CoordSseDecoder decoder;
    std::vector<Json> events;
    std::string line = ":" + std::string(bound, 'x');
    bool ok = split ? decoder.feed(line.substr(0, 10), events) && decoder.feed(line.substr(10), events)
                    : decoder.feed(line + "\n", events);
    EXPECT_FALSE(ok) << split;
    // Spent: nothing more is read.
    EXPECT_FALSE(decoder.feed("\ndata: 1\n\n", events));
    EXPECT_TRUE(events.empty());
  }
}

TEST(CoordSseDecoder, AnEventsDataPastItsBoundIsRefused) {
  const std::size_t bound = coordinator::COORD_SSE_MAX_DATA_BYTES;
  const std::string piece(512 * 1024, '1');
  CoordSseDecoder decoder;
  std::vector<Json> events;
  std::size_t held = 0;
  // Pieces go in while another still fits. The single byte after the loop is one too many because
  // the pieces fill the bound, as they do when it is a multiple of 512 KiB.
  while (held + piece.size() <= bound) {
    ASSERT_TRUE(decoder.feed("data:" + piece + "\n", events));
    held += piece.size();
  }
  // No empty line has ended the event, so it is the data line itself that is refused, before any
  // attempt to parse.
  EXPECT_FALSE(decoder.feed("data:1\n", events));
  EXPECT_TRUE(events.empty());
}

}  // namespace
