/*
 * Turns the cell's answers to voice requests into what the web UI gets. Spoken audio goes through
 * stream_speech, which reads the body piece by piece while a SpeechStream applies the size cap,
 * encodes each piece as JSON text and hands it to the sink, with an end message last. JSON replies
 * go through rewrite_voice_reply, which overrides some capability members and builds WebSocket
 * addresses from the client's own route. live_voice_conflict_error covers one kind of refused
 * start and lets through only two checked strings.
 */
#include "voice/answers.h"

#include <algorithm>
#include <utility>

#include "coordinator/readers.h"
#include "voice/operations.h"
#include "voice/privacy.h"

namespace voice {
namespace {

constexpr std::uint16_t CONFLICT = 409;
constexpr std::string_view LIVE_UNAVAILABLE_CODE = "voice_live_unavailable";
constexpr std::string_view PRIVATE_VOICE_PREFIX = "private_voice_";
constexpr std::size_t PRIVATE_REASON_MAX = 64;

// The pointer refers into `object`, so it holds only while that value is neither changed nor
// destroyed. A missing member and one of another type both give null.
const std::string* text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Members go only into objects; a null answer becomes an object holding just the member.
void write_member(nlohmann::json& answer, const char* name, nlohmann::json value) {
  if (answer.is_null()) answer = nlohmann::json::object();
  if (answer.is_object()) answer[name] = std::move(value);
}

// The base on "wss" for an "https" base, "ws" for any other, with only `path`; none when the
// scheme cannot change (a non-web base).
std::optional<std::string> websocket_on(const base::Url& base, std::string_view path) {
  base::Url url = base;
  const std::string_view scheme = base.scheme() == "https" ? "wss" : "ws";
  // The scheme is read back as well, so a setter that reports success but leaves the old scheme
  // still gives none.
  if (!url.set_protocol(scheme) || url.scheme() != scheme) return std::nullopt;
  if (!url.set_pathname(path)) return std::nullopt;
  url.set_search("");
  url.set_hash("");
  return url.href();
}

// Lets a reason through only as a plain tag of 14 to 64 characters, lower-case letters and
// underscores: "private_voice_busy" passes, "private_voice_2" does not.
bool is_private_voice_reason(std::string_view reason) {
  return reason.size() >= PRIVATE_VOICE_PREFIX.size() && reason.size() <= PRIVATE_REASON_MAX &&
         reason.starts_with(PRIVATE_VOICE_PREFIX) &&
         std::all_of(reason.begin(), reason.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

}  // namespace

// Bytes 0x07 and 0xFF become "[7,255]": the buffer starts at 10 characters, 7 are filled and the
// rest is cut off.
std::string speech_message(std::string_view bytes) {
  // At most three digits and a comma a value.
  std::string text(bytes.size() * 4 + 2, '\0');
  char* out = text.data();
  *out++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) *out++ = ',';
    // Goes through unsigned char so that 0xFF is 255 even where char is signed.
    const unsigned v = static_cast<unsigned char>(bytes[i]);
    if (v >= 100) *out++ = static_cast<char>('0' + v / 100);
    // The test is on the whole value, not the tens digit, so the middle zero of 105 is written.
    if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
    *out++ = static_cast<char>('0' + v % 10);
  }
  *out++ = ']';
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

base::Result<> SpeechStream::chunk(std::string_view bytes) {
  // Counted before sending: exactly SPEECH_CAP bytes pass, and the chunk that goes over is
  // withheld, though earlier ones have already gone to the sink.
  total_ += bytes.size();
  if (total_ > SPEECH_CAP) return base::fail(std::string(SPEECH_TOO_LARGE));
  if (!sink_(speech_message(bytes))) return base::fail(std::string(VOICE_WINDOW_CLOSED));
  return {};
}

base::Result<nlohmann::json> SpeechStream::finish() {
  // The empty array marks the end; a chunk holding at least one byte cannot produce the same text.
  if (!sink_("[]")) return base::fail(std::string(VOICE_WINDOW_CLOSED));
  return nlohmann::json::object();
}

base::Result<nlohmann::json> stream_speech(http::Response& response, const ChunkSink& sink,
                                           std::stop_token stop) {
  SpeechStream speech(sink);
  std::string chunk;
  for (;;) {
    auto more = response.read_chunk_into(chunk, stop);
    if (!more) {
      // A stop during the read arrives as an error too, and is told apart here from a connection
      // that broke.
      if (more.error().is(http::ErrorKind::Cancelled))
        return base::fail(std::string(VOICE_REQUEST_CANCELLED));
      return base::fail(std::string(SPEECH_INTERRUPTED));
    }
    if (!*more) break;
    // The client may hold more of the body already; none of it goes out after a stop.
    if (stop.stop_requested()) return base::fail(std::string(VOICE_REQUEST_CANCELLED));
    TRY(speech.chunk(chunk));
  }
  // A stop after the last chunk must not be followed by the end message, which would present the
  // answer as complete.
  if (stop.stop_requested()) return base::fail(std::string(VOICE_REQUEST_CANCELLED));
  return speech.finish();
}

base::Result<nlohmann::json> rewrite_voice_reply(std::string_view operation, nlohmann::json answer,
                                                 std::string_view base_url, bool direct_allowed) {
  auto parsed = base::Url::parse(base_url);
  // Parsed for each operation, even one whose answer needs no address, so a bad base fails before
  // anything is rewritten.
  if (!parsed) return base::fail(std::string(INVALID_VOICE_ROUTE));
  const base::Url& base = *parsed;

  if (operation == "capabilities") {
    if ((demand_member(answer, "require_customer") || demand_member(answer, "requires_direct")) &&
        !direct_allowed) {
      write_member(answer, "available", false);
      write_member(answer, "message", std::string(DIRECT_REQUIRED_SHORT_TEXT));
    }
    // On any base but https the member is forced to false; on https the cell's own value stands.
    if (base.scheme() != "https") write_member(answer, "transcription_streaming", false);
  } else if (operation == "transcription-session") {
    auto url = websocket_on(base, TRANSCRIPTION_STREAM_PATH);
    if (!url) return base::fail(std::string(INVALID_VOICE_ROUTE));
    write_member(answer, "websocket_url", std::move(*url));
  }

  // A live session never keeps an address sent by the cell: it is replaced by one built here, or
  // erased when the protocol or path is not the expected one.
  if (auto url = live_voice_websocket_url(operation, answer, base)) {
    write_member(answer, "websocket_url", std::move(*url));
  } else if (operation == "live-session" && answer.is_object()) {
    answer.erase("websocket_url");
  }
  return answer;
}

std::optional<std::string> live_voice_websocket_url(std::string_view operation, const nlohmann::json& answer,
                                                    const base::Url& base) {
  if (operation != "live-session") return std::nullopt;
  const std::string* protocol = text_member(answer, "protocol");
  const std::string* path = text_member(answer, "websocket_path");
  if (!protocol || *protocol != LIVE_VOICE_PROTOCOL || !path || *path != LIVE_VOICE_STREAM_PATH) {
    return std::nullopt;
  }
  // The answer's path was only compared; the address is built from the constant and the route
  // base.
  return websocket_on(base, LIVE_VOICE_STREAM_PATH);
}

std::optional<std::string> live_voice_conflict_error(std::string_view operation, std::uint16_t status,
                                                     const nlohmann::json& body) {
  if (operation != "live-session" || status != CONFLICT || !body.is_object()) return std::nullopt;
  auto detail = body.find("detail");
  if (detail == body.end() || !detail->is_object()) return std::nullopt;
  const std::string* code = text_member(*detail, "code");
  const std::string* reason = text_member(*detail, "reason");
  // Both strings must pass, since they are copied into the error text; otherwise the caller gets
  // none.
  if (!code || *code != LIVE_UNAVAILABLE_CODE || !reason || !is_private_voice_reason(*reason)) {
    return std::nullopt;
  }
  // nlohmann's object keeps its members in name order: the body is rebuilt, never passed on.
  const nlohmann::json sanitised = {{"detail", {{"code", *code}, {"reason", *reason}}}};
  // For the reason "private_voice_busy" the body is
  // {"detail":{"code":"voice_live_unavailable","reason":"private_voice_busy"}}, without any other
  // member the cell sent.
  return coordinator::http_error_text("live voice start", status, sanitised.dump());
}

}  // namespace voice
