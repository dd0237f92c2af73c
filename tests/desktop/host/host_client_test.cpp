/*
 * Runs the Host client against a scripted fake Host on a Unix socket and checks both directions:
 * the exact bytes sent and what is made of the bytes that come back. A test pushes answers, which
 * are used up in order, calls host_request, host_agent_name or host_windows, and then looks at
 * what the fake recorded; with no pushed answer left, the fake replies from its own settings.
 * Requests are recorded apart from the calling thread, so wait_for_requests(n) has to come before
 * reading entry n - 1. The grammar, path and socket-error tests need no fake and call their
 * functions directly.
 */
#include "desktop/host_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "host_fixture.h"
#include "platform/unix_socket.h"

namespace {

using namespace std::chrono_literals;
using desktop::host_agent_name;
using desktop::host_request;
using desktop::host_windows;
using desktop::parse_host_response;
using fakes::HostAnswer;
using host_test::HostTest;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto LONG = 10s;  // a limit no passing test comes near

// ------------------------------------------------------------------ request bytes

struct RequestCase {
  std::string name;
  std::string method;
  std::string path;
  // No value means no body at all, while a JSON null is a body of four bytes.
  std::optional<Json> body;
  std::string bytes;
};

TEST_F(HostTest, RequestBytesAreExactlyTheDialogue) {
  // Content-Length counts bytes: {"t":"é"} has 9 characters but 10 bytes, because é takes two in
  // UTF-8. Without a body the length is still sent, as 0, but no Content-Type. In the nested case
  // the members come out sorted by key, since nlohmann::json stores objects that way, and without
  // blanks that makes 34 bytes.
  const std::vector<RequestCase> cases = {
      {"no body", "GET", "/host-agent", std::nullopt,
       "GET /host-agent HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"compact object", "POST", "/x", Json{{"a", 1}},
       "POST /x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 7\r\n"
       "Content-Type: application/json\r\n\r\n{\"a\":1}"},
      {"length in bytes, not characters", "POST", "/x", Json{{"t", "\xC3\xA9"}},
       "POST /x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 10\r\n"
       "Content-Type: application/json\r\n\r\n{\"t\":\"\xC3\xA9\"}"},
      {"a given null is a body", "POST", "/x", Json(nullptr),
       "POST /x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 4\r\n"
       "Content-Type: application/json\r\n\r\nnull"},
      {"nested values stay compact", "POST", "/x", Json::parse(R"({"on": true, "agent": null, "l": [1, 2]})"),
       "POST /x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 34\r\n"
       "Content-Type: application/json\r\n\r\n{\"agent\":null,\"l\":[1,2],\"on\":true}"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto answer = host_request(c.method, c.path, c.body, LONG, socket());
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message;
    // Earlier requests stay recorded, so the wait is for the running total i + 1 and not for one.
    ASSERT_TRUE(host().wait_for_requests(i + 1, 5s)) << c.name;
    EXPECT_EQ(host().requests()[i].raw, c.bytes) << c.name;
  }
}

TEST_F(HostTest, MethodOrPathThatCouldWriteHeadersIsRefusedBeforeConnecting) {
  // A line break in the path would end the request line and let the rest pass as a header, and a
  // blank would split the line into more words. The case with a zero byte gives its length, 4,
  // because the string would otherwise stop at "/a", which is a valid path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET", "/desktop/windows\r\nX-Evil: 1"},
      {"GET", "/a\nb"},
      {"GET", "/a\rb"},
      {"GET", "/a b"},
      {"GET", "/a\tb"},
      {"GET", std::string("/a\0b", 4)},
      {"GET", "/a\x7F"},
      {"GE T", "/a"},
      {"GET\r\n", "/a"},
  };
  for (const auto& [method, path] : cases) {
    auto answer = host_request(method, path, std::nullopt, LONG, socket());
    ASSERT_FALSE(answer.has_value()) << path;
    EXPECT_EQ(answer.error().message,
              "invalid Host request: the method or path holds a blank or a control character");
  }
  // No connection was opened, so the check comes before the connect and the Host does not see half
  // a request.
  EXPECT_EQ(host().connection_count(), 0u);
}

TEST_F(HostTest, BodyThatIsNotUtf8IsRefusedBeforeConnecting) {
  // The byte FF cannot occur in UTF-8, and nlohmann's dump throws on such text by default. The
  // caller must get an ordinary error value instead of an exception.
  auto answer = host_request("POST", "/x", Json{{"t", "\xFF"}}, LONG, socket());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "invalid Host request: the body is not valid UTF-8");
  EXPECT_EQ(host().connection_count(), 0u);
}

