// Spoken answers streamed into the sink: the cap, the end message, a window that goes away, a
// broken body and a stop.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "voice/fixture.h"

namespace voice_test {
namespace {

using namespace std::chrono_literals;

constexpr char SPEECH[] = "/me/voice-conversation/speech";

// `total` bytes in chunks of uneven sizes, every byte value among them.
std::vector<std::string> uneven_chunks(std::size_t total) {
  // The sizes repeat in this order, 1,385,167 bytes a round, so single bytes stand next to chunks
  // of up to 1 MiB.
  const std::size_t sizes[] = {1, 70'001, 333, 1'048'576, 4'095, 262'144, 17};
  std::vector<std::string> out;
  std::size_t made = 0;
  for (std::size_t i = 0; made < total; ++i) {
    // The last chunk is cut to what is left, so the sizes add up to exactly the total; a total of
    // 0 gives no chunks.
    const std::size_t n = std::min(sizes[i % std::size(sizes)], total - made);
    std::string chunk(n, '\0');
    // The value follows from the offset in the whole body, not in the chunk: offset 37 gives 259 %
    // 256 = 3. As 7 and 256 share no factor, 256 bytes in a row hold each value once.
    for (std::size_t k = 0; k < n; ++k) chunk[k] = static_cast<char>((made + k) * 7 % 256);
    made += n;
    out.push_back(std::move(chunk));
  }
  return out;
}

class Speech : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    sign_in();
  }
  // The caller shares the stream with the scripted answer, so a test can feed, finish or cut the
  // body while the request is running.
  std::shared_ptr<fakes::ChunkStream> script_stream() {
    auto stream = std::make_shared<fakes::ChunkStream>();
    cell_.script("POST", SPEECH, Answer::chunked(stream, 200, {{"content-type", "audio/mpeg"}}));
    return stream;
  }
};

TEST_F(Speech, UpToTheCapTheWholeBodyArrivesThenTheEnd) {
  auto stream = script_stream();
  std::string body;
  for (auto& chunk : uneven_chunks(voice::SPEECH_CAP)) {
    // The copy has to come before the move below, which may leave the chunk empty.
    body += chunk;
    stream->send(std::move(chunk));
  }
  stream->finish();
  auto result = run("speech", Json{{"text", "hi"}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, Json::object());
  EXPECT_EQ(sink_.bytes.size(), body.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print both bodies in full.
  EXPECT_TRUE(sink_.bytes == body);
  EXPECT_EQ(sink_.ends, 1u);
  EXPECT_FALSE(sink_.anything_after_end);
}

TEST_F(Speech, OneByteOverTheCapFailsWithoutAnEnd) {
  auto stream = script_stream();
  std::string body;
  for (auto& chunk : uneven_chunks(voice::SPEECH_CAP + 1)) {
    body += chunk;
    stream->send(std::move(chunk));
  }
  stream->finish();
  auto result = run("speech", Json{{"text", "hi"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Spoken response is too large");
  EXPECT_EQ(sink_.ends, 0u);
  EXPECT_GT(sink_.chunks, 0u) << "the chunks before the crossing one went out";
  EXPECT_LE(sink_.bytes.size(), voice::SPEECH_CAP);
  // How much went out before the failure is left open; it only has to be a non-empty start of the
  // body, in order and within the cap.
  EXPECT_TRUE(body.starts_with(sink_.bytes));
}

TEST_F(Speech, AnEmptyBodySendsOnlyTheEnd) {
  cell_.script("POST", SPEECH, Answer::reply(200, ""));
  auto result = run("speech", Json{{"text", "hi"}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, Json::object());
  EXPECT_EQ(sink_.chunks, 0u);
  EXPECT_EQ(sink_.ends, 1u);
}

TEST_F(Speech, AWindowThatIsGoneStopsTheRead) {
  auto stream = script_stream();
  sink_.refuse_from = 1;
  // The second chunk is sent only once the first has reached the sink, so the two cannot merge
  // into one message and the refusal at index 1 hits the second.
  sink_.on_message = [&](std::size_t index) {
    if (index == 0) stream->send("second");
  };
  stream->send("first");
  auto result = run("speech", Json{{"text", "hi"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Voice window closed");
  EXPECT_EQ(sink_.bytes, "first");
  // The test never finishes the stream, so the close has to come from the reading side.
  EXPECT_TRUE(stream->wait_closed(10s)) << "the body is no longer read";
}

TEST_F(Speech, ABrokenBodyIsAnInterruption) {
  auto stream = script_stream();
  // Cutting from the callback makes sure the first chunk was delivered before the connection
  // breaks.
  sink_.on_message = [&](std::size_t index) {
    if (index == 0) stream->cut();
  };
  stream->send("first");
  auto result = run("speech", Json{{"text", "hi"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "voice.interrupted: Speech connection interrupted");
  EXPECT_EQ(sink_.bytes, "first");
  EXPECT_EQ(sink_.ends, 0u);
}

TEST_F(Speech, AStopEndsTheStreamAtOnce) {
  auto stream = script_stream();
  std::stop_source stop;
  sink_.on_message = [&](std::size_t index) {
    if (index != 0) return;
    stop.request_stop();
    // Already on its way when the stop comes: none of it may reach the window.
    stream->send("late");
    stream->finish();
    // Gives the late chunk and the end of the body time to arrive while the first message is still
    // being handled, so the stop has to win over data already there.
    std::this_thread::sleep_for(50ms);
  };
  stream->send("first");
  auto result = run("speech", Json{{"text", "hi"}}, std::nullopt, stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Voice request cancelled");
  // One message in all: after a stop the end message stays out as well as the late chunk.
  EXPECT_EQ(sink_.messages(), 1u);
  EXPECT_EQ(sink_.bytes, "first");
}

TEST_F(Speech, AStopDuringTheWaitForTheAnswer) {
  cell_.script("POST", SPEECH, Answer::hang());
  std::stop_source stop;
  // The stop waits until the cell has seen the request; an earlier one would test a request that
  // was never sent.
  std::thread stopper([&] {
    cell_.wait_for("POST", SPEECH, 1, 10s);
    stop.request_stop();
  });
  auto result = run("speech", Json{{"text", "hi"}}, std::nullopt, stop.get_token());
  // Joined before the first ASSERT, which returns on failure: destroying a thread that is still
  // joinable ends the whole test program.
  stopper.join();
  cell_.server().release_hangs();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Voice request cancelled");
  EXPECT_EQ(sink_.messages(), 0u);
}

}  // namespace
}  // namespace voice_test
