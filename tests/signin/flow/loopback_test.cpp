// The callback listener: which requests carry a code, the two pages, and the wait's end.
#include "signin/loopback.h"

#include <future>
#include <thread>

#include "signin/flow/socket_client.h"

namespace signin_flow {
namespace {

using namespace std::chrono_literals;

// The table below leans on the shape of this prefix: it is four characters long and ends in an
// underscore. A different prefix would shift the rows for 4, 512 and 513 and the one that spells
// the underscore as %5F.
const std::string P(signin::SIGN_IN_CODE_PREFIX);
const std::string CODE = P + "abcdef";

// Puts the target in as it stands, so a caller can write percent escapes and odd paths. The blank
// line at the end completes the header.
std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// callback_code works on the raw text of one read, so the rows are whole or cut-off requests. The
// method and the path must match exactly, case included, and the code must carry the prefix and be
// 4 to 512 bytes long after decoding.
TEST(Callback, RequestTable) {
  struct Case {
    std::string request;
    std::optional<std::string> code;
  };
  // Of two code parameters the first wins, and a name is compared whole, so xcode is passed over.
  // An escape that is not two hex digits stays as written: %4g1 comes back unchanged, as does a
  // lone %. A plus sign stays a plus and does not become a space.
  const Case cases[] = {
      {get("/cb?code=" + CODE), CODE},
      {get("/cb?state=x&code=" + CODE), CODE},
      {get("/cb?code=" + CODE + "&code=" + P + "second"), CODE},
      {get("/cb?xcode=" + P + "1&code=" + CODE), CODE},
      {"GET /cb?code=" + CODE, CODE},                              // no line feed, no version
      {get("/cb?code=" + P.substr(0, 3) + "%5F" + "z"), P + "z"},  // decoded before the check
      {get("/cb?code=" + P + "%5F"), P + "_"},
      {get("/cb?code=" + P + "%4g1"), P + "%4g1"},
      {get("/cb?code=" + P + "a+b"), P + "a+b"},
      {get("/cb?code=" + P + "%"), P + "%"},
      {get("/cb"), std::nullopt},
      {get("/cb?"), std::nullopt},
      {get("/cb?code="), std::nullopt},
      {get("/cb/?code=" + CODE), std::nullopt},
      {get("/CB?code=" + CODE), std::nullopt},
      {get("/favicon.ico"), std::nullopt},
      {"POST /cb?code=" + CODE + " HTTP/1.1\r\n\r\n", std::nullopt},
      {"get /cb?code=" + CODE + " HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET\r\n\r\n", std::nullopt},
      {get("/cb?error=access_denied"), std::nullopt},
      {get("/cb?code=" + P.substr(0, 3)), std::nullopt},                          // shorter than 4
      {get("/cb?code=" + P), P},                                                  // exactly 4
      {get("/cb?code=" + P + std::string(508, 'a')), P + std::string(508, 'a')},  // exactly 512
      {get("/cb?code=" + P + std::string(509, 'a')), std::nullopt},               // 513
      {get("/cb?code=zzzz" + CODE), std::nullopt},                                // no prefix
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Some rows are more than 500 characters long, so a failure prints just the start of the
    // request.
    EXPECT_EQ(signin::callback_code(c.request), c.code) << c.request.substr(0, 80);
  }
}

TEST(Callback, PercentDecodingReplacesInvalidUtf8) {
  // %FF decodes to a byte that cannot occur in UTF-8, and the replacement character U+FFFD, bytes
  // EF BF BD, takes its place. The expected literal is split because a b right after \xBD would be
  // read as another hex digit.
  EXPECT_EQ(signin::percent_decode_param("a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
  // %41 gives A and %6a gives j, so lower-case hex digits count. The final %2 lacks its second
  // digit and is kept as text.
  EXPECT_EQ(signin::percent_decode_param("%41%6a%2"), "Aj%2");
}

TEST(Callback, Pages) {
  std::string ok = signin::callback_answer(true);
  std::string no = signin::callback_answer(false);
  // The 4 skips the blank-line separator itself, leaving the body alone.
  auto body_of = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
  for (const std::string* a : {&ok, &no}) {
    std::string body = body_of(*a);
    // One search pins the headers, their order and the length. Content-Length has to count bytes:
    // the curly apostrophe in each heading takes three, so a count of characters would come out
    // two short.
    EXPECT_NE(a->find("\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                      "Referrer-Policy: no-referrer\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"),
              std::string::npos);
    EXPECT_TRUE(
        body.starts_with("<!doctype html><html lang=en><head><meta charset=utf-8><title>Vantor Chat</title>"
                         "<meta name=viewport content=\"width=device-width,initial-scale=1\"></head>"));
    EXPECT_EQ(body.find('\n'), std::string::npos);
    // The script first replaces the address of the tab with /, which takes the code out of the
    // address bar and the history entry, and then tries to close the tab.
    EXPECT_NE(body.find("history.replaceState(null,\"\",\"/\");window.close();"), std::string::npos);
  }
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(no.starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_NE(
      ok.find(
          "<h2>You\xE2\x80\x99re signed in</h2><p>Vantor Chat is ready for you. You can close this tab.</p>"
          "<p><a href=\"ombrelclient://now\" style=\"display:inline-block;margin-top:.5rem;padding:.7rem "
          "1.2rem;"
          "border-radius:12px;background:#18181b;color:#fff;text-decoration:none;font-weight:600\">"
          "Open Vantor Chat</a></p><script>"),
      std::string::npos);
  // The paragraph is followed directly by the script, so this page has no link that opens the app.
  EXPECT_NE(
      no.find(
          "<h2>This isn\xE2\x80\x99t a sign-in</h2><p>Finish signing in on the page Vantor Chat opened.</p>"
          "<script>"),
      std::string::npos);
}

// The port is kept apart because the listener itself moves into the task. The future comes from
// std::async, so its destructor blocks until the wait has ended, even when a test leaves early on
// a failed assertion.
struct Waiting {
  std::uint16_t port = 0;
  std::future<base::Result<std::string>> result;
};

// Binding happens on the calling thread, so the port is known and clients can connect before the
// task has reached its wait.
Waiting start(signin::LoopbackTiming timing = {}) {
  auto listener = signin::LoopbackListener::bind();
  EXPECT_TRUE(listener);
  Waiting w;
  w.port = *listener->port();
  // The lambda is mutable because the listener is moved a second time, out of the capture and into
  // the wait.
  w.result = std::async(std::launch::async, [l = std::move(*listener), timing]() mutable {
    return signin::await_loopback_callback(std::move(l), timing);
  });
  return w;
}

TEST(Listener, ForeignRequestsGetThe404AndTheWaitGoesOn) {
  signin::LoopbackTiming timing;
  timing.deadline = 60s;
  // Short, because the silent client below has to sit through it; the long deadline keeps the wait
  // itself from ending in the middle of the test.
  timing.read_timeout = 300ms;
  Waiting w = start(timing);
  // The status line with its line end is exactly 24 characters.
  EXPECT_EQ(round_trip(w.port, get("/favicon.ico")).value_or("").substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
  // A request larger than the one read still gets its whole page, not a reset.
  std::string big = get("/cb?error=x").substr(0, 24) + "X-Pad: " + std::string(40000, 'p') + "\r\n\r\n";
  auto answer = round_trip(w.port, big);
  // Closing a socket with unread input can make TCP send a reset, which would cost the client the
  // answer.
  ASSERT_TRUE(answer) << "connection reset";
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_TRUE(answer->ends_with("</html>"));
  // Silence: the read time-out, then the 404.
  EXPECT_TRUE(round_trip(w.port, "").value_or("").starts_with("HTTP/1.1 404"));
  // The first line split over two segments: only the first read counts.
  int fd = connect_loopback(w.port);
  // The first read sees a parameter named co, which is not a code, so this connection is answered
  // with the 404 although the rest of the name follows.
  send_bytes(fd, "GET /cb?co");
  // Long enough that even a loaded machine has served the first segment alone.
  std::this_thread::sleep_for(400ms);
  send_bytes(fd, "de=" + CODE + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(read_to_end(fd).value_or("").starts_with("HTTP/1.1 404"));
  ::close(fd);

  // The code stands at the very start of the request, so one read finds it although about 20000
  // bytes follow.
  auto ok = round_trip(w.port, get("/cb?code=" + CODE) + "X-Pad: " + std::string(20000, 'q') + "\r\n\r\n");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->starts_with("HTTP/1.1 200 OK\r\n"));
  // Blocks until the wait has returned, which makes the refused connection checked below certain
  // and not a matter of timing.
  auto code = w.result.get();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, CODE);
  EXPECT_EQ(connect_loopback(w.port), -1) << "the listener stays open";
}

TEST(Listener, TimesOutWithoutACallback) {
  signin::LoopbackTiming timing;
  timing.deadline = 200ms;
  Waiting w = start(timing);
  auto code = w.result.get();
  ASSERT_FALSE(code);
  // The text is fixed and does not follow the timing: it says 10 min although the deadline here
  // was 200 ms.
  EXPECT_EQ(code.error().message, "sign-in timed out (no callback within 10 min)");
}

TEST(Listener, ConnectionsWaitingInLineDoNotHoldItPastTheDeadline) {
  auto listener = signin::LoopbackListener::bind();
  ASSERT_TRUE(listener);
  std::uint16_t port = *listener->port();
  // Three foreign requests queued before the wait starts, so one is always waiting.
  int fds[3];
  // The system completes these connections from the backlog, before anything has accepted them, so
  // connecting and sending succeed with no wait running.
  for (int& fd : fds) {
    fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    send_bytes(fd, get("/favicon.ico"));
  }
  signin::LoopbackTiming timing;
  // The deadline has already passed when the wait begins, so what gets served is down to the order
  // of serving and checking.
  timing.deadline = 0s;
  timing.drain_time = 50ms;
  auto code = signin::await_loopback_callback(std::move(*listener), timing);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message, "sign-in timed out (no callback within 10 min)");
  int served = 0;
  for (int fd : fds) {
    // A connection that was reset or closed unanswered gives an empty string here and is not
    // counted.
    if (read_to_end(fd).value_or("").starts_with("HTTP/1.1 404")) ++served;
    ::close(fd);
  }
  // One waiting connection is still answered; the other two must not prolong the wait, however
  // quickly they could be served.
  EXPECT_EQ(served, 1);
}

}  // namespace
}  // namespace signin_flow
