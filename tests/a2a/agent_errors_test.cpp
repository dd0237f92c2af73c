/*
 * Pins down how a failed agent answer is turned into a short error text. Each test runs a table of
 * inputs through one or two a2a functions and compares the exact result. The building blocks come
 * first: the status text, the header flag, the bracketed hint made from headers, and the waking
 * code and delay found in a JSON body. The last test covers agent_error_body, whose text joins
 * them as status, hint and a small rebuilt JSON object.
 */
#include "a2a/agent_errors.h"

#include "base/json.h"

namespace {

using base::Json;
using http::Headers;

// 599 has no registered reason phrase, so the number is followed by a placeholder instead of
// nothing.
TEST(AgentErrors, StatusTexts) {
  EXPECT_EQ(a2a::http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(a2a::http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(a2a::http_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(a2a::http_status_text(599), "599 <unknown status code>");
}

// Blanks around the value and letter case do not matter, and "1" counts as true. Anything else is
// false, including "yes" and values with a control or non-ASCII byte.
TEST(AgentErrors, HeaderFlag) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"TRUE ", true}, {"\t1", true},         {"true", true},      {"yes", false},          {"0", false},
      {"", false},     {std::nullopt, false}, {"tr\x01ue", false}, {"true\xc3\xa9", false},
  };
  for (const auto& [value, flag] : cases) {
    Headers h;
    // Added in mixed case and looked up in lower case, so the lookup has to ignore case.
    if (value) h.add("X-A2A-Agent-Waking", *value);
    h.add("x-a2a-agent-waking", "true");  // only the first value counts
    // For the row without a value, the fixed "true" header is the first one, so true is expected
    // there whatever the row says.
    EXPECT_EQ(a2a::header_flag(h, "x-a2a-agent-waking"), value ? flag : true) << value.value_or("(absent)");
  }
}

// Retry-After shows only beside one of the two flags, and the parts keep a fixed order. Its
// seconds are capped at 3600, so 86400 becomes 3600. 18446744073709551615 still fits 64 bits and
// is capped as well, while one more overflows and is left out, as are negative numbers, dates and
// a lone "+". The hint starts with a blank so that it can follow the status text directly.
TEST(AgentErrors, Hint) {
  struct Case {
    Headers headers;
    std::string hint;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"retry-after", "20"}}, ""},
      {{{"x-a2a-agent-waking", "true"}}, " [agent-waking]"},
      {{{"x-a2a-agent-waking", "1"}, {"x-a2a-retry-safe", "true"}, {"retry-after", "30"}},
       " [agent-waking retry-safe retry-after=30]"},
      {{{"x-a2a-retry-safe", "true"}, {"retry-after", "86400"}}, " [retry-safe retry-after=3600]"},
      {{{"x-a2a-retry-safe", "1"}, {"retry-after", " +45 "}}, " [retry-safe retry-after=45]"},
      {{{"x-a2a-retry-safe", "1"}, {"retry-after", "-5"}}, " [retry-safe]"},
      {{{"x-a2a-retry-safe", "1"}, {"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, " [retry-safe]"},
      {{{"x-a2a-retry-safe", "1"}, {"retry-after", "18446744073709551616"}}, " [retry-safe]"},
      {{{"x-a2a-retry-safe", "1"}, {"retry-after", "18446744073709551615"}},
       " [retry-safe retry-after=3600]"},
      {{{"x-a2a-retry-safe", "1"}, {"retry-after", "+"}}, " [retry-safe]"},
      {{{"x-a2a-agent-waking", "yes"}, {"retry-after", "5"}}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [n, v] : c.headers) shown += n + ": " + v + "; ";
    EXPECT_EQ(a2a::agent_http_error_hint(c.headers), c.hint) << shown;
  }
}

// The code must match exactly and may sit in nested objects under "error", "code" or "detail"; an
// array, a "message" member or a bare string does not count. For the delay, -1 is passed over and
// the nested 7200 is found and capped to 3600. Neither 1.5 nor the string "9" is a whole number,
// so that row gives none, whereas 0 is a valid delay.
TEST(AgentErrors, WakingCodeAndRetryDelayOfBodies) {
  const std::tuple<const char*, std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {R"({"error":"agent_waking","retry_after_seconds":30})", "agent_waking", 30},
      {R"({"code":"agent_waking_after_send"})", "agent_waking_after_send", std::nullopt},
      {R"({"error":"other","code":{"detail":{"error":"agent_waking"}}})", "agent_waking", std::nullopt},
      {R"({"error":"Agent_Waking","detail":"agent_waking_after_send"})", "agent_waking_after_send",
       std::nullopt},
      {R"({"error":["agent_waking"],"message":"agent_waking"})", std::nullopt, std::nullopt},
      {R"({"retry_after_seconds":-1,"detail":{"retry_after_seconds":7200}})", std::nullopt, 3600},
      {R"({"retry_after_seconds":1.5,"detail":{"retry_after_seconds":"9"}})", std::nullopt, std::nullopt},
      {R"({"retry_after_seconds":0})", std::nullopt, 0},
      {R"("agent_waking")", std::nullopt, std::nullopt},
  };
  for (const auto& [body, code, delay] : cases) {
    const Json value = Json::parse(body);
    EXPECT_EQ(a2a::agent_waking_code(value), code) << body;
    EXPECT_EQ(a2a::retry_after_seconds_of(value), delay) << body;
  }
}

