// The pure pieces around the frame handler: answer text of a whole task, content references,
// task ids named by frames, recovery UUID forms, and how an event leaves through the shell.
#include "a2a/extraction.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "a2a/outcome.h"
#include "a2a/records.h"
#include "a2a/stream_events.h"
#include "a2a/stream_frames.h"
#include "base/json_write.h"
#include "shell/fake/fake_app.h"

namespace {

TEST(Extraction, TaskFinalText) {
  struct Case {
    const char* name;
    const char* task;
    const char* text;
  };
  // Text is looked for in steps, and the next step is taken only when the last one gave nothing:
  // artifacts whose name or id is exactly "response", then all artifacts, then the status message,
  // then "". In the third row the response holds just a file, so its text is empty and "B" from
  // the other artifact is used. Parts that are not text are passed over, so "a", data, "b" gives
  // "ab".
  const Case cases[] = {
      {"the response artifact wins",
       R"({"id":"t","status":{"state":"completed"},"artifacts":[{"name":"other","parts":[{"kind":"text","text":"B"}]},{"name":"response","parts":[{"kind":"text","text":"A"}]}]})",
       "A"},
      {"an artifact id of response counts too, all of them joined",
       R"({"id":"t","status":{"state":"completed"},"artifacts":[{"artifactId":"response","parts":[{"kind":"text","text":"A1"}]},{"name":"response","parts":[{"kind":"text","text":"A2"}]}]})",
       "A1A2"},
      {"a response without text falls back to every artifact",
       R"({"id":"t","status":{"state":"completed"},"artifacts":[{"name":"response","parts":[{"kind":"file","file":{"uri":"http://127.0.0.1:9/f"}}]},{"name":"x","parts":[{"kind":"text","text":"B"}]}]})",
       "B"},
      {"the name is compared exactly",
       R"({"id":"t","status":{"state":"completed"},"artifacts":[{"name":"Response","parts":[{"kind":"text","text":"a"},{"kind":"data","data":1},{"kind":"text","text":"b"}]}]})",
       "ab"},
      {"no artifact text: the status message",
       R"({"id":"t","status":{"state":"completed","message":{"parts":[{"kind":"text","text":"Hel"},{"kind":"text","text":"lo"}]}},"artifacts":[{"parts":[]}]})",
       "Hello"},
      {"nothing at all", R"({"id":"t","status":{"state":"completed"}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows go through the real decoder, which also shows that artifacts may lack an id, a name
    // or text.
    auto task = a2a::from_json_text<a2a::Task>(c.task);
    ASSERT_TRUE(task) << task.error().message;
    EXPECT_EQ(a2a::task_final_text(*task), c.text);
  }
}

// A reference is "sha256:" with 64 hex digits right after "/artifacts/". The result is always in
// lower case with a plain colon, so different spellings of one digest compare equal.
TEST(Extraction, ContentReference) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string base = "http://127.0.0.1:9/x/artifacts/";
  const std::optional<std::string> ref = "sha256:" + lower;
  struct Case {
    std::string uri;
    std::optional<std::string> ref;
  };
  // The colon may be percent-encoded in either case, but "sha256" itself must be in lower case.
  // After the digits only the end or a slash may follow, so "?v=1" is refused. substr(1) leaves 63
  // digits and the added "0" makes 65, both refused; substr(1) with "g" has the right length but a
  // character that is not hex.
  const Case cases[] = {
      {base + "sha256%3A" + upper, ref},
      {base + "sha256%3a" + upper, ref},
      {base + "sha256:" + lower + "/download", ref},
      {"http://127.0.0.1:9/artifacts/sha256:" + lower + "/artifacts/other", ref},  // the first occurrence
      {base + "sha256:" + lower.substr(1), std::nullopt},
      {base + "sha256:" + lower + "0", std::nullopt},
      {base + "sha256:" + lower + "?v=1", std::nullopt},
      {base + "sha256:" + lower.substr(1) + "g", std::nullopt},
      {base + "SHA256:" + lower, std::nullopt},
      {"http://127.0.0.1:9/files/sha256:" + lower, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(a2a::content_reference(c.uri), c.ref);
  }
}

// Identity is the content reference where the uri has one, otherwise the uri itself. Names play no
// part in it.
TEST(Extraction, TaskFilesKeepTheFirstOfEachIdentity) {
  const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  auto task = a2a::from_json_text<a2a::Task>(
      R"({"id":"t","status":{"state":"completed"},"artifacts":[)"
      R"({"parts":[{"kind":"file","file":{"name":"a","uri":"http://127.0.0.1:9/one/artifacts/sha256:)" +
      lower +
      R"("}},{"kind":"file","file":{"uri":"http://127.0.0.1:9/same"}}]},)"
      R"({"parts":[{"kind":"file","file":{"name":"b","uri":"http://127.0.0.1:9/two/artifacts/sha256%3A)" +
      lower +
      R"("}},{"kind":"file","file":{"name":"","uri":"http://127.0.0.1:9/same"}},{"kind":"file","file":{"name":"c","uri":"http://127.0.0.1:9/c"}}]}]})");
  ASSERT_TRUE(task) << task.error().message;
  const auto files = a2a::task_files(*task);
  // Five files become three. "b" has the digest of "a" behind another path and an encoded colon,
  // and the second "/same" repeats a uri. Order of first appearance is kept.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "a");
  // The first "/same" file has no name and gets the default "file".
  EXPECT_EQ(files[1].name, "file");
  EXPECT_EQ(files[2].name, "c");
}

