/*
 * Pins down the strict readers for stored records, both their results and the exact wording of
 * their errors. Each table row names a reader, an input text and an outcome string; outcome()
 * calls the reader and turns its record or its error into that string, and run() compares the two.
 * Records may come as an object or as an array of positions, and the tests cover both, with
 * missing, duplicate and unknown keys. The last tests cover deep nesting, error positions and a
 * round trip in which written records must read back equal.
 */
#include "agents/stored_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "agents/status_reader.h"
#include "agents_fixtures.h"
#include "base/json_write.h"

namespace agents {
namespace {

using Outcome = std::string (*)(std::string_view);

// "ok " and the record as written again, or "error: " and the message.
template <auto Read>
std::string outcome(std::string_view text) {
  // The success branch writes the record out again, so a row sees the defaults that were filled in
  // and the order of the written keys. The error branch leaves out the position, which has its own
  // test.
  auto r = Read(text);
  if (!r) return "error: " + r.error().message;
  return "ok " + base::compact_json(nlohmann::ordered_json(*r));
}

// The readers return different record types, so each is wrapped into a plain function of one type
// that a table row can hold.
constexpr Outcome READINESS = outcome<read_agent_readiness>;
constexpr Outcome EVIDENCE = outcome<read_agent_lifecycle_evidence>;
constexpr Outcome PLACEMENT = outcome<read_agent_placement>;
constexpr Outcome TRANSITION = outcome<read_agent_placement_transition>;
constexpr Outcome LIFECYCLE = outcome<read_agent_lifecycle>;
constexpr Outcome GLANCE = outcome<read_agent_glance>;
constexpr Outcome AGENT = outcome<read_my_agent>;
constexpr Outcome LIST = outcome<read_my_agent_list>;

struct Case {
  Outcome read;
  std::string input;
  // A parser failure is matched only by its "error: parse error" start, so the rows do not depend
  // on the rest of the library's wording.
  std::string expected;  // "ok {json}", "error: {message}", or "syntax" for the parser's own error
};

// Uses EXPECT rather than ASSERT, so one failing row does not hide the others; the input is
// printed to identify it.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string got = c.read(c.input);
    if (c.expected == "syntax") {
      EXPECT_THAT(got, testing::StartsWith("error: parse error")) << c.input;
    } else {
      EXPECT_EQ(got, c.expected) << c.input;
    }
  }
}

// Only the tail of a written readiness, with its closing brace; a row puts the three leading
// booleans in front of it.
const std::string R_DEFAULT =
    R"("turnAdmitted":null,"connectionState":null,"durability":"unknown","aiAllowance":null})";
// Carries the "ok " prefix, so a row that nests this JSON in a larger record drops three
// characters with substr(3). The same holds for the agent constant below.
const std::string EVIDENCE_EMPTY =
    R"(ok {"runtimeAdmissionReasonCodes":[],"featureDegradationCodes":[],"observedAt":null,)"
    R"("runtimeBootId":null,"placementGeneration":null})";
const std::string PLACEMENT_4 =
    R"(ok {"desiredKind":null,"currentKind":null,"generation":4,"hasComputer":null,"removing":false,)"
    R"("settling":false,"transition":null})";
// Has no prefix, because it is used both nested in a placement and, with "ok " added, as a result
// of its own.
const std::string MOVE =
    R"({"kind":"move","state":null,"startedAt":null,"stuck":false,"waitingOnWork":null})";
const std::string AGENT_NUO =
    R"(ok {"name":"n","displayName":null,"url":"u","online":true,"lastSeen":null,"version":null,)"
    R"("lifecycle":null,"purpose":null,"aiChosen":null,"canChooseAi":null,"glance":null})";
const std::string GLANCE_EMPTY =
    R"(ok {"home":null,"owner":null,"model":null,"computer":null,"os":null,"privateAi":false})";