// ------------------------------------------------------------------ answer grammar

struct AnswerCase {
  std::string name;
  std::string answer;
  std::optional<std::uint16_t> status;  // none: "invalid Host response"
  // Null is expected both for an empty body and for one that is not exactly one JSON value;
  // neither makes the answer invalid.
  Json body = nullptr;
};

// The head ends at the first CR LF CR LF, and without one the answer is invalid. The first line
// ends at a line feed, and its second word is the status: ASCII digits, with at most one plus sign
// before them, and a value that fits 16 bits, so 65535 passes and 65536 does not. What follows the
// head is the body, taken to the end of the input whatever the header lines say.
TEST(ParseHostResponse, Grammar) {
  // The chunked case shows why its body is null: the text starts with 7 and goes on with {"a":1},
  // which is more than one value. Some literals are split in two because a hex escape takes in
  // every hex digit after it, so "\xFF" followed by "00" in one literal would be read as a single
  // number.
  const std::vector<AnswerCase> cases = {
      {"status line and empty line only", "HTTP/1.1 200 OK\r\n\r\n", 200},
      {"JSON body", "HTTP/1.1 201 Created\r\n\r\n{\"a\":1}", 201, Json{{"a", 1}}},
      {"body not JSON", "HTTP/1.1 200 OK\r\n\r\nhello", 200},
      {"text after the JSON value", "HTTP/1.1 200 OK\r\n\r\n{\"a\":1} x", 200},
      {"two JSON values", "HTTP/1.1 200 OK\r\n\r\n1 2", 200},
      {"blanks, tabs, CR and LF around the value", "HTTP/1.1 200 OK\r\n\r\n \t\r\n[1]\r\n \t", 200, Json{1}},
      {"a form feed is not allowed around it", "HTTP/1.1 200 OK\r\n\r\n\f[1]", 200},
      {"a byte-order mark is not allowed before it", "HTTP/1.1 200 OK\r\n\r\n\xEF\xBB\xBF[1]", 200},
      {"the body runs on past further empty lines", "HTTP/1.1 200 OK\r\n\r\n\r\n\r\n{}", 200, Json::object()},
      {"Content-Length shorter than the body cuts nothing",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{\"a\":1}", 200, Json{{"a", 1}}},
      {"a chunked body is not de-chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n", 200},
      {"other head lines are ignored", "HTTP/1.1 204 No Content\r\nX: y\r\nbroken line\r\n\r\n", 204},
      {"+200", "HTTP/1.1 +200 OK\r\n\r\n", 200},
      {"0200", "HTTP/1.1 0200 OK\r\n\r\n", 200},
      {"many leading zeros", "HTTP/1.1 000000000000000000000000200\r\n\r\n", 200},
      {"65535", "HTTP/1.1 65535 X\r\n\r\n", 65535},
      {"0", "HTTP/1.1 0\r\n\r\n", 0},
      {"no reason phrase", "HTTP/1.1 404\r\n\r\n", 404},
      {"the protocol word is not looked at", "WHATEVER 200\r\n\r\n", 200},
      {"runs of blanks and tabs", "  HTTP/1.1 \t 200\t\tOK\r\n\r\n", 200},
      {"Unicode white space separates words",
       "HTTP/1.1\xE3\x80\x80"
       "200\xC2\xA0OK\r\n\r\n",
       200},
      {"invalid UTF-8 in the reason", "HTTP/1.1 200 \xFF\xFE\r\n\r\n", 200},
      {"line feed alone ends the first line", "HTTP/1.1 200 OK\nX: y\r\n\r\n", 200},
      {"head without a line feed is one line", "HTTP/1.1 200 OK\r\r\n\r\n", 200},
      {"65536", "HTTP/1.1 65536 X\r\n\r\n", std::nullopt},
      {"huge number", "HTTP/1.1 99999999999999999999999 X\r\n\r\n", std::nullopt},
      {"-1", "HTTP/1.1 -1 X\r\n\r\n", std::nullopt},
      {"2OO with letters O", "HTTP/1.1 2OO OK\r\n\r\n", std::nullopt},
      {"+ alone", "HTTP/1.1 + OK\r\n\r\n", std::nullopt},
      {"++200", "HTTP/1.1 ++200 OK\r\n\r\n", std::nullopt},
      {"200 followed by a letter", "HTTP/1.1 200x OK\r\n\r\n", std::nullopt},
      {"full-width digits", "HTTP/1.1 \xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x90\r\n\r\n", std::nullopt},
      {"invalid UTF-8 inside the status",
       "HTTP/1.1 2\xFF"
       "00\r\n\r\n",
       std::nullopt},
      {"only the protocol word", "HTTP/1.1\r\n\r\n", std::nullopt},
      {"the status on the second line", "HTTP/1.1\r\n200\r\n\r\n", std::nullopt},
      {"empty head", "\r\n\r\n{}", std::nullopt},
      {"line feeds but no CR LF CR LF", "HTTP/1.1 200 OK\n\n{}", std::nullopt},
      {"no empty line at all", "HTTP/1.1 200 OK\r\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_host_response(c.answer);
    // A case without a status has to fail as a whole, so there is no body left to compare.
    if (!c.status) {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error().message, "invalid Host response") << c.name;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(parsed->status, *c.status) << c.name;
    EXPECT_EQ(parsed->body, c.body) << c.name;
  }
}

// ------------------------------------------------------------------ the transport

TEST_F(HostTest, AnswerUpToEightMebibytesIsAcceptedAndOneByteMoreIsNot) {
  host().push(HostAnswer::of_size(platform::HOST_ANSWER_LIMIT));
  auto exact = host_request("GET", "/big", std::nullopt, LONG, socket());
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ(exact->status, 200);
  ASSERT_TRUE(exact->body.is_string());
  // The limit covers the whole answer, head included. The fake sends one JSON string, so its text
  // is the limit less the 19 bytes of the head and the 2 quotation marks.
  EXPECT_EQ(exact->body.get_ref<const std::string&>().size(),
            platform::HOST_ANSWER_LIMIT - std::string_view("HTTP/1.1 200 OK\r\n\r\n").size() - 2);

  // With a single byte more, the answer is refused rather than cut, so a shortened body cannot be
  // taken for a complete one.
  host().push(HostAnswer::of_size(platform::HOST_ANSWER_LIMIT + 1));
  auto over = host_request("GET", "/big", std::nullopt, LONG, socket());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "the Host's answer is too large");
}

TEST_F(HostTest, HostThatDropsTheConnectionAfterAnsweringStillGivesTheWholeAnswer) {
  // The request stays unread, so the close resets the connection after the answer.
  host().push(HostAnswer::unread("HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}"));
  // The padded body leaves plenty of unread data on the Host's side. The client then meets a reset
  // where the end of the stream would be, and has to parse the bytes it already holds instead of
  // reporting the failure.
  auto answer = host_request("POST", "/x", Json{{"pad", std::string(4096, 'p')}}, LONG, socket());
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, (Json{{"ok", true}}));
}

