/*
 * Tests the client's handling of window grants: the form of a token and the URL that restores an
 * Agent's screen. One table feeds `parse_window_grant_token` whole and damaged tokens; another
 * gives `desktop_recovery_url` a name with a recorded and a current session fingerprint, and
 * expects the URL or the exact error text. Between them, a test against the fake Host lists and
 * revokes grants over its socket, which ties the accepted form to the tokens that Host hands out.
 */
#include "desktop/window_grant.h"

#include "desktop/host_client.h"
#include "host_fixture.h"

namespace {

using account::session_fingerprint;
using desktop::desktop_recovery_url;
using desktop::parse_window_grant_token;
using namespace std::chrono_literals;

// Taken from the client's constant, so the cases follow its value. The table relies on it being
// four characters long: with 64 hex digits a token has 68.
const std::string PREFIX(desktop::WINDOW_GRANT_PREFIX);
const std::string HEX = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(WindowGrantToken, Form) {
  // Alters the third character whatever the prefix holds: an x becomes y, anything else becomes x.
  std::string other_prefix = PREFIX;
  other_prefix[2] = other_prefix[2] == 'x' ? 'y' : 'x';
  std::string upper = PREFIX + HEX;
  // Index 10 lies past the four prefix characters, so this turns a digit of the hex part into an
  // uppercase A and leaves the rest valid.
  upper[10] = 'A';
  std::string nul = PREFIX + HEX;
  // The NUL replaces a character without shortening the string, which still has 68. Read as a C
  // string it would end after 30.
  nul[30] = '\0';
  // The `/../` case also has full length, 4 + 32 + 4 + 28 = 68, so its characters must give it
  // away; tokens end up in a request path, where a slash would change the meaning. The `0000` case
  // computes its verdict, as it would be a proper token if that were the prefix.
  const std::vector<std::pair<std::string, bool>> cases = {
      {PREFIX + HEX, true},
      {PREFIX + std::string(64, '0'), true},
      {PREFIX + std::string(64, 'f'), true},
      {upper, false},
      {PREFIX + HEX.substr(1), false},  // 67 characters
      {PREFIX + HEX + "0", false},      // 69 characters
      {other_prefix + HEX, false},
      {"0000" + HEX, PREFIX == "0000"},  // 68 hex digits and no prefix
      {PREFIX + HEX.substr(0, 63) + "g", false},
      {PREFIX + HEX.substr(0, 63) + "/", false},
      {nul, false},
      {PREFIX, false},
      {"", false},
      {PREFIX + HEX.substr(0, 32) + "/../" + HEX.substr(0, 28), false},
  };
  for (const auto& [token, ok] : cases) {
    // The ASSERT in either branch stops the test before it reads a value or an error that is not
    // there.
    auto parsed = parse_window_grant_token(token);
    if (ok) {
      ASSERT_TRUE(parsed.has_value()) << token;
      EXPECT_EQ(*parsed, token);
    } else {
      ASSERT_FALSE(parsed.has_value()) << token;
      EXPECT_EQ(parsed.error().message, "not a window grant");
    }
  }
}

using host_test::HostTest;

// The build gives the fake Host the client's prefix: its tokens pass, and revoking one works.
TEST_F(HostTest, FakeHostGrantsPassTheTokenCheck) {
  std::string token = host().add_grant(42, "ada");
  // The grant for bob makes the counts below tell something: one listed for ada shows the filter
  // by name, and one left after the DELETE shows that only her grant went.
  host().add_grant(43, "bob");
  ASSERT_TRUE(parse_window_grant_token(token).has_value()) << token;

  auto mine = desktop::host_request("GET", "/desktop/window-grants/for/ada", std::nullopt, 5s, socket());
  ASSERT_TRUE(mine.has_value()) << mine.error().message;
  ASSERT_EQ(mine->body["grants"].size(), 1u);
  EXPECT_EQ(mine->body["grants"][0]["token"], token);
  EXPECT_EQ(mine->body["grants"][0]["window_id"], 42);

  auto revoked = desktop::host_request("DELETE", "/desktop/window-grants/" + *parse_window_grant_token(token),
                                       std::nullopt, 5s, socket());
  ASSERT_TRUE(revoked.has_value());
  EXPECT_EQ(revoked->status, 200);
  EXPECT_EQ(host().grants().size(), 1u);
  // Revoking twice is an answered request with status 404, not a failed call, so `again` still
  // holds a value.
  auto again = desktop::host_request("DELETE", "/desktop/window-grants/" + token, std::nullopt, 5s, socket());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 404);
}

