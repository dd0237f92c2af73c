// The pure rules of route choice: trial order, route URLs, the cell_starting delay in both of its
// forms, and the identity comparison.
#include <optional>
#include <string>
#include <vector>

#include "coordinator/cell_session.h"
#include "coordinator/discovery.h"

namespace route_test {
namespace {

using account::CellRoute;
using account::RouteKind;

// Returns the URLs in trial order. The assignment is a named local because routes_by_priority
// hands back pointers, which must still be valid while the loop copies each URL out.
std::vector<std::string> order(std::vector<CellRoute> routes) {
  account::CellAssignment a;
  a.routes = std::move(routes);
  std::vector<std::string> urls;
  for (const CellRoute* r : coordinator::routes_by_priority(a)) urls.push_back(r->url);
  return urls;
}

TEST(RoutesByPriority, KindBeforePriorityThenPriorityThenUrlBytes) {
  // The priorities run against the kinds here: the direct route has the highest number, 5, and the
  // relay the lowest, 0, yet direct still comes first and relay last. Priority therefore only
  // decides between routes of the same kind.
  EXPECT_EQ(order({{RouteKind::Relay, "r", 0}, {RouteKind::Private, "p", 1}, {RouteKind::Direct, "d", 5}}),
            (std::vector<std::string>{"d", "p", "r"}));
  // Within a kind the lower number is tried first, and the comparison is numeric: as text, "10"
  // would sort before "2".
  EXPECT_EQ(order({{RouteKind::Direct, "ten", 10}, {RouteKind::Direct, "two", 2}}),
            (std::vector<std::string>{"two", "ten"}));
  // Equal priorities: byte order, a prefix first, upper case before lower case.
  EXPECT_EQ(order({{RouteKind::Direct, "https://b", 3},
                   {RouteKind::Direct, "https://a/x", 3},
                   {RouteKind::Direct, "https://a", 3},
                   {RouteKind::Direct, "https://B", 3}}),
            (std::vector<std::string>{"https://B", "https://a", "https://a/x", "https://b"}));
}

TEST(NormalizeCellRouteUrl, Table) {
  struct Case {
    const char* in;
    const char* out;  // the base URL, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"wss://Cell.Example:8443/v1/?q=1#f", "https://cell.example:8443/v1", true},
      {"ws://cell.example/a//", "http://cell.example/a", true},
      {"https://cell.example/", "https://cell.example", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {"https://cell.example:443/x?", "https://cell.example/x", true},
      {"ftp://cell.example/", "Cell route is not HTTP-capable", false},
      {"mailto:cell@example", "Cell route is not HTTP-capable", false},
  };
  for (const Case& c : cases) {
    auto got = coordinator::normalize_cell_route_url(c.in);
    // This has to stop the test on a mismatch, since the next line reads either the value or the
    // error according to c.ok, not according to what came back.
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *got : got.error().message, c.out) << c.in;
  }
  auto not_url = coordinator::normalize_cell_route_url("cell.example");
  ASSERT_FALSE(not_url);
  // Only the start of the message is pinned, so the detail after the colon may change without
  // breaking the test.
  EXPECT_TRUE(not_url.error().message.starts_with("invalid Cell route: ")) << not_url.error().message;
}

// An expected nullopt means the answer is not a cell_starting one at all, while 15 means it is one
// but gives no usable delay. Usable delays are rounded up and then held within 5 to 60: 47.2 gives
// 48, 2.1 gives 3 and is raised to 5, and 600 is cut to 60. Zero counts as usable and becomes 5,
// but a negative number does not, so the row with -3 in the body takes 30 from the header.
TEST(ServiceErrorRetryAfter, TheDelayTable) {
  struct Case {
    int status;
    std::optional<std::string> header;
    std::string body;
    std::optional<std::uint64_t> delay;
  };
  // The code sits at the top level with no delay beside it, so in the rows using this body the
  // header or the default of 15 decides.
  const std::string starting = R"({"code":"cell_starting"})";
  const Case cases[] = {
      {503, {}, R"({"detail":{"code":"cell_starting","retry_after_seconds":2.1}})", 5},
      {503, {}, R"({"detail":{"code":"cell_starting","retry_after_seconds":47.2}})", 48},
      {503, {}, R"({"detail":{"code":"cell_starting","retry_after_seconds":600}})", 60},
      {503, {}, R"({"detail":{"code":"cell_starting","retry_after_seconds":0}})", 5},
      {503, {}, R"({"detail":{"code":"cell_starting","retry_after_seconds":1e30}})", 60},
      {503, {}, R"({"detail":{"code":"cell_starting","retry_after_seconds":"20"}})", 15},
      {503, "20", starting, 20},
      {503, "2", starting, 5},
      {503, " +30\t", starting, 30},
      {503, "Wed, 21 Oct 2015 07:28:00 GMT", starting, 15},
      {503, "-4", starting, 15},
      {503, "99999999999999999999999", starting, 15},
      {503, {}, starting, 15},
      {503, "30", R"({"detail":{"code":"cell_starting","retry_after_seconds":-3}})", 30},
      {503, {}, R"({"error":"cell_starting"})", 15},
      // "detail" is examined whatever it is; a string has no "code".
      {503, {}, R"({"detail":"starting","code":"cell_starting"})", std::nullopt},
      {503, {}, R"({"code":"busy","error":"cell_starting"})", std::nullopt},
      {503, {}, R"({"code":null,"error":"cell_starting"})", std::nullopt},
      {503, {}, R"(["cell_starting"])", std::nullopt},
      {503, "20", "cell_starting", std::nullopt},
      {502, "20", starting, std::nullopt},
      {500, {}, R"({"detail":{"code":"cell_starting"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    // The view borrows the table's own string, which outlives the call below.
    std::optional<std::string_view> header =
        c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(coordinator::service_error_retry_after(c.status, header, c.body), c.delay)
        << c.status << " " << c.header.value_or("-") << " " << c.body;
  }
}

// The text form carries a delay already worked out, so parsing does not clamp it again: 999 stays
// 999, where the service answer above would be cut to 60. Text that begins with cell_starting but
// has no readable delay gives 15. The marker must open the text, so the same words behind "reach
// Cell directory: " give nullopt.
TEST(ParseCellStartingError, Table) {
  const std::string message = ": Your workspace is still being set up.";
  // The exact wording is pinned because most rows below spell it out by hand; if the writer
  // changed alone, they would go on testing a form nobody produces.
  EXPECT_EQ(coordinator::cell_starting_error_text(12),
            "cell_starting retry-after=12: Your workspace is still being set up.");
  struct Case {
    std::string text;
    std::optional<std::uint64_t> delay;
  };
  const Case cases[] = {
      {coordinator::cell_starting_error_text(12), 12},
      {"cell_starting retry-after=+12" + message, 12},
      {"cell_starting retry-after= 7 " + message, 7},
      {"cell_starting retry-after=999" + message, 999},
      {"cell_starting retry-after=42", 42},
      {"cell_starting retry-after=-3" + message, 15},
      {"cell_starting retry-after=" + message, 15},
      {"cell_starting retry-after=", 15},
      {"cell_starting", 15},
      {"cell_startingX retry-after=12" + message, 15},
      {"cell_starting  retry-after=12" + message, 15},
      {"Cell starting", std::nullopt},
      {"HTTP 503 Service Unavailable (Cell discovery)", std::nullopt},
      {"reach Cell directory: cell_starting retry-after=3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(coordinator::parse_cell_starting_error(c.text), c.delay) << c.text;
}

TEST(CellIdentityMatches, OnlyExactIntegersAndTheExactCellId) {
  // The parser keeps 3, 3.0 and 3e0 apart by type, the first as an integer and the others as
  // floating point, which is what lets the refused rows below tell them apart.
  const auto id = [](const char* text) { return nlohmann::json::parse(text); };
  auto matches = [](const nlohmann::json& answer) {
    return coordinator::cell_identity_matches(answer, 42, 7, "cell_a", 3);
  };
  EXPECT_TRUE(matches(id(R"({"user_id":42,"customer_id":7,"cell_id":"cell_a","generation":3})")));
  // Unknown members do not spoil a match, so a cell may add fields to its answer.
  EXPECT_TRUE(
      matches(id(R"({"extra":1,"user_id":42,"customer_id":7,"cell_id":"cell_a","generation":3,"x":null})")));
  // Each object here departs from the matching answer in a single member, so a row that starts to
  // pass points at the check that was lost. The last two are not objects and must be refused
  // without throwing.
  const char* refused[] = {
      R"({"user_id":"42","customer_id":7,"cell_id":"cell_a","generation":3})",
      R"({"user_id":42,"customer_id":7,"cell_id":"cell_a","generation":3.0})",
      R"({"user_id":42,"customer_id":7,"cell_id":"cell_a","generation":3e0})",
      R"({"user_id":42,"customer_id":-7,"cell_id":"cell_a","generation":3})",
      R"({"user_id":42,"customer_id":7,"cell_id":"Cell_a","generation":3})",
      R"({"user_id":42,"customer_id":7,"cell_id":"cell_a"})",
      R"({"user_id":43,"customer_id":7,"cell_id":"cell_a","generation":3})",
      R"([42,7,"cell_a",3])",
      "null",
  };
  for (const char* text : refused) EXPECT_FALSE(matches(id(text))) << text;
}

TEST(CellSessionToken, ThePrefixAloneIsAToken) {
  EXPECT_TRUE(coordinator::is_cell_session_token(coordinator::CELL_SESSION_TOKEN_PREFIX));
  EXPECT_TRUE(coordinator::is_cell_session_token(std::string(coordinator::CELL_SESSION_TOKEN_PREFIX) + "x"));
  // This cut is a true part of the prefix only while the constant is longer than five characters;
  // a shorter one would be passed whole and accepted.
  EXPECT_FALSE(coordinator::is_cell_session_token(coordinator::CELL_SESSION_TOKEN_PREFIX.substr(0, 5)));
  EXPECT_FALSE(coordinator::is_cell_session_token("other_token"));
}

}  // namespace
}  // namespace route_test
