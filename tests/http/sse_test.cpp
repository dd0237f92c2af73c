/*
 * Feeds hand-written event streams to http::SseDecoder and checks the events, comments, last id,
 * retry value and end-of-body state it reports. decode_in_pieces runs a new decoder over one
 * stream in chunks of a given size, so the first test can repeat its checks for each size from one
 * byte to the whole stream. The other two tests feed a stream in a single call.
 */
#include "http/sse.h"

namespace {

struct Seen {
  std::vector<http::SseEvent> events;
  std::vector<std::string> comments;
};

Seen decode_in_pieces(std::string_view stream, std::size_t piece) {
  Seen seen;
  http::SseDecoder decoder;
  decoder.on_comment = [&](std::string_view text) { seen.comments.emplace_back(text); };
  for (std::size_t i = 0; i < stream.size(); i += piece) {
    // substr shortens the last piece to what is left. piece must be at least 1, or i would not
    // advance.
    for (auto& e : decoder.feed(stream.substr(i, piece))) seen.events.push_back(std::move(e));
  }
  return seen;
}

// Every way of cutting the stream into equal pieces gives the same events.
TEST(SseDecoder, EventsDoNotDependOnHowTheBodyIsCut) {
  const std::string stream =
      "\xEF\xBB\xBF: keepalive-every 15\r\n"
      "id: 7\r\n"
      "data: {\"a\":\r\n"
      "data: 1}\r\n"
      "\r\n"
      "event: status\n"
      "data:caf\xC3\xA9\n"
      "\n"
      "retry: 2500\r"
      "data: cr only\r"
      "\r"
      "event: lonely\n"
      "\n"
      "data\n"
      "\n";
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    auto seen = decode_in_pieces(stream, piece);
    ASSERT_EQ(seen.events.size(), 4u);
    EXPECT_EQ(seen.events[0].type, "message");
    EXPECT_EQ(seen.events[0].data, "{\"a\":\n1}");
    EXPECT_EQ(seen.events[0].last_id, "7");
    EXPECT_EQ(seen.events[1].type, "status");
    EXPECT_EQ(seen.events[1].data, "caf\xC3\xA9");
    EXPECT_EQ(seen.events[2].data, "cr only");
    EXPECT_EQ(seen.events[3].data, "");
    EXPECT_EQ(seen.events[3].type, "message") << "a type without data is dropped with its event";
    ASSERT_EQ(seen.comments.size(), 1u);
    EXPECT_EQ(seen.comments[0], " keepalive-every 15");
  }
}

TEST(SseDecoder, TellsWhenTheBodyStopsMidEvent) {
  struct Case {
    std::string stream;
    bool mid_event;
  };
  // A comment line opens no event, but a field line still waiting for its blank line, or two of
  // the three bytes of a byte order mark, counts as unfinished.
  const Case cases[] = {
      {"", false},       {"data: x\n\n", false}, {": ping\n", false}, {"data: x\n", true},
      {"data: x", true}, {"event: e\n", true},   {"\xEF\xBB", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    http::SseDecoder decoder;
    decoder.feed(c.stream);
    EXPECT_EQ(decoder.mid_event(), c.mid_event);
  }
}

TEST(SseDecoder, ReadsRetryAndIgnoresIdsWithNul) {
  http::SseDecoder decoder;
  using namespace std::string_literals;
  // The s suffix keeps the NUL and the text after it in the string. The id holding it leaves "a"
  // in place.
  auto events = decoder.feed("retry: 10x\nretry: 3000\nid: a\nid: b\0c\ndata: d\n\n"s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].last_id, "a");
  EXPECT_EQ(decoder.retry(), 3000u);
}

}  // namespace
