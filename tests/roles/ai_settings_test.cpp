/*
 * Checks three reads: the business time zone, the names of AI models and the automatic model
 * choice of an agent. The shaping functions first get hand-made JSON, where a wrong type or
 * missing field must lead to null, an empty map or a default instead of an error. The commands
 * then run against a fake cell, which shows the paths requested, the label on each failure and
 * that a bad agent id is refused before the sign-in is looked at.
 */
#include "roles/ai_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/signed_in.h"
#include "roles/commands.h"

namespace {

using namespace std::chrono_literals;
using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

// Turns a missing zone into JSON null, so one table column can hold both outcomes.
Json zone_or_null(const Json& answer) {
  auto zone = roles::business_timezone_of(answer);
  return zone ? Json(*zone) : Json(nullptr);
}

TEST(BusinessTimezoneOf, TrimsAndKeepsOnlyAZoneName) {
  // "Area/" and 59 more characters make 64, the longest name accepted; the case with one more x is
  // refused.
  const std::string z64 = "Area/" + std::string(59, 'x');
  auto business = [](Json b) { return Json{{"business", std::move(b)}}; };
  struct Case {
    Json answer;
    Json expected;
  };
  // White space around the name is trimmed, the em space included, but a space inside spoils it.
  // time_zone is read only when timezone is absent: a timezone that is null or a number still
  // hides a good time_zone.
  const Case cases[] = {
      {business({{"timezone", " \tEurope/Berlin\xE2\x80\x83"}}), "Europe/Berlin"},
      {business({{"timezone", "Etc/GMT+5"}, {"time_zone", "UTC"}}), "Etc/GMT+5"},
      {business({{"timezone", z64}}), z64},
      {business({{"timezone", z64 + "x"}}), nullptr},
      {business({{"timezone", "Europe/ Berlin"}}), nullptr},
      {business({{"timezone", "Europe.Berlin"}}), nullptr},
      {business({{"timezone", "Am\xC3\xA9rica/Bogota"}}), nullptr},
      {business({{"timezone", "  "}}), nullptr},
      {business({{"time_zone", " America/New_York "}}), "America/New_York"},
      {business({{"timezone", nullptr}, {"time_zone", "UTC"}}), nullptr},
      {business({{"timezone", 5}, {"time_zone", "UTC"}}), nullptr},
      {business(nullptr), nullptr},
      {business("UTC"), nullptr},
      {Json{{"timezone", "UTC"}}, nullptr},
      {Json::object(), nullptr},
      {Json::array(), nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(zone_or_null(c.answer), c.expected) << c.answer.dump();
}

TEST(CleanModelLabel, DropsUnusableLabels) {
  const std::string two_byte = "\xC3\xA9";
  std::string eighty, eighty_one;
  // Eighty two-byte letters are 160 bytes, so a limit counted in bytes would refuse this label.
  for (int i = 0; i < 80; ++i) eighty += two_byte;
  eighty_one = eighty + two_byte;
  struct Case {
    Json value;
    Json expected;
  };
  // Length is measured after trimming: 80 letters with a space on each side pass, though they are
  // 82 characters. Controls that count as white space are trimmed at the ends, but a control
  // inside drops the label. "unknown" in any letter case is dropped only when it is the whole
  // label.
  const Case cases[] = {
      {"Maker A", "Maker A"},
      {" Maker A\n", "Maker A"},
      {"UNKNOWN", nullptr},
      {" unknown ", nullptr},
      {"UnKnOwN", nullptr},
      {"unknownx", "unknownx"},
      {"an unknown maker", "an unknown maker"},
      {eighty, eighty},
      {eighty_one, nullptr},
      {" " + eighty + " ", eighty},
      {"Maker\tA", nullptr},
      {"Maker\xC2\x85"
       "A",
       nullptr},
      {"\xC2\x85Maker A\t", "Maker A"},
      {"Maker\x7F", nullptr},
      {"", nullptr},
      {" \t ", nullptr},
      {5, nullptr},
      {true, nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto label = roles::clean_model_label(c.value);
    EXPECT_EQ(label ? Json(*label) : Json(nullptr), c.expected) << c.value.dump();
  }
}

TEST(ShapeAiModelNames, BuildsTheThreeMaps) {
  // Labels and makers are cleaned, while ids and native providers are kept as they stand, so " p4
  // " and " raw " keep their spaces. An entry whose id is not a string is skipped. A provider
  // without a usable label adds nothing, but a framework without a usable native provider is still
  // listed, with null.
  const Json catalogue = {
      {"providers",
       Json::array({Json{{"id", "p1"}, {"label", "One"}},
                    Json{{"id", "p1"}, {"label", "unknown"}},  // no usable label: keeps "One"
                    Json{{"id", "p2"}, {"label", "Two"}}, Json{{"id", "p2"}, {"label", " Two again "}},
                    Json{{"id", "p3"}, {"label", 5}}, Json{{"id", 7}, {"label", "Seven"}},
                    Json{{"id", " p4 "}, {"label", "Four"}}, "not an object"})},
      {"frameworks", Json::array({Json{{"id", "f1"}, {"native_provider", "n1"}},
                                  Json{{"id", "f1"}},  // a later entry wins, null included
                                  Json{{"id", "f2"}, {"native_provider", " raw "}},
                                  Json{{"id", "f3"}, {"native_provider", 3}},
                                  Json{{"id", nullptr}, {"native_provider", "n"}}})},
      {"model_facts",
       {{"m1", {{"maker", " Maker "}}},
        {"m2", {{"maker", "UNKNOWN"}}},
        {"m3", "flat"},
        {"m4", {{"maker", 1}}}}},
  };
  EXPECT_EQ(roles::shape_ai_model_names(catalogue).dump(),
            R"({"makers":{"m1":"Maker"},"natives":{"f1":null,"f2":" raw ","f3":null},)"
            R"("providers":{" p4 ":"Four","p1":"One","p2":"Two again"}})");

  const Json empty_maps = {
      {"makers", Json::object()}, {"natives", Json::object()}, {"providers", Json::object()}};
  // A list where an object belongs, or the other way round, counts as empty, and the result still
  // has all three maps.
  for (const Json& odd : {Json::object(), Json(nullptr), Json::array(),
                          Json{{"model_facts", Json::array({Json{{"maker", "M"}}})},
                               {"providers", {{"id", "p"}, {"label", "P"}}},
                               {"frameworks", "f"}}}) {
    EXPECT_EQ(roles::shape_ai_model_names(odd), empty_maps) << odd.dump();
  }
}

TEST(ShapeAutoPick, AutoAndItsObjective) {
  auto main = [](Json m) { return Json{{"effective", {{"main", std::move(m)}}}}; };
  struct Case {
    Json settings;
    const char* expected;
  };
  // Two things switch auto on: source.auto as the boolean true, or an auto object with an
  // objective, even where source.auto is false. The string "true" and a plain "auto": true do not.
  // An objective that is missing or not recognised, such as "Best", becomes "balanced"; with auto
  // off it is null.
  const Case cases[] = {
      {main({{"source", {{"auto", true}}}}), R"({"auto":true,"objective":"balanced"})"},
      {main({{"source", {{"auto", false}}}, {"auto", {{"objective", "best"}}}}),
       R"({"auto":true,"objective":"best"})"},
      {main({{"auto", {{"objective", "lowest_cost"}}}}), R"({"auto":true,"objective":"lowest_cost"})"},
      {main({{"auto", {{"objective", "Best"}}}}), R"({"auto":true,"objective":"balanced"})"},
      {main({{"auto", {{"objective", 3}}}}), R"({"auto":true,"objective":"balanced"})"},
      {main({{"auto", true}}), R"({"auto":false,"objective":null})"},
      {main({{"source", {{"auto", "true"}}}}), R"({"auto":false,"objective":null})"},
      {main({{"source", {{"auto", true}}}, {"auto", {{"objective", "best"}}}}),
       R"({"auto":true,"objective":"best"})"},
      {Json{{"effective", "main"}}, R"({"auto":false,"objective":null})"},
      {Json::object(), R"({"auto":false,"objective":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(roles::shape_auto_pick(c.settings).dump(), c.expected) << c.settings.dump();
}

class AiSettingsTest : public harness::SignedInTest {
 protected:
  AiSettingsTest() : SignedInTest("roles", roles::register_commands) {}
  // Settings requests come before business ones, whatever order they were sent in.
  std::vector<Recorded> sent() const {
    auto out = cell_requests("/me/ai-settings");
    for (auto& r : cell_requests("/me/business")) out.push_back(std::move(r));
    return out;
  }
};

TEST_F(AiSettingsTest, TheReadOutsAnswerShaped) {
  sign_in();
  EXPECT_EQ(*json_of("business_timezone", Json::object()), Json("Europe/Berlin"));
  EXPECT_EQ(json_of("ai_model_names", Json::object())->dump(),
            R"({"makers":{"model-a":"Maker A"},"natives":{"framework-a":"provider-a","framework-b":null},)"
            R"("providers":{"provider-a":"Provider A","provider-b":"Provider B"}})");
  EXPECT_EQ(*json_of("agent_auto_pick", {{"agent", "a:1"}}), (Json{{"auto", true}, {"objective", "best"}}));
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/me/ai-settings/models");
  EXPECT_EQ(requests[1].target, "/me/ai-settings/agent/a:1");
  // Sent first but listed last, because of how sent() groups the requests.
  EXPECT_EQ(requests[2].target, "/me/business");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.body, "");
  }

  // An empty success body shapes like an empty document.
  cell_.script("GET", "/me/business", Answer::reply(204));
  EXPECT_EQ(*json_of("business_timezone", Json::object()), Json(nullptr));
  // A body of white space counts as empty too. The prefix covers both the agent path and the
  // models path, so the same kind of script serves either command.
  cell_.script("GET", "/me/ai-settings", Answer::reply(200, " "));
  EXPECT_EQ(*json_of("agent_auto_pick", {{"agent", "a"}}), (Json{{"auto", false}, {"objective", nullptr}}));
  cell_.script("GET", "/me/ai-settings", Answer::reply(200, ""));
  EXPECT_EQ(json_of("ai_model_names", Json::object())->dump(),
            R"({"makers":{},"natives":{},"providers":{}})");

  cell_.script("GET", "/me/business", Answer::reply(503));
  EXPECT_EQ(error_of("business_timezone", Json::object()), "HTTP 503 Service Unavailable (business)");
  cell_.script("GET", "/me/ai-settings", Answer::reply(200, "models"));
  EXPECT_TRUE(error_of("ai_model_names", Json::object()).starts_with("AI models: invalid JSON: "));
  // A JSON body with a detail is added to the message, while the 503 above had no body to add.
  // Each command has its own label: business, AI models or AI settings.
  cell_.script("GET", "/me/ai-settings", Answer::json(403, {{"detail", "no"}}));
  EXPECT_EQ(error_of("agent_auto_pick", {{"agent", "a"}}),
            R"(HTTP 403 Forbidden (AI settings): {"detail":"no"})");
}

TEST_F(AiSettingsTest, AnAgentIdIsCheckedFirst) {
  // Still signed out here, so "Invalid Agent" shows that the id is judged first; a good id then
  // gets as far as "not signed in".
  for (const std::string& agent :
       {std::string(), std::string(201, 'a'), std::string("."), std::string(".."), std::string("a/b")}) {
    EXPECT_EQ(error_of("agent_auto_pick", {{"agent", agent}}), "Invalid Agent") << agent;
  }
  EXPECT_EQ(error_of("agent_auto_pick", {{"agent", "a"}}), "not signed in");
  EXPECT_EQ(error_of("business_timezone", Json::object()), "not signed in");
  EXPECT_EQ(error_of("ai_model_names", Json::object()), "not signed in");
  sign_in();
  for (const std::string& agent :
       {std::string(), std::string(201, 'a'), std::string(".."), std::string("a/b")}) {
    EXPECT_EQ(error_of("agent_auto_pick", {{"agent", agent}}), "Invalid Agent") << agent;
  }
  // Neither the refused ids nor the signed-out reads reached the cell.
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(json_of("agent_auto_pick", {{"agent", "a"}}));
  // 200 characters are the limit, one fewer than the refused id above.
  EXPECT_TRUE(json_of("agent_auto_pick", {{"agent", std::string(200, 'a')}}));
  EXPECT_TRUE(json_of("agent_auto_pick", {{"agent", "..."}}));
}

TEST_F(AiSettingsTest, ReadsGiveUpAfterTheirBound) {
  sign_in();
  const roles::CellTimeouts short_bounds{300ms, 300ms};
  // The prefix /me covers the paths of all three reads, and the count of 3 gives each call one
  // hang.
  cell_.script("GET", "/me", Answer::hang(), 3);
  const std::pair<base::Result<base::Json>, const char*> outcomes[] = {
      {roles::business_timezone(fake_app(), short_bounds), "business: "},
      {roles::ai_model_names(fake_app(), short_bounds), "AI models: "},
      {roles::agent_auto_pick(fake_app(), "a", short_bounds), "AI settings: "},
  };
  for (const auto& [result, prefix] : outcomes) {
    ASSERT_FALSE(result) << prefix;
    EXPECT_TRUE(result.error().message.starts_with(prefix)) << result.error().message;
  }
  // The hangs must last until each call has met its bound, so they are released only after the
  // outcomes are checked.
  cell_.server().release_hangs();
}

}  // namespace