TEST_F(HostTest, HostThatClosesWithoutAByteGivesAnInvalidResponse) {
  // The connection was made, so this is a bad answer and not "no Host here".
  host().push(HostAnswer::raw(""));
  auto answer = host_request("GET", "/x", std::nullopt, LONG, socket());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "invalid Host response");
}

TEST_F(HostTest, StatusIsLeftToTheCaller) {
  // host_request hands over any status it can read. The callers judge it: host_windows turns a 500
  // into an error, and host_agent_name gives no name.
  host().push(HostAnswer::json(500, {{"error", "boom"}}));
  auto answer = host_request("GET", "/x", std::nullopt, LONG, socket());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, (Json{{"error", "boom"}}));
}

// A socket file that nobody listens on.
std::filesystem::path dead_socket(const std::filesystem::path& dir) {
  auto path = dir / "dead.sock";
  // The socket is bound but never listens. Closing it leaves the file behind, so a later connect
  // finds a socket and is refused.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy leaves out the terminating zero, which the zeroed addr already supplies. The path
  // must therefore be shorter than sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  return path;
}

TEST_F(HostTest, NoHostHereAtOnce) {
  std::ofstream(dir_.path() / "plain") << "not a socket";
  // The second member reads the peer's user id. It stays empty where no connection comes about and
  // so there is no peer to ask. The name of 200 characters does not fit sun_path, which holds 108
  // bytes on Linux.
  const std::vector<std::pair<std::string, platform::HostSocket>> cases = {
      {"no socket file", {dir_.path() / "missing.sock", {}}},
      {"a plain file", {dir_.path() / "plain", {}}},
      {"a socket nobody listens on", {dead_socket(dir_.path()), {}}},
      {"no path at all", {{}, {}}},
      {"a path too long for a socket", {dir_.path() / std::string(200, 'l'), {}}},
      {"the peer's credentials cannot be read",
       {socket().path, [](int) -> base::Result<uid_t> { return base::fail("no credentials"); }}},
  };
  for (const auto& [name, where] : cases) {
    auto start = Clock::now();
    auto answer = host_request("GET", "/host-agent", std::nullopt, LONG, where);
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error().message, "no Host here") << name;
    // The limit given is 10 s, so an answer within 3 s shows that a missing Host is reported
    // straight away and not waited for.
    EXPECT_LT(Clock::now() - start, 3s) << name;
    // host_agent_name folds each of these failures into "no name", whereas host_windows passes the
    // message on.
    EXPECT_EQ(host_agent_name(where), std::nullopt) << name;
    auto windows = host_windows(where);
    ASSERT_FALSE(windows.has_value()) << name;
    EXPECT_EQ(windows.error().message, "no Host here") << name;
  }
  // The credentials case does reach the running fake, so this also shows that nothing is sent to a
  // peer whose user cannot be determined.
  EXPECT_TRUE(host().requests().empty());
}

