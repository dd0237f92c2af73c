// Attachments: inline up to 5 MiB, uploaded above, one after another until the first failure.
#include "a2a/upload.h"

#include "a2a/request.h"
#include "base/encoding.h"
#include "base/json_write.h"
#include "support.h"

namespace {

using a2a::INLINE_ATTACHMENT_MAX;
using a2a::OutgoingAttachment;
using fakes::Answer;
using fakes::FakeAgent;
using fakes::Json;

// Leaves out whatever else reached the fake server, such as token requests, because an upload is
// recognised by its PUT method alone. The order of arrival is kept, so sent[0] is the first
// attachment that was uploaded.
std::vector<fakes::Recorded> uploads(FakeAgent& agent) {
  std::vector<fakes::Recorded> out;
  for (auto& r : agent.server().requests()) {
    if (r.method == "PUT") out.push_back(std::move(r));
  }
  return out;
}

// The limit itself still goes inline, so only the third attachment, one byte longer, causes a
// request. Parts come back in the order of the attachments, and an empty file stays an inline part
// with empty bytes.
TEST(UploadAttachments, FiveMebibytesGoInlineOneByteMoreIsUploaded) {
  FakeAgent agent;
  auto connection = card_test::connect(agent.endpoint(), {a2a::AgentAuth::None{}});
  const std::string at_limit(INLINE_ATTACHMENT_MAX, 'a');
  const std::string over(INLINE_ATTACHMENT_MAX + 1, 'b');
  auto parts =
      a2a::upload_attachments(*connection, {{"empty.txt", ""}, {"limit.bin", at_limit}, {"a b&c.txt", over}});
  ASSERT_TRUE(parts) << parts.error().message;
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ(base::compact_json((*parts)[0]), R"({"file":{"bytes":"","name":"empty.txt"},"kind":"file"})");
  EXPECT_EQ((*parts)[1]["file"]["bytes"], base::base64_encode(at_limit));
  // An uploaded part carries the uri from the server's answer in place of the bytes, and the name
  // stays as given, without the encoding used in the request.
  EXPECT_EQ(base::compact_json((*parts)[2]), R"({"file":{"name":"a b&c.txt","uri":")" +
                                                 agent.server().url("/a2a/files/upload-1") +
                                                 R"("},"kind":"file"})");

  auto sent = uploads(agent);
  ASSERT_EQ(sent.size(), 1u);
  // A bare & would end the name parameter, so it must arrive as %26; the space becomes a plus
  // sign.
  EXPECT_EQ(sent[0].target, "/a/fake/a2a/upload?name=a+b%26c.txt");
  EXPECT_EQ(sent[0].body.size(), over.size());
  // A connection without authentication sends no header at all, not an empty one.
  EXPECT_EQ(sent[0].count("authorization"), 0u);
  EXPECT_EQ(sent[0].count("content-type"), 0u);
}

// The connection would need a token for an upload, so a count of zero shows that an empty list
// does not even ask the token endpoint.
TEST(UploadAttachments, NoAttachmentsMeanNoTraffic) {
  FakeAgent agent;
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  auto parts = a2a::upload_attachments(*connection, {});
  ASSERT_TRUE(parts);
  EXPECT_TRUE(parts->empty());
  EXPECT_EQ(agent.server().request_count(), 0u);
}