struct RecoveryCase {
  std::string name;
  std::optional<std::string> agent;
  // Empty when no session was recorded, which gives the same reconnect error as a fingerprint that
  // differs from `current`.
  std::optional<account::SessionFingerprint> recorded;
  account::SessionFingerprint current;
  std::string expected;  // the URL, or the error text
  bool ok;
};

TEST(DesktopRecoveryUrl, Table) {
  const std::string no_agent = "Screen recovery requires a workspace Agent";
  const std::string reconnect =
      "screen.reconnect_required: Reconnect this Agent in the current workspace before restoring its screen";
  const auto now = session_fingerprint("https://c.example", "token-2");
  const auto before = session_fingerprint("https://c.example", "token-1");
  auto same = [](const std::string& base) { return session_fingerprint(base, "t"); };
  // Leaves the other members at their defaults, so two results for the same base match and the
  // case reaches the URL building with its trailing slash intact.
  auto raw = [](const std::string& base) {
    account::SessionFingerprint f;
    f.base_url = base;  // as recorded, not cut by session_fingerprint
    return f;
  };
  // The name becomes exactly one path segment, percent-encoded byte by byte: é is C3 A9 in UTF-8,
  // hence `%C3%A9`. Encoding cannot help `.` and `..`, which URL resolution removes:
  // `/a/../desktop-recovery` would become `/desktop-recovery`. They therefore count as no name at
  // all. Of the slashes ending `/ws//`, one is dropped before `/a/ada` is appended, so the double
  // slash remains. A `mailto:` URL has no segments to append to.
  const std::vector<RecoveryCase> cases = {
      {"no name", std::nullopt, now, now, no_agent, false},
      {"empty name comes before the fingerprints", "", before, now, no_agent, false},
      {"none recorded", "ada", std::nullopt, now, reconnect, false},
      {"signed in again: a new token", "ada", before, now, reconnect, false},
      {"another base", "ada", session_fingerprint("https://d.example", "token-2"), now, reconnect, false},
      {"plain base", "ada", same("https://c.example"), same("https://c.example"),
       "https://c.example/a/ada/desktop-recovery", true},
      {"trailing slash", "ada", raw("https://c.example/"), raw("https://c.example/"),
       "https://c.example/a/ada/desktop-recovery", true},
      {"base path kept", "ada", same("https://c.example/ws/7"), same("https://c.example/ws/7"),
       "https://c.example/ws/7/a/ada/desktop-recovery", true},
      {"base path with trailing slash", "ada", raw("https://c.example/ws/7/"), raw("https://c.example/ws/7/"),
       "https://c.example/ws/7/a/ada/desktop-recovery", true},
      {"only one final empty segment goes", "ada", raw("https://c.example/ws//"),
       raw("https://c.example/ws//"), "https://c.example/ws//a/ada/desktop-recovery", true},
      {"slash and question mark stay in the segment", "team/ada?x#y", same("https://c.example"),
       same("https://c.example"), "https://c.example/a/team%2Fada%3Fx%23y/desktop-recovery", true},
      {"blank, percent and non-ASCII", "a d%\xC3\xA9", same("https://c.example"), same("https://c.example"),
       "https://c.example/a/a%20d%25%C3%A9/desktop-recovery", true},
      {"a name that would climb out", "..", same("https://c.example"), same("https://c.example"), no_agent,
       false},
      {"a name that would vanish", ".", same("https://c.example"), same("https://c.example"), no_agent,
       false},
      {"not a URL", "ada", same("not a url"), same("not a url"), "Invalid workspace URL", false},
      {"no hierarchical path", "ada", same("mailto:ops@c.example"), same("mailto:ops@c.example"),
       "Invalid workspace URL", false},
  };
  for (const auto& c : cases) {
    auto url = desktop_recovery_url(c.agent, c.recorded, c.current);
    if (c.ok) {
      ASSERT_TRUE(url.has_value()) << c.name << ": " << url.error().message;
      EXPECT_EQ(*url, c.expected) << c.name;
    } else {
      ASSERT_FALSE(url.has_value()) << c.name << ": " << *url;
      EXPECT_EQ(url.error().message, c.expected) << c.name;
    }
  }
}

}  // namespace
