/*
 * Plays the voice side of a fake cell: fixed answers for the conversation calls, a streamed tone
 * as speech, a WebSocket that pretends to hear audio, and live sessions with heartbeat and end.
 * route_voice_endpoints comes first: it makes the cell's VoiceTalk, files it under the cell's
 * address and hands it to the handlers. The test helpers reach the same object through that map,
 * so a script queued before routing is lost. A ticket goes from mint_ticket to talk_socket, which
 * uses it up. The talk's mutex is not held while a socket is read or written.
 */
#include "fakes/fake_cell_voice.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/encoding.h"
#include "fakes/fake_websocket.h"

#ifndef VANTOR_LIVE_SESSION_REF_PREFIX
#error "VANTOR_LIVE_SESSION_REF_PREFIX comes from the build (cmake/Vantor.cmake)"
#endif

#ifndef VANTOR_VOICE_TICKET_PREFIX
#error "VANTOR_VOICE_TICKET_PREFIX comes from the build (cmake/Vantor.cmake)"
#endif

namespace fakes {
namespace {

constexpr std::string_view LIVE_REF_PREFIX = VANTOR_LIVE_SESSION_REF_PREFIX;
constexpr std::string_view TICKET_PREFIX = VANTOR_VOICE_TICKET_PREFIX;
constexpr std::chrono::seconds TICKET_LIFE{300};
constexpr std::size_t FINAL_AFTER_BYTES = 64000;  // two seconds of 16 kHz 16-bit audio
// Keeps a handler from running on for a client that neither ends nor closes; it equals the 1800
// max_seconds told with the ticket.
constexpr std::chrono::minutes SESSION_MAX{30};

// One cell's voice state, shared by its handlers and the test helpers. mu guards what changes
// after routing; live is set once, before the session route that uses it.
struct VoiceTalk {
  std::mutex mu;
  // An entry lasts from minting to the first socket that presents it, so a second use is refused.
  std::map<std::string, bool> unused;  // ticket: for dictation
  std::deque<std::vector<std::string>> scripts;
  std::uint64_t minted = 0;
  VoiceTalkRecord record;
  std::shared_ptr<FakeLiveVoice> live;
  std::uint64_t live_sessions = 0;
  // An ended session stays in the map, so that its heartbeat can say "ended" instead of 404.
  std::map<std::string, bool, std::less<>> live_refs;  // ref: ended
};

// Guards the map only, not the talks in it. talk_of lets go of it before its caller locks the
// talk, so the two mutexes are never held together.
std::mutex talks_mu;
// One per cell, made afresh when a cell routes its endpoints (an address may be used again).
std::map<const FakeCell*, std::shared_ptr<VoiceTalk>>& talks() {
  static std::map<const FakeCell*, std::shared_ptr<VoiceTalk>> all;
  return all;
}

// Makes an empty talk for a cell without one, so a helper called too early reads zero counts and
// does not fail.
std::shared_ptr<VoiceTalk> talk_of(const FakeCell& cell) {
  std::lock_guard lock(talks_mu);
  auto& slot = talks()[&cell];
  if (!slot) slot = std::make_shared<VoiceTalk>();
  return slot;
}

Answer mint_ticket(const Recorded& r, VoiceTalk& talk) {
  Json body = body_json(r);
  const bool dictation = body.is_object() && body.value("dictation", false) == true;
  const bool continuous = body.is_object() && body.value("continuous", false) == true;
  std::string ticket;
  {
    std::lock_guard lock(talk.mu);
    // The counter makes each ticket unique: the first is the prefix, 31 zeros and a 1, and the
    // tenth ends in "a".
    ticket = fmt::format("{}{:032x}", TICKET_PREFIX, ++talk.minted);
    talk.unused[ticket] = dictation;
    ++talk.record.tickets;
  }
  // A point in calendar time needs system_clock; the session limit in talk_socket is a duration
  // and uses steady_clock, which clock changes do not move.
  const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                           (std::chrono::system_clock::now() + TICKET_LIFE).time_since_epoch())
                           .count();
  return Answer::json(200, {{"ticket", ticket},
                            {"expires_at", expires},
                            {"websocket_url", "wss://voice.invalid/talk"},
                            {"dictation", dictation ? 1 : 0},
                            {"max_seconds", 1800},
                            {"continuous", continuous}});
}

// What a connection taken over leaves the server to send: it goes nowhere.
Answer taken() { return Answer::reply(200); }

// Runs a whole session inside the request's handler and returns when it is over: upgrade, ticket,
// "ready", the script if there is one, then the client's frames until "end", a close or
// SESSION_MAX.
Answer talk_socket(const FakeServer& server, const Recorded& r, VoiceTalk& talk) {
  if (r.path != VOICE_TALK_PATH) return Answer::json(404, {{"detail", "Not Found"}});
  auto socket = WebSocket::accept(server, r);
  if (!socket) return Answer::json(400, {{"detail", "WebSocket upgrade required"}});

  WsMessage message;
  // Empty means not admitted, otherwise it holds the ticket's kind. So !dictation below asks about
  // admission and !*dictation about a session that is not dictation.
  std::optional<bool> dictation;
  // Silence for ten seconds, a binary frame, broken JSON and an unknown ticket all leave dictation
  // empty and end in the same refusal.
  if (socket->receive(message, std::chrono::seconds(10)) == WebSocket::Wait::Message &&
      message.kind == WsMessage::Kind::Text) {
    Json open = Json::parse(message.data, nullptr, false);
    if (open.is_object() && open.contains("ticket") && open["ticket"].is_string()) {
      std::lock_guard lock(talk.mu);
      auto it = talk.unused.find(open["ticket"].get<std::string>());
      if (it != talk.unused.end()) {
        dictation = it->second;
        // Erased under the lock that found it, so two sockets with the same ticket cannot both get
        // in.
        talk.unused.erase(it);
      }
    }
  }
  // Only an admitted session takes a script. One with no frames still counts as a script and
  // silences the unscripted texts below, though not the answers to bursts.
  std::optional<std::vector<std::string>> script;
  {
    std::lock_guard lock(talk.mu);
    if (!dictation) {
      talk.record.refused.push_back(4401);
    } else {
      ++talk.record.sessions;
      if (!talk.scripts.empty()) {
        script = std::move(talk.scripts.front());
        talk.scripts.pop_front();
      }
    }
  }
  if (!dictation) {
    // The upgrade is already done, so the refusal is a close code and no longer an HTTP status.
    socket->close(4401, "unauthorized");
    return taken();
  }
  socket->send_text(Json{{"type", "ready"}}.dump());
  if (script) {
    for (const auto& frame : *script) socket->send_text(frame);
  }
  // The whole session is one utterance, "u1"; dictation and conversation differ in the key that
  // carries it.
  auto heard = [&](std::string_view type, std::string_view text) {
    Json frame = {{"type", type}, {"text", text}};
    frame[*dictation ? "utterance_id" : "id"] = "u1";
    socket->send_text(frame.dump());
  };
  bool partial = false;
  bool final = false;
  std::size_t bytes = 0;
  std::optional<std::string> burst;
  std::size_t burst_bytes = 0;
  const auto until = std::chrono::steady_clock::now() + SESSION_MAX;
  while (!socket->closed() && std::chrono::steady_clock::now() < until) {
    // The short wait brings a silent connection back to the loop's condition, where a close or the
    // time limit is noticed.
    if (socket->receive(message, std::chrono::milliseconds(100)) != WebSocket::Wait::Message) continue;
    if (message.kind == WsMessage::Kind::Binary) {
      bytes += message.data.size();
      // Must come before the bytes are added: a count of zero is what marks the burst's first
      // audio.
      if (burst && burst_bytes == 0)
        socket->send_text(Json{{"type", "partial"}, {"text", FAKE_PARTIAL_TEXT}, {"id", *burst}}.dump());
      if (burst) burst_bytes += message.data.size();
      {
        std::lock_guard lock(talk.mu);
        talk.record.audio_bytes += message.data.size();
      }
      // Audio is counted for scripted and conversation sessions too, but only unscripted dictation
      // is answered by its amount.
      if (script || !*dictation) continue;
      if (!partial) heard("partial", FAKE_PARTIAL_TEXT);
      partial = true;
      // With chunks of 3200 bytes the partial follows the first chunk and the final the twentieth
      // (20 * 3200 = 64000). The two flags keep each from being sent again.
      if (!final && bytes >= FINAL_AFTER_BYTES) heard("final", FAKE_HEARD_TEXT);
      final = final || bytes >= FINAL_AFTER_BYTES;
      continue;
    }
    Json m = Json::parse(message.data, nullptr, false);
    if (!m.is_object()) continue;
    // A continuous listener: each burst between "begin" and "flush" is one utterance, heard in
    // part as its audio starts and as the clip's text once it is flushed.
    const std::string type = m.value("type", "");
    if (type == "begin" || type == "flush" || type == "cancel") {
      if (!m.contains("id") || !m["id"].is_string()) continue;
      const std::string id = m["id"].get<std::string>();
      if (type == "begin") {
        // A new "begin" replaces an open burst without a word; a later flush of the old id gets
        // "flushed" but no final.
        burst = id;
        burst_bytes = 0;
      } else if (type == "cancel") {
        if (burst == id) burst.reset();
      } else {
        if (burst == id && burst_bytes > 0)
          socket->send_text(Json{{"type", "final"}, {"text", FAKE_CLIP_TEXT}, {"id", id}}.dump());
        if (burst == id) burst.reset();
        // Sent for any id, even one that is unknown, cancelled or had no audio, so a client
        // waiting for its flush is released. The final, if there is one, goes before it.
        socket->send_text(Json{{"type", "flushed"}, {"id", id}}.dump());
      }
      continue;
    }
    if (type != "end") continue;
    // A conversation is heard only here, and before the "end" frame. Dictation had its final from
    // the byte count, so one that stopped short of 64000 bytes ends without it.
    if (!script && !*dictation) heard("final", FAKE_HEARD_TEXT);
    socket->send_text(Json{{"type", "end"}, {"reason", "finished"}}.dump());
    socket->close(1000);
    break;
  }
  return taken();
}
constexpr std::size_t SPEECH_PIECES = 3;
// Slow enough that a client plays the reply as it grows, quick enough not to hold a test up.
constexpr std::chrono::milliseconds SPEECH_PACE{100};

// The form live_session gives its refs. The size is compared first, so the iterator past the
// prefix stays in range.
bool is_live_ref(std::string_view ref) {
  return ref.size() == LIVE_REF_PREFIX.size() + 32 && ref.starts_with(LIVE_REF_PREFIX) &&
         std::all_of(ref.begin() + LIVE_REF_PREFIX.size(), ref.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Returns at once while the thread fills the stream; the shared pointer keeps the stream alive for
// whichever side is done last.
Answer speech() {
  auto out = std::make_shared<ChunkStream>();
  // Detached: it holds only the stream, and stops once the client has gone.
  std::thread([out] {
    const std::string body = fake_speech_body();
    const std::size_t piece = body.size() / SPEECH_PIECES;
    for (std::size_t i = 0; i < SPEECH_PIECES; ++i) {
      if (i > 0) std::this_thread::sleep_for(SPEECH_PACE);
      if (out->closed_at()) return;
      // Cut by bytes, not lines, so a client must join pieces before it parses. The last piece
      // takes the remainder: 100 bytes would go as 33, 33 and 34.
      out->send(body.substr(i * piece, i + 1 == SPEECH_PIECES ? std::string::npos : piece));
    }
    out->finish();
  }).detach();
  Answer answer = Answer::chunked(std::move(out));
  answer.content_type = "audio/mpeg";
  return answer;
}

// POST /me/voice-live/session and the heartbeat and end of one session below it.
Answer live_session(const Recorded& r, VoiceTalk& talk) {
  // Relies on the route's prefix: a path shorter than it would make substr throw.
  std::string_view rest = std::string_view(r.path).substr(std::string_view("/me/voice-live/session").size());
  if (rest.empty()) {
    const Json body = body_json(r);
    const std::string engine =
        body.is_object() && body.contains("engine") && body["engine"].is_string() ? body["engine"] : "openai";
    std::string ref;
    {
      // The scope ends before FakeLiveVoice is asked for a ticket, so the talk is not locked
      // during that call.
      std::lock_guard lock(talk.mu);
      ref = fmt::format("{}{:032x}", LIVE_REF_PREFIX, ++talk.live_sessions);
      talk.live_refs[ref] = false;
    }
    return Answer::json(200, {{"session_ref", ref},
                              {"protocol", LIVE_VOICE_PROTOCOL},
                              {"websocket_path", LIVE_VOICE_PATH},
                              {"websocket_url", "wss://voice.invalid/live"},
                              {"ticket", talk.live->mint(engine)},
                              {"heartbeat_seconds", 15}});
  }
  // What is left has the form "/{ref}/{action}": the first slash goes, the next one parts the two.
  // A ref with no action is 404.
  rest.remove_prefix(1);
  const auto slash = rest.find('/');
  const std::string_view ref = slash == std::string_view::npos ? rest : rest.substr(0, slash);
  // Held until the return, because known points into the map and its flag is read or set below.
  std::lock_guard lock(talk.mu);
  auto known = talk.live_refs.find(ref);
  if (slash == std::string_view::npos || !is_live_ref(ref) || known == talk.live_refs.end()) {
    return Answer::json(404, {{"detail", "Unknown live voice session"}});
  }
  const std::string_view action = rest.substr(slash + 1);
  if (action == "heartbeat") {
    return Answer::json(200, known->second ? Json{{"ok", false}, {"status", "ended"}} : Json{{"ok", true}});
  }
  if (action == "end") {
    // Ending twice is allowed and gets the same answer.
    known->second = true;
    return Answer::json(200, {{"ended", true}});
  }
  return Answer::json(404, {{"detail", "Not Found"}});
}

// Every voice operation names its conversation in the query; the payload is the body.
void describe_voice_requests(FakeCell& cell, bool any_payload) {
  const Shape context = Shape().may("agent", STRING).may("room", STRING);
  auto expect = [&](std::string method, std::string path, std::optional<Shape> body) {
    // any_payload drops only the body's shape; the query is held to context either way.
    cell.expect(std::move(method), std::move(path), {any_payload ? std::nullopt : std::move(body), context});
  };
  for (const char* path : {"/me/voice-conversation", "/me/voice-conversation/language", "/me/voice-live",
                           "/me/voice-conversation/policy"}) {
    expect("GET", path, std::nullopt);
  }
  expect("PUT", "/me/voice-conversation/language", Shape().need("language", STRING));
  expect("POST", "/me/voice-conversation/turn", Shape().need("text", STRING).need("context", STRING));
  expect("POST", "/me/voice-conversation/detect",
         Shape().need("pcm_base64", STRING).need("endpoint", BOOLEAN));
  expect("POST", "/me/voice-conversation/review",
         Shape().need("text", STRING).need("mode", STRING).need("context", STRING));
  expect("POST", "/me/voice-conversation/speech", Shape().need("text", STRING).may("language", STRING));
  expect("POST", "/me/voice-transcription/clip", Shape().need("pcm_base64", STRING).may("language", STRING));
  expect("POST", "/me/voice-conversation/transcription-session",
         Shape()
             .may("language", STRING)
             .may_list("languages", STRING)
             .may("continuous", BOOLEAN)
             .may("dictation", BOOLEAN));
  // A Room's conversation names no agent of its own.
  expect("POST", "/me/voice-live/session",
         Shape()
             .may("agent", STRING)
             .need("engine", STRING)
             .need("protocol", STRING)
             .need("zone", STRING)
             .need("language", STRING)
             .may("room", STRING)
             .need_list("capabilities", STRING)
             .may("recap", STRING));
  for (const char* action : {"heartbeat", "end"}) {
    // fmt turns the doubled braces into single ones, giving "/me/voice-live/session/{ref}/end".
    expect("POST", fmt::format("/me/voice-live/session/{{ref}}/{}", action),
           Shape().need("session_ref", STRING));
  }
}

}  // namespace

std::string fake_speech_body() {
  // Two lines of a quiet 440 Hz tone, a tenth of a second each at 24 kHz, then the end: a
  // stream the page can read and play.
  std::string body;
  for (int line = 0; line < 2; ++line) {
    std::string pcm;
    // 2400 samples at 24 kHz hold exactly 44 periods of 440 Hz, so the second line carries on from
    // the first without a jump.
    for (int i = 0; i < 2400; ++i) {
      const auto v = static_cast<std::int16_t>(
          std::lround(1200.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 24000.0)));
      // Low byte first, as 16-bit little-endian samples: 1200 is 0x04b0 and goes out as b0 04.
      pcm.push_back(static_cast<char>(v & 0xff));
      pcm.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    body += Json{{"type", "audio"}, {"sample_rate", 24000}, {"pcm", base::base64_encode(pcm)}}.dump() + "\n";
  }
  body += Json{{"type", "end"}}.dump() + "\n";
  return body;
}

void route_voice_endpoints(FakeCell& cell) {
  // Puts the authorisation in front of a handler. The routes hold the cell by reference, so it
  // must outlive them.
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
  describe_voice_requests(cell, false);
  const Json text = {{"text", FAKE_VOICE_TEXT}};

  serve("GET", std::string(VOICE_POLICY_PATH),
        fixed({{"require_customer", false}, {"requires_direct", false}}));
  serve("GET", "/me/voice-conversation",
        fixed({{"available", true},
               {"transcription_streaming", false},
               {"speech_available", true},
               {"languages", {"de", "en"}}}));
  serve("GET", "/me/voice-conversation/language", fixed({{"language", "en"}}));
  // The language is echoed and not kept: the GET above goes on answering "en".
  serve("PUT", "/me/voice-conversation/language", [](const Recorded& r) {
    Json body = body_json(r);
    if (body.is_discarded() || !body.is_object() || !body.contains("language") ||
        !body["language"].is_string())
      return Answer::json(422, {{"detail", "language required"}});
    return Answer::json(200, {{"language", body["language"]}});
  });
  serve("POST", "/me/voice-conversation/turn", fixed({{"complete", true}}));
  serve("POST", "/me/voice-conversation/detect",
        fixed({{"language", "en"}, {"speech", true}, {"complete", true}}));
  serve("POST", "/me/voice-conversation/review", fixed(text));
  serve("POST", "/me/voice-conversation/speech", [](const Recorded&) { return speech(); });
  serve("POST", "/me/voice-transcription/clip", fixed({{"text", FAKE_CLIP_TEXT}}));
  // The handlers share ownership, so a socket still running keeps its own talk when the cell is
  // routed again and the map's entry is replaced.
  auto talk = std::make_shared<VoiceTalk>();
  {
    std::lock_guard lock(talks_mu);
    talks()[&cell] = talk;
  }
  serve("POST", "/me/voice-conversation/transcription-session",
        [talk](const Recorded& r) { return mint_ticket(r, *talk); });
  // The ticket is the socket's only credential.
  FakeServer& server = cell.server();
  cell.route("GET", std::string(VOICE_TALK_PATH),
             [talk, &server](const Recorded& r) { return talk_socket(server, r, *talk); });
  serve("GET", "/me/voice-live", fixed({{"available", true}, {"engine", "openai"}}));
  // Set before the session route exists, since live_session uses it without a check.
  talk->live = FakeLiveVoice::serve(cell);
  serve("POST", "/me/voice-live/session", [talk](const Recorded& r) { return live_session(r, *talk); });
}

void accept_any_voice_payload(FakeCell& cell) { describe_voice_requests(cell, true); }

std::string_view voice_ticket_prefix() { return TICKET_PREFIX; }

// Each admitted session takes one script, oldest first, and sends it right after "ready". With two
// queued, the third session is unscripted.
void script_voice_talk(const FakeCell& cell, std::vector<std::string> frames) {
  auto talk = talk_of(cell);
  std::lock_guard lock(talk->mu);
  talk->scripts.push_back(std::move(frames));
}

// A copy made under the lock: later sessions do not change it, so ask again for new counts.
VoiceTalkRecord voice_talk_record(const FakeCell& cell) {
  auto talk = talk_of(cell);
  std::lock_guard lock(talk->mu);
  return talk->record;
}

// The talk owns the object, so a reference taken before the cell is routed again should not be
// kept.
FakeLiveVoice& live_voice_of(const FakeCell& cell) {
  auto talk = talk_of(cell);
  std::lock_guard lock(talk->mu);
  if (!talk->live) throw std::logic_error("the cell's voice endpoints are not routed");
  return *talk->live;
}

// The query is compared whole and with its "?": "?agent=a" does not count "?agent=a&room=b", and
// an empty one counts the requests without a query.
std::size_t voice_policy_hits(const FakeCell& cell, std::string_view query) {
  std::size_t hits = 0;
  for (const Recorded& r : cell.requests("GET", VOICE_POLICY_PATH)) {
    const auto q = r.target.find('?');
    hits += (q == std::string::npos ? std::string_view() : std::string_view(r.target).substr(q)) == query;
  }
  return hits;
}

}  // namespace fakes