// The endpoint already ends in a slash, so the added one makes two; the target must still have a
// single slash before "upload".
TEST(UploadAttachments, TheNameIsFormEncodedAndTheBaseLosesItsTrailingSlashes) {
  FakeAgent agent;
  auto connection = card_test::connect(agent.endpoint() + "/", card_test::bearer("tok"));
  const std::string big(INLINE_ATTACHMENT_MAX + 1, 'x');
  // Each é is the two UTF-8 bytes C3 A9, and each byte is escaped by itself. Form encoding keeps *
  // - . and _ but escapes ~, unlike the usual path encoding.
  ASSERT_TRUE(a2a::upload_attachments(*connection, {{"r\xC3\xA9sum\xC3\xA9 (1)*~-._/?.pdf", big}}));
  auto sent = uploads(agent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/a/fake/a2a/upload?name=r%C3%A9sum%C3%A9+%281%29*%7E-._%2F%3F.pdf");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
}

TEST(UploadAttachments, EachFailureHasItsText) {
  struct Case {
    Answer answer;
    std::string error;
  };
  // A failed status is reported with its reason phrase and the body, and the colon stays when the
  // body is empty. A 200 answer fails too if "uri" is missing, is not a string, or the JSON is not
  // an object.
  const std::vector<Case> cases = {
      {Answer::reply(413, "too big"), "upload failed (HTTP 413 Payload Too Large): too big"},
      {Answer::reply(599, ""), "upload failed (HTTP 599 <unknown status code>): "},
      {Answer::reply(401, "no"), "upload failed (HTTP 401 Unauthorized): no"},
      {Answer::json(200, {{"url", "https://x"}}), "upload response missing 'uri'"},
      {Answer::json(200, {{"uri", 5}}), "upload response missing 'uri'"},
      {Answer::json(200, Json::array({"uri"})), "upload response missing 'uri'"},
  };
  for (const auto& c : cases) {
    // A new agent for each case lets the upload count below start from zero and keeps a scripted
    // answer from reaching the next case.
    FakeAgent agent;
    agent.script_upload(c.answer);
    auto connection = card_test::connect(agent.endpoint(), card_test::bearer("t"));
    auto parts = a2a::upload_attachments(*connection, {{"f", std::string(INLINE_ATTACHMENT_MAX + 1, 'x')}});
    ASSERT_FALSE(parts) << c.error;
    EXPECT_EQ(parts.error().message, c.error);
    EXPECT_EQ(uploads(agent).size(), 1u) << "a 401 is not repeated";
  }

  FakeAgent agent;
  agent.script_upload(Answer::reply(200, "not json"));
  auto connection = card_test::connect(agent.endpoint(), card_test::bearer("t"));
  auto parts = a2a::upload_attachments(*connection, {{"f", std::string(INLINE_ATTACHMENT_MAX + 1, 'x')}});
  ASSERT_FALSE(parts);
  // Only the prefix is compared, as the rest is the JSON parser's own wording.
  EXPECT_THAT(parts.error().message, testing::StartsWith("upload parse: "));

  // Nothing is expected to listen on this loopback port, so the request fails before there is a
  // status and takes the "upload send" path.
  auto refused = card_test::connect("http://127.0.0.1:9/a/x/", card_test::bearer("t"));
  auto unsent = a2a::upload_attachments(*refused, {{"f", std::string(INLINE_ATTACHMENT_MAX + 1, 'x')}});
  ASSERT_FALSE(unsent);
  EXPECT_THAT(unsent.error().message, testing::StartsWith("upload send: "));
}

// A failure fails the whole call: the uri already won for "one" is not returned, and "three" is
// never sent.
TEST(UploadAttachments, TheFirstFailureStopsTheRest) {
  FakeAgent agent;
  // Scripted answers are used up in order, one for each upload, and 201 counts as success just as
  // 200 does.
  agent.script_upload(Answer::json(201, {{"uri", "https://files/1"}}));
  agent.script_upload(Answer::reply(500, "disk full"));
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  const std::string big(INLINE_ATTACHMENT_MAX + 1, 'x');
  auto parts = a2a::upload_attachments(*connection, {{"one", big}, {"two", big}, {"three", big}});
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message, "upload failed (HTTP 500 Internal Server Error): disk full");
  auto sent = uploads(agent);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, "/a/fake/a2a/upload?name=two");
  // Every upload asks for the token; the cached one serves both.
  EXPECT_EQ(sent[0].header("authorization"), "Bearer fake-token-1");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer fake-token-1");
  EXPECT_EQ(agent.token_requests(), 1u);
}

// The token error reaches the caller word for word, without an "upload" prefix that would point to
// the wrong request.
TEST(UploadAttachments, ATokenFailurePassesThroughAndNothingIsSent) {
  FakeAgent agent;
  agent.script_token(Answer::json(400, {{"error", "invalid_scope"}}));
  auto connection = card_test::connect(agent.endpoint(), card_test::client_credentials(agent));
  auto parts = a2a::upload_attachments(*connection, {{"f", std::string(INLINE_ATTACHMENT_MAX + 1, 'x')}});
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message, "token endpoint " + agent.token_url() +
                                       R"( returned 400 Bad Request: {"error":"invalid_scope"})");
  EXPECT_TRUE(uploads(agent).empty());
}

}  // namespace