// online, authReady, transportReady and durability are required, and missing ones are reported in
// that order. The check runs after the object is read, so {"durability":null} fails on the type
// although online is missing too. In the array form only the seventh element may be left out, so
// six are enough, five fail and an eighth is trailing. Unknown keys such as auth_ready are
// skipped, not taken as another spelling. Values are kept as stored: "Agent_Daily" survives here,
// while the service reader turns it into null.
TEST(StoredReadiness, StrictShapeInBothForms) {
  run({
      {READINESS, R"({"online":true,"authReady":false,"transportReady":true,"durability":"unknown"})",
       R"(ok {"online":true,"authReady":false,"transportReady":true,)" + R_DEFAULT},
      {READINESS, R"({"online":true,"authReady":true,"transportReady":true})",
       "error: missing field `durability`"},
      {READINESS, "{}", "error: missing field `online`"},
      {READINESS, R"({"online":true,"transportReady":true})", "error: missing field `authReady`"},
      {READINESS, R"({"online":null,"authReady":true,"transportReady":true,"durability":"d"})",
       "error: invalid type: null, expected a boolean"},
      {READINESS, R"({"durability":null})", "error: invalid type: null, expected a string"},
      {READINESS,
       R"({"online":true,"authReady":true,"transportReady":true,"durability":"d","turnAdmitted":null,)"
       R"("connectionState":"","aiAllowance":"Agent_Daily"})",
       R"(ok {"online":true,"authReady":true,"transportReady":true,"turnAdmitted":null,"connectionState":"",)"
       R"("durability":"d","aiAllowance":"Agent_Daily"})"},
      {READINESS, R"([true,false,true,null,null,"unknown"])",
       R"(ok {"online":true,"authReady":false,"transportReady":true,)" + R_DEFAULT},
      {READINESS, R"([true,false,true,null,null])",
       "error: invalid length 5, expected struct AgentReadiness with 7 elements"},
      {READINESS, "[]", "error: invalid length 0, expected struct AgentReadiness with 7 elements"},
      {READINESS, R"([true,false,true,null,null,"u","agent_daily",null])", "error: trailing characters"},
      {READINESS, R"([true,false,true,null,null,"u",])", "syntax"},
      {READINESS, R"({"turnAdmitted":null,"turnAdmitted":true})", "error: duplicate field `turnAdmitted`"},
      {READINESS, R"({"online":true,"auth_ready":true,"transport_ready":true,"durability":"d"})",
       "error: missing field `authReady`"},
      {READINESS, R"({"Online":true})", "error: missing field `online`"},
      {READINESS, "null", "error: invalid type: null, expected struct AgentReadiness"},
      {READINESS, R"("ready")", "error: invalid type: string, expected struct AgentReadiness"},
      {READINESS, "", "syntax"},
      {READINESS, R"({"online":true)", "syntax"},
  });
}

// The number in a length error is the index of the first element that may not be left out, not the
// count found. The two lists may be absent, so [], [[]] and [[],[]] all stop at index 2,
// observedAt. The three nullable values may be missing from an object but must be present in an
// array, if only as null, so four elements fail with length 4. A list that is present must hold
// strings only; one 1 among them fails the record instead of being skipped.
TEST(StoredEvidence, ListsDefaultOnlyInTheObjectForm) {
  run({
      {EVIDENCE, "{}", EVIDENCE_EMPTY},
      {EVIDENCE, R"([[],[],null,null,null])", EVIDENCE_EMPTY},
      {EVIDENCE, "[]", "error: invalid length 2, expected struct AgentLifecycleEvidence with 5 elements"},
      {EVIDENCE, "[[]]", "error: invalid length 2, expected struct AgentLifecycleEvidence with 5 elements"},
      {EVIDENCE, "[[],[]]",
       "error: invalid length 2, expected struct AgentLifecycleEvidence with 5 elements"},
      {EVIDENCE, "[[],[],1.5,null]",
       "error: invalid length 4, expected struct AgentLifecycleEvidence with 5 elements"},
      {EVIDENCE, "[[],[],null,null,null,null]", "error: trailing characters"},
      {EVIDENCE, R"({"runtimeAdmissionReasonCodes":null})", "error: invalid type: null, expected a sequence"},
      {EVIDENCE, R"({"featureDegradationCodes":["a",1]})", "error: invalid type: integer, expected a string"},
      {EVIDENCE, R"({"featureDegradationCodes":[["a"]]})",
       "error: invalid type: sequence, expected a string"},
      {EVIDENCE, R"({"runtimeAdmissionReasonCodes":["b","a"],"observedAt":5,"placementGeneration":7})",
       R"(ok {"runtimeAdmissionReasonCodes":["b","a"],"featureDegradationCodes":[],"observedAt":5.0,)"
       R"("runtimeBootId":null,"placementGeneration":7})"},
      {EVIDENCE, R"({"observedAt":"5"})", "error: invalid type: string, expected f64"},
  });
}

