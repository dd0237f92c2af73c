/*
 * Checks how one loosely typed service element becomes an agent record, how the record's url is
 * built and how a short text field is cleaned. Each test is a table run by a loop: a row's JSON
 * goes through the reader, and the result is compared as written JSON, as a url or as an optional
 * string. The field rows expect no failure at all: a wrong type, an unknown word or an overlong
 * value ends as null, a default or a dropped sub-object, and the rows pin which of these applies
 * to which field. Rows share no state, so their order is free.
 */
#include "agents/status_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_write.h"

namespace agents {
namespace {

using nlohmann::json;

// Has a path and ends in a slash, so an element named n gets a url ending in /x/a/n/, and an
// element without a name gets one ending in /x/a//.
constexpr const char* STATUS_BASE = "https://cell.example/x/";

// The record as the UI and roster.json see it, so a case names a field by its written path.
json written(const MyAgent& a) { return json::parse(base::compact_json(nlohmann::ordered_json(a))); }

// Holds borrowed pointers only, so text built at run time must live in a named string that
// outlasts the table.
struct FieldCase {
  const char* what;
  const char* input;  // one service element
  // An empty pointer selects the whole record, so such a row pins all its fields at once. A path
  // that leads through a null parent makes at() throw, which fails the test and leaves the later
  // rows unchecked.
  const char* pointer;
  const char* expected;  // JSON
};

// A lifecycle that the reader keeps, with `inner` spliced into its object.
std::string lifecycle_with(const std::string& inner) {
  // The inner text must be bare key and value pairs without outer braces. For "version":0 the
  // result is {"name":"n","lifecycle":{"readiness":{},"evidence":{},"version":0}}; the comma is
  // added only when there is something to splice, since a trailing one would not parse.
  return R"({"name":"n","lifecycle":{"readiness":{},"evidence":{})" + (inner.empty() ? "" : "," + inner) +
         "}}";
}

// A lifecycle survives only when it is an object with both a readiness and an evidence key, though
// their values may be anything, even null and 3. A glance survives when a usable home, owner or
// model is left, or privateAi is true; computer and os alone do not keep it.
TEST(ReadAgentStatus, FieldsFallBackAndKeepTheirClosedSets) {
  // These strings are named because the table stores their c_str(); a temporary's buffer would be
  // gone before the loop reads it.
  const std::string lc_version0 = lifecycle_with(R"("version":0)");
  const std::string lc_version_neg = lifecycle_with(R"("version":-1)");
  const std::string lc_version_frac = lifecycle_with(R"("version":1.5)");
  const std::string lc_phase_empty = lifecycle_with(R"("phase":"")");
  // The parser stores 7.0 as a floating point number, not an integer, and that costs the whole
  // placement, not just the generation. The same goes for the string "7", while -2 is an integer
  // and stays.
  const std::string lc_gen_float = lifecycle_with(R"("placement":{"generation":7.0})");
  const std::string lc_gen_string = lifecycle_with(R"("placement":{"generation":"7"})");
  const std::string lc_gen_neg = lifecycle_with(R"("placement":{"generation":-2})");
  // The generation is valid here, so the placement stays and only its transition becomes null.
  const std::string lc_transition_unknown =
      lifecycle_with(R"("placement":{"generation":1,"transition":{"kind":"teleport"}})");
  // An empty state is read as absent, unlike an empty phase, version or connection_state, which
  // are kept as "".
  const std::string lc_transition =
      lifecycle_with(R"("placement":{"generation":1,"transition":{"kind":"runtime_update","state":""}})");
  // One byte over the limit loses the field alone: the placement around it must still exist for
  // the pointer to resolve.
  const std::string lc_current_kind_long =
      lifecycle_with(R"("placement":{"generation":1,"current_kind":")" + std::string(65, 'k') + "\"}");
  // Built by hand because auth_status sits beside the lifecycle, not inside it. 64 bytes is the
  // longest value kept, and the 65 of the next string give null.
  const std::string lc_auth_64 =
      R"({"auth_status":")" + std::string(64, 'a') + R"(","lifecycle":{"readiness":{},"evidence":{}}})";
  const std::string lc_auth_65 =
      R"({"auth_status":")" + std::string(65, 'a') + R"(","lifecycle":{"readiness":{},"evidence":{}}})";
  // The expected column is parsed as JSON, so a string needs its own quotes.
  const std::string auth_64_json = "\"" + std::string(64, 'a') + "\"";
  // Entries that are not strings are skipped one by one instead of spoiling the list: "a", 1,
  // null, "b" gives ["a","b"].
  const std::string lc_codes =
      R"({"lifecycle":{"readiness":{},"evidence":{"runtime_admission_reason_codes":["a",1,null,"b"]}}})";

  // Where a field has two spellings, the first key that is present decides, even when its value is
  // unusable: "ai_chosen":"yes" yields null although aiChosen is true. Which spelling comes first
  // differs by field: displayName goes before display_name, but ai_chosen, can_choose_ai and
  // private_ai go before their camel case forms. The legacy object follows the same rule for
  // auth_status, so a legacy 5 hides a good outer "ok"; only a legacy value that is no object lets
  // the outer one through.
  const FieldCase cases[] = {
      {"no lifecycle, no glance", R"({"name":"n"})", "", R"({"name":"n","displayName":null,
        "url":"https://cell.example/x/a/n/","online":false,"lastSeen":null,"version":null,"lifecycle":null,
        "purpose":null,"aiChosen":null,"canChooseAi":null,"glance":null})"},
      {"an element that is no object", R"("bob")", "", R"({"name":"","displayName":null,
        "url":"https://cell.example/x/a//","online":false,"lastSeen":null,"version":null,"lifecycle":null,
        "purpose":null,"aiChosen":null,"canChooseAi":null,"glance":null})"},
      {"display name null hides display_name", R"({"displayName":null,"display_name":"D"})", "/displayName",
       "null"},
      {"display name empty", R"({"displayName":""})", "/displayName", "null"},
      {"display_name used alone", R"({"display_name":"D"})", "/displayName", R"("D")"},
      {"online not a boolean", R"({"online":1})", "/online", "false"},
      {"last seen integer", R"({"last_seen":5})", "/lastSeen", "5.0"},
      {"version empty stays", R"({"version":""})", "/version", R"("")"},
      {"purpose closed set", R"({"purpose":"Agent"})", "/purpose", "null"},
      {"purpose computer", R"({"purpose":"computer"})", "/purpose", R"("computer")"},
      {"ai_chosen wrong type hides aiChosen", R"({"ai_chosen":"yes","aiChosen":true})", "/aiChosen", "null"},
      {"aiChosen used alone", R"({"aiChosen":true})", "/aiChosen", "true"},
      {"can_choose_ai first", R"({"can_choose_ai":false,"canChooseAi":true})", "/canChooseAi", "false"},
      {"readiness without evidence", R"({"lifecycle":{"readiness":{},"placement":{"generation":1}}})",
       "/lifecycle", "null"},
      {"lifecycle not an object", R"({"lifecycle":[1]})", "/lifecycle", "null"},
      {"readiness and evidence of any value", R"({"lifecycle":{"readiness":null,"evidence":3}})",
       "/lifecycle", R"({"version":1,"phase":"unknown","readiness":{"online":false,"authReady":false,
        "transportReady":false,"turnAdmitted":null,"connectionState":null,"durability":"unknown",
        "aiAllowance":null},"evidence":{"runtimeAdmissionReasonCodes":[],"featureDegradationCodes":[],
        "observedAt":null,"runtimeBootId":null,"placementGeneration":null},"placement":null,
        "authStatus":null,"waitingForRoom":false})"},
      {"version 0 stays", lc_version0.c_str(), "/lifecycle/version", "0"},
      {"version -1 defaults", lc_version_neg.c_str(), "/lifecycle/version", "1"},
      {"version 1.5 defaults", lc_version_frac.c_str(), "/lifecycle/version", "1"},
      {"phase empty stays", lc_phase_empty.c_str(), "/lifecycle/phase", R"("")"},
      {"ai allowance is case-sensitive",
       R"({"lifecycle":{"readiness":{"ai_allowance":"Agent_Daily"},"evidence":{}}})",
       "/lifecycle/readiness/aiAllowance", "null"},
      {"ai allowance workspace",
       R"({"lifecycle":{"readiness":{"ai_allowance":"workspace_daily"},"evidence":{}}})",
       "/lifecycle/readiness/aiAllowance", R"("workspace_daily")"},
      {"readiness read", R"({"lifecycle":{"readiness":{"online":true,"auth_ready":true,"transport_ready":1,
        "turn_admitted":false,"connection_state":"","durability":"x"},"evidence":{}}})",
       "/lifecycle/readiness", R"({"online":true,"authReady":true,"transportReady":false,"turnAdmitted":false,
        "connectionState":"","durability":"x","aiAllowance":null})"},
      {"generation 7.0 drops the placement", lc_gen_float.c_str(), "/lifecycle/placement", "null"},
      {"generation \"7\" drops the placement", lc_gen_string.c_str(), "/lifecycle/placement", "null"},
      {"generation -2 stays", lc_gen_neg.c_str(), "/lifecycle/placement/generation", "-2"},
      {"unknown transition kind dropped", lc_transition_unknown.c_str(), "/lifecycle/placement/transition",
       "null"},
      {"transition read, empty state absent", lc_transition.c_str(), "/lifecycle/placement/transition",
       R"({"kind":"runtime_update","state":null,"startedAt":null,"stuck":false,"waitingOnWork":null})"},
      {"current kind of 65 bytes", lc_current_kind_long.c_str(), "/lifecycle/placement/currentKind", "null"},
      {"auth status of 64 bytes", lc_auth_64.c_str(), "/lifecycle/authStatus", auth_64_json.c_str()},
      {"auth status of 65 bytes", lc_auth_65.c_str(), "/lifecycle/authStatus", "null"},
      {"auth status empty", R"({"auth_status":"","lifecycle":{"readiness":{},"evidence":{}}})",
       "/lifecycle/authStatus", "null"},
      {"legacy auth status wins even when unusable",
       R"({"auth_status":"ok","lifecycle":{"readiness":{},"evidence":{},"legacy":{"auth_status":5}}})",
       "/lifecycle/authStatus", "null"},
      {"legacy not an object falls back",
       R"({"auth_status":"ok","lifecycle":{"readiness":{},"evidence":{},"legacy":"x"}})",
       "/lifecycle/authStatus", R"("ok")"},
      {"waiting for room flag",
       R"({"lifecycle":{"readiness":{},"evidence":{},"legacy":{"waiting_for_room":true}}})",
       "/lifecycle/waitingForRoom", "true"},
      {"waiting for room placement state",
       R"({"lifecycle":{"readiness":{},"evidence":{},"legacy":{"placement_state":"waiting_for_room"}}})",
       "/lifecycle/waitingForRoom", "true"},
      {"waiting for room flag not a boolean",
       R"({"lifecycle":{"readiness":{},"evidence":{},"legacy":{"waiting_for_room":"true"}}})",
       "/lifecycle/waitingForRoom", "false"},
      {"codes keep their strings in order", lc_codes.c_str(),
       "/lifecycle/evidence/runtimeAdmissionReasonCodes", R"(["a","b"])"},
      {"glance of computer and os only is dropped", R"({"glance":{"computer":"c","os":"mac"}})", "/glance",
       "null"},
      {"private_ai false hides privateAi", R"({"glance":{"private_ai":false,"privateAi":true}})", "/glance",
       "null"},
      {"private_ai wrong type gives false", R"({"glance":{"private_ai":1,"privateAi":true,"home":"mac"}})",
       "/glance/privateAi", "false"},
      {"privateAi alone keeps the glance", R"({"glance":{"privateAi":true}})", "/glance",
       R"({"home":null,"owner":null,"model":null,"computer":null,"os":null,"privateAi":true})"},
      {"glance closed sets", R"({"glance":{"home":"Mac","owner":"company","os":"beos"}})", "/glance",
       R"({"home":null,"owner":"company","model":null,"computer":null,"os":null,"privateAi":false})"},
      {"glance not an object", R"({"glance":["mac"]})", "/glance", "null"},
      {"model trimmed", R"({"glance":{"model":"  m 1 \u3000"}})", "/glance/model", R"("m 1")"},
      {"model with a tab inside", R"({"glance":{"model":"m\t1"}})", "/glance", "null"},
      {"computer with a C1 control", R"({"glance":{"home":"mac","computer":"c\u0085d"}})", "/glance/computer",
       "null"},
  };
  for (const auto& c : cases) {
    // Going through the written form tests the output key names as well as the values.
    json out = written(read_agent_status(STATUS_BASE, json::parse(c.input)));
    // Parsed JSON compares objects without regard to key order and numbers by value, so 5.0 also
    // matches 5.
    EXPECT_EQ(out.at(json::json_pointer(c.pointer)), json::parse(c.expected)) << c.what;
  }
}

