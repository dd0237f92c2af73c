/*
 * Checks how a voice request is shaped, with no cell and no signed-in account. An operation name
 * gives a route, a base URL and a context give the query, and a route and a payload give the path.
 * Tables hold accepted and rejected input side by side, and a loop checks the value or the exact
 * error message for each row.
 */
#include "voice/operations.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using nlohmann::json;

// Matching neither folds case nor trims: "Speech" and "speech " are unknown names. The language
// pair shows that reading and setting share one path and differ in the method.
TEST(VoiceOperationRoute, NamesMatchExactly) {
  EXPECT_FALSE(voice::voice_operation_route("Speech"));
  EXPECT_FALSE(voice::voice_operation_route("speech "));
  EXPECT_FALSE(voice::voice_operation_route(""));
  auto read = voice::voice_operation_route("language");
  auto write = voice::voice_operation_route("language-set");
  ASSERT_TRUE(read && write);
  EXPECT_EQ(read->path, write->path);
  EXPECT_EQ(read->method, http::Method::Get);
  EXPECT_EQ(write->method, http::Method::Put);
}

TEST(VoiceContextQuery, PairsInNameOrderFormEncoded) {
  struct Case {
    std::optional<json> context;
    std::string query;  // or "error <text>"
  };
  // Marks the length limit: 200 characters pass for room, while 201 fail for room and agent alike.
  const std::string v200(200, 'x');
  // Empty values drop out, but their names are still checked: an empty room gives no query, an
  // empty other is an error. nlohmann::json keeps object keys sorted, so agent precedes room
  // although the row lists room first.
  const Case cases[] = {
      {std::nullopt, ""},
      {json(nullptr), ""},
      {json::object(), ""},
      {json{{"room", ""}}, ""},
      {json{{"room", "r 1"}, {"agent", "a&b"}}, "?agent=a%26b&room=r+1"},
      {json{{"room", ""}, {"agent", "caf\xC3\xA9"}}, "?agent=caf%C3%A9"},
      {json{{"room", v200}}, "?room=" + v200},
      {json{{"room", v200 + "x"}}, "error Invalid voice context"},
      {json{{"agent", v200 + "x"}}, "error Invalid voice context"},
      {json{{"room", 1}}, "error Invalid voice context"},
      {json{{"room", nullptr}}, "error Invalid voice context"},
      {json{{"other", ""}}, "error Invalid voice context"},
      {json{{"Room", "r"}}, "error Invalid voice context"},
      {json("room"), "error Invalid voice context"},
      {json::array({"room", "r"}), "error Invalid voice context"},
      {json(5), "error Invalid voice context"},
      {json(true), "error Invalid voice context"},
  };
  for (const auto& c : cases) {
    const std::string label = c.context ? c.context->dump() : "(absent)";
    auto shaped = voice::voice_context_query("https://cell.example/base", c.context);
    const std::string got = shaped ? shaped->query : "error " + shaped.error().message;
    EXPECT_EQ(got, c.query) << label;
  }
}

TEST(VoiceContextQuery, TheRouteIsCheckedBeforeTheContext) {
  for (const char* base : {"", "not a url", "https://", "http://[::1"}) {
    // The context "bad" alone would give "Invalid voice context", so getting the route message for
    // it shows which check comes first.
    for (const auto& context : {std::optional<json>(), std::optional<json>(json("bad"))}) {
      auto shaped = voice::voice_context_query(base, context);
      ASSERT_FALSE(shaped) << base;
      EXPECT_EQ(shaped.error().message, "Invalid voice route") << base;
    }
  }
}

TEST(VoiceContextQuery, AQueryOfTheBaseLeadsThePairs) {
  // The base's own query is decoded and encoded again, which turns a%20b into a+b, the same form
  // the context pairs get.
  auto shaped = voice::voice_context_query("https://cell.example/?k=a%20b", json{{"room", "r"}});
  ASSERT_TRUE(shaped);
  EXPECT_EQ(shaped->query, "?k=a+b&room=r");
  auto alone = voice::voice_context_query("https://cell.example/?k=1", std::nullopt);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->query, "?k=1");
}

TEST(VoicePath, SessionReferences) {
  const std::string prefix(voice::LIVE_SESSION_REF_PREFIX);
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  struct Case {
    json payload;
    bool valid;
  };
  // A valid reference is the 4-byte prefix plus 32 lowercase hex digits, 36 bytes in all. The last
  // row keeps that length but ends in a slash, which would add a segment to the path if it were
  // let through.
  const Case cases[] = {
      {json{{"session_ref", prefix + hex32}}, true},
      {json{{"session_ref", prefix + hex32}, {"other", 1}}, true},
      {json::object(), false},
      {json(nullptr), false},
      {json{{"session_ref", 5}}, false},
      {json{{"session_ref", prefix + hex32.substr(1)}}, false},  // 35 bytes
      {json{{"session_ref", prefix + hex32 + "0"}}, false},      // 37 bytes
      {json{{"session_ref", prefix + "0123456789ABCDEF0123456789abcdef"}}, false},
      {json{{"session_ref", "zzz_" + hex32}}, false},
      {json{{"session_ref", prefix + "0123456789abcdef0123456789abcde/"}}, false},
  };
  auto end = voice::voice_operation_route("live-end");
  ASSERT_TRUE(end);
  for (const auto& c : cases) {
    auto path = voice::resolve_voice_path(*end, c.payload);
    if (c.valid) {
      ASSERT_TRUE(path) << c.payload.dump();
      EXPECT_EQ(*path, "/me/voice-live/session/" + prefix + hex32 + "/end");
    } else {
      ASSERT_FALSE(path) << c.payload.dump();
      EXPECT_EQ(path.error().message, "Invalid voice request");
    }
  }
  // Paths without the placeholder take no reference.
  auto turn = voice::voice_operation_route("turn");
  ASSERT_TRUE(turn);
  EXPECT_EQ(voice::resolve_voice_path(*turn, json(nullptr)).value(), "/me/voice-conversation/turn");
}

}  // namespace