// No text comes back unless a header or the body says the agent is waking. The hint is built from
// the headers and the JSON from the body: in the first row the delay of 30 appears only in the
// JSON, because no Retry-After header was sent. With the header alone, the code falls back to
// "agent_waking". The JSON is rebuilt from known members, so a message inside the body cannot leak
// into the text.
TEST(AgentErrors, ErrorBody) {
  const Headers waking{{"x-a2a-agent-waking", "true"}};
  struct Case {
    const char* name;
    std::uint16_t status;
    Headers headers;
    std::string body;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"waking header and a delay in the body", 503, waking, R"({"retry_after_seconds":30})",
       R"(HTTP 503 Service Unavailable [agent-waking]: {"error":"agent_waking","retry_after_seconds":30})"},
      {"after-send code never says retry-safe",
       503,
       {},
       R"({"detail":{"code":"agent_waking_after_send","retry_after_seconds":7200},"retry_safe":true})",
       R"(HTTP 503 Service Unavailable: {"error":"agent_waking_after_send","retry_after_seconds":3600})"},
      {"the first level holding retry_safe true wins",
       503,
       {},
       R"({"error":"agent_waking","retry_safe":false,"detail":{"retry_safe":true}})",
       R"(HTTP 503 Service Unavailable: {"error":"agent_waking","retry_safe":true})"},
      {"retry_safe must be the boolean true",
       503,
       {},
       R"({"error":"agent_waking","retry_safe":"true"})",
       R"(HTTP 503 Service Unavailable: {"error":"agent_waking"})"},
      {"plain-text body with the header",
       502,
       {{"x-a2a-agent-waking", "1"}},
       "Bad gateway, agent asleep",
       R"(HTTP 502 Bad Gateway [agent-waking]: {"error":"agent_waking"})"},
      {"plain-text body without the header", 502, {}, "Bad gateway, agent asleep", std::nullopt},
      {"JSON body without a waking code or header", 500, {}, R"({"error":"internal"})", std::nullopt},
      {"code in the body and no hint at all",
       409,
       {},
       R"({"error":"agent_waking"})",
       R"(HTTP 409 Conflict: {"error":"agent_waking"})"},
      {"all hints",
       503,
       {{"x-a2a-agent-waking", "true"}, {"x-a2a-retry-safe", "1"}, {"retry-after", "12"}},
       R"({"error":{"code":"agent_waking"},"detail":{"retry_safe":true,"retry_after_seconds":12}})",
       R"(HTTP 503 Service Unavailable [agent-waking retry-safe retry-after=12]: {"error":"agent_waking","retry_after_seconds":12,"retry_safe":true})"},
      {"nothing of the body but the normalised members reaches the text", 503, waking,
       R"({"error":"agent_waking","message":"token sk-123","retry_after_seconds":5})",
       R"(HTTP 503 Service Unavailable [agent-waking]: {"error":"agent_waking","retry_after_seconds":5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(a2a::agent_error_body(c.status, c.headers, c.body), c.text);
  }
}

}  // namespace
