/*
 * Checks which JSON values `is_valid_interaction` accepts as an interaction record. Most record
 * cases start from one complete record of eight members and change a single thing, so a wrong
 * verdict points at that thing. Values that are no record, such as an array or a bare string, go
 * in directly. Two further tests cover the provider names and integers that never went through the
 * parser.
 */
#include "desktop/interaction.h"

namespace {

using desktop::is_valid_interaction;
using Json = nlohmann::json;

// Parses afresh on each call, so a test may change its copy without affecting another. The parser
// stores each 0 as an unsigned integer.
Json valid() {
  return Json::parse(R"({"provider": "slack", "kind": "account", "mode": "guide", "paused": false,
                         "window_id": 0, "screen_connected": true, "human_controlling": false,
                         "interaction_seq": 0})");
}

// `valid()` with one member replaced, given as JSON text so numbers keep their written form.
Json with(const std::string& key, const std::string& value_text) {
  // `operator[]` inserts a key that is absent, so a misspelt key here would add a ninth member
  // instead of replacing one.
  Json v = valid();
  v[key] = Json::parse(value_text);
  return v;
}

Json without(const std::string& key) {
  Json v = valid();
  v.erase(key);
  return v;
}

TEST(IsValidInteraction, Table) {
  Json ninth = valid();
  ninth["extra"] = nullptr;
  // One member lost and one gained keeps the count at eight, so only the names give this record
  // away. `ninth` is the reverse: every expected name is there, plus one too many.
  Json renamed = without("paused");
  renamed["Paused"] = false;
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. One more no longer fits,
  // and the parser falls back to floating point. 3.0 and 1e2 are whole numbers in value, but are
  // parsed as floating point too.
  const std::vector<std::tuple<std::string, Json, bool>> cases = {
      {"null", nullptr, true},
      {"the complete record", valid(), true},
      {"workspace, ask", with("kind", R"("workspace")"), true},
      {"assist", with("mode", R"("assist")"), true},
      {"largest window id", with("window_id", "18446744073709551615"), true},
      {"largest sequence", with("interaction_seq", "18446744073709551615"), true},
      {"a ninth member", ninth, false},
      {"a member renamed", renamed, false},
      {"provider missing", without("provider"), false},
      {"kind missing", without("kind"), false},
      {"mode missing", without("mode"), false},
      {"paused missing", without("paused"), false},
      {"window_id missing", without("window_id"), false},
      {"screen_connected missing", without("screen_connected"), false},
      {"human_controlling missing", without("human_controlling"), false},
      {"interaction_seq missing", without("interaction_seq"), false},
      {"Slack", with("provider", R"("Slack")"), false},
      {"unknown provider", with("provider", R"("myspace")"), false},
      {"provider not a string", with("provider", "1"), false},
      {"Workspace", with("kind", R"("Workspace")"), false},
      {"Guide", with("mode", R"("Guide")"), false},
      {"mode with a trailing blank", with("mode", R"("guide ")"), false},
      {"window_id -1", with("window_id", "-1"), false},
      {"window_id -0", with("window_id", "-0"), false},
      {"window_id 3.0", with("window_id", "3.0"), false},
      {"window_id 1e2", with("window_id", "1e2"), false},
      {"window_id 1.5", with("window_id", "1.5"), false},
      {"window_id \"3\"", with("window_id", R"("3")"), false},
      {"window_id 2^64", with("window_id", "18446744073709551616"), false},
      {"interaction_seq -1", with("interaction_seq", "-1"), false},
      {"interaction_seq null", with("interaction_seq", "null"), false},
      {"paused \"false\"", with("paused", R"("false")"), false},
      {"paused 0", with("paused", "0"), false},
      {"screen_connected null", with("screen_connected", "null"), false},
      {"human_controlling 1", with("human_controlling", "1"), false},
      {"empty object", Json::object(), false},
      {"array holding a valid record", Json::array({valid()}), false},
      {"bare string", "slack", false},
      {"number", 0, false},
      {"boolean", true, false},
  };
  for (const auto& [name, value, ok] : cases) EXPECT_EQ(is_valid_interaction(value), ok) << name;
}

TEST(IsValidInteraction, EveryKnownProvider) {
  // Shows that the listed names are accepted, not that the list is complete: a provider added
  // elsewhere has to be added here by hand.
  for (const char* p :
       {"meta", "slack", "google", "stripe", "vercel", "tiktok", "openai", "shopify", "mistral", "meta_ai",
        "whatsapp", "together", "anthropic", "google_ai", "google_ads", "google_meet", "microsoft_teams"}) {
    Json v = valid();
    v["provider"] = p;
    EXPECT_TRUE(is_valid_interaction(v)) << p;
  }
}

// Built in code rather than parsed, a non-negative integer is held as a signed one.
TEST(IsValidInteraction, IntegersBuiltInCode) {
  Json v = valid();
  // Assigning an int replaces the parsed unsigned 0 with a signed value, so the stored type alone
  // cannot decide: 5 has to pass and -5 has to fail.
  v["window_id"] = 5;
  EXPECT_TRUE(is_valid_interaction(v));
  v["window_id"] = -5;
  EXPECT_FALSE(is_valid_interaction(v));
}

}  // namespace
