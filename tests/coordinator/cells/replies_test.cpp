/*
 * Checks how provider flags are read from JSON text and how reply rows are written back to it.
 * Reading is driven by two tables, one of accepted bodies and one of refused bodies with the start
 * of their error text. Writing goes through ordered_json and compares whole strings, so a change
 * in member order, name or null handling fails the test.
 */
#include "coordinator/replies.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using coordinator::AuthProviders;
using coordinator::HostRow;
using coordinator::HostUpdateRow;
using Ordered = nlohmann::ordered_json;

TEST(AuthProvidersRead, Table) {
  // The members stand in the order google, apple, email. An object may list them in another order
  // and carry unknown members; an array is read by position, so [false,true,true] means google
  // off, the other two on.
  const std::pair<std::string, std::optional<AuthProviders>> reads[] = {
      {R"({"email": false, "apple": true, "google": true})", AuthProviders{true, true, false}},
      {R"({"email": false, "apple": true, "google": true, "passkey": {"x": [null]}})",
       AuthProviders{true, true, false}},
      {R"([false, true, true])", AuthProviders{false, true, true}},
  };
  for (const auto& [body, expected] : reads) {
    auto p = coordinator::read_auth_providers(body);
    ASSERT_TRUE(p) << body << " -> " << p.error().message;
    EXPECT_EQ(*p, *expected) << body;
  }
  // With several fields missing, the first in declaration order is named, hence google for the
  // empty object. Two elements are a length error, while a fourth element is reported as trailing
  // characters.
  const std::pair<std::string, std::string> faults[] = {
      {R"({"google": true, "apple": false})", "missing field `email`"},
      {R"({})", "missing field `google`"},
      {R"({"google": null, "apple": false, "email": true})", "invalid type: null, expected a boolean"},
      {R"({"google": 1, "apple": false, "email": true})", "invalid type: integer `1`, expected a boolean"},
      {R"({"google": true, "google": true, "apple": false, "email": true})", "duplicate field `google`"},
      {R"([true, false])", "invalid length 2, expected struct AuthProviders with 3 elements"},
      {R"([true, false, true, true])", "trailing characters"},
      {R"(true)", "invalid type: boolean `true`, expected struct AuthProviders"},
  };
  for (const auto& [body, message] : faults) {
    auto p = coordinator::read_auth_providers(body);
    ASSERT_FALSE(p) << body;
    // The reader appends a position to its message, so the comparison stops at " at line ".
    EXPECT_TRUE(p.error().message.starts_with(message + " at line ")) << body << " -> " << p.error().message;
  }
}

TEST(RepliesWrite, EveryMemberInOrderAbsentValuesAsNull) {
  EXPECT_EQ(Ordered(AuthProviders{true, false, true}).dump(),
            R"({"google":true,"apple":false,"email":true})");

  // An absent text becomes null, but an empty agent list stays [].
  const std::vector<HostRow> hosts = {
      {"h1", std::nullopt, std::nullopt, false, {}, std::nullopt},
      {"h2", "Desk", "windows", true, {"a1", "a2"}, "policy"},
  };
  EXPECT_EQ(
      Ordered(hosts).dump(),
      R"([{"hostId":"h1","label":null,"platform":null,"online":false,"computerAgents":[],"viewOnlyReason":null},)"
      R"({"hostId":"h2","label":"Desk","platform":"windows","online":true,"computerAgents":["a1","a2"],)"
      R"("viewOnlyReason":"policy"}])");

  // The second row sets autoUpdate to false, which must stay distinct from the null of the first.
  const std::vector<HostUpdateRow> updates = {
      {"r1", "Host", std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt},
      {"r2", "Host", "1.2", "1.3", false, true, "13.0", false, true},
  };
  EXPECT_EQ(Ordered(updates).dump(),
            R"([{"id":"r1","name":"Host","running":null,"latest":null,"offline":true,"verified":false,)"
            R"("minimumMacos":null,"autoUpdate":null,"adminNeeded":null},)"
            R"({"id":"r2","name":"Host","running":"1.2","latest":"1.3","offline":false,"verified":true,)"
            R"("minimumMacos":"13.0","autoUpdate":false,"adminNeeded":true}])");
}

}  // namespace
