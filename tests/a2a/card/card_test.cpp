// The agent card: its address, its strict reading, the JSON the UI gets, the declared scheme,
// and the fetch against the fake agent with every error text.
#include "a2a/card.h"

#include "coordinator/hooks.h"
#include "coordinator/urls.h"
#include "fakes/fake_agent.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using a2a::AgentCard;
using a2a::CardAuth;
using base::Json;
using fakes::FakeAgent;

// Trimming goes from the outside in: white space first, Unicode blanks such as the em space
// included, then trailing slashes. So "a/x// \n" loses its blanks, then both slashes, and gains
// one suffix. An address that already ends in agent-card.json or agent.json under /.well-known/ is
// kept as it is. That match is case-sensitive, so "Agent.json" counts as an ordinary path. Queries
// and fragments get no special handling; the suffix simply lands after "#f".
TEST(AgentCardUrl, TrimsAndAppendsTheWellKnownSuffixOnce) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t https://a.example/a/x// \n", "https://a.example/a/x/.well-known/agent-card.json"},
      {"https://a.example/.well-known/agent-card.json", "https://a.example/.well-known/agent-card.json"},
      {"https://a.example/.well-known/agent-card.json//", "https://a.example/.well-known/agent-card.json"},
      {"https://a.example/.well-known/agent.json/", "https://a.example/.well-known/agent.json"},
      {"https://a.example/.well-known/Agent.json",
       "https://a.example/.well-known/Agent.json/.well-known/agent-card.json"},
      {"https://a.example/x?q=1#f", "https://a.example/x?q=1#f/.well-known/agent-card.json"},
      {"\xE2\x80\x83https://a.example\xC2\xA0",
       "https://a.example/.well-known/agent-card.json"},  // em space, nbsp
      {"", "/.well-known/agent-card.json"},
      {"/", "/.well-known/agent-card.json"},
      {"///", "/.well-known/agent-card.json"},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(a2a::agent_card_url(address), expected) << address;
}

// The blanks around the object are part of the case: white space outside the document is allowed,
// while the refusal table below rejects any other trailing text.
TEST(AgentCardRead, AMinimalCardIsWrittenBackWithEveryDefault) {
  auto card = a2a::read_agent_card(R"( {"name":"n","url":"https://a.example/a/n/"} )");
  ASSERT_TRUE(card) << card.error().message;
  // The dumped text is compared, not the parsed value, so member order is checked too. Absent
  // members still appear, as empty texts, false flags and empty lists, and securitySchemes as
  // null.
  EXPECT_EQ(
      a2a::connect_reply_json(*card, a2a::parse_security_schemes(*card)).dump(),
      R"({"card":{"name":"n","description":"","version":"","protocolVersion":"","url":"https://a.example/a/n/",)"
      R"("capabilities":{"streaming":false,"pushNotifications":false,"stateTransitionHistory":false,)"
      R"("extensions":[]},"skills":[],"securitySchemes":null},"auth":{"kind":"none"}})");
}

// The input is shuffled on purpose, so the expected order can come only from the writer. Three
// members vanish: provider, preferredTransport and the skill's inputModes. The empty extension
// object is kept and filled with defaults rather than dropped.
TEST(AgentCardRead, AFullCardKeepsItsMembersInTableOrderAndDropsUnknownOnes) {
  auto card = a2a::read_agent_card(R"({
    "skills":[{"examples":["hi"],"name":"Chat","id":"chat","tags":["t"],"description":"d","inputModes":[]}],
    "securitySchemes":{"z":{"type":"http","scheme":"bearer"},"a":{"y":1,"b":[true]}},
    "url":"u","name":"n","provider":{"organization":"o"},"version":"1","protocolVersion":"0.3",
    "capabilities":{"extensions":[{},{"uri":"x","required":true}],"streaming":true,"stateTransitionHistory":true},
    "description":"desc","preferredTransport":"JSONRPC"})");
  ASSERT_TRUE(card) << card.error().message;
  // An ordered_json keeps the order in which members were inserted, which makes the writer's order
  // visible. Inside securitySchemes the keys come out sorted instead: "z" was sent before "a", and
  // "y" before "b", yet "a" and "b" are written first.
  EXPECT_EQ(
      nlohmann::ordered_json(*card).dump(),
      R"({"name":"n","description":"desc","version":"1","protocolVersion":"0.3","url":"u",)"
      R"("capabilities":{"streaming":true,"pushNotifications":false,"stateTransitionHistory":true,)"
      R"("extensions":[{"uri":"","description":"","required":false},{"uri":"x","description":"","required":true}]},)"
      R"("skills":[{"id":"chat","name":"Chat","description":"d","tags":["t"],"examples":["hi"]}],)"
      R"("securitySchemes":{"a":{"b":[true],"y":1},"z":{"scheme":"bearer","type":"http"}}})");
}