// An integer must be written as one: 7.0 and 1e2 are refused although their values are whole. The
// edges are the least and greatest signed 64-bit values and the greatest unsigned one, so
// 9223372036854775808 fits the version but not a generation. An out-of-range integer is an invalid
// value and quotes the number; any other kind is an invalid type.
TEST(StoredIntegers, SignedAndUnsignedTakeIntegersOnly) {
  struct IntCase {
    const char* number;
    const char* i64;  // placementGeneration / generation
    const char* u64;  // lifecycle version
  };
  const IntCase cases[] = {
      {"7", "ok", "ok"},
      {"-7", "ok", "error: invalid value: integer `-7`, expected u64"},
      {"0", "ok", "ok"},
      {"-9223372036854775808", "ok", "error: invalid value: integer `-9223372036854775808`, expected u64"},
      {"9223372036854775807", "ok", "ok"},
      {"9223372036854775808", "error: invalid value: integer `9223372036854775808`, expected i64", "ok"},
      {"18446744073709551615", "error: invalid value: integer `18446744073709551615`, expected i64", "ok"},
      {"7.0", "error: invalid type: floating point, expected i64",
       "error: invalid type: floating point, expected u64"},
      {"1e2", "error: invalid type: floating point, expected i64",
       "error: invalid type: floating point, expected u64"},
      {"1.5", "error: invalid type: floating point, expected i64",
       "error: invalid type: floating point, expected u64"},
      {"\"7\"", "error: invalid type: string, expected i64", "error: invalid type: string, expected u64"},
  };
  // Reduces a success to "ok" so that one table serves three record types; errors stay whole,
  // since their wording is part of the check.
  auto short_outcome = [](std::string s) { return s.starts_with("ok") ? std::string("ok") : s; };
  for (const auto& c : cases) {
    std::string n = c.number;
    // Both signed fields run with the same number, so they cannot drift apart in range or message.
    EXPECT_EQ(short_outcome(EVIDENCE(R"({"placementGeneration":)" + n + "}")), c.i64) << n;
    EXPECT_EQ(short_outcome(PLACEMENT(R"({"generation":)" + n + "}")), c.i64) << n;
    // The other required lifecycle fields are filled in, so the version is the only thing that can
    // fail.
    EXPECT_EQ(short_outcome(LIFECYCLE(R"({"version":)" + n +
                                      R"(,"phase":"p","readiness":[true,true,true,null,)"
                                      R"(null,"d"],"evidence":{}})")),
              c.u64)
        << n;
  }
  // The loop above drops the value, so this checks that the largest version comes out digit for
  // digit, without passing through a signed or floating type. The first 36 characters are "ok ",
  // the brace, the key and colon, 20 digits, a comma and the quote that opens the next key.
  EXPECT_EQ(
      LIFECYCLE(R"({"version":18446744073709551615,"phase":"","readiness":[true,true,true,null,null,""],)"
                R"("evidence":{}})")
          .substr(0, 36),
      R"(ok {"version":18446744073709551615,")");
}

