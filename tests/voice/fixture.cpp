/*
 * Binds voice calls to the fake cell and keeps a record at both ends. The constructor points the
 * environment at the fixture's own policy cache and at a sender that logs a request before passing
 * it to the real service sender; run(), record() and transcript() hand that environment on.
 * Streamed messages end up in sink_ and sent requests in sent_, each behind its own mutex, while
 * the fake cell keeps what arrived.
 */
#include "voice/fixture.h"

#include "coordinator/sender.h"
#include "fakes/fake_cell_recordings.h"
#include "fakes/fake_cell_voice.h"
#include "voice/commands.h"
#include "voice/transcripts.h"

namespace voice_test {

voice::ChunkSink RecordingSink::sink() {
  return [this](std::string text) {
    const Json message = Json::parse(text);
    std::size_t index;
    bool take;
    {
      std::lock_guard lock(mu);
      // Refused messages are not counted, so the index stands still once refusal begins: with
      // refuse_from = 2, the third message and each later one get index 2 and the answer false.
      index = chunks + ends;
      take = !refuse_from || index < *refuse_from;
      if (take) {
        if (ends > 0) anything_after_end = true;
        if (message.empty()) {
          ++ends;
        } else {
          ++chunks;
          for (const Json& b : message) bytes.push_back(static_cast<char>(b.get<int>()));
        }
      }
    }
    // Called after the lock is released, because the mutex is not recursive and a callback that
    // asks messages() would otherwise deadlock. It runs for refused messages too.
    if (on_message) on_message(index);
    return take;
  };
}

std::size_t RecordingSink::messages() const {
  std::lock_guard lock(mu);
  return chunks + ends;
}

VoiceTest::VoiceTest() : SignedInTest("voice", voice::register_commands) {
  // The core hands the page's voice and recording payloads on unread; these tests send their own.
  fakes::accept_any_voice_payload(cell_);
  fakes::accept_any_recording_payload(cell_);
  env_.privacy.cache = &cache_;
  env_.privacy.send = [this](http::RequestBuilder request, std::stop_token stop) {
    if (const http::Request* r = request.request()) {
      std::lock_guard lock(mu_);
      // The time-out is noted before shorten_ replaces it, so sent() shows what the voice code
      // asked for even when a test waits for less.
      sent_.push_back({std::string(http::method_name(r->method)), r->url.href(), r->timeout});
      if (shorten_ && sent_.back().url.find(shorten_->first) != std::string::npos) {
        request.timeout(shorten_->second);
      }
    }
    return coordinator::send_service_request(std::move(request), std::move(stop));
  };
}

base::Result<Json> VoiceTest::run(std::string_view operation, const Json& payload,
                                  const std::optional<Json>& context, std::stop_token stop) {
  auto op = voice::voice_operation_route(operation);
  if (!op) return base::fail("no such operation in the test");
  const account::AppHandle app{&harness::fake_app(), nullptr, std::nullopt};
  return voice::run_voice_request(app, operation, *op, payload, context, sink_.sink(), std::move(stop), env_);
}

voice::RecordingResult VoiceTest::record(std::string_view operation, const Json& payload,
                                         const std::optional<Json>& context) {
  const account::AppHandle app{&harness::fake_app(), nullptr, std::nullopt};
  return voice::send_recording_request(app, operation, payload, context, env_);
}

base::Result<Json> VoiceTest::transcript(std::string_view room_id, std::string_view path,
                                         const std::optional<Json>& body) {
  const account::AppHandle app{&harness::fake_app(), nullptr, std::nullopt};
  return voice::transcript_request(app, room_id, path, body, env_);
}

void VoiceTest::set_profile(account::CellDeploymentProfile profile) {
  coordinator_.edit_assignment([profile](account::CellAssignment& a) { a.deployment_profile = profile; });
}

std::vector<Recorded> VoiceTest::voice_requests() const {
  std::vector<Recorded> out;
  for (const auto& r : cell_.requests()) {
    if (r.path.starts_with("/me/voice")) out.push_back(r);
  }
  return out;
}

std::vector<VoiceTest::Sent> VoiceTest::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

}  // namespace voice_test