// In the array form position replaces the name: name, description, version, protocolVersion, url,
// capabilities, skills, securitySchemes. The url at place five is the last required one, so
// whatever follows it may be left off. Nested records accept the form too, as [true] does for
// capabilities with streaming first, and ["id","name"] for a skill.
TEST(AgentCardRead, TheArrayFormNeedsEveryMemberUpToTheLastRequiredOne) {
  auto card = a2a::read_agent_card(R"(["n","d","v","p","u",[true],[["id","name"]]])");
  ASSERT_TRUE(card) << card.error().message;
  EXPECT_EQ(card->url, "u");
  EXPECT_TRUE(card->capabilities.streaming);
  ASSERT_EQ(card->skills.size(), 1u);
  EXPECT_EQ(card->skills[0].name, "name");
  // Four entries end before the url, so the card is refused.
  EXPECT_FALSE(a2a::read_agent_card(R"(["n","d","v","p"])"));
  // Eight places are known; a ninth entry is refused, whereas the object form ignores a member it
  // does not know.
  EXPECT_FALSE(a2a::read_agent_card(R"(["n","d","v","p","u",{},[],null,"extra"])"));
  // An object card may hold a skill in array form, but this one stops before its required name.
  EXPECT_FALSE(a2a::read_agent_card(R"({"name":"n","url":"u","skills":[["only-id"]]})"));
}

// One bad value deep inside refuses the entire card; a faulty skill, tag or extension is not
// skipped to save the rest. The cases also separate absent from null: description and capabilities
// may be missing, yet an explicit null for either is an error.
TEST(AgentCardRead, RefusesEveryMalformedCardWhole) {
  // With 200 levels this is well beyond the limit of 128 whose exact edge the next test pins down.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string cases[] = {
      R"({"name":"n"})",                                               // no url
      R"({"name":"n","url":"u","capabilities":null})",                 // null capabilities
      R"({"name":"n","name":"m","url":"u"})",                          // name twice
      R"({"name":"n","url":"u","skills":[{"name":"s"}]})",             // the only skill lacks id
      R"({"name":"n","url":"u","description":null})",                  // null is not a text
      R"({"name":"n","url":"u","version":1})",                         // wrong type
      R"({"name":"n","url":"u","capabilities":{"streaming":"yes"}})",  // flag as text
      R"({"name":"n","url":"u","capabilities":{"extensions":[{"required":1}]}})",
      R"({"name":"n","url":"u","skills":[{"id":"i","name":"s","tags":[1]}]})",
      R"({"name":"n","url":"u"} x)",                               // text after the document
      R"({"name":"n","url":"u")",                                  // cut short
      R"({"name":"n","url":"u","securitySchemes":)" + deep + "}",  // nested too deep
      "[]",
      "\"card\"",
  };
  for (const auto& text : cases) EXPECT_FALSE(a2a::read_agent_card(text)) << text;
}

