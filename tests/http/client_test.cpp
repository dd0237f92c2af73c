/*
 * Runs the HTTP client against fake servers in the same process and checks both ends: the result
 * the caller gets and the requests the server recorded. A test queues answers with push, or sets a
 * handler when the answer depends on the request, then sends through a client from make_client.
 * Tests of streaming hold the server's side of the body as a ChunkStream and decide when bytes,
 * the end or a cut arrive. Failures are told apart by their ErrorKind, which shows how far an
 * exchange got.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "fakes/fake_server.h"
#include "platform/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using fakes::Answer;
using fakes::ChunkStream;
using fakes::FakeServer;
using http::ErrorKind;
using http::Method;

// A failed build is recorded as a test failure and a default client is returned, so the caller
// need not check before use.
http::Client make_client(http::ClientConfig config = {}) {
  auto client = http::Client::build(std::move(config));
  EXPECT_TRUE(client.has_value());
  return client.value_or(http::Client());
}

std::string read_body(http::Response& response) {
  auto body = response.read_all();
  EXPECT_TRUE(body.has_value()) << body.error().message;
  return body.value_or("");
}

// Asks for a stop from another thread once `delay` has passed.
class StopAfter {
 public:
  explicit StopAfter(std::chrono::milliseconds delay)
      : thread_([this, delay] {
          std::this_thread::sleep_for(delay);
          source_.request_stop();
        }) {}
  // Waits out the rest of the delay even when the read ended early. Without the join, destroying a
  // running std::thread would terminate the process.
  ~StopAfter() { thread_.join(); }
  std::stop_token token() const { return source_.get_token(); }

 private:
  // Declared before `thread_` so that it exists when the thread starts and is still there until
  // the thread has been joined.
  std::stop_source source_;
  std::thread thread_;
};

using test_files::ScopedEnv;

// A response whose chunked body the test drives step by step.
std::pair<std::shared_ptr<ChunkStream>, http::Result<http::Response>> open_stream(
    FakeServer& server, const http::Client& client) {
  // The stream is shared between the queued answer and the test. send returns while the body is
  // still open, so the test can feed the body afterwards. Some callers pass a temporary client, so
  // the response must also work once that client object is gone.
  auto stream = std::make_shared<ChunkStream>();
  server.push(Answer::chunked(stream));
  return {stream, client.get(server.url("/events")).send()};
}

// A header set on the request replaces the client's default of the same name instead of joining
// it, hence the count of one for "x-over".
TEST(HttpClient, SendsDefaultHeadersAndReadsTheAnswer) {
  FakeServer server;
  server.push(Answer::reply(201, "hello", {{"X-Answer", "yes"}}));
  server.push(Answer::reply(200));
  auto client =
      make_client({.default_headers = {{"x-default", "d"}, {"x-over", "client"}}, .user_agent = "agent/1"});

  auto response = client.get(server.url("/a?b=c")).header("x-over", "request").send();
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 201);
  EXPECT_EQ(response->reason(), "Created");
  EXPECT_EQ(response->headers().get("x-answer"), "yes");
  EXPECT_EQ(response->url(), server.url("/a?b=c"));
  EXPECT_EQ(read_body(*response), "hello");

  // A client without configuration sends neither a user agent nor the other client's default
  // headers, so nothing is shared between the two.
  ASSERT_TRUE(make_client().get(server.url("/plain")).send());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/a?b=c");
  EXPECT_EQ(seen[0].header("x-default"), "d");
  EXPECT_EQ(seen[0].count("x-over"), 1u);
  EXPECT_EQ(seen[0].header("x-over"), "request");
  EXPECT_EQ(seen[0].header("user-agent"), "agent/1");
  EXPECT_EQ(seen[1].count("user-agent"), 0u);
  EXPECT_EQ(seen[1].count("x-default"), 0u);
}

// Each body is read to its end before the next request, which leaves the connection free to be
// used again.
TEST(HttpClient, ReusesOneConnectionForSequentialRequests) {
  FakeServer server;
  server.set_handler([](const auto&) { return Answer::reply(200, "ok"); });
  auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    auto response = client.get(server.url("/n")).send();
    ASSERT_TRUE(response);
    EXPECT_EQ(read_body(*response), "ok");
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  // The remote port is the client's end of the connection, so equal ports mean that no second
  // connection was opened.
  for (const auto& r : seen) EXPECT_EQ(r.remote_port, seen[0].remote_port);
}

// A Post or Put without a body still states a length of 0, while a Delete without one states none
// unless the caller does. A length the caller states must not appear a second time beside the
// client's own.
TEST(HttpClient, BodyMethodsSendOneTrueContentLengthAndNoExpect) {
  struct Case {
    Method method;
    std::optional<std::string> body;
    bool stated_zero;  // the caller sets "content-length: 0" itself
    std::optional<std::string> length;
  };
  const std::string big(2 * 1024 * 1024, 'b');  // large enough that libcurl would ask to continue
  const Case cases[] = {
      {Method::Post, std::nullopt, true, "0"},
      {Method::Post, std::nullopt, false, "0"},
      {Method::Put, std::nullopt, false, "0"},
      {Method::Patch, std::string("x"), false, "1"},
      {Method::Delete, std::nullopt, false, std::nullopt},
      {Method::Delete, std::nullopt, true, "0"},
      {Method::Post, big, false, std::to_string(big.size())},
  };
  FakeServer server;
  server.set_handler([](const auto&) { return Answer::reply(204); });
  auto client = make_client();
  for (const auto& c : cases) {
    auto builder = client.request(c.method, server.url("/b"));
    if (c.stated_zero) builder.header("content-length", "0");
    if (c.body) builder.body(*c.body);
    auto response = std::move(builder).send();
    ASSERT_TRUE(response) << response.error().message;
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].method, http::method_name(cases[i].method));
    EXPECT_EQ(seen[i].count("content-length"), cases[i].length ? 1u : 0u);
    // For the plain Delete both sides are nullopt, meaning the header is absent and not merely
    // empty.
    EXPECT_EQ(seen[i].header("content-length"), cases[i].length);
    EXPECT_EQ(seen[i].count("expect"), 0u);
    EXPECT_EQ(seen[i].count("content-type"), 0u);
    EXPECT_EQ(seen[i].body, cases[i].body.value_or(""));
  }
}

// One connection serves them all in turn; nothing of one request's method or body leaks into the next.
TEST(HttpClient, MethodsFollowOneAnotherOnOneConnection) {
  FakeServer server;
  server.set_handler([](const auto&) { return Answer::reply(200, "body"); });
  auto client = make_client();
  // Shared with the body callback below: its first call writes one byte and returns 1, its second
  // finds the flag set and returns 0, which ends the body.
  auto once = std::make_shared<bool>(false);
  std::vector<http::RequestBuilder> builders;
  builders.push_back(client.request(Method::Post, server.url("/1")).body("one"));
  // The handler answers with "body" here too, but a response to HEAD carries none, so the second
  // entry of the expected bodies is empty.
  builders.push_back(client.request(Method::Head, server.url("/2")));
  builders.push_back(client.get(server.url("/3")));
  builders.push_back(client.request(Method::Put, server.url("/4"))
                         .stream([once](std::span<char> out) -> http::Result<std::size_t> {
                           if (std::exchange(*once, true)) return 0;
                           out[0] = 's';
                           return 1;
                         }));
  builders.push_back(client.request(Method::Delete, server.url("/5")));
  builders.push_back(client.get(server.url("/6")).timeout(std::chrono::seconds(5)));
  std::vector<std::string> bodies;
  // All six were prepared before the first was sent, so each must carry its own method and body
  // and take nothing from the state the connection was left in.
  for (auto& b : builders) {
    auto response = std::move(b).send();
    ASSERT_TRUE(response) << response.error().message;
    bodies.push_back(read_body(*response));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"body", "", "body", "body", "body", "body"}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 6u);
  const std::pair<const char*, const char*> expected[] = {{"POST", "one"}, {"HEAD", ""},   {"GET", ""},
                                                          {"PUT", "s"},    {"DELETE", ""}, {"GET", ""}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, expected[i].first) << i;
    EXPECT_EQ(seen[i].body, expected[i].second) << i;
    EXPECT_EQ(seen[i].remote_port, seen[0].remote_port) << i;
  }
}

TEST(HttpClient, JsonBodyCarriesItsTypeAndAFalseLengthIsRefused) {
  FakeServer server;
  server.push(Answer::reply(200));
  auto client = make_client();
  ASSERT_TRUE(client.request(Method::Post, server.url("/j")).json({{"a", 1}}).send());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");

  // The stated length is 7 but the body has 3 bytes. The mismatch is found before anything is
  // sent, so the server's count stays at 1.
  auto wrong =
      client.request(Method::Post, server.url("/j")).header("content-length", "7").body("abc").send();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ErrorKind::Builder);
  EXPECT_EQ(server.request_count(), 1u);
}

// A line break in a header value would let the rest of it pass as a header of its own, so the
// builder refuses the value. It does not strip the bad bytes.
TEST(HttpClient, UnsafeHeaderMakesAnErrorBuilderThatSendsNothing) {
  struct Case {
    std::string name;
    std::string value;
    bool ok;
  };
  // Refused values hold CR, LF, NUL, DEL or ESC; refused names are empty or hold a space, a colon
  // or a byte outside ASCII. A tab and UTF-8 bytes in a value are accepted. The NUL case gives its
  // length because a plain literal would end at the NUL.
  const Case cases[] = {
      {"x-a", "line\r\nx-evil: 1", false},    {"x-a", "a\nb", false},     {"x-a", "a\rb", false},
      {"x-a", std::string("a\0b", 3), false}, {"x-a", "a\x7f", false},    {"x-a", "a\x1b[0m", false},
      {"bad name", "s3cret", false},          {"x:y", "s3cret", false},   {"", "s3cret", false},
      {"na\xc3\xafve", "s3cret", false},      {"x-a", "tab\there", true}, {"x-a", "caf\xc3\xa9", true},
  };
  FakeServer server;
  server.set_handler([](const auto&) { return Answer::reply(200); });
  auto client = make_client();
  // Counts the accepted cases only; the server's total must equal it at the end, which shows that
  // no refused request went out.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    auto builder = client.get(server.url("/h"));
    // The valid header that follows must not clear the error of the one before it.
    builder.header(c.name, c.value).header("x-after", "1");
    EXPECT_EQ(builder.ok(), c.ok);
    auto response = std::move(builder).send();
    ASSERT_EQ(response.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(response.error().kind, ErrorKind::Builder);
      EXPECT_EQ(response.error().message.find(c.value), std::string::npos) << "the value must not be echoed";
      continue;
    }
    ++sent;
    auto seen = server.requests();
    EXPECT_EQ(seen.back().header(c.name), c.value);
  }
  // The token becomes a header value as well, so the same check has to cover this way in.
  auto token = client.get(server.url("/h")).bearer_auth("secret\r\nx-evil: 1");
  EXPECT_FALSE(token.ok());
  EXPECT_EQ(server.request_count(), sent);
}

// The error kind tells the two stages apart: a URL the caller gave fails as Builder, a redirect
// target as Redirect.
TEST(HttpClient, OnlyHttpAndHttpsAreSpokenAlsoOnRedirects) {
  FakeServer server;
  auto client = make_client();
  // Relative references and plain text are refused along with the foreign schemes, as there is no
  // base to resolve them against.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/",
                          "data:text/plain,x", "ws://127.0.0.1/", "/relative", "not a url"}) {
    SCOPED_TRACE(url);
    auto response = client.get(url).send();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::Builder);
  }
  for (const char* target : {"ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    SCOPED_TRACE(target);
    // The first exchange is ordinary HTTP and succeeds; it is the hop to the new scheme that must
    // fail.
    server.push(Answer::reply(302, "", {{"Location", target}}));
    auto response = client.get(server.url("/r")).send();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::Redirect);
  }
}

// Scheme, host and port together make an origin. "/same" stays within it, "/port" leads to the
// other server, and "/host" keeps the port but names the host "localhost".
TEST(HttpClient, RedirectToAnotherOriginDropsCredentials) {
  FakeServer a, b;
  a.set_handler([&](const fakes::Recorded& r) {
    if (r.path == "/same") return Answer::reply(307, "", {{"Location", "/next"}});
    if (r.path == "/port") return Answer::reply(302, "", {{"Location", b.url("/landing")}});
    if (r.path == "/host") {
      return Answer::reply(302, "", {{"Location", fmt::format("http://localhost:{}/landing", a.port())}});
    }
    return Answer::reply(200, "here");
  });
  b.set_handler([](const auto&) { return Answer::reply(200, "there"); });
  auto client = make_client();
  auto send = [&](std::string_view path) {
    auto response =
        client.get(a.url(path)).bearer_auth("t0ken").header("Cookie", "c=1").header("x-custom", "k").send();
    EXPECT_TRUE(response) << response.error().message;
    if (response) read_body(*response);
    return response;
  };

  auto same = send("/same");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->url(), a.url("/next"));
  EXPECT_EQ(same->redirects(), 1u);
  auto at_a = a.requests();
  ASSERT_EQ(at_a.size(), 2u);
  // Within one origin the credentials must survive the redirect, otherwise dropping them
  // everywhere would pass this test too.
  EXPECT_EQ(at_a[1].header("authorization"), "Bearer t0ken");

  auto port = send("/port");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->url(), b.url("/landing"));
  auto host = send("/host");
  ASSERT_TRUE(host);

  at_a = a.requests();
  // Two requests came from "/same", one from "/port" and two from "/host", whose landing is on
  // this server again. That landing is therefore at index 4.
  ASSERT_EQ(at_a.size(), 5u);
  auto at_b = b.requests();
  ASSERT_EQ(at_b.size(), 1u);
  // Authorization and Cookie are dropped, while the caller's custom header still travels to the
  // new origin.
  for (const auto& landed : {at_b[0], at_a[4]}) {
    EXPECT_EQ(landed.path, "/landing");
    EXPECT_EQ(landed.count("authorization"), 0u);
    EXPECT_EQ(landed.count("cookie"), 0u);
    EXPECT_EQ(landed.header("x-custom"), "k");
  }
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  FakeServer server;
  server.set_handler([&](const fakes::Recorded& r) {
    // The number in the path is the count of redirects still to come: "/hop/2" leads to "/hop/1",
    // then to "/hop/0", which answers 200.
    int left = std::atoi(r.path.substr(std::string("/hop/").size()).c_str());
    if (left == 0) return Answer::reply(200, "done");
    return Answer::reply(302, "moved", {{"Location", fmt::format("/hop/{}", left - 1)}});
  });
  auto client = make_client();
  auto ten = client.get(server.url("/hop/10")).send();
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->redirects(), 10u);
  EXPECT_EQ(read_body(*ten), "done");

  // One hop more than the limit gives an error, not the last 302 as a response.
  auto eleven = client.get(server.url("/hop/11")).send();
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, ErrorKind::Redirect);
}

// The four answers are used in order, two for each pass of the loop: the redirect and then the
// answer at its target. So entries 1 and 3 of the recorded requests are the ones that followed a
// redirect.
TEST(HttpClient, SeeOtherTurnsPostIntoGetAndTemporaryRedirectKeepsIt) {
  FakeServer server;
  server.push(Answer::reply(303, "", {{"Location", "/after"}}));
  server.push(Answer::reply(200));
  server.push(Answer::reply(307, "", {{"Location", "/again"}}));
  server.push(Answer::reply(200));
  auto client = make_client();
  for (int i = 0; i < 2; ++i) {
    auto response = client.request(Method::Post, server.url("/form")).json({{"k", "v"}}).send();
    ASSERT_TRUE(response) << response.error().message;
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  // The type described the JSON body, so it has to go when the body does.
  EXPECT_EQ(seen[1].count("content-type"), 0u);
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].body, R"({"k":"v"})");
}

TEST(HttpClient, HungExchangeEndsAtItsTimeOutOrAtAStop) {
  struct Case {
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> stop_after;
    ErrorKind kind;
  };
  const Case cases[] = {{200ms, std::nullopt, ErrorKind::Timeout},
                        {std::nullopt, 100ms, ErrorKind::Cancelled}};
  FakeServer server;
  auto client = make_client();
  for (const auto& c : cases) {
    server.push(Answer::hang());
    auto start = std::chrono::steady_clock::now();
    auto builder = client.get(server.url("/slow"));
    if (c.timeout) builder.timeout(*c.timeout);
    // Built in place because the thread holds a pointer to the object, which therefore cannot be
    // moved. It stays empty in the time-out case.
    std::optional<StopAfter> stop;
    if (c.stop_after) stop.emplace(*c.stop_after);
    // A default stop token can never be stopped, so in the first case only the time-out can end
    // the request.
    auto response = std::move(builder).send(stop ? stop->token() : std::stop_token());
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, c.kind);
    // The bound is far above the 200 ms and 100 ms of the cases, so a slow machine passes while a
    // request that ignores its limit does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    server.release_hangs();
  }
}

TEST(HttpClient, StopMidBodyClosesTheConnectionAtTheServer) {
  FakeServer server;
  auto [stream, response] = open_stream(server, make_client());
  ASSERT_TRUE(response);
  stream->send("first");
  auto first = response->read_chunk();
  // A chunk has two layers: the outer one is false on an error, the inner one is empty at the end
  // of the body. Both must hold before the bytes are read.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "first");

  // The stream never ends on its own; only the stop can end this read.
  auto start = std::chrono::steady_clock::now();
  StopAfter stop(100ms);
  auto next = response->read_chunk(stop.token());
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind, ErrorKind::Cancelled);
  ASSERT_TRUE(stream->wait_closed(3s));
  // Measured from before the 100 ms delay began, so the delay counts towards the 3 seconds.
  EXPECT_LT(*stream->closed_at() - start, 3s);
  // After a stop the response may report an error or the end, but no more data.
  auto after = response->read_chunk();
  EXPECT_FALSE(after && *after);
}

TEST(HttpClient, DroppingAnUnreadResponseEndsItsTransfer) {
  FakeServer server;
  auto client = make_client();
  // Held outside the block so that the server's side can still be watched once the response is
  // gone.
  std::shared_ptr<ChunkStream> stream;
  {
    // The response is destroyed at the end of this block while the client lives on, so it is the
    // response that has to end the transfer.
    auto [opened, response] = open_stream(server, client);
    stream = opened;
    ASSERT_TRUE(response);
    ASSERT_TRUE(stream->wait_started(3s));
  }
  EXPECT_TRUE(stream->wait_closed(3s));
}

TEST(HttpClient, EventStreamChunksArriveBeforeTheBodyEnds) {
  FakeServer server;
  auto [stream, response] = open_stream(server, make_client());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->headers().get("content-type"), "text/event-stream");

  for (std::string word : {"one", "two"}) {
    const std::string event = "data: " + word + "\n\n";
    stream->send(event);
    std::string seen;
    // One event may arrive in several chunks, so they are joined until its length is reached;
    // "data: one" with its two line ends makes 11 bytes.
    while (seen.size() < event.size()) {
      // A client that held the body back until its end would fail here after 3 seconds instead of
      // waiting for ever, since finish comes only after the loop.
      auto chunk = response->read_chunk({}, rt::Deadline::after(3s));
      ASSERT_TRUE(chunk && *chunk) << "the event must arrive while the body is still open";
      seen += **chunk;
    }
    EXPECT_EQ(seen, event);
  }
  stream->finish();
  // The regular end is a success with an empty chunk, unlike the error of a cut body.
  auto end = response->read_chunk();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

// A deadline limits one wait and not the exchange, which is where it differs from a stop: the same
// response goes on to deliver what comes later.
TEST(HttpClient, ReadDeadlineLeavesTheTransferUsable) {
  FakeServer server;
  auto [stream, response] = open_stream(server, make_client());
  ASSERT_TRUE(response);
  auto quiet = response->read_chunk({}, rt::Deadline::after(100ms));
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().kind, ErrorKind::Deadline);
  stream->send("late");
  auto late = response->read_chunk();
  ASSERT_TRUE(late && *late);
  EXPECT_EQ(**late, "late");
}

// Each failure has its own kind: Body when the headers came but the body broke off, Transport when
// the connection is reset before an answer, and Connect when nobody listens.
TEST(HttpClient, BrokenExchangesAreErrors) {
  FakeServer server;
  auto stream = std::make_shared<ChunkStream>();
  server.push(Answer::chunked(stream));
  server.push(Answer::reset());
  auto client = make_client();

  auto cut = client.get(server.url("/cut")).send();
  ASSERT_TRUE(cut);
  stream->send("part");
  stream->cut();
  // The bytes that came before the cut are not handed out as if they were the whole body.
  auto body = cut->read_all();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, ErrorKind::Body);

  auto reset = client.get(server.url("/reset")).send();
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind, ErrorKind::Transport);

  int closed_port = 0;
  {
    // Started only to learn a port number; once the block ends, nothing listens there and a
    // connection is refused.
    FakeServer gone;
    closed_port = gone.port();
  }
  auto refused = client.get(fmt::format("http://127.0.0.1:{}/", closed_port)).send();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Connect);
  // The transport's own code and the socket's errno come beside the text.
  EXPECT_EQ(refused.error().code, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(refused.error().system_errno, ECONNREFUSED);
  // The conversion folds Connect into the broader Transport kind, so the errno is what still tells
  // a refused connection from other transport failures.
  const base::Error carried = refused.error();
  EXPECT_EQ(carried.kind, base::ErrorKind::Transport);
  EXPECT_EQ(carried.system_errno, ECONNREFUSED);
}

TEST(HttpClient, UnreadBodyStaysWithinTheBuffer) {
  const std::size_t limit = 16 * 1024;
  std::string big(4 * 1024 * 1024, '\0');
  // A repeating alphabet instead of a single letter, so that most lost or swapped pieces show up
  // in the final comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  FakeServer server;
  server.push(Answer::reply(200, big));
  auto client = make_client({.body_buffer = limit});
  auto response = client.get(server.url("/big")).send();
  ASSERT_TRUE(response);
  // The pause gives a client without a limit time to pile up the body before the first read; its
  // first chunk would then be far too large.
  std::this_thread::sleep_for(100ms);  // the whole body is at the socket by now
  std::string got;
  std::size_t largest = 0;
  for (;;) {
    auto chunk = response->read_chunk();
    ASSERT_TRUE(chunk);
    if (!*chunk) break;
    largest = std::max(largest, (*chunk)->size());
    got += **chunk;
  }
  EXPECT_EQ(got, big);
  // The bound is 16384 + 131072 = 147456 bytes: the buffer plus some slack, yet a small part of
  // the 4194304 bytes of the body.
  EXPECT_LE(largest, limit + 2 * 64 * 1024);
}

TEST(HttpClient, ProxyFromTheEnvironmentButNeverForLoopback) {
  FakeServer proxy, direct;
  proxy.set_handler([](const auto&) { return Answer::reply(200, "via proxy"); });
  direct.set_handler([](const auto&) { return Answer::reply(200, "direct"); });
  // Set before the client is made, so the test holds whether the client reads the environment when
  // it is built or when it sends.
  ScopedEnv http_proxy("http_proxy", proxy.base_url().c_str());
  ScopedEnv no_proxy_lower("no_proxy", nullptr);
  // The list does not name loopback, so going direct below is the client's own rule and not an
  // effect of this variable.
  ScopedEnv no_proxy("NO_PROXY", "example.test");
  auto client = make_client();

  // Names under "invalid" are reserved and do not resolve, so this answer can only have come
  // through the proxy.
  auto far = client.get("http://vantor.invalid/x?y=1").send();
  ASSERT_TRUE(far) << far.error().message;
  EXPECT_EQ(read_body(*far), "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u);
  // A proxy is sent the full URL as the request target; a server addressed directly gets the path
  // and query alone.
  EXPECT_EQ(proxy.requests()[0].target, "http://vantor.invalid/x?y=1");

  for (const auto& url : {direct.url("/a"), fmt::format("http://localhost:{}/b", direct.port())}) {
    auto near = client.get(url).send();
    ASSERT_TRUE(near) << near.error().message;
    EXPECT_EQ(read_body(*near), "direct");
  }
  EXPECT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(direct.request_count(), 2u);
}

TEST(HttpClient, StreamedRequestBodyIsSentOnceAndNotDuplicated) {
  FakeServer server;
  server.push(Answer::reply(200));
  auto client = make_client();
  // Each call of the body callback hands over one entry, and the empty last one returns 0 to end
  // the body. A further call would take the front of an empty vector, so the client must stop
  // asking after the 0.
  auto parts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"ab", "cd", ""});
  auto builder = client.request(Method::Put, server.url("/up"))
                     .stream([parts](std::span<char> out) -> http::Result<std::size_t> {
                       std::string next = parts->front();
                       parts->erase(parts->begin());
                       std::copy(next.begin(), next.end(), out.begin());
                       return next.size();
                     });
  // The callback can be read through only once, so a copy of the builder could not send the same
  // body again.
  EXPECT_FALSE(builder.try_clone());
  ASSERT_TRUE(std::move(builder).send());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].body, "abcd");

  auto bytes = client.request(Method::Post, server.url("/b")).body("shared");
  auto twin = bytes.try_clone();
  ASSERT_TRUE(twin);
  // The same pointer on both sides: a clone shares the body's bytes and does not copy them.
  EXPECT_EQ(twin->request()->bytes.get(), bytes.request()->bytes.get());
}

// A canned response is read like one from the network: the body as a chunk, then the empty chunk
// of the end. Header names are matched without regard to case.
TEST(HttpResponse, CannedResponseGivesItsBodyOnce) {
  auto response = http::Response::canned(503, {{"x-vantor-relay-forwarded", "0"}}, "http://h/", "busy");
  EXPECT_EQ(response.status(), 503);
  EXPECT_EQ(response.headers().get("X-Vantor-Relay-Forwarded"), "0");
  auto first = response.read_chunk();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "busy");
  auto end = response.read_chunk();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

}  // namespace

// A request from the event-loop thread would freeze every window until its answer came; a debug
// build stops at the first one and names it, without its query.
TEST(HttpClientDeathTest, RequestFromTheMainThreadAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is in debug builds only";
#else
  // This style starts the test binary afresh for the child process, since a plain fork is
  // unreliable once other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto client = make_client();
  // The marking happens in the child only, so this process is not left with a marked main thread
  // for other tests. In the expected text " sent" follows "/files" directly, so a message that
  // kept the query with its token would not match.
  EXPECT_DEATH(
      {
        rt::mark_main_thread();
        (void)client.get("http://127.0.0.1:9/files?token=kept-out").send();
      },
      "http: GET http://127.0.0.1:9/files sent from the main thread; requests belong on a task thread");
#endif
}
