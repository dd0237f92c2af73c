/*
 * Pins down, against exact literals, the JSON-RPC body, the locale rules, the X-A2A headers and
 * the choice of a time zone. Bodies are compared as dumped text, so key order, left-out keys and
 * escapes all count, and ids mostly come from an injected counting source so that the expected
 * text can be fixed. One MessageRequestOptions value serves both the body builder and the header
 * builder, and the cases check that a device id stays out of the body and a context id out of the
 * headers. Header requests are built and inspected but never sent, so no server has to listen.
 */
#include "a2a/request.h"

#include <regex>

#include "base/json.h"
#include "base/json_write.h"

namespace {

using a2a::build_message_request;
using a2a::MessageRequestOptions;
using base::Json;

// Numbered UUIDs in the order they are drawn.
a2a::UuidSource counting_uuids() {
  // The counter sits behind a shared_ptr so that copies of the returned function go on with one
  // count. Each call of counting_uuids starts again from zero.
  auto n = std::make_shared<int>(0);
  // The increment comes before the formatting, so the first id ends in 000000000001. The padding
  // to twelve digits keeps the length of a real UUID.
  return [n] { return fmt::format("00000000-0000-4000-8000-{:012}", ++*n); };
}

// The keys are deliberately usable as an order check: "kind" stands before "file" here, while the
// expected bodies show "file" first because Json keeps its keys sorted.
const Json FILE_PART = Json::parse(
    R"({"kind":"file","file":{"name":"a.txt","mimeType":"text/plain","uri":"http://127.0.0.1:9/a2a/files/1"}})");

// A usable resume id makes the builder ignore "origin-1" and draw a message id instead. The
// message id is drawn before the request id, which is why messageId ends in 1 and the outer id in
// 2; swapping the two draws would break this test.
TEST(MessageRequest, StreamedRequestWithResumeIdAndFilePartIsByteExact) {
  MessageRequestOptions options;
  options.context_id = "ctx-1";
  options.resume_of_message_id = "msg-earlier";
  options.device_id = "device-7";  // a header, never part of the body
  const Json request = build_message_request(options, "message/stream", "hello", {FILE_PART}, false,
                                             std::string("origin-1"), counting_uuids());
  // With blocking false there is no "blocking" key at all, and the text part comes before the file
  // parts passed in.
  EXPECT_EQ(
      request.dump(),
      R"({"id":"00000000-0000-4000-8000-000000000002","jsonrpc":"2.0","method":"message/stream",)"
      R"("params":{"configuration":{"acceptedOutputModes":["text/plain"]},)"
      R"("message":{"contextId":"ctx-1","kind":"message","messageId":"00000000-0000-4000-8000-000000000001",)"
      R"("metadata":{"resume_of_message_id":"msg-earlier"},)"
      R"("parts":[{"kind":"text","text":"hello"},)"
      R"({"file":{"mimeType":"text/plain","name":"a.txt","uri":"http://127.0.0.1:9/a2a/files/1"},"kind":"file"}],)"
      R"("role":"user"}}})");
}

// Each row gives the options and the complete "params" text they must lead to, so a key that
// appears or disappears by mistake fails the row just as a wrong value does.
TEST(MessageRequest, BuildingRules) {
  // Has content between its blanks, so it counts as a usable id and must be sent unchanged; blanks
  // are looked at only to decide whether an id is empty.
  const std::string blanks_around = "  m-1 \t";
  struct Case {
    const char* name;
    MessageRequestOptions options;
    const char* text;
    bool blocking;
    // With no value the builder draws the id from the counting source; with one, the id is kept
    // unless a usable resume id is set.
    std::optional<std::string> message_id;
    std::string params;  // "params" as compact JSON; ids from the counting source
  };
  // Starts from default options and lets the row's lambda change just the fields it is about, so
  // that the options can be written inside the table.
  auto with = [](auto set) {
    MessageRequestOptions o;
    set(o);
    return o;
  };
  // Expected wherever the builder draws the message id itself, since that is the first draw of a
  // fresh counting source.
  const std::string u1 = "00000000-0000-4000-8000-000000000001";
  // An empty context id is still sent as "", while an unset one leaves the key out. Resume and
  // stronger-answer ids are stricter: blank ones are dropped, and the row with U+3000 shows that a
  // space outside ASCII counts as blank too.
  const Case cases[] = {
      {"nothing but the text",
       {},
       "hi",
       false,
       std::nullopt,
       R"({"configuration":{"acceptedOutputModes":["text/plain"]},"message":{"kind":"message","messageId":")" +
           u1 + R"(","parts":[{"kind":"text","text":"hi"}],"role":"user"}})"},
      {"blocking, empty context id, empty text, the caller's message id",
       with([](auto& o) { o.context_id = ""; }), "", true, "m-0",
       R"({"configuration":{"acceptedOutputModes":["text/plain"],"blocking":true},"message":{"contextId":"","kind":"message","messageId":"m-0","parts":[{"kind":"text","text":""}],"role":"user"}})"},
      {"resume id of 201 bytes and a blank stronger-answer id are left out", with([](auto& o) {
         // One above the longest accepted length, which a later row shows to be 200. A refused id
         // is dropped whole, not cut, and since no resume id is left, "m-0" stays the message id.
         o.resume_of_message_id = std::string(201, 'r');
         o.stronger_answer_of_message_id = " \t ";
       }),
       "x", false, "m-0",
       R"({"configuration":{"acceptedOutputModes":["text/plain"]},"message":{"kind":"message","messageId":"m-0","parts":[{"kind":"text","text":"x"}],"role":"user"}})"},
      {"a blank resume id keeps the caller's message id",
       with([](auto& o) { o.resume_of_message_id = "\u3000"; }), "x", false, "m-0",
       R"({"configuration":{"acceptedOutputModes":["text/plain"]},"message":{"kind":"message","messageId":"m-0","parts":[{"kind":"text","text":"x"}],"role":"user"}})"},
      {"ids of 200 bytes, sent with their blanks; a resume drops the caller's message id", with([&](auto& o) {
         // Because this resume id is usable, "m-0" gives way to the first drawn id. In the
         // expected text the tab appears as the JSON escape, a backslash and a t, which the raw
         // literal holds as two characters.
         o.resume_of_message_id = blanks_around;
         o.stronger_answer_of_message_id = std::string(200, 's');
       }),
       "x", false, "m-0",
       R"({"configuration":{"acceptedOutputModes":["text/plain"]},"message":{"kind":"message","messageId":")" +
           u1 + R"(","metadata":{"resume_of_message_id":"  m-1 \t","stronger_answer_of_message_id":")" +
           std::string(200, 's') + R"("},"parts":[{"kind":"text","text":"x"}],"role":"user"}})"},
      {"a refused voice context and a null view context add no metadata", with([](auto& o) {
         // A voice context with this mode is refused as a whole. Together with the null view
         // context nothing is left to send, and then the "metadata" key is missing rather than an
         // empty object.
         o.voice_context = Json{{"mode", "dictation"}};
         o.view_context = nullptr;
       }),
       "x", false, "m-0",
       R"({"configuration":{"acceptedOutputModes":["text/plain"]},"message":{"kind":"message","messageId":"m-0","parts":[{"kind":"text","text":"x"}],"role":"user"}})"},
      {"accepted contexts go in cleaned", with([](auto& o) {
         // Cleaning works both ways: the unknown key "secret" is dropped, and the missing
         // "interrupted" is added as false.
         o.voice_context = Json{{"mode", "conversation"}, {"last_heard", "hey"}, {"secret", "x"}};
         // Three given keys grow to the full shape: "mode" becomes "watching", "pins" an empty
         // array and the other missing keys null, inside "target" as well.
         o.view_context = Json{{"v", 1}, {"anchor", "agent-desktop"}, {"target", {{"kind", "screen"}}}};
       }),
       "x", false, "m-0",
       R"({"configuration":{"acceptedOutputModes":["text/plain"]},"message":{"kind":"message","messageId":"m-0","metadata":{"view_context":{"anchor":"agent-desktop","frame":null,"frame_missing":null,"grant":null,"mode":"watching","pins":[],"pointer":null,"target":{"app":null,"kind":"screen","title":null,"tool":null,"window_id":null},"v":1},"voice_context":{"interrupted":false,"last_heard":"hey","mode":"conversation"}},"parts":[{"kind":"text","text":"x"}],"role":"user"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own counting source, so a drawn message id ends in 1 whatever the rows
    // before it used up.
    const Json request = build_message_request(c.options, "message/send", c.text, {}, c.blocking,
                                               c.message_id, counting_uuids());
    EXPECT_EQ(request.at("params").dump(), c.params);
    EXPECT_EQ(request.at("jsonrpc"), "2.0");
    EXPECT_EQ(request.at("method"), "message/send");
  }
}