// The card's own object or array is level one, which leaves 127 levels for the value of a member.
// With nested(127) the deepest bracket sits at level 128 and is read; nested(128) reaches 129 and
// is refused. Each limit is tried from both sides.
TEST(AgentCardRead, NestsUpTo128LevelsTheCardItselfCounted) {
  // The innermost empty array is a level of its own: nested(2) gives [[]].
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Builds the same depth from objects: two levels give {"a":{"a":1}}. The number in the middle
  // adds no level.
  auto object_nested = [](std::size_t levels) {
    std::string out;
    for (std::size_t i = 0; i < levels; ++i) out += R"({"a":)";
    return out + "1" + std::string(levels, '}');
  };
  // The case with "more" wraps nested(127) in one further array: the card, that array and 127
  // levels make 129, so it is refused although its "extra" alone would fit.
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      {R"({"name":"n","url":"u","securitySchemes":)" + nested(127) + "}", true},
      {R"({"name":"n","url":"u","securitySchemes":)" + nested(128) + "}", false},
      {R"({"name":"n","url":"u","securitySchemes":)" + object_nested(127) + "}", true},
      {R"({"name":"n","url":"u","securitySchemes":)" + object_nested(128) + "}", false},
      // Members that nobody reads count as well: the limit is the document's.
      {R"({"name":"n","url":"u","extra":)" + nested(127) + "}", true},
      {R"({"name":"n","url":"u","extra":)" + nested(128) + "}", false},
      {R"({"name":"n","url":"u","extra":)" + nested(127) + R"(,"more":[)" + nested(127) + "]}", false},
      {R"(["n","d","v","p","u",{},[],)" + nested(127) + "]", true},
      {R"(["n","d","v","p","u",{},[],)" + nested(128) + "]", false},
  };
  for (const auto& c : cases) {
    auto card = a2a::read_agent_card(c.text);
    // The texts run to hundreds of brackets, so a failure prints only the first 60 characters,
    // followed by the reader's error when there is one.
    EXPECT_EQ(card.has_value(), c.read) << c.text.substr(0, 60) << (card ? "" : ": " + card.error().message);
  }
}

// Repeating is refused only for members the reader knows, as the doubled name above shows. A null
// securitySchemes leaves the optional empty, unlike null capabilities, which refuses the card.
TEST(AgentCardRead, AnUnknownMemberMayRepeatAndNullSecuritySchemesIsAbsent) {
  auto card = a2a::read_agent_card(R"({"name":"n","url":"u","extra":1,"extra":2,"securitySchemes":null})");
  ASSERT_TRUE(card) << card.error().message;
  EXPECT_FALSE(card->security_schemes);
}

// Fills in the card directly instead of reading it from text. That allows a state the reader does
// not produce: the text "null" becomes a present member holding a JSON null, while an empty
// argument leaves the member absent.
CardAuth declared(const std::string& schemes_json) {
  AgentCard card;
  card.name = "n";
  card.url = "u";
  if (!schemes_json.empty()) card.security_schemes = Json::parse(schemes_json);
  return a2a::parse_security_schemes(card);
}