// Only generation is required in an object. In an array desiredKind must be present too, while
// currentKind may be left out: [] fails at index 0, but one element already moves the failure to
// index 2, the generation. Everything after that may be missing, so [null,null,4] is complete. An
// absent or null hasComputer reads as null, but a null removing or stuck is an error, since those
// are plain booleans that default only when absent.
TEST(StoredPlacement, GenerationRequiredAndTransitionNested) {
  // Far over the 64 bytes the service reader allows; the stored reader has no such limit and must
  // return the text unchanged. It likewise keeps the transition kind "teleport", which the service
  // reader drops.
  const std::string long_kind(300, 'k');
  run({
      {PLACEMENT, R"({"generation":4})", PLACEMENT_4},
      {PLACEMENT, "{}", "error: missing field `generation`"},
      {PLACEMENT, R"({"generation":null})", "error: invalid type: null, expected i64"},
      {PLACEMENT, R"({"generation":1,"removing":null})", "error: invalid type: null, expected a boolean"},
      {PLACEMENT, R"({"generation":4,"hasComputer":null})", PLACEMENT_4},
      {PLACEMENT, "[null,null,4]", PLACEMENT_4},
      {PLACEMENT, R"(["vantor"])", "error: invalid length 2, expected struct AgentPlacement with 7 elements"},
      {PLACEMENT, "[]", "error: invalid length 0, expected struct AgentPlacement with 7 elements"},
      {PLACEMENT, "[null,null,1,null,false,false,null,null]", "error: trailing characters"},
      {PLACEMENT, R"({"generation":3,"generation":3})", "error: duplicate field `generation`"},
      {PLACEMENT, R"({"desired_kind":"a","has_computer":true,"generation":4})", PLACEMENT_4},
      {PLACEMENT, R"({"generation":1,"currentKind":")" + long_kind + R"("})",
       R"(ok {"desiredKind":null,"currentKind":")" + long_kind +
           R"(","generation":1,"hasComputer":null,"removing":false,"settling":false,"transition":null})"},
      {PLACEMENT, R"({"generation":4,"transition":null})", PLACEMENT_4},
      {PLACEMENT, R"({"generation":1,"transition":"move"})",
       "error: invalid type: string, expected struct AgentPlacementTransition"},
      {PLACEMENT, R"({"generation":1,"transition":{}})", "error: missing field `kind`"},
      {PLACEMENT, R"([null,null,1,null,false,false,["move"]])",
       R"(ok {"desiredKind":null,"currentKind":null,"generation":1,"hasComputer":null,"removing":false,)"
       R"("settling":false,"transition":)" +
           MOVE + "}"},
      {TRANSITION, R"({"kind":"move"})", "ok " + MOVE},
      {TRANSITION, R"(["move"])", "ok " + MOVE},
      {TRANSITION, "{}", "error: missing field `kind`"},
      {TRANSITION, "[]", "error: invalid length 0, expected struct AgentPlacementTransition with 5 elements"},
      {TRANSITION, R"(["move",null,null,false,null,null])", "error: trailing characters"},
      {TRANSITION, R"({"kind":null})", "error: invalid type: null, expected a string"},
      {TRANSITION, R"({"kind":"teleport","startedAt":5,"stuck":true,"state":""})",
       R"(ok {"kind":"teleport","state":"","startedAt":5.0,"stuck":true,"waitingOnWork":null})"},
      {TRANSITION, R"({"kind":"move","stuck":null})", "error: invalid type: null, expected a boolean"},
  });
}