TEST_F(HostTest, ListenerOfAnotherUserIsNoHostAndHearsNothing) {
  host().set_agent("ada");
  // Our own user id plus one is some other user, whatever account runs the test.
  platform::HostSocket impostor{socket().path, [](int) -> base::Result<uid_t> { return ::geteuid() + 1; }};
  auto answer = host_request("GET", "/host-agent", std::nullopt, LONG, impostor);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "no Host here");
  EXPECT_EQ(host_agent_name(impostor), std::nullopt);
  // Both connections, one from each call above, must have ended before the empty list proves
  // anything; otherwise a request could still be on its way.
  ASSERT_TRUE(host().wait_for_finished(2, 5s));
  EXPECT_TRUE(host().requests().empty());
  // The real check passes for the fake, which runs as us.
  EXPECT_EQ(host_agent_name(socket()), "ada");
}

TEST(HostSocketPath, FollowsTheRuntimeFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied at once, because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(platform::host_socket().path, "/run/user/4242/vantor-host-daemon.sock");
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  // A relative folder would depend on the current directory, so it gives an empty path, just as a
  // missing variable does. Requests with an empty path end in "no Host here".
  EXPECT_TRUE(platform::host_socket().path.empty());
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(platform::host_socket().path.empty());
  // The environment belongs to the whole process, so the old value is put back for later tests. If
  // there was none, the unsetenv above has already restored that state.
  if (restore) ::setenv("XDG_RUNTIME_DIR", restore->c_str(), 1);
}

// ------------------------------------------------------------------ time-outs

TEST_F(HostTest, HostThatNeverAnswersCostsNoMoreThanTheLimit) {
  host().push(HostAnswer::hang());
  auto start = Clock::now();
  auto answer = host_request("GET", "/x", std::nullopt, 300ms, socket());
  auto waited = Clock::now() - start;
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "the Host didn't answer");
  // The lower bound shows that the call really waited for its limit and did not fail early for
  // another reason; the upper one is loose to allow for slow machines.
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);
  // The worker gives up too and closes its end, so hung Hosts do not pile up threads.
  ASSERT_TRUE(host().wait_for_hang_closes(1, 5s));
  // The fake notes when the client's end closes. This is measured from the same start as the call,
  // so the connection may not linger after the caller has its error.
  EXPECT_LT(host().hang_closes()[0] - start, 5s);
}

// The Host's "didn't answer" is decided on the kind of the socket's failure, not its text.
TEST(HostSocketErrors, AWaitAtItsDeadlineAndAFailedSendCarryTheirKind) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  // Nothing was written to the pair and the deadline has already passed, so the wait can end in
  // nothing but a time-out.
  auto waited = platform::wait_fd(pair[0], POLLIN, rt::Deadline::after(0ms));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, "timed out");
  EXPECT_EQ(waited.error().kind, base::ErrorKind::TimedOut);

  ::close(pair[1]);
  // With the other end closed, the write fails with EPIPE. The raised SIGPIPE would by default end
  // the test process, so send_all has to turn this into a returned error.
  auto sent = platform::send_all(pair[0], "x", rt::Deadline::after(LONG));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, std::strerror(EPIPE));
  EXPECT_EQ(sent.error().kind, base::ErrorKind::System);
  // The number is kept beside the text, so callers can tell failures apart without comparing
  // messages.
  EXPECT_EQ(sent.error().system_errno, EPIPE);
  ::close(pair[0]);
}

