// The four readers and the error texts, as the UI receives them.
#include "coordinator/readers.h"

#include <string>
#include <vector>

#include "account/session/support.h"
#include "account/session_store.h"
#include "coordinator/urls.h"
#include "fakes/fake_server.h"
#include "http/client.h"

namespace session_test {
namespace {

using coordinator::SESSION_EXPIRED_TEXT;
using coordinator::STEP_UP_TEXT;

// Picks the function under test, so that one table can hold rows for all four and show where they
// treat the same answer differently.
enum class Reader { Service, OrNull, Fleet, Labeled };

// Used only in failure messages. The default branch stands for Labeled and gives every path a
// return value.
const char* name_of(Reader r) {
  switch (r) {
    case Reader::Service:
      return "read_service_json";
    case Reader::OrNull:
      return "read_json_or_null";
    case Reader::Fleet:
      return "read_fleet_json";
    default:
      return "read_labeled_json";
  }
}

// "ok:" and the value (JSON dumped, text as it is), or "err:" and the error text.
std::string outcome(Reader reader, std::uint16_t status, const http::Headers& headers,
                    const std::string& body, const std::string& label) {
  // The response is built in memory, so no server is involved. The address is the same for every
  // row and appears in none of the expected texts.
  auto response = http::Response::canned(status, headers, "https://cell.example.test/x", body);
  switch (reader) {
    case Reader::Service:
    case Reader::OrNull: {
      // Both JSON readers return the same result type, which lets one expression choose between
      // them. Only the chosen branch runs, so the response is moved once.
      auto r = reader == Reader::Service ? coordinator::read_service_json(std::move(response), label)
                                         : coordinator::read_json_or_null(std::move(response), label);
      // Dumping the parsed value drops the original white space: the body " [1] " comes out as
      // "ok:[1]".
      return r ? "ok:" + r->dump() : "err:" + r.error().message;
    }
    // Fleet and Labeled return the body as text, so spacing and key order survive: {"b":2, "a":1}
    // is expected back exactly so.
    default: {
      auto r = reader == Reader::Fleet ? coordinator::read_fleet_json(std::move(response), label)
                                       : coordinator::read_labeled_json(std::move(response), label);
      return r ? "ok:" + *r : "err:" + r.error().message;
    }
  }
}

// Builds the same "err:" form that outcome gives for a failure, so a row needs to name only the
// text.
std::string err(std::string_view text) { return "err:" + std::string(text); }

// A step-up demand only together with status 403. The table sends it with 401, where the
// session-expired text wins, and the step-up test sends it with 403.
const std::string STEP_UP_ANSWER = R"({"detail":{"code":"step_up_required","message":"confirm"}})";

using Readers = HookedTest;

TEST_F(Readers, GiveTheTextsTheUiRecognises) {
  // One answer and the text expected from one reader. For example, a 404 with {"detail":"gone"}
  // becomes "err:gone" from the Service reader, which passes the detail on, but
  // "err:not_manageable" from the Fleet reader, which ignores the body there.
  struct Case {
    Reader reader;
    std::uint16_t status;
    http::Headers headers;
    std::string body;
    std::string label;
    std::string expected;
  };
  // Here "detail" is an object and not a string, and the readers differ on it: Service finds no
  // detail text and appends the whole body after its HTTP line, while Labeled takes the inner
  // message and answers just "boom".
  const std::string boom_object = R"({"detail":{"message":"boom"}})";
  // clang-format off
  const std::vector<Case> cases = {
      // 401 is the session-expired text whatever the body says, also a step-up demand.
      {Reader::Service, 401, {}, STEP_UP_ANSWER, "list rooms", err(SESSION_EXPIRED_TEXT)},
      {Reader::OrNull, 401, {}, STEP_UP_ANSWER, "list rooms", err(SESSION_EXPIRED_TEXT)},
      {Reader::Fleet, 401, {}, STEP_UP_ANSWER, "list rooms", err(SESSION_EXPIRED_TEXT)},
      {Reader::Labeled, 401, {}, STEP_UP_ANSWER, "list rooms", err(SESSION_EXPIRED_TEXT)},
      // Step-up only as "detail"."code", byte for byte.
      {Reader::Fleet, 403, {},
       R"({"detail":{"code":"STEP_UP_REQUIRED"}})",
       "get agent",
       err("not_manageable")},
      {Reader::Fleet, 403, {}, R"({"code":"step_up_required"})", "get agent", err("not_manageable")},
      {Reader::Service, 403, {},
       R"({"code":"step_up_required"})",
       "get agent",
       err(R"(HTTP 403 Forbidden (get agent): {"code":"step_up_required"})")},
      {Reader::Labeled, 403, {}, "", "get model offer", err("get model offer returned 403")},
      // 404.
      {Reader::Fleet, 404, {}, R"({"detail":"gone"})", "get agent", err("not_manageable")},
      {Reader::Fleet, 404, {}, "<html></html>", "get agent", err("not_manageable")},
      {Reader::Service, 404, {}, R"({"detail":"gone"})", "pause room", err("gone")},
      {Reader::Service, 404, {},
       R"({"id":1})",
       "pause room",
       err(R"(HTTP 404 Not Found (pause room): {"id":1})")},
      {Reader::Labeled, 404, {}, "", "get model offer", err("get model offer returned 404")},
      // 500 and the detail rules: a non-blank localisation wins, untrimmed; a blank one does not.
      {Reader::Service, 500, {}, R"({"detail":"boom","detail_localized":" \t"})", "x", err("boom")},
      {Reader::Service, 500, {}, R"({"detail":"boom","detail_localized":"\u3000\u00a0"})", "x", err("boom")},
      {Reader::Service, 500, {}, R"({"detail":"boom","detail_localized":" Fehler "})", "x", err(" Fehler ")},
      {Reader::Service, 500, {},
       boom_object,
       "get room",
       err("HTTP 500 Internal Server Error (get room): " + boom_object)},
      {Reader::Labeled, 500, {}, boom_object, "get room", err("boom")},
      {Reader::Labeled, 500, {},
       R"({"detail":{"message":"boom"},"detail_localized":"Fehler"})",
       "x",
       err("Fehler")},
      {Reader::Labeled, 500, {},
       R"({"detail_localized":"Fehler"})",
       "get model offer",
       err("get model offer returned 500")},
      {Reader::Labeled, 500, {}, "oops", "get model offer", err("get model offer returned 500")},
      {Reader::Fleet, 500, {},
       R"({"detail":"boom"})",
       "get Agent allowance",
       err("get Agent allowance returned 500 Internal Server Error")},
      // The label stays as given in "{} returned {}"; http_error_text cleans it.
      {Reader::Fleet, 500, {}, "", "a:b[c]", err("a:b[c] returned 500 Internal Server Error")},
      {Reader::Service, 500, {}, "", "a:b[c]{d}", err("HTTP 500 Internal Server Error (a b c  d})")},
      // Only an object body is appended, without the white space around it.
      {Reader::Service, 502, {},
       "<html><body>Bad gateway</body></html>",
       "unarchive room",
       err("HTTP 502 Bad Gateway (unarchive room)")},
      {Reader::Service, 404, {},
       " \n{\"x\":1}\n",
       "pause room",
       err("HTTP 404 Not Found (pause room): {\"x\":1}")},
      {Reader::Service, 404, {}, R"([{"x":1}])", "pause room", err("HTTP 404 Not Found (pause room)")},
      {Reader::Service, 404, {}, R"({"x":1)", "pause room", err("HTTP 404 Not Found (pause room)")},
      {Reader::OrNull, 409, {}, "", "claim name", err("HTTP 409 Conflict (claim name)")},
      // Status texts: the registry's phrases with the older wordings, none for other codes.
      {Reader::Service, 599, {}, "", "ping", err("HTTP 599 <unknown status code> (ping)")},
      {Reader::Service, 413, {}, "", "upload", err("HTTP 413 Payload Too Large (upload)")},
      {Reader::Service, 422, {}, "", "save", err("HTTP 422 Unprocessable Entity (save)")},
      {Reader::Fleet, 418, {}, "", "brew", err("brew returned 418 I'm a teapot")},
      // 2xx is 200 to 299.
      {Reader::Service, 299, {}, R"({"a":1})", "x", R"(ok:{"a":1})"},
      {Reader::Service, 300, {}, R"({"a":1})", "x", err(R"(HTTP 300 Multiple Choices (x): {"a":1})")},
      {Reader::Fleet, 300, {}, "", "x", err("x returned 300 Multiple Choices")},
      // An empty 2xx body.
      {Reader::Service, 200, {}, "", "x", err("error decoding response body")},
      {Reader::OrNull, 200, {}, "", "x", "ok:null"},
      {Reader::Fleet, 200, {}, "", "x", "ok:"},
      {Reader::Labeled, 204, {}, "", "x", "ok:"},
      // Bodies that are not JSON.
      {Reader::Service, 200, {}, "OK", "x", err("error decoding response body")},
      {Reader::Service, 200, {}, "\xEF\xBB\xBF{}", "x", err("error decoding response body")},
      {Reader::OrNull, 200, {}, "OK", "x", "ok:null"},
      {Reader::OrNull, 200, {}, " [1] ", "x", "ok:[1]"},
      {Reader::Labeled, 200, {}, "not json \xFF", "x", "ok:not json \xEF\xBF\xBD"},
      {Reader::Fleet, 200, {}, R"({"b":2, "a":1})", "x", R"(ok:{"b":2, "a":1})"},
      // A waking agent: the hints from the headers and the error object from the body.
      {Reader::Service, 503, {{"x-a2a-agent-waking", "true"}, {"retry-after", "7"}},
       R"({"error":"agent_waking","retry_after_seconds":9})",
       "send",
       err(R"(HTTP 503 Service Unavailable [agent-waking retry-after=7]: {"error":"agent_waking","retry_after_seconds":9})")},
      {Reader::Service, 503, {{"X-A2A-Agent-Waking", " 1 "}},
       "",
       "send",
       err(R"(HTTP 503 Service Unavailable [agent-waking]: {"error":"agent_waking"})")},
      {Reader::Service, 503, {},
       R"({"detail":{"code":"agent_waking_after_send"}})",
       "send",
       err(R"(HTTP 503 Service Unavailable: {"error":"agent_waking_after_send"})")},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The value compared includes the "ok:" or "err:" prefix, so a reader that returned an error
    // text as a successful value would fail too.
    EXPECT_EQ(outcome(c.reader, c.status, c.headers, c.body, c.label), c.expected)
        << name_of(c.reader) << " " << c.status << " " << c.body;
  }
  // The table has several near misses: the demand sent with 401, the code in capitals, and the
  // code outside "detail". Had one of them been taken for a real demand, this flag would be set.
  EXPECT_FALSE(account::FRESH_SIGN_IN_REQUIRED) << "no case above was a step-up demand";
  EXPECT_TRUE(hook_app().events().empty());
}

TEST_F(Readers, AStepUpDemandSetsTheFlagAndCallsTheHookOncePerRead) {
  const std::string base(account::DEFAULT_COORDINATOR_BASE);
  int reads = 0;
  for (Reader reader : {Reader::Service, Reader::OrNull, Reader::Fleet, Reader::Labeled}) {
    // Every round needs a newly stored session, because the hook run by the previous round has
    // removed the last one. A new token also keeps the rounds independent of each other.
    account_.put_session(base, fresh_token("step"));
    // The label "get agent" does not appear in the result: all four readers give the same fixed
    // text for a demand.
    EXPECT_EQ(outcome(reader, 403, {}, STEP_UP_ANSWER, "get agent"), err(STEP_UP_TEXT)) << name_of(reader);
    ++reads;
    EXPECT_TRUE(account::FRESH_SIGN_IN_REQUIRED);
    EXPECT_EQ(account_.session(base), std::nullopt) << "the step-up hook forgets the stored session";
    // Events pile up over the loop, so after the third reader there must be exactly three. A
    // reader that called the hook twice, or not at all, would break the count in its own round.
    EXPECT_EQ(payloads(hook_app(), "coord://session-ended").size(), static_cast<std::size_t>(reads));
  }
  // The payload is the same whichever reader met the demand, and its wording differs from the text
  // that the reader returns to its caller.
  for (const auto& p : payloads(hook_app(), "coord://session-ended")) {
    EXPECT_EQ(p,
              ended("step_up", "Vantor needs you to confirm it's you. Sign in again, then try once more."));
  }
  // The checks above compare the readers with these same constants and would not notice a change
  // of wording. The byte lengths, 89 and 50, are written out here, so an edit that alters a length
  // fails.
  EXPECT_EQ(STEP_UP_TEXT.size(), 17 + 72);
  EXPECT_EQ(coordinator::SESSION_EXPIRED_TEXT.size(), 17 + 33);
}

TEST(ErrorTexts, DetailAndLabelRules) {
  using coordinator::error_detail_text;
  // An empty string still counts as a detail and differs from nullopt, which means that the body
  // has no usable one.
  EXPECT_EQ(error_detail_text(nlohmann::json::parse(R"({"detail":""})")), "");
  // The empty localisation is passed over, and the plain detail comes back as it is, a single
  // space, without being trimmed or rejected as blank.
  EXPECT_EQ(error_detail_text(nlohmann::json::parse(R"({"detail":" ","detail_localized":""})")), " ");
  // The inner message counts only if it is a string.
  EXPECT_EQ(error_detail_text(nlohmann::json::parse(R"({"detail":{"message":7}})")), std::nullopt);
  // A localisation cannot stand alone: "detail" must first be usable, and a number is not, so the
  // "x" is not used.
  EXPECT_EQ(error_detail_text(nlohmann::json::parse(R"({"detail":3,"detail_localized":"x"})")), std::nullopt);
  // The body must be an object; an array that contains the word does not count.
  EXPECT_EQ(error_detail_text(nlohmann::json::parse(R"(["detail"])")), std::nullopt);
  // A number counts neither as a detail string nor as a localisation.
  EXPECT_EQ(error_detail_text(nlohmann::json::parse(R"({"detail":"a","detail_localized":5})")), "a");

  // Colon, both square brackets and the opening brace each become one space, while the closing
  // brace stays. The neighbours "]" and "{" therefore leave two spaces before "d}".
  EXPECT_EQ(coordinator::clean_label("a:b[c]{d}"), "a b c  d}");
  // The label passes through the same cleaning on its way into the HTTP line. Status 599 has no
  // registered phrase, and the empty body adds nothing after the label.
  EXPECT_EQ(coordinator::http_error_text("a:b[c]{d}", 599, ""), "HTTP 599 <unknown status code> (a b c  d})");
}

using MarkTokenExpired = HookedTest;

TEST_F(MarkTokenExpired, HidesTheTokenForTheRestOfTheProcess) {
  const Account& account = account_;
  // Revocation lasts as long as the process, so a fixed token string shared with another test
  // would already be hidden there.
  const std::string stored = fresh_token("stored");
  const std::string other = fresh_token("other");
  const std::string base(account::DEFAULT_COORDINATOR_BASE);
  account.put_session(base, stored);

  // Another token ends nothing but is revoked all the same.
  EXPECT_EQ(coordinator::mark_token_expired(other), "Your sign-in expired. Sign in again.");
  // The session ends only if the rejected token is the stored one, so a late answer to an old
  // token cannot sign out the newer session.
  EXPECT_TRUE(hook_app().events().empty());
  EXPECT_EQ(account::load_session(*account.vault, base), stored);
  // Storing the revoked token replaces the valid one. The next two checks show that revocation
  // works when the session is loaded: load_session leaves the token out, although the entry is
  // still there.
  account.put_session(base, other);
  EXPECT_EQ(account::load_session(*account.vault, base), std::nullopt);
  EXPECT_TRUE(account.session(base)) << "the vault still holds it";
}

// A body that breaks off: the failed read is the client's description for the JSON reader, null
// for the lenient one, and an empty body behind an error status.
TEST(ReaderBodies, ThatCannotBeRead) {
  fakes::FakeServer server;
  auto client = http::Client::build();
  ASSERT_TRUE(client);
  // Returns a response whose head is complete but whose body ends after five bytes. The stream is
  // shared with the server's answer, so the test can still feed and cut it after the request was
  // sent.
  auto cut = [&](int status) {
    auto stream = std::make_shared<fakes::ChunkStream>();
    server.push(fakes::Answer::chunked(stream, status));
    auto response = client->get(server.url("/x")).send();
    // A fatal assertion cannot be used in a lambda that returns a value, so this only records the
    // failure.
    EXPECT_TRUE(response);
    // The answer has to be under way before anything is sent or cut; otherwise the request itself
    // might fail instead of the later read of the body.
    EXPECT_TRUE(stream->wait_started(std::chrono::seconds(5)));
    stream->send("{\"a\":");
    stream->cut();
    return std::move(*response);
  };
  auto json = coordinator::read_service_json(cut(200), "x");
  ASSERT_FALSE(json);
  // The fragment would not parse either, so this inequality is what proves that the broken read
  // was reported and the fragment was not handed to the JSON parser.
  EXPECT_NE(json.error().message, "error decoding response body");
  EXPECT_FALSE(json.error().message.empty());

  auto or_null = coordinator::read_json_or_null(cut(200), "x");
  ASSERT_TRUE(or_null);
  // Null is also what this reader gives for an empty or unparsable body, so its callers cannot
  // tell those from a broken connection.
  EXPECT_TRUE(or_null->is_null());

  auto failed = coordinator::read_service_json(cut(502), "get room");
  ASSERT_FALSE(failed);
  // The status and label survive the failed read, and nothing of the fragment is appended.
  EXPECT_EQ(failed.error().message, "HTTP 502 Bad Gateway (get room)");
}

}  // namespace
}  // namespace session_test