// A known key given twice is an error even if both values are null, but an unknown key may repeat
// and hold anything that is valid JSON. Its value is still parsed, so [1,,2] under x fails the
// record. In an array the first seven elements must be present, with null where there is no value,
// and the last four may be left out; a glance may leave out all of its elements. Glance text is
// neither trimmed nor held to a closed set, so "  m  " and "beos" come back as they were.
TEST(StoredAgent, RequiredKeysNullsAndArrayForm) {
  // Mixes the two forms: the lifecycle is an object whose readiness is an array, so each nested
  // record chooses its form by itself.
  const std::string minimal_lc =
      R"({"version":2,"phase":"p","readiness":[true,true,true,null,null,"d"],"evidence":{}})";
  run({
      {AGENT, R"({"name":"n","url":"u","online":true})", AGENT_NUO},
      {AGENT, R"({"name":"n","url":"u"})", "error: missing field `online`"},
      {AGENT, R"({"name":"n","online":true})", "error: missing field `url`"},
      {AGENT, R"({"url":"u","online":true})", "error: missing field `name`"},
      {AGENT, "{}", "error: missing field `name`"},
      {AGENT, R"({"Name":"n","url":"u","online":true})", "error: missing field `name`"},
      {AGENT, R"({"name":"n","url":"u","online":null})", "error: invalid type: null, expected a boolean"},
      {AGENT, R"({"name":"n","url":"u","online":true,"displayName":null})", AGENT_NUO},
      {AGENT, R"({"name":"n","url":"u","online":true,"lastSeen":5})",
       R"(ok {"name":"n","displayName":null,"url":"u","online":true,"lastSeen":5.0,"version":null,)"
       R"("lifecycle":null,"purpose":null,"aiChosen":null,"canChooseAi":null,"glance":null})"},
      {AGENT, R"({"name":"n","url":"u","online":true,"lastSeen":"5"})",
       "error: invalid type: string, expected f64"},
      {AGENT, R"({"name":"n","name":"n","url":"u","online":true})", "error: duplicate field `name`"},
      {AGENT, R"({"name":"n","url":"u","online":true,"lifecycle":null,"lifecycle":null})",
       "error: duplicate field `lifecycle`"},
      {AGENT, R"({"name":"n","x":{"a":[[[{"b":[1,{"c":null}]}]]],"x":3},"url":"u","x":[],"online":true})",
       AGENT_NUO},
      {AGENT, R"({"name":"n","url":"u","online":true,"x":[1,,2]})", "syntax"},
      {AGENT, R"({"name":"n","url":"u","online":true,"x":{"a" 1}})", "syntax"},
      {AGENT, R"({"name":"n","url":"u","online":true,"display_name":"D","last_seen":3})", AGENT_NUO},
      {AGENT, R"(["n",null,"u",true,null,null,null])", AGENT_NUO},
      {AGENT, R"(["n",null,"u",true])", "error: invalid length 4, expected struct MyAgent with 11 elements"},
      {AGENT, R"(["n",null,"u",true,null,null,null,null,null,null,null,null])", "error: trailing characters"},
      {AGENT, R"({"name":"n","url":"u","online":true,"lifecycle":{}})", "error: missing field `version`"},
      {AGENT, R"({"name":"n","url":"u","online":true,"lifecycle":[2,"p"]})",
       "error: invalid length 2, expected struct AgentLifecycle with 7 elements"},
      {AGENT,
       R"({"name":"n","url":"u","online":true,"lifecycle":{"version":1,"phase":"p","evidence":{},)"
       R"("readiness":{"online":true}}})",
       "error: missing field `authReady`"},
      {AGENT, R"("x")", "error: invalid type: string, expected struct MyAgent"},
      {LIFECYCLE, minimal_lc,
       R"(ok {"version":2,"phase":"p","readiness":{"online":true,"authReady":true,"transportReady":true,)"
       R"("turnAdmitted":null,"connectionState":null,"durability":"d","aiAllowance":null},"evidence":)" +
           EVIDENCE_EMPTY.substr(3) + R"(,"placement":null,"authStatus":null,"waitingForRoom":false})"},
      {LIFECYCLE, R"({"version":1,"phase":"p","readiness":null,"evidence":{}})",
       "error: invalid type: null, expected struct AgentReadiness"},
      {LIFECYCLE,
       R"({"version":1,"phase":"p","readiness":[true,true,true,null,null,"d"],"evidence":{},)"
       R"("waitingForRoom":null})",
       "error: invalid type: null, expected a boolean"},
      {GLANCE, "{}", GLANCE_EMPTY},
      {GLANCE, "[]", GLANCE_EMPTY},
      {GLANCE, R"({"privateAi":null})", "error: invalid type: null, expected a boolean"},
      {GLANCE, R"(["Plan 9","nobody","  m  ","c\u0001","beos",true])",
       R"(ok {"home":"Plan 9","owner":"nobody","model":"  m  ","computer":"c\u0001","os":"beos","privateAi":true})"},
      {GLANCE, R"([null,null,null,null,null,false,null])", "error: trailing characters"},
      {GLANCE, "true", "error: invalid type: boolean, expected struct AgentGlance"},
  });
}

// Records are read in order and the first bad one ends the reading, so the second record's missing
// online is reported and the string after it never is. No partial list is returned. Whitespace
// around the list is accepted, but other text after its closing bracket is a syntax error.
TEST(StoredAgentList, OneBadRecordFailsTheList) {
  const std::string good = R"({"name":"n","url":"u","online":true})";
  run({
      {LIST, "[]", "ok []"},
      {LIST, " \t\n[ ] \r\n", "ok []"},
      {LIST, "null", "error: invalid type: null, expected a sequence"},
      {LIST, "{}", "error: invalid type: map, expected a sequence"},
      {LIST, "[" + good + "," + good + R"(,"x"])", "error: invalid type: string, expected struct MyAgent"},
      {LIST, "[" + good + R"(,{"name":"n","url":"u"},"never looked at"])", "error: missing field `online`"},
      {LIST, "[," + good + "]", "syntax"},
      {LIST, "[" + good + ",]", "syntax"},
      {LIST, "[" + good + "] x", "syntax"},
      {LIST, "[" + good + "," + good + "]", "ok [" + AGENT_NUO.substr(3) + "," + AGENT_NUO.substr(3) + "]"},
  });
}

