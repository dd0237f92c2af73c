// The scripted fake agent as the agent client's later tests use it, read with our client.
#include "fakes/fake_agent.h"

#include "a2a/records.h"
#include "a2a/sse_decode.h"
#include "http/client.h"

namespace {

using namespace std::chrono_literals;
using fakes::FakeAgent;
using fakes::Json;

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed build is recorded
// here and a default client lets the test go on to its own checks.
http::Client client() {
  auto c = http::Client::build({.connect_timeout = 5s});
  EXPECT_TRUE(c);
  return c.value_or(http::Client());
}

TEST(FakeAgent, StreamsFramesSplitAnywhereAndDropsOnRequest) {
  FakeAgent agent;
  const std::string frames =
      fakes::sse_event(fakes::rpc_result("1", fakes::task_json("t1", "c1", "working"))) +
      fakes::sse_event(
          fakes::rpc_result("1", fakes::artifact_update_json("t1", "c1", "a", "answer", "Hé", false, false)));
  // Split inside the "data:" field name, inside a multi-byte character and inside the blank line.
  const std::size_t e_acute = frames.find("\xc3\xa9") + 1;
  // The last split falls between the two newlines that end the final event. Cut then breaks the
  // connection off instead of ending the body properly, which the reading loop has to tell apart
  // from a normal end.
  agent.script_rpc(
      "message/stream",
      fakes::sse_answer(fakes::split_at(frames, {3, e_acute, frames.size() - 1}), fakes::StreamEnd::Cut));
  auto response =
      client().request(http::Method::Post, agent.endpoint()).json({{"method", "message/stream"}}).send();
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 200);

  // One decoder serves the whole response, since it must hold the unfinished piece of an event
  // until the next chunk arrives.
  a2a::SseDecoder decoder;
  std::vector<std::string> data;
  std::optional<http::Error> ended;
  // Reading can stop in two ways: an error is kept in "ended", while an empty chunk value means a
  // proper end and leaves "ended" unset.
  for (;;) {
    auto chunk = response->read_chunk();
    if (!chunk) {
      ended = chunk.error();
      break;
    }
    if (!*chunk) break;
    for (auto& e : a2a::sse_decode(decoder, **chunk)) data.push_back(e);
  }
  ASSERT_EQ(data.size(), 2u);
  // data[0] is the task and data[1] the artifact update; its é was split between its two bytes and
  // must come out whole.
  auto artifact = a2a::from_json_value<a2a::Artifact>(Json::parse(data[1])["result"]["artifact"]);
  ASSERT_TRUE(artifact) << artifact.error().message;
  EXPECT_EQ(artifact->parts.at(0).text()->text, "Hé");
  ASSERT_TRUE(ended) << "the cut must show as a broken body";
  EXPECT_TRUE(ended->is(http::ErrorKind::Body)) << ended->message;
}

// Injected answers come before the normal ones, one for each request in order: 401, then 503, and
// only the third request gets the real card.
TEST(FakeAgent, InjectedAnswersTokensAndUploads) {
  FakeAgent agent;
  agent.inject(fakes::unauthorized());
  agent.inject(
      fakes::agent_waking({{"error", "agent_waking"}, {"retry_after_seconds", 5}}, {{"retry-after", "5"}}));
  auto c = client();
  auto card_url = agent.endpoint() + ".well-known/agent-card.json";
  auto first = c.get(card_url).send();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status(), 401);
  auto second = c.get(card_url).send();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status(), 503);
  EXPECT_EQ(second->headers().get("x-a2a-agent-waking"), "true");
  auto card = c.get(card_url).send();
  ASSERT_TRUE(card);
  EXPECT_EQ(Json::parse(*card->read_all()).at("url"), agent.endpoint());

  // The delay is three times the client's 100 ms timeout, so the client gives up before the answer
  // comes.
  agent.set_token_delay(300ms);
  auto token = c.request(http::Method::Post, agent.token_url())
                   .body("grant_type=client_credentials")
                   .timeout(100ms)
                   .send();
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().is(http::ErrorKind::Timeout)) << token.error().message;
  agent.set_token_delay(0ms);
  auto again = c.request(http::Method::Post, agent.token_url()).body("grant_type=client_credentials").send();
  ASSERT_TRUE(again);
  // The abandoned request was counted and used up the first token, so this one gets number 2.
  EXPECT_EQ(Json::parse(*again->read_all()).at("access_token"), "fake-token-2");
  EXPECT_EQ(agent.token_requests(), 2u);

  auto upload =
      c.request(http::Method::Put, agent.base_url() + "/a/fake/a2a/upload?name=a.txt").body("hello").send();
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status(), 201);
  const Json uploaded = Json::parse(*upload->read_all());
  // The uri from the upload answer can be fetched directly and gives back the stored bytes.
  auto file = c.get(uploaded.at("uri").get<std::string>()).send();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file->read_all(), "hello");
}

}  // namespace
