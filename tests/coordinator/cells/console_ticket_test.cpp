/*
 * Checks the rules for console tickets: which ones validate_console_ticket accepts for a given
 * coordinator base and time, and how read_console_ticket turns JSON text into the record. The rule
 * table starts each row from good_ticket(), applies one change and passes the row's base and a
 * fixed time, then expects either the unchanged ticket or an exact error. Reading and validating
 * are separate steps: the reader checks shape and types, and values such as the prefix or expiry
 * are left to validation.
 */
#include "coordinator/console_ticket.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>

namespace {

using coordinator::CONSOLE_TICKET_PREFIX;
using coordinator::ConsoleTicketInfo;

// Passed to the validator in place of the clock, so the expiry rows give the same answer whenever
// they run.
constexpr std::uint64_t TICKET_NOW = 1'760'000'000;
constexpr std::string_view BASE = "https://coord.example.test";
// Protocol, prefix and expiry faults share this one text, so the message does not tell which rule
// refused the ticket; that is why rows change a single field.
const std::string INVALID = "coordinator returned an invalid console ticket";
const std::string UNSAFE = "coordinator returned an unsafe console WebSocket URL";

// Expires one second after TICKET_NOW, the closest expiry still accepted.
ConsoleTicketInfo good_ticket() {
  return {"vantor.console.v1", "wss://coord.example.test/v1/console/connect",
          std::string(CONSOLE_TICKET_PREFIX) + "s3cr3t", TICKET_NOW + 1};
}

TEST(ConsoleTicketPrefix, IsFourLowerCaseLettersAndAnUnderscore) {
  // Asserted first because the lines below index up to position 4.
  ASSERT_EQ(CONSOLE_TICKET_PREFIX.size(), 5u);
  for (char c : CONSOLE_TICKET_PREFIX.substr(0, 4)) EXPECT_TRUE(c >= 'a' && c <= 'z') << c;
  EXPECT_EQ(CONSOLE_TICKET_PREFIX[4], '_');
}

// The base is kept apart from the change because it is the validator's own argument and not part
// of the ticket.
struct RuleCase {
  std::string name;
  std::string base;
  std::function<void(ConsoleTicketInfo&)> change;
  std::optional<std::string> error;  // none: accepted; a text ending in ": " is a prefix
};

// Replaces the socket URL alone; the row still chooses its base separately.
std::function<void(ConsoleTicketInfo&)> url(std::string u) {
  return [u](ConsoleTicketInfo& t) { t.websocket_url = u; };
}
// For rows that vary the base: the ticket keeps its wss URL without a port.
const auto AS_IS = [](ConsoleTicketInfo&) {};
const std::optional<std::string> ACCEPTED;

// The rows also settle which fault is reported first: ticket fields, then whether both URLs parse,
// then the scheme of the base, then whether the socket URL fits it.
std::vector<RuleCase> rule_cases() {
  const std::string b(BASE);
  // http pairs with ws and https with wss. Hosts and ports are compared as parsed: a missing port
  // equals the scheme's default, case is ignored, and 2130706433 is 127 * 2^24 + 1, that is
  // 127.0.0.1. The path is taken literally, so %63 does not count as "c". A path on the base has
  // no effect.
  return {
      {"a good ticket", b, AS_IS, ACCEPTED},
      {"expires this second", b, [](ConsoleTicketInfo& t) { t.expires_at = TICKET_NOW; }, INVALID},
      {"expired", b, [](ConsoleTicketInfo& t) { t.expires_at = 0; }, INVALID},
      {"protocol in other case", b, [](ConsoleTicketInfo& t) { t.protocol = "Vantor.console.v1"; }, INVALID},
      {"protocol with a trailing blank", b, [](ConsoleTicketInfo& t) { t.protocol += " "; }, INVALID},
      {"ticket without the prefix", b, [](ConsoleTicketInfo& t) { t.ticket = "s3cr3t"; }, INVALID},
      {"ticket shorter than the prefix", b,
       [](ConsoleTicketInfo& t) { t.ticket = CONSOLE_TICKET_PREFIX.substr(0, 4); }, INVALID},
      {"ticket prefix in capitals", b,
       [](ConsoleTicketInfo& t) { t.ticket[0] = static_cast<char>(std::toupper(t.ticket[0])); }, INVALID},
      {"ticket the prefix alone", b, [](ConsoleTicketInfo& t) { t.ticket = CONSOLE_TICKET_PREFIX; },
       ACCEPTED},
      {"base does not parse", "coord.example.test", AS_IS, "invalid coordinator base: "},
      {"socket URL does not parse", b, url("/v1/console/connect"), "invalid console WebSocket URL: "},
      {"a bad ticket is reported before a bad URL", "::",
       [](ConsoleTicketInfo& t) {
         // Both URLs are unparsable and the ticket has expired as well, so the expected text shows
         // that the fields are checked before any URL is parsed.
         t.websocket_url = "::";
         t.expires_at = TICKET_NOW;
       },
       INVALID},
      {"base ftp, after both URLs parsed", "ftp://coord.example.test", AS_IS,
       "coordinator base must use http(s)"},
      {"base wss", "wss://coord.example.test", AS_IS, "coordinator base must use http(s)"},
      {"https base, ws socket", b, url("ws://coord.example.test/v1/console/connect"), UNSAFE},
      {"http base, wss socket", "http://coord.example.test",
       url("wss://coord.example.test/v1/console/connect"), UNSAFE},
      {"http base, ws socket", "http://coord.example.test", url("ws://coord.example.test/v1/console/connect"),
       ACCEPTED},
      {"socket scheme https", b, url("https://coord.example.test/v1/console/connect"), UNSAFE},
      {"base port 443, socket without", "https://coord.example.test:443", AS_IS, ACCEPTED},
      {"base without a port, socket 443", b, url("wss://coord.example.test:443/v1/console/connect"),
       ACCEPTED},
      {"base 8443, socket without", "https://coord.example.test:8443", AS_IS, UNSAFE},
      {"base 8443, socket 8443", "https://coord.example.test:8443",
       url("wss://coord.example.test:8443/v1/console/connect"), ACCEPTED},
      {"http 80 and ws 80", "http://coord.example.test:80",
       url("ws://coord.example.test:80/v1/console/connect"), ACCEPTED},
      {"loopback with a port", "http://127.0.0.1:9", url("ws://127.0.0.1:9/v1/console/connect"), ACCEPTED},
      {"the same address written as one number", "http://127.0.0.1:9",
       url("ws://2130706433:9/v1/console/connect"), ACCEPTED},
      {"another port on loopback", "http://127.0.0.1:9", url("ws://127.0.0.1:10/v1/console/connect"), UNSAFE},
      {"host in other case", b, url("wss://COORD.Example.test/v1/console/connect"), ACCEPTED},
      {"a subdomain of the base", b, url("wss://a.coord.example.test/v1/console/connect"), UNSAFE},
      {"another host", b, url("wss://coord.example.test.evil/v1/console/connect"), UNSAFE},
      {"base with a path", "https://coord.example.test/api", AS_IS, ACCEPTED},
      {"path with a trailing slash", b, url("wss://coord.example.test/v1/console/connect/"), UNSAFE},
      {"path one segment short", b, url("wss://coord.example.test/v1/console"), UNSAFE},
      {"path with another segment", b, url("wss://coord.example.test/v1/console/connect/x"), UNSAFE},
      {"path encoded differently", b, url("wss://coord.example.test/v1/console/%63onnect"), UNSAFE},
      {"an empty query", b, url("wss://coord.example.test/v1/console/connect?"), UNSAFE},
      {"a query", b, url("wss://coord.example.test/v1/console/connect?t=1"), UNSAFE},
      {"an empty fragment", b, url("wss://coord.example.test/v1/console/connect#"), UNSAFE},
      {"user information is not examined", b, url("wss://u:p@coord.example.test/v1/console/connect"),
       ACCEPTED},
  };
}

// Keeps failure output to the row's name instead of a byte dump of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleRule : public testing::TestWithParam<RuleCase> {};

TEST_P(ConsoleRule, DecidesAsItShould) {
  const RuleCase& c = GetParam();
  ConsoleTicketInfo ticket = good_ticket();
  c.change(ticket);
  auto result = coordinator::validate_console_ticket(c.base, ticket, TICKET_NOW);
  if (!c.error) {
    ASSERT_TRUE(result) << result.error().message;
    // Validation hands the ticket back as it was given, with no URL rewritten in parsed form.
    EXPECT_EQ(*result, ticket);
    return;
  }
  ASSERT_FALSE(result);
  const std::string& got = result.error().message;
  // For parse failures only the leading text is fixed. The size check still requires a reason
  // after it, without tying the test to the URL parser's wording.
  if (c.error->ends_with(": ")) {
    EXPECT_TRUE(got.starts_with(*c.error) && got.size() > c.error->size()) << got;
  } else {
    EXPECT_EQ(got, *c.error);
  }
  // A refusal may end up in logs or on screen, so it must not repeat the ticket's secret part.
  EXPECT_EQ(got.find("s3cr3t"), std::string::npos);
}

// Each character is replaced by itself, so "http base, ws socket" has two underscores where the
// comma and blank were.
std::string rule_name(const testing::TestParamInfo<RuleCase>& info) {
  std::string out = fmt::format("{:02}_", info.index);
  for (char c : info.param.name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleRule, testing::ValuesIn(rule_cases()), rule_name);

TEST(ConsoleRule, TheWallClockFormRefusesAnExpiredTicket) {
  ConsoleTicketInfo ticket = good_ticket();
  // One second after the epoch and the largest 64-bit value lie far on either side of any real
  // clock, so this form can be tested without controlling the time.
  ticket.expires_at = 1;
  EXPECT_EQ(coordinator::validate_console_ticket(BASE, ticket).error().message, INVALID);
  ticket.expires_at = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(coordinator::validate_console_ticket(BASE, ticket));
}

TEST(ConsoleTicketRead, ObjectAndArrayFormsAndTheirFaults) {
  const std::string good =
      R"({"expires_at": 5, "ticket": "vcon_x", "extra": [1], "websocket_url": "wss://h/v1/console/connect",)"
      R"( "protocol": "vantor.console.v1"})";
  // Members may come in any order, unknown ones such as "extra" are skipped, and white space after
  // the object is allowed.
  auto t = coordinator::read_console_ticket(good + "\n");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(*t, (ConsoleTicketInfo{"vantor.console.v1", "wss://h/v1/console/connect", "vcon_x", 5}));
  // An ordered JSON value keeps insertion order, so the dump shows the order the record writes its
  // members in, which differs from the input above. The default nlohmann type would sort them by
  // name.
  nlohmann::ordered_json written = *t;
  EXPECT_EQ(
      written.dump(),
      R"({"protocol":"vantor.console.v1","websocket_url":"wss://h/v1/console/connect","ticket":"vcon_x",)"
      R"("expires_at":5})");

  // The array form is positional: protocol, socket URL, ticket, expiry. Values that validation
  // would refuse are accepted here.
  auto array = coordinator::read_console_ticket(R"(["p", "u", "t", 7])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (ConsoleTicketInfo{"p", "u", "t", 7}));

  // Too few elements are reported as a wrong length, while a fifth element counts as trailing
  // characters, just like a second value after the array.
  const std::pair<std::string, std::string> faults[] = {
      {R"({"protocol":"p","websocket_url":"u","expires_at":1})", "missing field `ticket`"},
      {R"({"protocol":"p","protocol":"p","websocket_url":"u","ticket":"t","expires_at":1})",
       "duplicate field `protocol`"},
      {R"({"protocol":"p","websocket_url":"u","ticket":"t","expires_at":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"protocol":"p","websocket_url":"u","ticket":"t","expires_at":1.5})",
       "invalid type: floating point, expected u64"},
      {R"({"protocol":"p","websocket_url":"u","ticket":null,"expires_at":1})",
       "invalid type: null, expected a string"},
      {R"(["p", "u", "t"])", "invalid length 3, expected struct ConsoleTicketInfo with 4 elements"},
      {R"(["p", "u", "t", 1, 2])", "trailing characters"},
      {R"("vcon_secret")", "invalid type: string, expected struct ConsoleTicketInfo"},
      {R"(["p", "u", "t", 1] [])", "trailing characters"},
  };
  for (const auto& [body, message] : faults) {
    auto r = coordinator::read_console_ticket(body);
    ASSERT_FALSE(r) << body;
    // The position follows the message, so the comparison stops at " at line " and leaves the
    // numbers open.
    EXPECT_TRUE(r.error().message.starts_with(message + " at line ")) << body << " -> " << r.error().message;
    // This bears on the body that is a bare string: the error names its type, whereas a refused
    // integer such as -1 is quoted.
    EXPECT_EQ(r.error().message.find("secret"), std::string::npos);
  }
}

}  // namespace