TEST_F(HostTest, HalfAnAnswerIsNoAnswer) {
  // The head, and then silence.
  host().push(HostAnswer::stall("HTTP/1.1 200 OK\r\n\r\n{\"a\":"));
  // The head is complete and its status readable, but the stream is still open when the time runs
  // out. The part received is dropped instead of being returned as a 200 with a null body.
  auto stalled = host_request("GET", "/x", std::nullopt, 200ms, socket());
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().message, "the Host didn't answer");
  // The first line, and then the end of the stream.
  host().push(HostAnswer::raw("HTTP/1.1 200 OK\r\n"));
  // Here the stream ends by itself, well before the limit. What arrived is parsed, and without an
  // empty line it is an invalid response, not a time-out.
  auto cut = host_request("GET", "/x", std::nullopt, LONG, socket());
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "invalid Host response");
}

TEST_F(HostTest, AgentNameGivesUpAfterTwoSecondsAndWindowsAfterFour) {
  // The first two requests use up the two hanging answers, and the third is served from the agent
  // set here.
  host().push(HostAnswer::hang());
  host().push(HostAnswer::hang());
  host().set_agent("ada");
  auto start = Clock::now();
  // launch::async gives the call a thread of its own, so both waits overlap. The time is taken
  // inside the task, because get() is called later and would add its own delay.
  auto name = std::async(std::launch::async, [&] {
    auto n = host_agent_name(socket());
    return std::pair(n, Clock::now() - start);
  });
  ASSERT_TRUE(host().wait_for_requests(1, 5s));
  auto windows = std::async(std::launch::async, [&] {
    auto w = host_windows(socket());
    return std::pair(w, Clock::now() - start);
  });
  // Both hanging answers must be taken before the next call; otherwise that call could receive one
  // of them and run into its own limit.
  ASSERT_TRUE(host().wait_for_requests(2, 5s));
  // Two hung requests hold up nobody else.
  EXPECT_EQ(host_agent_name(socket()), "ada");

  auto [n, name_waited] = name.get();
  EXPECT_EQ(n, std::nullopt);
  EXPECT_GE(name_waited, 2s);
  EXPECT_LT(name_waited, 8s);
  auto [w, windows_waited] = windows.get();
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "the Host didn't answer");
  // Time is counted from before the first call, so the figure includes the wait for the first
  // request to arrive. That can only add to it, so the lower bound of 4 s still holds.
  EXPECT_GE(windows_waited, 4s);
  EXPECT_LT(windows_waited, 12s);
}

// ------------------------------------------------------------------ host_agent_name

struct AgentCase {
  std::string name;
  HostAnswer answer;
  // No value is expected wherever the Host cannot act as the person, whether it says so or its
  // answer cannot be used.
  std::optional<std::string> expected;
};