// The base gains a slash if its path lacks one, then "a/", the encoded name and a closing slash
// are added before any query or fragment. A base that cannot take a path, such as an empty one or
// a mailto address, makes the reader use the element's own url if that is a string, and otherwise
// an empty string.
TEST(ReadAgentStatus, UrlIsTheBaseWithTheNameAsOneSegment) {
  struct Case {
    const char* base;
    // A braced list of pairs that start with a string becomes a JSON object, so {{"name", "bob"}}
    // is {"name":"bob"}.
    json element;
    const char* url;
  };
  // Encoding keeps the name to one segment: "a/b" becomes a%2Fb, and the percent sign itself
  // becomes %25, so "50% off" is 50%25%20off. The names "." and ".." add no segment and leave /a/,
  // while an empty name leaves an empty segment, /a//.
  const Case cases[] = {
      {"https://cell.example/x/", {{"name", "bob"}}, "https://cell.example/x/a/bob/"},
      {"https://cell.example", {{"name", "bob"}}, "https://cell.example/a/bob/"},
      {"https://cell.example/base/path", {{"name", "bob"}}, "https://cell.example/base/path/a/bob/"},
      {"https://cell.example/base//", {{"name", "bob"}}, "https://cell.example/base//a/bob/"},
      {"https://cell.example/", {{"name", "a/b"}}, "https://cell.example/a/a%2Fb/"},
      {"https://cell.example/", {{"name", "a\\b?c#d"}}, "https://cell.example/a/a%5Cb%3Fc%23d/"},
      {"https://cell.example/", {{"name", "50% off"}}, "https://cell.example/a/50%25%20off/"},
      {"https://cell.example/", {{"name", ".."}}, "https://cell.example/a/"},
      {"https://cell.example/", {{"name", "."}}, "https://cell.example/a/"},
      {"https://cell.example/", {{"name", ""}}, "https://cell.example/a//"},
      {"https://cell.example/x/?q=1#f", {{"name", "bob"}}, "https://cell.example/x/a/bob/?q=1#f"},
      {"http://127.0.0.1:9/v1/cells/proxy/", {{"name", "bob"}}, "http://127.0.0.1:9/v1/cells/proxy/a/bob/"},
      {"", {{"name", "bob"}, {"url", "https://elsewhere/a/bob/"}}, "https://elsewhere/a/bob/"},
      {"", {{"name", "bob"}}, ""},
      {"not a url", {{"name", "bob"}, {"url", 5}}, ""},
      {"mailto:someone@example.com", {{"name", "bob"}, {"url", "u"}}, "u"},
      {"https://cell.example/", {{"name", "bob"}, {"url", "ignored"}}, "https://cell.example/a/bob/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_agent_status(c.base, c.element).url, c.url) << c.base << " " << c.element.dump();
  }
}

// Trimming comes before the length check, so 120 characters with a space on either side still
// pass. Nothing is cut to fit: 121 characters give no value at all.
TEST(CleanTextField, TrimsAndBoundsByCharacters) {
  const std::string u120(120, 'x');
  const std::string e120 = [] {
    std::string s;
    // Each é takes two bytes in UTF-8, which tells a limit in characters from one in bytes.
    for (int i = 0; i < 120; ++i) s += "é";
    return s;
  }();
  struct Case {
    json value;
    std::optional<std::string> expected;
  };
  // Whitespace is removed from the ends first, control whitespace and Unicode spaces included, and
  // text with nothing left counts as absent. A control character that remains after that,
  // including 0x7F and the C1 range, rejects the whole value. The "a\x01" literal is split from
  // "b" because a hex escape would otherwise take the b as another digit.
  const Case cases[] = {
      {"  m  ", "m"},
      {"\t\n m \r", "m"},
      {"\xC2\xA0m\xE2\x80\xA8", "m"},  // no-break space, line separator
      {"   ", std::nullopt},
      {"", std::nullopt},
      {u120, u120},
      {u120 + "x", std::nullopt},
      {" " + u120 + " ", u120},
      {e120, e120},  // 240 bytes, 120 characters
      {e120 + "é", std::nullopt},
      {"a\x01"
       "b",
       std::nullopt},
      {"a\x7f", std::nullopt},
      {"a\xC2\x9F", std::nullopt},
      {5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    json object = {{"model", c.value}};
    EXPECT_EQ(clean_text_field(object, "model"), c.expected) << c.value.dump();
  }
  // A missing key and a container that is no object both give no value, without throwing.
  EXPECT_EQ(clean_text_field(json::object(), "model"), std::nullopt);
  EXPECT_EQ(clean_text_field(json::array({"m"}), "model"), std::nullopt);
}

}  // namespace
}  // namespace agents