// No UUID source is passed here, so this covers the default one that the other body tests replace.
TEST(MessageRequest, EveryRequestGetsFreshRandomIds) {
  // The third group must start with 4 and the fourth with 8, 9, a or b, the version and variant
  // marks of a random UUID. Upper-case digits do not match.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const Json a = build_message_request({}, "message/stream", "x", {}, false, std::nullopt);
  const Json b = build_message_request({}, "message/stream", "x", {}, false, std::nullopt);
  for (const Json* r : {&a, &b}) {
    EXPECT_TRUE(std::regex_match(r->at("id").get<std::string>(), uuid)) << r->dump();
    EXPECT_TRUE(std::regex_match(r->at("params").at("message").at("messageId").get<std::string>(), uuid));
  }
  EXPECT_NE(a.at("id"), b.at("id"));
  // The two ids inside one request come from separate draws too, so neither can be used in place
  // of the other.
  EXPECT_NE(a.at("id"), a.at("params").at("message").at("messageId"));
}

TEST(MessageRequest, CompactWriterOrdersKeysByBytes) {
  const Json value = Json::parse(R"({"b":1,"a":{"z":[],"Z":null,"\u00e9":"\u00e9"},"A":"x"})");
  EXPECT_EQ(base::compact_json(value),
            "{\"A\":\"x\",\"a\":{\"Z\":null,\"z\":[],\"\u00e9\":\"\u00e9\"},\"b\":1}");
  // The byte 0xff cannot occur in UTF-8. The writer puts U+FFFD (EF BF BD) in its place, where the
  // JSON library's dump() with default settings would throw.
  EXPECT_EQ(base::compact_json(Json("a\xff")), "\"a\xef\xbf\xbd\"");
}

