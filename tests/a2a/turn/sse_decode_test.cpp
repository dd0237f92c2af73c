// The task-stream decoder: its own event assembly, chunk boundaries anywhere, and the size cap.
#include "a2a/sse_decode.h"

#include <string>
#include <vector>

#include "a2a/task_stream.h"

namespace {

using a2a::sse_decode;
using a2a::SseDecoder;
using Events = std::vector<std::string>;

// Feeds everything as one chunk to a fresh decoder; an unfinished line or event stays inside it
// and is discarded with it.
Events decode_whole(std::string_view bytes) {
  SseDecoder d;
  return sse_decode(d, bytes);
}

// One decoder takes all the pieces in order, so a line or character begun in one piece can be
// finished by the next.
Events decode_pieces(const std::vector<std::string_view>& pieces) {
  SseDecoder d;
  Events out;
  for (std::string_view p : pieces) {
    for (auto& e : sse_decode(d, p)) out.push_back(std::move(e));
  }
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  Events events;
};

TEST(SseDecode, AssemblesEventsByItsOwnRules) {
  // A line loses its LF and at most one CR before it, so "a\r\r\n" leaves "a\r". A bare "data"
  // adds nothing, whereas "data:" adds an empty value and so makes an event. Five malformed bytes
  // in the overlong and surrogate row give five U+FFFD. Some literals are split so that a
  // following "b" is not read as part of the hex escape.
  const std::vector<Case> cases = {
      {"two data lines join with LF", "data: a\ndata: b\n\n", {"a\nb"}},
      {"no blank after the colon", "data:x\n\n", {"x"}},
      {"only one blank is removed", "data:  x\n\n", {" x"}},
      {"CRLF endings", "data: a\r\ndata: b\r\n\r\n", {"a\nb"}},
      {"CR CR LF keeps one CR", "data: a\r\r\n\n", {"a\r"}},
      {"a lone CR does not end a line", "data: a\rdata: b\n\n", {"a\rdata: b"}},
      {"data without colon, comments, other fields",
       "data\n: keep-alive\nevent: error\nid: 7\nretry: 9\n\n",
       {}},
      {"two blank lines in a row", "\n\n", {}},
      {"an empty value still makes an event", "data:\n\n", {""}},
      {"two empty values", "data:\ndata:\n\n", {"\n"}},
      {"event and id lines around the data", "event: error\ndata: {\"x\":1}\nid: 3\n\n", {"{\"x\":1}"}},
      {"an event with no blank line yet stays", "data: a\n\ndata: b\n", {"a"}},
      {"an unterminated line stays", "data: a\n\ndata: b", {"a"}},
      {"invalid UTF-8 becomes U+FFFD",
       "data: a\xFF"
       "b\xC3\n\n",
       {"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD"}},
      {"overlong and surrogate forms",
       "data: \xC0\xAF\xED\xA0\x80\n\n",
       {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"valid multi-byte text is kept",
       "data: \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n\n",
       {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}},
      {"several events in one chunk", "data: 1\n\ndata: 2\n\n:c\n\ndata: 3\n\n", {"1", "2", "3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_whole(c.bytes), c.events) << c.name;
}

TEST(SseDecode, CuttingTheStreamAtAnyByteChangesNothing) {
  // Every rule at least once, with multi-byte characters and CRLF pairs to cut through.
  const std::string stream =
      ": hello\r\n"
      "event: message\r\n"
      "data: {\"text\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}\r\n"
      "\r\n"
      "data:first\n"
      "data: second\r\r\n"
      "id: 4\n"
      "\n"
      "data\n"
      "\n"
      "data:\n"
      "\n"
      "data: bad \xE2\x82\n"
      "data: lone\rcr\n"
      "\n"
      "data: never dispatched\n";
  const Events whole = decode_whole(stream);
  // Four events: the bare "data" block makes none, and the last line has no blank line after it.
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[0], "{\"text\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}");
  EXPECT_EQ(whole[1], "first\nsecond\r");
  EXPECT_EQ(whole[2], "");
  // The cut-off sequence E2 82 becomes a single U+FFFD, and the lone CR stays inside the line.
  EXPECT_EQ(whole[3], "bad \xEF\xBF\xBD\nlone\rcr");

  const std::string_view view = stream;
  // Running from 0 to size() inclusive also covers an empty first or last chunk.
  for (std::size_t cut = 0; cut <= view.size(); ++cut) {
    EXPECT_EQ(decode_pieces({view.substr(0, cut), view.substr(cut)}), whole) << "cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < view.size(); ++i) bytes.push_back(view.substr(i, 1));
  EXPECT_EQ(decode_pieces(bytes), whole) << "one byte per chunk";
}

TEST(SseDecode, ALineOrAnEventPastTheLimitStopsTheDecoder) {
  // The chunks of one case go to the same decoder in turn. The limit applies to a line without its
  // LF and also to the joined data: 8 + 1 + 7 = 16 bytes fit, counting the joining LF, while 8 + 1
  // + 8 = 17 do not.
  struct Limit {
    const char* name;
    std::vector<std::string> chunks;
    Events events;
    bool too_large;
  };
  // With a limit of 16: "data: " plus 10 bytes is a 16-byte line.
  const std::vector<Limit> cases = {
      {"a line of exactly the limit", {"data: 0123456789\n\n"}, {"0123456789"}, false},
      {"a CR counts toward the line", {"data: 0123456789\r\n\r\n"}, {}, true},
      {"one byte over, in one chunk", {"data: 0123456789x\n\n"}, {}, true},
      {"one byte over, line split across chunks", {"data: 01234", "56789x"}, {}, true},
      {"an endless line without LF", {"data: 0123456789", "x"}, {}, true},
      {"data lines together past the limit", {"data: 01234567\ndata: 01234567\n\n"}, {}, true},
      {"data of exactly the limit", {"data: 01234567\ndata: 0123456\n\n"}, {"01234567\n0123456"}, false},
      {"events before the overflow still come",
       {"data: a\n\ndata: 0123456789xyz\n\ndata: b\n\n"},
       {"a"},
       true},
  };
  for (const Limit& c : cases) {
    SseDecoder d;
    d.limit = 16;
    Events out;
    for (const std::string& chunk : c.chunks) {
      // Events are collected even from the call that overflows, since those completed before the
      // overflow are still returned.
      for (auto& e : sse_decode(d, chunk)) out.push_back(std::move(e));
    }
    EXPECT_EQ(out, c.events) << c.name;
    EXPECT_EQ(d.too_large, c.too_large) << c.name;
  }

  SseDecoder stopped;
  stopped.limit = 16;
  // This line is 22 bytes against a limit of 16. The next call passes a well-formed event to show
  // that the stop is permanent.
  sse_decode(stopped, "data: 0123456789abcdef\n");
  EXPECT_TRUE(sse_decode(stopped, "data: a\n\n").empty()) << "nothing after the overflow";
  EXPECT_TRUE(stopped.line.empty() && stopped.data.empty()) << "buffers released";
}

TEST(SseDecode, TheRealLimitIs64MiB) {
  EXPECT_EQ(a2a::MAX_STREAM_FRAME_BYTES, 64u * 1024 * 1024);
  // The 6 bytes taken off are "data: ", so the line sits exactly at the limit. It has no LF, hence
  // no event yet, and one more byte trips the cap.
  std::string line = "data: " + std::string(a2a::MAX_STREAM_FRAME_BYTES - 6, 'x');
  SseDecoder d;
  EXPECT_TRUE(sse_decode(d, line).empty());
  EXPECT_FALSE(d.too_large);
  sse_decode(d, "y");
  EXPECT_TRUE(d.too_large);
}

TEST(TerminalState, OnlyTheSixExactTexts) {
  // Both spellings of cancelled count, and so does "input-required", although such a task may
  // still go on after more input.
  for (const char* s : {"completed", "canceled", "cancelled", "failed", "rejected", "input-required"}) {
    EXPECT_TRUE(a2a::is_terminal_task_state(s)) << s;
  }
  // Near misses: the match is exact, so a capital letter or a trailing space is enough to fail it.
  for (const char* s : {"Completed", "canceled ", "", "working", "submitted", "auth-required", "unknown"}) {
    EXPECT_FALSE(a2a::is_terminal_task_state(s)) << '"' << s << '"';
  }
}

}  // namespace
