/*
 * Checks how a cell discovery record is read and written. One table drives both readers, the one
 * that takes JSON text and the one that takes an already parsed value, and compares their error
 * messages and their results. Its inputs are made by changing a known good fixture, so that each
 * row differs from it in one respect. The remaining tests pin down error positions, the layout
 * that is written, the value used for signing and the readers of the single types.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "account/cell_assignment.h"
#include "coordinator/cells/fixture.h"
#include "coordinator/cells/known_answer.h"

namespace {

using account::CellDeploymentProfile;
using account::CellDiscovery;
using account::RouteKind;
using Ordered = nlohmann::ordered_json;

// Parses a fresh copy on each call, so a change made for one row cannot reach another. The ordered
// type keeps members in the order of the text, which the rows that turn an object into an array
// depend on.
Ordered fixture_json() { return Ordered::parse(known_answer::DISCOVERY_TEXT); }

// Suited to changes that still leave valid JSON. Repeated keys or odd number spellings have to go
// through edited(), because a JSON object in memory cannot hold them.
std::string with(const std::function<void(Ordered&)>& change) {
  Ordered j = fixture_json();
  change(j);
  return j.dump();
}

// The compact fixture with one piece of text replaced, for what a JSON writer cannot produce.
std::string edited(std::string_view from, std::string_view to) {
  // The dump has no white space, so the text searched for must be written compactly, such as
  // "priority":10 without a blank. Only the first match is replaced, which for that text is the
  // first route having priority 10.
  std::string text = fixture_json().dump();
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Expectations: nothing for a successful read, else the message (from text, followed by its
// position). SAME: the parsed-value read fails alike; TEXT_ONLY: a parsed value cannot hold it.
const std::optional<std::string> READS;
// The two markers are compared as plain strings, so they must never equal a real error message;
// the angle brackets keep them apart.
const std::string SAME = "<same>";
const std::string TEXT_ONLY = "<text only>";

// An empty from_text or from_value means that the read succeeds. Leaving from_value out means
// SAME, so a row names it only where the two readers differ or where a parsed value cannot express
// the case.
struct ReadCase {
  std::string name;
  std::string text;
  std::optional<std::string> from_text;
  std::optional<std::string> from_value = SAME;
};

// Numbers are tried at the edges of their types. A priority of 1001 reads and 65536 is one too
// many for u16; 18446744073709551615 is the top of u64 and reads, while one more no longer fits an
// integer and is reported as floating point. A whole number written as 5.0 or 1e3 is refused too.
// Range limits are those of the type alone: customer 0, an empty id and an empty route list all
// read.
std::vector<ReadCase> read_cases() {
  const std::string kinds = "expected one of `direct`, `private`, `relay`";
  return {
      {"the fixture", fixture_json().dump(), READS},
      {"unknown members at every level", with([](Ordered& j) {
         // Extra members are put into the discovery, the assignment and a route, since each level
         // has to skip what it does not know.
         j["region"] = {{"x", {1, 2, nullptr}}};
         j["assignment"]["region"] = "eu-1";
         j["assignment"]["routes"][0]["weight"] = 1.5;
       }),
       READS},
      {"a repeated key inside a skipped member",
       edited(R"("signing_keys":)", R"("extra":{"a":1,"a":2},"signing_keys":)"), READS},
      {"a key differing in case is not the field", with([](Ordered& j) {
         Ordered& x = j["assignment"];
         // The value is copied to the new name before the old one goes, so the data is all there
         // and only the case of the key is wrong. "Type" is then skipped as an unknown member.
         x["Type"] = x["type"];
         x.erase("type");
       }),
       "missing field `type`"},
      {"no capabilities", with([](Ordered& j) { j["assignment"].erase("capabilities"); }),
       "missing field `capabilities`"},
      {"the first missing field in declaration order", with([](Ordered& j) {
         // Removes the last declared field as well as the second one. The message must name
         // schema_version, so it follows the declaration and not the order of removal.
         j["assignment"].erase("signature");
         j["assignment"].erase("schema_version");
       }),
       "missing field `schema_version`"},
      {"capabilities null", with([](Ordered& j) { j["assignment"]["capabilities"] = nullptr; }),
       "invalid type: null, expected a sequence"},
      {"route kind Direct", with([](Ordered& j) { j["assignment"]["routes"][1]["kind"] = "Direct"; }),
       "unknown variant `Direct`, " + kinds},
      {"route kind tunnel", with([](Ordered& j) { j["assignment"]["routes"][0]["kind"] = "tunnel"; }),
       "unknown variant `tunnel`, " + kinds},
      {"route kind as an object", with([](Ordered& j) {
         // An object with the variant's name as its single key and null as its value is another
         // spelling of the plain string "relay".
         j["assignment"]["routes"][0]["kind"] = {{"relay", nullptr}};
       }),
       READS},
      {"profile as an object", with([](Ordered& j) {
         j["assignment"]["deployment_profile"] = {{"host", nullptr}};
       }),
       READS},
      {"profile object with a value", with([](Ordered& j) {
         // The value under a variant name must be null, so a 1 is refused even though the name
         // "host" is known.
         j["assignment"]["deployment_profile"] = {{"host", 1}};
       }),
       "invalid type: integer `1`, expected unit"},
      {"profile object empty",
       with([](Ordered& j) { j["assignment"]["deployment_profile"] = Ordered::object(); }), "expected value",
       "invalid value: map, expected map with a single key"},
      {"profile object with two members", with([](Ordered& j) {
         // The two readers part here. The text reader reports that it expected a value, while the
         // value reader can see the whole map and complains that it has more than one key.
         j["assignment"]["deployment_profile"] = {{"host", nullptr}, {"managed", nullptr}};
       }),
       "expected value", "invalid value: map, expected map with a single key"},
      {"profile object with another name", with([](Ordered& j) {
         // With exactly one key the name is checked in both readers, so the messages agree again.
         j["assignment"]["deployment_profile"] = {{"cloud", nullptr}};
       }),
       "unknown variant `cloud`, expected one of `managed`, `host`, `enterprise`"},
      {"profile as a number", with([](Ordered& j) { j["assignment"]["deployment_profile"] = 5; }),
       "expected value", "invalid type: integer `5`, expected string or map"},
      {"profile null", with([](Ordered& j) { j["assignment"]["deployment_profile"] = nullptr; }),
       "expected value", "invalid type: null, expected string or map"},
      {"priority 1001", with([](Ordered& j) { j["assignment"]["routes"][0]["priority"] = 1001; }), READS},
      {"priority 65536", with([](Ordered& j) { j["assignment"]["routes"][0]["priority"] = 65536; }),
       "invalid value: integer `65536`, expected u16"},
      {"priority -1", with([](Ordered& j) { j["assignment"]["routes"][0]["priority"] = -1; }),
       "invalid value: integer `-1`, expected u16"},
      {"priority 5.0", with([](Ordered& j) { j["assignment"]["routes"][0]["priority"] = 5.0; }),
       "invalid type: floating point, expected u16"},
      {"priority 1e3", edited(R"("priority":10)", R"("priority":1e3)"),
       "invalid type: floating point, expected u16"},
      {"priority in quotes, content not shown",
       with([](Ordered& j) { j["assignment"]["routes"][0]["priority"] = "5 hunter2"; }),
       "invalid type: string, expected u16"},
      {"customer at the top of u64",
       with([](Ordered& j) { j["assignment"]["customer_id"] = 18446744073709551615u; }), READS},
      {"customer 0", with([](Ordered& j) { j["assignment"]["customer_id"] = 0; }), READS},
      {"customer negative", with([](Ordered& j) { j["assignment"]["customer_id"] = -7; }),
       "invalid value: integer `-7`, expected u64"},
      {"customer beyond u64", edited("9007199254740993", "18446744073709551616"),
       "invalid type: floating point, expected u64"},
      {"schema version beyond u16", with([](Ordered& j) { j["assignment"]["schema_version"] = 70000; }),
       "invalid value: integer `70000`, expected u16"},
      {"no routes", with([](Ordered& j) { j["assignment"]["routes"] = Ordered::array(); }), READS},
      {"route as an array", with([](Ordered& j) {
         // A record may also come as an array of its fields in declaration order: kind, url,
         // priority.
         j["assignment"]["routes"][0] = {"direct", "https://c.test", 3};
       }),
       READS},
      {"route array of two", with([](Ordered& j) {
         // These braces make an array of two strings. The JSON library would build an object from
         // such a list only if each element were itself a pair that starts with a string, as in
         // the rows with double braces.
         j["assignment"]["routes"][0] = {"direct", "https://c.test"};
       }),
       "invalid length 2, expected struct CellRoute with 3 elements"},
      {"route array of four", with([](Ordered& j) {
         // Too many elements are worded differently: the text reader has its three fields and
         // stumbles over what follows, while the value reader knows the length and names it.
         j["assignment"]["routes"][0] = {"direct", "https://c.test", 3, 4};
       }),
       "trailing characters", "invalid length 4, expected fewer elements in array"},
      {"route array with a bad value first",
       with([](Ordered& j) { j["assignment"]["routes"][0] = {"Direct"}; }),
       "unknown variant `Direct`, " + kinds},
      {"assignment array of 16", with([](Ordered& j) {
         Ordered values = Ordered::array();
         for (auto& [k, v] : j["assignment"].items()) values.push_back(v);
         // Drops the last of the 17 values, the signature, which leaves an array one short.
         values.erase(values.size() - 1);
         j["assignment"] = values;
       }),
       "invalid length 16, expected struct CellAssignment with 17 elements"},
      {"assignment array of 17", with([](Ordered& j) {
         Ordered values = Ordered::array();
         // Reads only because the fixture lists its members in declaration order; an array has no
         // names by which a swapped pair could be told apart.
         for (auto& [k, v] : j["assignment"].items()) values.push_back(v);
         j["assignment"] = values;
       }),
       READS},
      {"discovery as an array", with([](Ordered& j) {
         // The same positional form at the top level: the assignment first, then the signing keys.
         j = {j["assignment"], j["signing_keys"]};
       }),
       READS},
      {"discovery array of one", with([](Ordered& j) { j = Ordered::array({j["assignment"]}); }),
       "invalid length 1, expected struct CellDiscovery with 2 elements"},
      {"discovery a string, content not shown", R"("cell_eu1 secret")",
       "invalid type: string, expected struct CellDiscovery"},
      {"discovery null", "null", "invalid type: null, expected struct CellDiscovery"},
      {"a signing key not a string", with([](Ordered& j) { j["signing_keys"]["k2"] = 2; }),
       "invalid type: integer `2`, expected a string"},
      {"signing keys an array", with([](Ordered& j) { j["signing_keys"] = Ordered::array(); }),
       "invalid type: sequence, expected a map"},
      {"no signing keys at all", with([](Ordered& j) { j["signing_keys"] = Ordered::object(); }), READS},
      {"text empty string", with([](Ordered& j) { j["assignment"]["assignment_id"] = ""; }), READS},
      {"text a number", with([](Ordered& j) { j["assignment"]["cell_id"] = 5; }),
       "invalid type: integer `5`, expected a string"},
      {"a repeated assignment field", edited(R"("generation":7,)", R"("generation":7,"generation":8,)"),
       "duplicate field `generation`", TEXT_ONLY},
      {"a repeated route field", edited(R"("priority":10)", R"("priority":10,"url":"https://x.test")"),
       "duplicate field `url`", TEXT_ONLY},
      {"a repeated discovery field", edited(R"("signing_keys":)", R"("signing_keys":{},"signing_keys":)"),
       "duplicate field `signing_keys`", TEXT_ONLY},
      {"a second value after the body", fixture_json().dump() + " {}", "trailing characters", TEXT_ONLY},
      {"a stray byte after the body", fixture_json().dump() + "x", "trailing characters", TEXT_ONLY},
      {"white space after the body", fixture_json().dump() + "\r\n\n\t \n", READS, TEXT_ONLY},
      {"a byte order mark", "\xEF\xBB\xBF" + fixture_json().dump(), "expected value", TEXT_ONLY},
      {"cut short", fixture_json().dump().substr(0, 100), "invalid JSON", TEXT_ONLY},
      {"empty", "", "invalid JSON", TEXT_ONLY},
  };
}

// GoogleTest calls this to show a parameter in its output; without it a failing row would not be
// shown by its name.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The table's runs are listed under Table/CellRead, so the plain tests below can share the suite
// name CellRead.
class CellRead : public testing::TestWithParam<ReadCase> {};

TEST_P(CellRead, FromTextAndFromValue) {
  const ReadCase& c = GetParam();
  auto from_text = account::read_cell_discovery(c.text);
  if (!c.from_text) {
    EXPECT_TRUE(from_text) << from_text.error().message;
  } else {
    ASSERT_FALSE(from_text);
    // Including " at line " in the prefix makes the message match in full, so extra words between
    // it and the position would fail.
    EXPECT_TRUE(from_text.error().message.starts_with(*c.from_text + " at line "))
        << "got: " << from_text.error().message;
    EXPECT_THAT(from_text.error().message, testing::ContainsRegex(" at line [0-9]+ column [0-9]+$"));
    // One row holds this word inside a string given as a priority. Messages may repeat numbers and
    // unknown variant names, but the content of a string of the wrong type must not show up.
    EXPECT_EQ(from_text.error().message.find("hunter2"), std::string::npos);
  }

  // Such rows stop here, as a repeated key or trailing text is either lost in a parsed value or
  // refused by the general parser.
  if (c.from_value == TEXT_ONLY) return;
  auto value = base::parse_json(c.text);
  ASSERT_TRUE(value) << value.error().message;
  auto from_value = account::cell_discovery_from_json(*value);
  // SAME is replaced by the text expectation, which may itself be empty and then means success.
  std::optional<std::string> expected = c.from_value == SAME ? c.from_text : c.from_value;
  if (!expected) {
    ASSERT_TRUE(from_value) << from_value.error().message;
    // A failed EXPECT_TRUE above does not end the test, so the text result has to be checked again
    // before it is dereferenced.
    if (from_text) {
      EXPECT_EQ(*from_value, *from_text);
    }
  } else {
    ASSERT_FALSE(from_value);
    EXPECT_EQ(from_value.error().message, *expected);
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique.
// Other characters become underscores, which could make two names alike, so the index goes in
// front: the first row is 00_the_fixture.
std::string read_case_name(const testing::TestParamInfo<ReadCase>& info) {
  std::string out = fmt::format("{:02}_", info.index);
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // have.
  for (char c : info.param.name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, CellRead, testing::ValuesIn(read_cases()), read_case_name);

// The table only shows that such input reads; this checks what it turns into. The route has its
// members out of order, both enums in object form and the largest u16, and the customer id is the
// largest u64, which would lose digits if it passed through a double.
TEST(CellRead, TheValuesThatArriveInOtherForms) {
  auto d = account::read_cell_discovery(with([](Ordered& j) {
    j["assignment"]["deployment_profile"] = {{"enterprise", nullptr}};
    j["assignment"]["routes"][0] = {{"priority", 65535}, {"url", ""}, {"kind", {{"private", nullptr}}}};
    j["assignment"]["customer_id"] = 18446744073709551615u;
  }));
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->assignment.deployment_profile, CellDeploymentProfile::Enterprise);
  EXPECT_EQ(d->assignment.routes[0], (account::CellRoute{RouteKind::Private, "", 65535}));
  EXPECT_EQ(d->assignment.customer_id, 18446744073709551615u);
}

TEST(CellRead, ARepeatedSigningKeyKeepsTheLaterValue) {
  // The new entries go in front of the fixture's own k1, so that one comes second and must win.
  // Keys of this map may repeat, unlike the fields of a record, where a repeat is an error.
  auto d =
      account::read_cell_discovery(edited(R"("signing_keys":{)", R"("signing_keys":{"k1":"first","b":"x",)"));
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->signing_keys.at("k1"), known_answer::PUBLIC_KEY);
}

TEST(CellRead, TextErrorsSayWhere) {
  // Uses the fixture's original text and not the compact dump, because the position depends on its
  // line breaks.
  std::string text(known_answer::DISCOVERY_TEXT);
  const std::string line = "    \"generation\": 7,\n";
  text.insert(text.find(line) + line.size(), "    \"generation\": 8,\n");
  auto d = account::read_cell_discovery(text);
  ASSERT_FALSE(d);
  // The inserted line is the ninth. Four blanks and the twelve characters of the quoted key make
  // 16, so the column is that of the key's closing quote.
  EXPECT_EQ(d.error().message, "duplicate field `generation` at line 9 column 16");
}

TEST(CellWrite, TheOraclesLayoutComesBack) {
  auto d = account::read_cell_discovery(known_answer::DISCOVERY_TEXT);
  ASSERT_TRUE(d);
  // Compares the text byte for byte, so field order, indentation and number format all have to
  // match.
  EXPECT_EQ(account::serialize_cell_discovery(*d).dump(2), known_answer::DISCOVERY_TEXT);
}

TEST(CellWrite, ARoundTripDropsUnknownMembersAndWritesDeclarationOrder) {
  // The members are shuffled, unknown ones are mixed in at each level, one route uses the object
  // form of its kind and the other is an array. All of it must come out in the one layout below,
  // with the signing keys sorted by name.
  const std::string input = R"({
    "zeta": [1, {"q": null}],
    "signing_keys": {"b": "key-b", "a": "key-a"},
    "assignment": {
      "signature": "ed25519:x", "signer_key_id": "a", "expires_at": 20, "issued_at": 10,
      "capabilities": [], "protocol_max": "1.0", "protocol_min": "1.0", "route_revision": 2,
      "routes": [{"priority": 1, "extra": true, "url": "https://c.test", "kind": {"direct": null}},
                 ["relay", "https://r.test", 2]],
      "public_key_thumbprint": "sha256:", "deployment_profile": {"host": null}, "generation": 3,
      "cell_id": "cell_", "customer_id": 4, "assignment_id": "", "schema_version": 1,
      "type": "cell_assignment", "region": "eu"
    }
  })";
  const std::string expected = R"({
  "assignment": {
    "type": "cell_assignment",
    "schema_version": 1,
    "assignment_id": "",
    "customer_id": 4,
    "cell_id": "cell_",
    "generation": 3,
    "deployment_profile": "host",
    "public_key_thumbprint": "sha256:",
    "routes": [
      {
        "kind": "direct",
        "url": "https://c.test",
        "priority": 1
      },
      {
        "kind": "relay",
        "url": "https://r.test",
        "priority": 2
      }
    ],
    "route_revision": 2,
    "protocol_min": "1.0",
    "protocol_max": "1.0",
    "capabilities": [],
    "issued_at": 10,
    "expires_at": 20,
    "signer_key_id": "a",
    "signature": "ed25519:x"
  },
  "signing_keys": {
    "a": "key-a",
    "b": "key-b"
  }
})";
  auto d = account::read_cell_discovery(input);
  ASSERT_TRUE(d) << d.error().message;
  const std::string written = account::serialize_cell_discovery(*d).dump(2);
  EXPECT_EQ(written, expected);
  // Reading the written text again must give an equal record, so nothing known is lost on the way
  // out.
  auto again = account::read_cell_discovery(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *d);

  // The value the signed bytes come from: every known member, in byte order, nothing else.
  base::Json value = account::cell_assignment_to_value(d->assignment);
  std::vector<std::string> keys;
  for (auto& [k, v] : value.items()) keys.push_back(k);
  EXPECT_THAT(keys,
              testing::ElementsAre("assignment_id", "capabilities", "cell_id", "customer_id",
                                   "deployment_profile", "expires_at", "generation", "issued_at",
                                   "protocol_max", "protocol_min", "public_key_thumbprint", "route_revision",
                                   "routes", "schema_version", "signature", "signer_key_id", "type"));
  // Members of a route are sorted as well, so priority comes before url here although the written
  // layout has url first. The kind is a plain string whichever form was read.
  EXPECT_EQ(value["routes"][0].dump(), R"({"kind":"direct","priority":1,"url":"https://c.test"})");
}

// Calls the smaller readers on their own, since the discovery reader would otherwise be the only
// way to reach them. Their errors carry no position, as a parsed value no longer knows its place
// in a text.
TEST(CellRead, EachTypeFromAParsedValue) {
  EXPECT_EQ(account::route_kind_from_json("private").value(), RouteKind::Private);
  EXPECT_EQ(account::cell_deployment_profile_from_json(base::Json{{"managed", nullptr}}).value(),
            CellDeploymentProfile::Managed);
  EXPECT_EQ(account::cell_route_from_json(base::Json::parse(R"(["relay","wss://r",7])")).value(),
            (account::CellRoute{RouteKind::Relay, "wss://r", 7}));
  auto a = account::cell_assignment_from_json(base::Json::parse(known_answer::DISCOVERY_TEXT)["assignment"]);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->cell_id, "cell_eu1_7");
  EXPECT_EQ(account::route_kind_from_json(1).error().message,
            "invalid type: integer `1`, expected string or map");
}

}  // namespace