// The lower-level builder applies none of the option rules: metadata keys that the options do not
// offer pass through, and extra parts follow the text in the order given.
TEST(MessageRequest, EnvelopeBuilderTakesMetadataAsGiven) {
  const Json metadata = {{"sent_during_task_id", "t-1"}, {"client_msg_id", "c-1"}};
  const Json part = {{"kind", "data"}, {"data", {{"b", 1}, {"a", 2}}}};
  const Json request = a2a::json_rpc_message_request("message/stream", "now", {part, FILE_PART}, false, "ctx",
                                                     metadata, std::string("c-1"), counting_uuids());
  EXPECT_EQ(
      request.at("params").at("message").dump(),
      R"({"contextId":"ctx","kind":"message","messageId":"c-1","metadata":{"client_msg_id":"c-1","sent_during_task_id":"t-1"},)"
      R"("parts":[{"kind":"text","text":"now"},{"data":{"a":2,"b":1},"kind":"data"},)"
      R"({"file":{"mimeType":"text/plain","name":"a.txt","uri":"http://127.0.0.1:9/a2a/files/1"},"kind":"file"}],"role":"user"})");
  // The caller's message id was kept, so the first draw was still free for the request id. Compare
  // the streamed test above, where the request id is the second draw.
  EXPECT_EQ(request.at("id"), "00000000-0000-4000-8000-000000000001");
}

TEST(AgentLocale, Normalization) {
  // Blanks at the ends are trimmed and case is kept. The accepted rows have a first part of two or
  // three letters, then up to three parts of two to eight letters or digits, joined by hyphens. So
  // "en-US-abc-def-ghi" fails for its fourth extra part, "en-abcdefghi" for nine characters and
  // "en_US" for the underscore. A refused value gives no value, not an empty string.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"en", "en"},
      {"de-DE", "de-DE"},
      {"zh-Hant-TW", "zh-Hant-TW"},
      {"sr-Latn-RS-x1", "sr-Latn-RS-x1"},
      {" de-CH ", "de-CH"},
      {"EN-gb", "EN-gb"},
      {"e", std::nullopt},
      {"english", std::nullopt},
      {"en_US", std::nullopt},
      {"de_CH", std::nullopt},
      {"en-", std::nullopt},
      {"-en", std::nullopt},
      {"en--US", std::nullopt},
      {"1a-US", std::nullopt},
      {"en-a", std::nullopt},
      {"en-US-abc-def-ghi", std::nullopt},
      {"en-abcdefghi", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc-" + std::string(31, 'x'), std::nullopt},  // 35 bytes, but a subtag of 31
      {"abc-abcdefgh-abcdefgh-abcdefgh", "abc-abcdefgh-abcdefgh-abcdefgh"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(a2a::normalize_agent_locale(input), expected) << "[" << input << "]";
  }
}

TEST(AgentHeaders, PresenceAndValues) {
  auto client = http::Client::build();
  ASSERT_TRUE(client) << client.error().message;
  struct Case {
    const char* name;
    std::optional<std::string> device_id;
    std::optional<std::string> locale;
    std::optional<std::string> time_zone;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they are set
  };
  // Device id and locale are treated differently: a blank device id is left out but any other is
  // sent with its blanks, while the locale is sent in its normalized form. A refused locale drops
  // only its header and does not fail the request.
  const Case cases[] = {
      {"nothing to send", std::nullopt, std::nullopt, std::nullopt, {}},
      {"all three, in order",
       "dev-1",
       "de-CH",
       "Europe/Zurich",
       {{"X-A2A-Device-Id", "dev-1"}, {"X-A2A-Tz", "Europe/Zurich"}, {"X-A2A-Locale", "de-CH"}}},
      {"blank device id", " \t ", std::nullopt, std::nullopt, {}},
      {"empty device id", "", std::nullopt, std::nullopt, {}},
      {"device id sent untrimmed", " dev-1", std::nullopt, std::nullopt, {{"X-A2A-Device-Id", " dev-1"}}},
      {"locale trimmed", std::nullopt, " de-CH ", std::nullopt, {{"X-A2A-Locale", "de-CH"}}},
      {"locale refused", std::nullopt, "de_CH", std::nullopt, {}},
      {"empty locale", std::nullopt, "", std::nullopt, {}},
      {"time zone only",
       std::nullopt,
       std::nullopt,
       "America/Argentina/Buenos_Aires",
       {{"X-A2A-Tz", "America/Argentina/Buenos_Aires"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRequestOptions options;
    options.device_id = c.device_id;
    options.locale = c.locale;
    options.context_id = "ctx";  // never a header
    // The time zone is passed in, so the zone of the machine running the tests cannot add a
    // header, not even in the rows that expect none.
    auto built = a2a::apply_agent_headers(client->request(http::Method::Post, "http://127.0.0.1:9/a/x/"),
                                          options, c.time_zone);
    ASSERT_TRUE(built.ok()) << built.error()->message;
    // Copied into a plain list so that one comparison covers names, values, order and the absence
    // of further headers.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& [name, value] : built.request()->headers) seen.emplace_back(name, value);
    EXPECT_EQ(seen, c.headers);
  }
}

TEST(AgentHeaders, AnInvalidDeviceIdFailsTheRequestBeforeItIsSent) {
  auto client = http::Client::build();
  ASSERT_TRUE(client);
  MessageRequestOptions options;
  // CR LF would end the header line and start another one, so the value has to be refused rather
  // than sent.
  options.device_id = "dev\r\nX-Injected: 1";
  auto built = a2a::apply_agent_headers(client->request(http::Method::Post, "http://127.0.0.1:9/"), options);
  ASSERT_FALSE(built.ok());
  // The builder holds the error until it is asked for. The message names the header but leaves out
  // the value.
  EXPECT_EQ(built.error()->message, "builder error: invalid value for header X-A2A-Device-Id");
}

TEST(AgentHeaders, TheProcessTimeZoneIsLookedUpOnce) {
  const auto& first = a2a::process_time_zone();
  // Equal addresses show that both calls return the same stored object, not two equal results.
  EXPECT_EQ(&first, &a2a::process_time_zone());
  auto client = http::Client::build();
  ASSERT_TRUE(client);
  // Without a time zone argument the process time zone is used.
  auto built = a2a::apply_agent_headers(client->request(http::Method::Post, "http://127.0.0.1:9/"), {});
  ASSERT_TRUE(built.ok());
  const auto sent = built.request()->headers.get("X-A2A-Tz");
  // Both sides are empty on a machine whose zone cannot be found, so the test holds there as well:
  // no zone, no header.
  EXPECT_EQ(sent ? std::optional<std::string>(*sent) : std::nullopt, first);
}

TEST(AgentHeaders, TimeZoneSources) {
  // The sources are passed in as values, so the rows depend neither on the environment nor on the
  // files of the machine. A null tz stands for an unset variable.
  struct Case {
    const char* tz;
    std::optional<std::string> link;
    std::optional<std::string> file;
    std::optional<std::string> zone;
  };
  // A non-empty tz decides alone, so "EST5EDT" gives no zone although the link names one; an empty
  // tz counts as unset. Next comes the link, cut down to what follows "zoneinfo/" and an optional
  // "posix/", and then the first line of the file, trimmed. A name needs an area and a place,
  // which is why "UTC" from the link gives way to "Etc/UTC" from the file, and ".." or an empty
  // last part is refused.
  const Case cases[] = {
      {nullptr, "/usr/share/zoneinfo/Europe/Berlin", "Asia/Tokyo\n", "Europe/Berlin"},
      {nullptr, "../usr/share/zoneinfo/posix/America/New_York", std::nullopt, "America/New_York"},
      {nullptr, "/usr/share/zoneinfo/UTC", "Etc/UTC\n", "Etc/UTC"},  // no area: the file decides
      {nullptr, std::nullopt, "  Asia/Tokyo \nmore\n", "Asia/Tokyo"},
      {nullptr, std::nullopt, std::nullopt, std::nullopt},
      {"", "/usr/share/zoneinfo/Europe/Berlin", std::nullopt, "Europe/Berlin"},
      {":Europe/Paris", "/usr/share/zoneinfo/Europe/Berlin", std::nullopt, "Europe/Paris"},
      {"/usr/share/zoneinfo/Australia/Sydney", std::nullopt, std::nullopt, "Australia/Sydney"},
      {"EST5EDT", "/usr/share/zoneinfo/Europe/Berlin", std::nullopt, std::nullopt},  // TZ decides
      {"Europe/../../etc/passwd", std::nullopt, std::nullopt, std::nullopt},
      {nullptr, "/usr/share/zoneinfo/Europe/", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(a2a::time_zone_from(c.tz, c.link, c.file), c.zone)
        << (c.tz ? c.tz : "(unset)") << " " << c.link.value_or("-") << " " << c.file.value_or("-");
  }
}

}  // namespace
