/*
 * Pins the exact JSON text that agent records and roster snapshots are written as. Records are
 * converted to ordered JSON, printed compactly and compared byte for byte, from a fully filled
 * agent down to empty ones. Field names, field order, nulls and number formats are therefore all
 * part of what must not change.
 */
#include "agents/records.h"

#include <gtest/gtest.h>

#include <limits>

#include "agents_fixtures.h"
#include "base/json_write.h"

namespace agents {
namespace {

// ordered_json keeps the order in which fields are written; plain nlohmann::json would sort the
// keys and hide a change of order.
std::string written(const auto& record) { return base::compact_json(nlohmann::ordered_json(record)); }

// Quotes are escaped but é stays as raw UTF-8. Zero and negative integers are written as they are,
// without a fraction.
TEST(AgentRecordsWriter, FullyPopulatedRecordHasItsGoldenBytes) {
  EXPECT_EQ(
      written(test::full_agent()),
      R"({"name":"ada","displayName":"Ada \"L\" é","url":"https://cell.example/x/a/ada/","online":true,)"
      R"("lastSeen":1700000000.5,"version":"1.2.3","lifecycle":{"version":0,"phase":"ready",)"
      R"("readiness":{"online":true,"authReady":true,"transportReady":false,"turnAdmitted":true,)"
      R"("connectionState":"open","durability":"durable","aiAllowance":"agent_daily"},)"
      R"("evidence":{"runtimeAdmissionReasonCodes":["quota","auth"],"featureDegradationCodes":["voice"],)"
      R"("observedAt":12.25,"runtimeBootId":"boot-1","placementGeneration":-3},)"
      R"("placement":{"desiredKind":"vantor","currentKind":"mac","generation":-3,"hasComputer":false,)"
      R"("removing":true,"settling":false,"transition":{"kind":"move","state":"copying","startedAt":0.1,)"
      R"("stuck":true,"waitingOnWork":-1}},"authStatus":"ok","waitingForRoom":true},"purpose":"agent",)"
      R"("aiChosen":false,"canChooseAi":true,"glance":{"home":"mac","owner":"you","model":"m1",)"
      R"("computer":"studio","os":"mac","privateAi":true}})");
}

// Absent values are written as null rather than left out, so a reader finds the same set of keys
// for each agent.
TEST(AgentRecordsWriter, EmptyRecordWritesEveryFieldWithNull) {
  EXPECT_EQ(written(MyAgent{}),
            R"({"name":"","displayName":null,"url":"","online":false,"lastSeen":null,"version":null,)"
            R"("lifecycle":null,"purpose":null,"aiChosen":null,"canChooseAi":null,"glance":null})");

  AgentLifecycle bare;  // nested records stay objects, absent parts are null, lists are []
  EXPECT_EQ(
      written(bare),
      R"({"version":1,"phase":"unknown","readiness":{"online":false,"authReady":false,)"
      R"("transportReady":false,"turnAdmitted":null,"connectionState":null,"durability":"unknown",)"
      R"("aiAllowance":null},"evidence":{"runtimeAdmissionReasonCodes":[],"featureDegradationCodes":[],)"
      R"("observedAt":null,"runtimeBootId":null,"placementGeneration":null},"placement":null,)"
      R"("authStatus":null,"waitingForRoom":false})");

  // Setting one field leaves the others at their defaults: removing and settling start as false,
  // while hasComputer starts as unknown, which is null.
  AgentPlacement placement;
  placement.generation = 7;
  EXPECT_EQ(written(placement),
            R"({"desiredKind":null,"currentKind":null,"generation":7,"hasComputer":null,"removing":false,)"
            R"("settling":false,"transition":null})");
}

TEST(AgentRecordsWriter, NumbersAreShortestAndNonFiniteIsNull) {
  struct Case {
    double value;
    const char* text;
  };
  // A whole double keeps its ".0", so 5.0 does not turn into the integer 5. JSON has no infinity
  // or NaN, hence null for both.
  const Case cases[] = {
      {5.0, "5.0"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    MyAgent a;
    a.last_seen = c.value;
    auto j = nlohmann::ordered_json(a);
    // Only the one field is printed, so the expected text is the bare number.
    EXPECT_EQ(base::compact_json(j["lastSeen"]), c.text) << c.value;
  }
}

TEST(AgentRecordsWriter, SnapshotIsCompactInFieldOrder) {
  // savedAt is an integer and has no ".0", unlike lastSeen. The agent sets just name and url, yet
  // its other fields appear inside the list too.
  RosterSnapshot s{"http://127.0.0.1:9", 1700000000, {MyAgent{.name = "n", .url = "u"}}};
  EXPECT_EQ(
      roster_json(s),
      R"({"globalBase":"http://127.0.0.1:9","savedAt":1700000000,"agents":[{"name":"n","displayName":null,)"
      R"("url":"u","online":false,"lastSeen":null,"version":null,"lifecycle":null,"purpose":null,)"
      R"("aiChosen":null,"canChooseAi":null,"glance":null}]})");
}

}  // namespace
}  // namespace agents
