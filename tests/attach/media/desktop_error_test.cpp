// Reading the other side's failures and answers into the live media commands' results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attach/live_media.h"

namespace {

using attach::DesktopError;
using Json = nlohmann::json;

// Checks how a status and a body become a DesktopError, how an answer becomes either a JSON value
// or such an error, and how the URL of a host's media route is built. Nothing is sent: the answers
// are canned, and results are compared as text. Errors are written through ordered_json, so the
// expected strings also fix the order of the members and show when one is left out.
std::string written(const DesktopError& e) { return nlohmann::ordered_json(e).dump(); }

// Wraps the value in the one member that the error is read from.
std::string detail_body(const Json& detail) { return Json{{"detail", detail}}.dump(); }

// U+20AC, three bytes in UTF-8.
std::string euros(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\xE2\x82\xAC";
  return out;
}

TEST(DesktopErrorFromBody, EachDetailMemberFallsBackOnItsOwn) {
  // Pairs at and just past each limit: 64 bytes for the code and 256 for the reason.
  const std::string code64(64, 'c'), code65(65, 'c');
  const std::string reason256(256, 'r'), reason257(257, 'r');
  struct Case {
    std::string name;
    std::uint16_t status;
    std::string body;
    std::string expected;
  };
  // Each member of the detail is judged alone. A bad code becomes "desktop_unavailable", a bad
  // reason names the status, a bad retryable is false and a bad upgrade_available is left out,
  // while good ones beside them are kept. Status 401 is the exception, with a fixed error whatever
  // the detail says. The euro cases show that bytes count: 85 signs take 255 and fit, 86 take 258
  // and do not, though both are far below 256 characters.
  const std::vector<Case> cases = {
      {"401 ignores a complete detail", 401,
       detail_body({{"code", "other"}, {"reason", "r"}, {"retryable", true}, {"upgrade_available", true}}),
       R"({"code":"session_expired","reason":"session expired — sign in again","retryable":false})"},
      {"503 with no body", 503, "",
       R"({"code":"desktop_unavailable","reason":"desktop request returned 503","retryable":false})"},
      {"top-level members are not read", 404, R"({"code":"top","reason":"top","retryable":true})",
       R"({"code":"desktop_unavailable","reason":"desktop request returned 404","retryable":false})"},
      {"all four from detail, upgrade false written", 503,
       detail_body(
           {{"code", "busy"}, {"reason", "Try later"}, {"retryable", true}, {"upgrade_available", false}}),
       R"({"code":"busy","reason":"Try later","retryable":true,"upgrade_available":false})"},
      {"code of 64 bytes, no reason", 503, detail_body({{"code", code64}, {"retryable", true}}),
       R"({"code":")" + code64 + R"(","reason":"desktop request returned 503","retryable":true})"},
      {"code of 65 bytes; the others still used", 503,
       detail_body({{"code", code65}, {"reason", "why"}, {"retryable", true}, {"upgrade_available", true}}),
       R"({"code":"desktop_unavailable","reason":"why","retryable":true,"upgrade_available":true})"},
      {"empty code", 500, detail_body({{"code", ""}, {"reason", "why"}}),
       R"({"code":"desktop_unavailable","reason":"why","retryable":false})"},
      {"reason of 256 bytes", 500, detail_body({{"reason", reason256}}),
       R"({"code":"desktop_unavailable","reason":")" + reason256 + R"(","retryable":false})"},
      {"reason of 257 bytes", 500, detail_body({{"reason", reason257}}),
       R"({"code":"desktop_unavailable","reason":"desktop request returned 500","retryable":false})"},
      {"reason of 86 three-byte characters is 258 bytes", 500, detail_body({{"reason", euros(86)}}),
       R"({"code":"desktop_unavailable","reason":"desktop request returned 500","retryable":false})"},
      {"reason of 85 three-byte characters", 500, detail_body({{"reason", euros(85)}}),
       R"({"code":"desktop_unavailable","reason":")" + euros(85) + R"(","retryable":false})"},
      {"retryable as a string, upgrade as a number", 503,
       detail_body({{"code", "busy"}, {"retryable", "true"}, {"upgrade_available", 1}}),
       R"({"code":"busy","reason":"desktop request returned 503","retryable":false})"},
      {"detail a string", 404, detail_body("Not Found"),
       R"({"code":"desktop_unavailable","reason":"desktop request returned 404","retryable":false})"},
      {"detail null", 400, detail_body(nullptr),
       R"({"code":"desktop_unavailable","reason":"desktop request returned 400","retryable":false})"},
      {"HTML", 502, "<html><body>Bad Gateway</body></html>",
       R"({"code":"desktop_unavailable","reason":"desktop request returned 502","retryable":false})"},
      {"a 3xx is a failure too", 302, detail_body({{"code", "moved"}}),
       R"({"code":"moved","reason":"desktop request returned 302","retryable":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(attach::desktop_error_from_body(c.status, c.body)), c.expected) << c.name;
  }
}

TEST(DesktopRequestError, IsWrittenWithExactlyThreeMembers) {
  // upgrade_available is not written at all here, which differs from writing it as false.
  EXPECT_EQ(written(attach::desktop_request_error("not signed in")),
            R"({"code":"desktop_request_failed","reason":"not signed in","retryable":false})");
}

std::string read(std::uint16_t status, std::string body, std::size_t limit = attach::DESKTOP_ANSWER_MAX) {
  // The canned response carries the status and body without a connection; the address is just a
  // placeholder for its URL.
  auto result = attach::read_desktop_response(
      http::Response::canned(status, {}, "http://127.0.0.1/", std::move(body)), limit);
  // The prefix tells which side of the result was filled, so one string comparison covers both.
  return result ? "value " + result->dump() : "error " + written(result.error());
}

TEST(ReadDesktopResponse, AnyJsonValueOfA2xxIsTheResultAndAnythingElseAFailure) {
  // Arrays, null, numbers and strings count as results just as objects do, and blanks around the
  // value are accepted.
  EXPECT_EQ(read(200, "[1, 2]"), "value [1,2]");
  EXPECT_EQ(read(200, "null"), "value null");
  EXPECT_EQ(read(201, " 7 "), "value 7");
  // Parsed, not passed through: keys in byte order, the last of a repeated member.
  EXPECT_EQ(read(200, R"({"b":1,"a":2,"b":3})"), R"(value {"a":2,"b":3})");
  EXPECT_EQ(read(299, R"("x")"), R"(value "x")");

  // The first pair fixes the element type for the braced ones after it. Even a 204 fails with an
  // empty body, because empty text is not JSON.
  for (auto [status, body] : {std::pair{204, ""}, {200, ""}, {200, "{\"a\":"}, {200, "<html>"}}) {
    const std::string out = read(status, body);
    // The parser's own message stands between the two checked ends and is left open.
    EXPECT_TRUE(
        out.starts_with(R"(error {"code":"desktop_request_failed","reason":"invalid desktop response: )"))
        << status << " " << body << ": " << out;
    EXPECT_TRUE(out.ends_with(R"(","retryable":false})")) << out;
  }
  // The body is valid JSON, so it is the status that decides; 199 and 300 lie just outside the
  // accepted range.
  EXPECT_EQ(
      read(300, "[]"),
      R"(error {"code":"desktop_unavailable","reason":"desktop request returned 300","retryable":false})");
  EXPECT_EQ(
      read(199, "[]"),
      R"(error {"code":"desktop_unavailable","reason":"desktop request returned 199","retryable":false})");
}

TEST(ReadDesktopResponse, ABodyPastTheLimitIsAReadFailureWhateverItsStatus) {
  const std::string too_large =
      R"(error {"code":"desktop_request_failed","reason":"could not read desktop response: answer too large","retryable":false})";
  // Five bytes meet the limit exactly. The trailing blank in the next call makes six, which is too
  // many although the JSON value would be the same.
  EXPECT_EQ(read(200, "[1,2]", 5), "value [1,2]");
  EXPECT_EQ(read(200, "[1,2] ", 5), too_large);
  // The body is 26 bytes against a limit of 8, so the code "busy" is never read and the 503 does
  // not show in the error.
  EXPECT_EQ(read(503, detail_body({{"code", "busy"}}), 8), too_large);
}

TEST(HostMediaUrl, TheHostIdIsOneSegmentAfterTheBaseWhateverTheBaseEndsIn) {
  struct Case {
    std::string base;
    std::string host;
    std::string url;
  };
  // A path in the base is kept, and a slash at its end is not doubled. In the id, "/", "?" and "#"
  // are escaped; left as they are, they would split the segment or start a query or fragment. An
  // empty id leaves an empty segment.
  const std::vector<Case> cases = {
      {"https://svc.example", "h1", "https://svc.example/fleet/hosts/h1/livekit-direct"},
      {"https://svc.example/", "h1", "https://svc.example/fleet/hosts/h1/livekit-direct"},
      {"https://svc.example/api", "h1", "https://svc.example/api/fleet/hosts/h1/livekit-direct"},
      {"https://svc.example/api/", "h1", "https://svc.example/api/fleet/hosts/h1/livekit-direct"},
      {"https://svc.example/api/", "a/b?c#d",
       "https://svc.example/api/fleet/hosts/a%2Fb%3Fc%23d/livekit-direct"},
      {"https://svc.example", "", "https://svc.example/fleet/hosts//livekit-direct"},
  };
  for (const Case& c : cases) {
    auto url = attach::host_media_url(c.base, c.host, "livekit-direct");
    // Stops the test before url is dereferenced, which needs a value.
    ASSERT_TRUE(url) << c.base << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.url) << c.base << " " << c.host;
  }
  // A base that does not parse gives an error and no URL.
  EXPECT_FALSE(attach::host_media_url("not a url", "h1", "livekit-direct"));
}

}  // namespace