TEST_F(HostTest, AgentName) {
  using Member = std::optional<Json>;
  // An argument without a value leaves the member out, so a missing member can be told apart from
  // one that is false or of the wrong type.
  auto agent = [](Member name, Member as_person, Member installed) {
    Json body = Json::object();
    if (name) body["agent_name"] = *name;
    if (as_person) body["as_person"] = *as_person;
    if (installed) body["installed"] = *installed;
    return body;
  };
  const Member absent;
  // A name comes back only if the status is exactly 200, as_person and installed are both the JSON
  // value true, and agent_name is a string with something left after trimming. The text "true" and
  // the number 1 do not count as true. Trimming covers Unicode white space such as U+3000, but
  // blanks inside the name stay.
  const std::vector<AgentCase> cases = {
      {"blanks trimmed", HostAnswer::json(200, agent("  ada.x  ", true, true)), "ada.x"},
      {"Unicode white space trimmed", HostAnswer::json(200, agent("\xE3\x80\x80\tada\xC2\xA0\n", true, true)),
       "ada"},
      {"inner blanks stay", HostAnswer::json(200, agent(" ada lovelace ", true, true)), "ada lovelace"},
      {"not installed", HostAnswer::json(200, agent("ada", true, false)), std::nullopt},
      {"not as the person", HostAnswer::json(200, agent("ada", false, true)), std::nullopt},
      {"as_person missing", HostAnswer::json(200, agent("ada", absent, true)), std::nullopt},
      {"installed missing", HostAnswer::json(200, agent("ada", true, absent)), std::nullopt},
      {"as_person as a string", HostAnswer::json(200, agent("ada", "true", true)), std::nullopt},
      {"installed as 1", HostAnswer::json(200, agent("ada", true, 1)), std::nullopt},
      {"white space only", HostAnswer::json(200, agent(" \t\xE3\x80\x80 ", true, true)), std::nullopt},
      {"empty name", HostAnswer::json(200, agent("", true, true)), std::nullopt},
      {"name missing", HostAnswer::json(200, agent(absent, true, true)), std::nullopt},
      {"name not a string", HostAnswer::json(200, agent(7, true, true)), std::nullopt},
      {"status 201", HostAnswer::json(201, agent("ada", true, true)), std::nullopt},
      {"status 404", HostAnswer::json(404, agent("ada", true, true)), std::nullopt},
      {"body not an object", HostAnswer::json(200, Json::array({"ada"})), std::nullopt},
      {"no body", HostAnswer::empty(200), std::nullopt},
      {"invalid answer", HostAnswer::raw("garbage"), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // One answer is pushed for each call, so the queue stays in step with the table.
    host().push(cases[i].answer);
    EXPECT_EQ(host_agent_name(socket()), cases[i].expected) << cases[i].name;
    ASSERT_TRUE(host().wait_for_requests(i + 1, 5s));
    EXPECT_EQ(
        host().requests()[i].raw,
        "GET /host-agent HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  }
}

// ------------------------------------------------------------------ host_windows

TEST_F(HostTest, WindowsKeepTheHostsOrderAndSkipRowsThatDoNotRead) {
  // A row is an object or an array with the members in fixed order: id, app, title, z, vantor,
  // application_id, x, y, width, height. The id must be a positive integer, so 0, -1 and 1.0 drop
  // the row. So does a member of the wrong type, a null anywhere but in z, a z beyond the signed
  // 64-bit range, or an eleventh array element. Unknown object members are ignored.
  host().set_windows(Json::parse(R"([
      {"id": 7},
      "a string",
      {"id": 0, "app": "no window"},
      42,
      {"app": "no id"},
      {"id": 8, "application_id": null},
      {"id": -1},
      {"id": 1.0},
      {"id": 9, "z": 9223372036854775808},
      {"id": 10, "x": "ten"},
      {"id": 11, "vantor": 1},
      {"id": 12, "app": null},
      [13, "Editor", "notes.txt", -3, true, "org.editor", 10, 20.5, 800, 600],
      [14],
      [15, "a", "b", null, false, "c", 1, 2, 3, 4, "eleventh"],
      {"id": 18446744073709551615, "z": null, "title": "last", "extra": "ignored"},
      null
  ])"),
                     "known", true);
  auto windows = host_windows(socket());
  ASSERT_TRUE(windows.has_value()) << windows.error().message;
  // Of the seventeen entries, those with the ids 7, 13, 14 and 18446744073709551615 remain. A bad
  // row costs just itself and not the list.
  ASSERT_EQ(windows->windows.size(), 4u);
  const auto& w = windows->windows;
  // This row had nothing but an id, so the other members show their defaults. A z without a value
  // differs from a z of 0.
  EXPECT_EQ(w[0].id, 7u);
  EXPECT_EQ(w[0].app, "");
  EXPECT_EQ(w[0].z, std::nullopt);
  EXPECT_FALSE(w[0].vantor);
  EXPECT_EQ(w[0].width, 0.0);

  EXPECT_EQ(w[1].id, 13u);
  EXPECT_EQ(w[1].app, "Editor");
  EXPECT_EQ(w[1].title, "notes.txt");
  EXPECT_EQ(w[1].z, -3);
  EXPECT_TRUE(w[1].vantor);
  EXPECT_EQ(w[1].application_id, "org.editor");
  // The position came as the integer 10 next to the fraction 20.5; both are accepted as numbers.
  EXPECT_EQ(w[1].x, 10.0);
  EXPECT_EQ(w[1].y, 20.5);
  EXPECT_EQ(w[1].width, 800.0);
  EXPECT_EQ(w[1].height, 600.0);

  // An array may stop early, and the members after its end keep their defaults.
  EXPECT_EQ(w[2].id, 14u);
  EXPECT_EQ(w[2].title, "");

  // The largest unsigned 64-bit id has to arrive whole, without a detour through a signed number
  // or a double.
  EXPECT_EQ(w[3].id, 18446744073709551615u);
  EXPECT_EQ(w[3].z, std::nullopt);
  EXPECT_EQ(w[3].title, "last");

  EXPECT_TRUE(windows->order_known);
  EXPECT_TRUE(windows->stale);
  ASSERT_TRUE(host().wait_for_requests(1, 5s));
  EXPECT_EQ(
      host().requests()[0].raw,
      "GET /desktop/windows HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

struct WindowsCase {
  std::string name;
  HostAnswer answer;
  std::string error;  // empty: success, with these
  std::size_t rows = 0;
  bool order_known = false;
  bool stale = false;
  // A flag of its own is needed because a failure may carry an empty message, as the case with the
  // empty error text does; the error field alone could not tell that from success.
  bool fails = false;
};

TEST_F(HostTest, WindowsAnswers) {
  // The nested braces make an array with one object, [{"id":5}], so a case using it as its windows
  // member expects one row.
  const Json one = Json::array({{{"id", 5}}});
  // Statuses from 200 to 299 are success, which is why 199 and 300 stand at the edges. Within a
  // success, odd members are read as absent: windows that are not an array give no rows, order
  // counts as known only for the exact text "known", and stale only for the JSON value true. On
  // any other status the Host's error text is passed on if it is a string, even an empty one, and
  // otherwise the message is "host_unavailable".
  const std::vector<WindowsCase> cases = {
      {"no windows member", HostAnswer::json(200, {{"order", "known"}}), "", 0, true},
      {"windows not an array", HostAnswer::json(200, {{"windows", {{"id", 5}}}}), "", 0},
      {"order Known", HostAnswer::json(200, {{"windows", one}, {"order", "Known"}}), "", 1, false},
      {"order not a string", HostAnswer::json(200, {{"windows", one}, {"order", true}}), "", 1, false},
      {"stale as a string", HostAnswer::json(200, {{"windows", one}, {"stale", "true"}}), "", 1, false,
       false},
      {"stale false", HostAnswer::json(200, {{"windows", one}, {"stale", false}}), "", 1},
      {"204 with an empty body", HostAnswer::empty(204), "", 0},
      {"299 counts as success", HostAnswer::json(299, {{"windows", one}}), "", 1},
      {"body not an object", HostAnswer::json(200, one), "", 0},
      {"404 with an error", HostAnswer::json(404, {{"error", "no_windows"}}), "no_windows", 0, false, false,
       true},
      {"an empty error text", HostAnswer::json(503, {{"error", ""}}), "", 0, false, false, true},
      {"500 without JSON", HostAnswer::raw("HTTP/1.1 500 Oops\r\n\r\n<html>"), "host_unavailable", 0, false,
       false, true},
      {"error not a string", HostAnswer::json(500, {{"error", 5}}), "host_unavailable", 0, false, false,
       true},
      {"300 is no success", HostAnswer::json(300, {{"windows", one}}), "host_unavailable", 0, false, false,
       true},
      {"199 is no success", HostAnswer::json(199, {{"windows", one}}), "host_unavailable", 0, false, false,
       true},
      {"invalid answer", HostAnswer::raw("HTTP/1.1\r\n\r\n"), "invalid Host response", 0, false, false, true},
  };
  for (const auto& c : cases) {
    host().push(c.answer);
    auto windows = host_windows(socket());
    if (c.fails) {
      ASSERT_FALSE(windows.has_value()) << c.name;
      // An answer that cannot be parsed keeps the message of the request itself and is not renamed
      // to "host_unavailable".
      EXPECT_EQ(windows.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(windows.has_value()) << c.name << ": " << windows.error().message;
    EXPECT_EQ(windows->windows.size(), c.rows) << c.name;
    EXPECT_EQ(windows->order_known, c.order_known) << c.name;
    EXPECT_EQ(windows->stale, c.stale) << c.name;
  }
}

}  // namespace