TEST(StreamFrames, FrameTaskId) {
  struct Case {
    const char* frame;
    std::optional<std::string> id;
  };
  // The mere presence of taskId decides: the number 7 gives no id instead of falling back to "i",
  // and an empty string is returned as it is. An "error" beside the result does not matter, but
  // text after the JSON makes the whole frame unreadable.
  const Case cases[] = {
      {R"({"result":{"taskId":"t","id":"i"}})", "t"},
      {R"({"result":{"id":"i"}})", "i"},
      {R"({"result":{"taskId":7,"id":"i"}})", std::nullopt},  // the handler itself falls back to id
      {R"({"result":{"taskId":""}})", ""},
      {R"({"result":"t"})", std::nullopt},
      {R"({"error":{},"result":{"id":"i"}})", "i"},
      {R"({"result":{"id":"i"}} x)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(a2a::frame_task_id(c.frame), c.id);
  }
}

TEST(Outcome, UuidForms) {
  struct Case {
    const char* text;
    bool uuid;
  };
  // Accepted are 32 bare hex digits or the hyphenated form in either case; braces and "urn:uuid:"
  // go only with the hyphenated form. The first refused row has 31 digits. The second has the
  // right 36 characters but its hyphens in the wrong places.
  const Case cases[] = {
      {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", true},
      {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", true},
      {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", true},
      {"urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", true},
      {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4", false},
      {"0a1b2c3d-4e5f4a6b-8c7d-9e0f1a2b3c4d-", false},
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g", false},
      {"{0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d}", false},
      {"urn:uuid:0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(a2a::is_uuid_text(c.text), c.uuid);
  }
}

// The task id becomes known only after the stream has begun, so the sink must look it up at each
// event instead of keeping what it saw when it was made.
TEST(StreamEvents, ReachTheShellWithTheSlotsTaskId) {
  shell::FakeApp app;
  a2a::StreamEventContext context{
      .turn = {}, .app = &app, .agent_id = "a-1", .origin_message_id = std::nullopt};
  // Made before the slot is filled, which is what lets the two events below differ.
  const a2a::StreamEventSink emit = a2a::stream_event_sink(context);

  emit(a2a::events::Chunk{"Hel"});
  // The first fill wins and returns true; later ones return false and change nothing, so the
  // second event still carries "t-1".
  EXPECT_TRUE(context.turn.task_id->fill("t-1"));
  EXPECT_FALSE(a2a::TurnHandle(context.turn).task_id->fill("t-2"));  // copies share the slot
  emit(a2a::events::Error{"boom"});

  const auto events = app.events_named("a2a://stream");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].target);
  // An unknown task id leaves out its key, while a missing origin message id is sent as null.
  // Consumers have to tell the two apart.
  EXPECT_EQ(events[0].payload,
            nlohmann::json::parse(
                R"({"agentId":"a-1","originMessageId":null,"msg":{"type":"chunk","text":"Hel"}})"));
  EXPECT_EQ(
      events[1].payload,
      nlohmann::json::parse(
          R"({"agentId":"a-1","originMessageId":null,"taskId":"t-1","msg":{"type":"error","text":"boom"}})"));
}

TEST(StreamEvents, RecordsWithoutOptionalValues) {
  using a2a::OrderedJson;
  // Absent values are not all written alike: mime_type stays as null, while the last field, also
  // unset, leaves no key. The keys come in the order of the record, not sorted.
  EXPECT_EQ(base::compact_json(OrderedJson(a2a::FileRef{"f", "u", std::nullopt, std::nullopt})),
            R"({"name":"f","uri":"u","mime_type":null})");
  // JSON has no infinity or NaN, so ts is written as null. A missing passage id leaves out its
  // key.
  EXPECT_EQ(base::compact_json(
                OrderedJson(a2a::RecallRef{"e", std::nullopt, "t", std::numeric_limits<double>::infinity()})),
            R"({"episode_id":"e","title":"t","ts":null})");
  EXPECT_EQ(base::compact_json(OrderedJson(a2a::RecallRef{"e", "p", "t", std::nan("")})),
            R"({"episode_id":"e","passage_id":"p","title":"t","ts":null})");
  // A false flag is left out just like the missing optional, so only the route remains.
  EXPECT_EQ(base::compact_json(a2a::stream_event_json(a2a::events::Front{"r", std::nullopt, false})),
            R"({"type":"front","route":"r"})");
}

}  // namespace
