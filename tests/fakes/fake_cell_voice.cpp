#include "fakes/fake_cell_voice.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#ifndef VANTOR_LIVE_SESSION_REF_PREFIX
#error "VANTOR_LIVE_SESSION_REF_PREFIX comes from the build (cmake/Vantor.cmake)"
#endif

namespace fakes {
namespace {

constexpr std::string_view LIVE_REF_PREFIX = VANTOR_LIVE_SESSION_REF_PREFIX;
constexpr std::size_t SPEECH_PIECES = 3;
// Slow enough that a client plays the reply as it grows, quick enough not to hold a test up.
constexpr std::chrono::milliseconds SPEECH_PACE{100};

bool is_live_ref(std::string_view ref) {
  return ref.size() == LIVE_REF_PREFIX.size() + 32 && ref.starts_with(LIVE_REF_PREFIX) &&
         std::all_of(ref.begin() + LIVE_REF_PREFIX.size(), ref.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Answer speech() {
  auto out = std::make_shared<ChunkStream>();
  // Detached: it holds only the stream, and stops once the client has gone.
  std::thread([out] {
    const std::string body = fake_speech_body();
    const std::size_t piece = body.size() / SPEECH_PIECES;
    for (std::size_t i = 0; i < SPEECH_PIECES; ++i) {
      if (i > 0) std::this_thread::sleep_for(SPEECH_PACE);
      if (out->closed_at()) return;
      out->send(body.substr(i * piece, i + 1 == SPEECH_PIECES ? std::string::npos : piece));
    }
    out->finish();
  }).detach();
  Answer answer = Answer::chunked(std::move(out));
  answer.content_type = "audio/mpeg";
  return answer;
}

// POST /me/voice-live/session and the heartbeat and end of one session below it.
Answer live_session(const Recorded& r, std::atomic<std::uint64_t>& sessions) {
  std::string_view rest = std::string_view(r.path).substr(std::string_view("/me/voice-live/session").size());
  if (rest.empty()) {
    return Answer::json(200, {{"session_ref", fmt::format("{}{:032x}", LIVE_REF_PREFIX, ++sessions)},
                              {"protocol", "cell-v1"},
                              {"websocket_path", "/v1/voice-live/google/stream"},
                              {"websocket_url", "wss://voice.invalid/live"}});
  }
  rest.remove_prefix(1);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || !is_live_ref(rest.substr(0, slash))) {
    return Answer::json(404, {{"detail", "Unknown live voice session"}});
  }
  const std::string_view action = rest.substr(slash + 1);
  if (action == "heartbeat") return Answer::json(200, {{"ok", true}});
  if (action == "end") return Answer::json(200, {{"ended", true}});
  return Answer::json(404, {{"detail", "Not Found"}});
}

}  // namespace

std::string fake_speech_body() {
  std::string body;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) body.push_back(static_cast<char>(b));
  }
  return body;
}

void route_voice_endpoints(FakeCell& cell) {
  auto serve = [&cell](std::string method, std::string prefix, FakeService::Handler handler) {
    cell.route(std::move(method), std::move(prefix),
               [&cell, handler = std::move(handler)](const Recorded& r) {
                 if (!cell.authorize(r)) return Answer::json(401, {{"detail", "Unauthorized"}});
                 return handler(r);
               });
  };
  auto fixed = [](Json body) {
    return [body = std::move(body)](const Recorded&) { return Answer::json(200, body); };
  };
  const Json text = {{"text", FAKE_VOICE_TEXT}};

  serve("GET", std::string(VOICE_POLICY_PATH),
        fixed({{"require_customer", false}, {"requires_direct", false}}));
  serve("GET", "/me/voice-conversation",
        fixed({{"available", true}, {"transcription_streaming", true}, {"languages", {"de", "en"}}}));
  serve("GET", "/me/voice-conversation/language", fixed({{"language", "en"}}));
  serve("PUT", "/me/voice-conversation/language", [](const Recorded& r) {
    Json body = body_json(r);
    if (body.is_discarded() || !body.is_object() || !body.contains("language") ||
        !body["language"].is_string())
      return Answer::json(422, {{"detail", "language required"}});
    return Answer::json(200, {{"language", body["language"]}});
  });
  serve("POST", "/me/voice-conversation/turn", fixed({{"complete", true}}));
  serve("POST", "/me/voice-conversation/detect", fixed({{"language", "en"}, {"speech", true}}));
  serve("POST", "/me/voice-conversation/review", fixed(text));
  serve("POST", "/me/voice-conversation/speech", [](const Recorded&) { return speech(); });
  serve("POST", "/me/voice-transcription/clip", fixed(text));
  serve("POST", "/me/voice-conversation/transcription-session",
        fixed({{"session_id", "talk_1"}, {"websocket_url", "wss://voice.invalid/talk"}}));
  serve("GET", "/me/voice-live", fixed({{"available", true}}));
  auto sessions = std::make_shared<std::atomic<std::uint64_t>>(0);
  serve("POST", "/me/voice-live/session",
        [sessions](const Recorded& r) { return live_session(r, *sessions); });
}

std::size_t voice_policy_hits(const FakeCell& cell, std::string_view query) {
  std::size_t hits = 0;
  for (const Recorded& r : cell.requests("GET", VOICE_POLICY_PATH)) {
    const auto q = r.target.find('?');
    hits += (q == std::string::npos ? std::string_view() : std::string_view(r.target).substr(q)) == query;
  }
  return hits;
}

}  // namespace fakes