// Schemes are visited by key in byte order, whatever order the text gives them, so in the case
// that lists "b" before "a" the OAuth entry "a" wins. A value that is not an object declares
// nothing and yields None. An object in which no entry matches, even an empty one, yields
// Unsupported with its JSON text. An entry that is not an object is passed over, as {"a":"text"}
// shows.
TEST(ParseSecuritySchemes, TheFirstMatchingSchemeInByteOrderDecides) {
  using OAuth = CardAuth::OAuth2ClientCredentials;
  // Type and scheme must match in exact lower case, so "Bearer" is unsupported. The detail is
  // dumped again from the parsed value, which is why "scheme" now comes before "type".
  const std::string bearer_caps = R"({"x":{"type":"http","scheme":"Bearer"}})";
  // For client credentials the presence of that flow is enough, whatever the type says and even if
  // its value is null. A tokenUrl that is not a text becomes empty. Scopes are the keys of an
  // object, in sorted order, so {"write","read"} gives read, write; a scopes array gives none.
  const std::pair<std::string, CardAuth> cases[] = {
      {"", {CardAuth::None{}}},
      {"null", {CardAuth::None{}}},
      {R"("bearer")", {CardAuth::None{}}},
      {R"([{"type":"http","scheme":"bearer"}])", {CardAuth::None{}}},
      {"{}", {CardAuth::Unsupported{"{}"}}},
      {R"({"x":{"type":"http","scheme":"bearer"}})", {CardAuth::Bearer{}}},
      {bearer_caps, {CardAuth::Unsupported{R"({"x":{"scheme":"Bearer","type":"http"}})"}}},
      {R"({"x":{"type":"HTTP","scheme":"bearer"}})",
       {CardAuth::Unsupported{R"({"x":{"scheme":"bearer","type":"HTTP"}})"}}},
      {R"({"b":{"type":"http","scheme":"bearer"},"a":{"flows":{"clientCredentials":{"tokenUrl":"https://t/x"}}}})",
       {OAuth{"https://t/x", {}}}},
      // Upper case sorts first.
      {R"({"a":{"type":"http","scheme":"bearer"},"B":{"flows":{"clientCredentials":null}}})",
       {OAuth{"", {}}}},
      {R"({"o":{"type":"openIdConnect","flows":{"clientCredentials":{"scopes":{"write":"w","read":"r"}}}}})",
       {OAuth{"", {"read", "write"}}}},
      {R"({"o":{"flows":{"clientCredentials":{"tokenUrl":7,"scopes":["read"]}}}})", {OAuth{"", {}}}},
      {R"({"o":{"flows":{"authorizationCode":{"tokenUrl":"https://t"}}}})",
       {CardAuth::Unsupported{R"({"o":{"flows":{"authorizationCode":{"tokenUrl":"https://t"}}}})"}}},
      {R"({"a":"text","b":{"type":"http","scheme":"bearer"}})", {CardAuth::Bearer{}}},
  };
  for (const auto& [schemes, expected] : cases) EXPECT_EQ(declared(schemes), expected) << schemes;
}

// The detail of an unsupported scheme is a JSON text inside a string, so it is written in quotes
// and not as a nested object. Order counts here as well, since the dumps are compared.
TEST(CardAuthJson, EachKindHasItsMembersInOrder) {
  const std::pair<CardAuth, std::string_view> cases[] = {
      {{CardAuth::None{}}, R"({"kind":"none"})"},
      {{CardAuth::Bearer{}}, R"({"kind":"bearer"})"},
      {{CardAuth::OAuth2ClientCredentials{"https://t", {"a", "b"}}},
       R"({"kind":"oauth2_client_credentials","token_url":"https://t","scopes":["a","b"]})"},
      {{CardAuth::Unsupported{"{}"}}, R"({"kind":"unsupported","detail":"{}"})"},
  };
  for (const auto& [auth, expected] : cases) EXPECT_EQ(nlohmann::ordered_json(auth).dump(), expected);
}

// --- the fetch -----------------------------------------------------------------------------------------

std::string card_url(const FakeAgent& agent) { return agent.endpoint() + ".well-known/agent-card.json"; }

TEST(FetchAgentCard, ReadsTheCardWithTheBearerTokenAndTheClientHeaders) {
  FakeAgent agent;
  // The endpoint already ends in a slash, so with the added two and the blanks this address needs
  // the full trimming; the target checked below shows that it was applied.
  auto card = a2a::fetch_agent_card(" " + agent.endpoint() + "// ", "cell-token");
  ASSERT_TRUE(card) << card.error().message;
  EXPECT_EQ(card->name, "fake-agent");
  EXPECT_EQ(card->url, agent.endpoint());
  EXPECT_TRUE(card->capabilities.streaming);
  // The fake agent declares an empty object of schemes, which counts as unsupported and not as
  // none.
  EXPECT_EQ(a2a::parse_security_schemes(*card), (CardAuth{CardAuth::Unsupported{"{}"}}));

  auto seen = agent.server().requests();
  // The list must hold one entry before seen[0] may be read; a size of one also shows that the
  // card took a single request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/a/fake/.well-known/agent-card.json");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer cell-token");
  EXPECT_EQ(seen[0].header("user-agent"), "ombrel-client/0.1.0");
  // This value comes from the test environment in support.cpp, which records it before the tests
  // run.
  EXPECT_EQ(seen[0].header("x-vantor-client-version"), card_test::CLIENT_VERSION);
  EXPECT_EQ(seen[0].header("x-vantor-client-platform"), "linux");
}

// The header must be missing altogether; a "Bearer " with nothing after it would also count as
// one.
TEST(FetchAgentCard, AnEmptyTokenSendsNoAuthorization) {
  FakeAgent agent;
  ASSERT_TRUE(a2a::fetch_agent_card(agent.endpoint(), ""));
  EXPECT_EQ(agent.server().requests().at(0).count("authorization"), 0u);
}

// The failures are taken stage by stage: a bad status, a body that does not read as a card, a body
// that breaks off, and no connection at all. An injected answer serves one request, so the order
// of these blocks matters.
TEST(FetchAgentCard, EveryFailureHasItsText) {
  FakeAgent agent;
  const std::string url = card_url(agent);

  // The text names the request and the status; the detail in the answer's body is left out.
  agent.inject(fakes::Answer::json(404, {{"detail", "no such agent"}}));
  auto missing = a2a::fetch_agent_card(agent.endpoint(), "t");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "GET " + url + ": HTTP 404 Not Found");

  // The answer itself succeeds here, and only the reading fails. set_card stays in force, unlike
  // an injected answer.
  Json no_url = agent.card();
  no_url.erase("url");
  agent.set_card(no_url);
  auto invalid = a2a::fetch_agent_card(agent.endpoint(), "t");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "parse agent card: error decoding response body for url (" + url + ")");

  // The stream is cut in the middle of the document, which must be told as a failed read of the
  // body and not as a decoding error.
  agent.inject(fakes::sse_answer({R"({"name":"n","url":)"}, fakes::StreamEnd::Cut));
  auto cut = a2a::fetch_agent_card(agent.endpoint(), "t");
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().message, testing::StartsWith("parse agent card: error reading response body"));

  // Nothing is expected to listen on this loopback port, so the request fails before any answer.
  const std::string closed = "http://127.0.0.1:9/a/x/";
  auto refused = a2a::fetch_agent_card(closed, "secret-token");
  ASSERT_FALSE(refused);
  EXPECT_THAT(
      refused.error().message,
      testing::StartsWith("GET http://127.0.0.1:9/a/x/.well-known/agent-card.json: error sending request"));
  // The error text reaches people and logs, so the token may not appear in it.
  EXPECT_THAT(refused.error().message, testing::Not(testing::HasSubstr("secret-token")));
}

// The first answer says that the relay did not forward the request. The fetch then repeats the GET
// by itself: the server counts two requests while the caller sees only the card.
TEST(FetchAgentCard, GoesThroughTheSenderWithItsRelayRepeat) {
  FakeAgent agent("/v1/cells/proxy/cell-1/a/fake/");
  agent.inject(fakes::relay_not_forwarded());
  auto card = a2a::fetch_agent_card(agent.endpoint(), "t");
  ASSERT_TRUE(card) << card.error().message;
  EXPECT_EQ(agent.server().request_count(), 2u);
}

TEST(FetchAgentCard, AuthorizationStaysBehindOnARedirectToAnotherOrigin) {
  // The two fakes listen separately, so their origins differ. The redirect is followed and the
  // card is read, but the token was meant for the first agent and must not reach the second.
  FakeAgent agent;
  FakeAgent other;
  agent.inject(fakes::Answer::reply(302, "", {{"Location", card_url(other)}}));
  auto card = a2a::fetch_agent_card(agent.endpoint(), "cell-token");
  ASSERT_TRUE(card) << card.error().message;
  ASSERT_EQ(other.server().request_count(), 1u);
  EXPECT_EQ(other.server().requests()[0].count("authorization"), 0u);
}

}  // namespace
