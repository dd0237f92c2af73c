/*
 * Drives one read of an agent's answer, as an event stream or a single JSON body. Both readers use
 * a BodyReader, which pulls chunks, watches for a stop and passes frames to the frame handler,
 * which folds them into the shared result. The stream form tests for a final state after each
 * chunk, while the JSON form gathers the body first and handles it once. Cancellation is not an
 * error: it sets the state and returns what was read so far.
 */
#include "a2a/task_stream.h"

#include <array>
#include <optional>
#include <string>

#include "a2a/frame_json.h"
#include "a2a/records.h"
#include "a2a/stream_frames.h"
#include "base/ascii.h"
#include "coordinator/readers.h"

namespace a2a {

namespace {

// Compared exactly, case included, so both spellings of "canceled" are listed. A state outside the
// list, such as "working", keeps the stream being read.
constexpr std::array<std::string_view, 6> TERMINAL_STATES = {"failed",    "canceled",  "rejected",
                                                             "completed", "cancelled", "input-required"};

// Parses the frame afresh and demands a single complete value; malformed text, or a result without
// that kind, gives false rather than an error.
bool is_message_frame(std::string_view frame) {
  base::record::TextSource source(frame, ANSWER_STYLE);
  auto value = source.any();
  if (!value || !source.finish()) return false;
  const Json* result = detail::member(*value, "result");
  const std::string* kind = result ? detail::string_member(*result, "kind") : nullptr;
  return kind && *kind == "message";
}

// One read of a body: its progress toward the end, shared by both answer forms.
class BodyReader {
 public:
  BodyReader(http::Response& answer, TaskResult& result, const StreamEventContext& context)
      : answer_(answer), result_(result), context_(context), stop_(context.turn.cancel.get_token()) {}

  enum class Step { Chunk, End, Cancelled };

  // The next chunk into `chunk_`. A stop is taken over a chunk that is ready at the same moment.
  base::Result<Step> next() {
    if (stop_.stop_requested()) return cancelled();
    auto more = answer_.read_chunk_into(chunk_, stop_);
    // Checked again because the stop may arrive during the read. Testing it before `more` reports
    // a read that failed after a stop as cancelled, not as a transport error.
    if (stop_.stop_requested()) return cancelled();
    if (!more)
      return base::failf(base::ErrorKind::Interrupted, "{} {}", STREAM_READ_PREFIX, more.error().message);
    return *more ? Step::Chunk : Step::End;
  }

  base::Result<void> handle(std::string_view frame) {
    TRY(handle_stream_frame(frame, result_, *context_.turn.task_id, sink_));
    // Runs after the handler, so a frame that itself supplied the task id does not count. Once the
    // flag is set, later frames are not parsed a second time.
    if (!result_.task_id && !read_.message_frame && is_message_frame(frame)) read_.message_frame = true;
    return {};
  }

  void publish_task_id() {
    if (result_.task_id && !slot_filled_) {
      context_.turn.task_id->fill(*result_.task_id);
      slot_filled_ = true;  // filled now, by this id or by the frame handler's
    }
  }

  std::string& chunk() { return chunk_; }
  const TaskStreamRead& read() const { return read_; }

 private:
  Step cancelled() {
    result_.state = "canceled";
    return Step::Cancelled;
  }

  http::Response& answer_;
  TaskResult& result_;
  const StreamEventContext& context_;
  std::stop_token stop_;
  // Built from context_, so it must stay declared after it: members are initialized in declaration
  // order.
  StreamEventSink sink_ = stream_event_sink(context_);
  std::string chunk_;
  TaskStreamRead read_;
  bool slot_filled_ = false;
};

}  // namespace

bool is_terminal_task_state(std::string_view state) {
  for (std::string_view s : TERMINAL_STATES) {
    if (state == s) return true;
  }
  return false;
}

base::Result<TaskStreamRead> read_task_stream(http::Response answer, TaskResult& result,
                                              const StreamEventContext& context) {
  BodyReader reader(answer, result, context);
  SseDecoder decoder;
  for (;;) {
    if (TRY(reader.next()) != BodyReader::Step::Chunk) return reader.read();
    // Handles every frame decoded from the chunk, even after one sets a final state; the state is
    // tested below, once the size check has passed and the id is published.
    for (const std::string& frame : sse_decode(decoder, reader.chunk())) TRY(reader.handle(frame));
    if (decoder.too_large) return base::fail(std::string(STREAM_FRAME_TOO_LARGE));
    reader.publish_task_id();
    if (is_terminal_task_state(result.state)) return reader.read();
  }
}

base::Result<TaskStreamRead> read_task_json(http::Response answer, TaskResult& result,
                                            const StreamEventContext& context) {
  BodyReader reader(answer, result, context);
  std::string body;
  for (;;) {
    const BodyReader::Step step = TRY(reader.next());
    if (step == BodyReader::Step::Cancelled) return reader.read();
    if (step == BodyReader::Step::End) break;
    // Subtracting avoids overflow in a sum, and it cannot wrap because this check keeps the body
    // within the limit. A body of exactly the limit passes.
    if (reader.chunk().size() > MAX_STREAM_FRAME_BYTES - body.size()) {
      return base::fail(std::string(STREAM_FRAME_TOO_LARGE));
    }
    body += reader.chunk();
  }
  TRY(reader.handle(coordinator::body_text(body)));
  reader.publish_task_id();
  return reader.read();
}

bool is_json_answer(const http::Response& answer) {
  const auto type = answer.headers().get("Content-Type");
  if (!type) return false;
  // Drops parameters: "application/json; charset=utf-8" becomes "application/json". Without a ';'
  // find returns npos and the whole value is kept.
  std::string_view media = type->substr(0, type->find(';'));
  return http::iequals(base::trim_blanks(media), "application/json");
}

rt::TaskHandle cancel_after(std::chrono::nanoseconds delay, std::shared_ptr<std::atomic<bool>> done,
                            std::stop_source token) {
  return rt::TaskPool::global().spawn(
      [delay, done = std::move(done), token = std::move(token)](std::stop_token stop) mutable {
        // Reads `done` only after the wait, so a send that finishes during the delay is left
        // alone. The captured stop source shares its state with the caller's copy, so the request
        // reaches tokens already handed out.
        if (rt::sleep_for(delay, stop) && !done->load()) token.request_stop();
      });
}

}  // namespace a2a