// Skipping with one call per level would exhaust the stack at this depth, so a crash here means
// that recursion has come back. Arrays and objects are tried separately, with the unknown key
// placed both before and after required ones, to show that reading resumes properly.
TEST(StoredReader, SkipsUnknownValuesOfAnyDepthWithoutRecursion) {
  const std::size_t depth = 200000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(AGENT(R"({"name":"n","x":)" + deep + R"(,"url":"u","online":true})"), AGENT_NUO);
  std::string objects;
  // Each turn opens one more object under the key k; the innermost value is 1, and the same number
  // of braces closes them.
  for (std::size_t i = 0; i < depth; ++i) objects += R"({"k":)";
  objects += "1" + std::string(depth, '}');
  EXPECT_EQ(AGENT(R"({"name":"n","url":"u","online":true,"deep":)" + objects + "}"), AGENT_NUO);
  // The brace meets an open array, so nesting is still checked while the value is being skipped.
  EXPECT_THAT(AGENT(R"({"name":"n","url":"u","online":true,"deep":)" + std::string(depth, '[') + "}"),
              testing::StartsWith("error: parse error"));
}

TEST(StoredReader, ErrorsCarryWhereReadingStopped) {
  auto r = read_my_agent("{\n  \"name\": \"n\",\n  \"name\": \"m\"}");
  // Stops the test here if reading succeeded, because error() may be used only on a failed result.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "duplicate field `name`");
  EXPECT_EQ(r.error().line, 3u);
  // Columns count from 1: two spaces and the six characters of the quoted key fill columns 1 to 8.
  EXPECT_EQ(r.error().column, 9u);  // just after the repeated key, before its colon
  // message holds the bare reason, and text() adds the position to it.
  EXPECT_EQ(r.error().text(), "duplicate field `name` at line 3 column 9");

  auto syntax = read_my_agent("{\"name\": tru}");
  ASSERT_FALSE(syntax);
  // The JSON library's own parse errors quote the input under "last read"; that part must be gone,
  // so that a message does not repeat stored content.
  EXPECT_THAT(syntax.error().message, testing::Not(testing::HasSubstr("last read")));
  EXPECT_EQ(syntax.error().line, 1u);
}

// Equality is tested on the records themselves, so a value lost or rounded in either direction
// shows up. The samples range from a full record to a default one, with optional parts removed at
// different depths.
TEST(StoredReader, WrittenRecordsReadBackEqual) {
  MyAgent mixed = test::full_agent();
  // Goes through two optionals unchecked, so the fixture must supply both a lifecycle and a
  // placement.
  mixed.lifecycle->placement->transition.reset();
  mixed.glance.reset();
  mixed.display_name.reset();
  MyAgent no_placement = test::full_agent();
  no_placement.lifecycle->placement.reset();
  // Resets the evidence to its defaults, so empty lists and nulls make the round trip too.
  no_placement.lifecycle->evidence = {};
  // Joins the two readers: what the service reader produces must be acceptable to the strict one.
  // The values are picked to strain number handling, with 1e-7 as a floating point time and the
  // least signed 64-bit integer as the generation.
  MyAgent from_service = read_agent_status(
      "https://cell.example/", nlohmann::json::parse(R"({"name":"s","online":true,"last_seen":1e-7,
        "lifecycle":{"readiness":{},"evidence":{"runtime_admission_reason_codes":["x"]},
        "placement":{"generation":-9223372036854775808,"transition":{"kind":"recovery"}}},
        "glance":{"model":" m ","private_ai":true}})"));

  const std::vector<MyAgent> agents = {test::full_agent(), MyAgent{}, mixed, no_placement, from_service};
  for (const auto& a : agents) {
    auto back = read_my_agent(base::compact_json(nlohmann::ordered_json(a)));
    // A failed read ends the test, since the next line dereferences the result.
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, a) << base::compact_json(nlohmann::ordered_json(a));
  }
  RosterSnapshot snapshot{"https://coordinator.example", 1700000000, agents};
  // The same records must also survive inside the roster document, which has its own writer and
  // reader.
  auto back = read_roster_snapshot(roster_json(snapshot));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, snapshot);
}

}  // namespace
}  // namespace agents
