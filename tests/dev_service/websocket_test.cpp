// The fakes' WebSocket side, against a small client of the test's own, and the sockets of the fake
// coordinator's console, the cell's voice-talk and its live voice peer on it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "base/fd.h"
#include "dev_service.h"
#include "fakes/fake_cell_voice.h"
#include "fakes/fake_live_voice.h"
#include "fakes/fake_websocket.h"

namespace {

using fakes::WebSocket;
using fakes::WsMessage;
using nlohmann::json;
using namespace std::chrono_literals;

struct Frame {
  int opcode = -1;  // -1: the connection ended
  std::string payload;
};

// The client side: handshake, masked frames out, unmasked frames in.
class Client {
 public:
  // The handshake runs in the constructor. On a failed connect or an incomplete head it returns
  // with upgraded_ false, and tests notice through head() or a Frame with opcode -1. The default
  // key is the standard's example, which is why the echo test can expect a fixed
  // Sec-WebSocket-Accept.
  Client(int port, const std::string& path, const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==") {
    fd_ = base::UniqueFd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
    send_raw("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
             "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    while (head_.find("\r\n\r\n") == std::string::npos && fill()) {
    }
    std::size_t end = head_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    // Bytes behind the blank line are already frames: a server may send its first frame together
    // with the head, and dropping them here would lose it.
    buffer_ = head_.substr(end + 4);
    head_.resize(end);
    // Set for any complete head, also that of a 400; from here on fill() appends to buffer_
    // instead of head_.
    upgraded_ = true;
  }

  const std::string& head() const { return head_; }

  // send may take just part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
  // write to a closed connection into an error instead of a SIGPIPE that would end the test
  // program.
  void send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The last argument is the mask key, which a server demands of client frames; the refused-frame
  // test leaves it out to send an unmasked one.
  void send(int opcode, std::string_view payload) {
    send_raw(fakes::websocket_frame(opcode, payload, 0x37fa213d));
  }
  void send_text(const json& message) { send(1, message.dump()); }

  // Takes one whole frame off the front of buffer_, reading more as long as the frame is
  // incomplete; bytes of a following frame stay for the next call. A default Frame, opcode -1,
  // comes back once fill() gives up.
  Frame next() {
    for (;;) {
      if (buffer_.size() >= 2) {
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
        EXPECT_EQ(b(1) & 0x80, 0) << "server frames are not masked";
        // The low seven bits hold lengths up to 125; 126 announces two length bytes and 127 eight,
        // highest first. The 65536-byte echo needs the eight: 0 0 0 0 0 1 0 0 gives 65536, with
        // the payload at byte 10.
        std::uint64_t length = b(1) & 0x7F;
        std::size_t at = 2;
        if (length == 126 && buffer_.size() >= 4) {
          length = (std::uint64_t{b(2)} << 8) | b(3);
          at = 4;
        } else if (length == 127 && buffer_.size() >= 10) {
          length = 0;
          for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | b(i);
          at = 10;
        }
        // Here 126 or 127 with at still 2 means that the extended length has not arrived yet, so
        // the code reads on; a decoded length of 126 has at 4 and passes.
        if (length < 126 || at > 2) {
          if (buffer_.size() >= at + length) {
            // The mask drops the FIN bit and the reserved bits: a first byte of 0x81 becomes
            // opcode 1.
            Frame f{b(0) & 0x0F, buffer_.substr(at, length)};
            buffer_.erase(0, at + length);
            return f;
          }
        }
      }
      if (!fill()) return {};
    }
  }

  // The code is the first two payload bytes, highest first: 0x0f 0xa0 is 15 * 256 + 160 = 4000.
  // The casts keep bytes above 0x7f from turning negative. A close without a code gives 0.
  static int code_of(const Frame& close) {
    return close.payload.size() < 2 ? 0
                                    : (static_cast<unsigned char>(close.payload[0]) << 8) |
                                          static_cast<unsigned char>(close.payload[1]);
  }

 private:
  // Waits at most ten seconds, so a silent server fails a test instead of hanging it. Timeout,
  // error and end of stream all return false, and next() cannot tell them apart.
  bool fill() {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    (upgraded_ ? buffer_ : head_).append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  base::UniqueFd fd_;
  std::string head_;
  std::string buffer_;
  bool upgraded_ = false;
};

TEST(FakeWebSocket, AcceptKeyOfTheStandardsExample) {
  EXPECT_EQ(fakes::websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// An echo server: every message back in kind, then a close with the code the client asks for.
struct EchoServer {
  fakes::FakeServer server;
  std::optional<int> peer_code;
  std::vector<std::size_t> sizes;
  EchoServer() {
    // The handler keeps the connection for the whole conversation and returns its answer after the
    // loop has ended. Without an upgrade there is no socket to talk over, and the request gets a
    // plain 400.
    server.set_handler([this](const fakes::Recorded& r) {
      auto socket = WebSocket::accept(server, r);
      if (!socket) return fakes::Answer::reply(400, "no upgrade");
      WsMessage m;
      while (socket->receive(m, 5s) == WebSocket::Wait::Message) {
        sizes.push_back(m.data.size());
        // "close 4503" leaves "4503" behind its first six characters, so the server closes with
        // 4503. This message is not echoed.
        if (m.data.starts_with("close ")) {
          socket->close(std::stoi(m.data.substr(6)));
          break;
        }
        m.kind == WsMessage::Kind::Text ? socket->send_text(m.data) : socket->send_binary(m.data);
      }
      peer_code = socket->peer_close_code();
      return fakes::Answer::reply(200);
    });
  }
};

TEST(FakeWebSocket, HandshakeMaskedFramesLargeBinaryAndCloseCodes) {
  EchoServer echo;
  Client c(echo.server.port(), "/ws");
  EXPECT_TRUE(c.head().starts_with("HTTP/1.1 101 ")) << c.head();
  EXPECT_NE(c.head().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);

  c.send(1, "hello");
  Frame text = c.next();
  EXPECT_EQ(text.opcode, 1);
  EXPECT_EQ(text.payload, "hello");

  std::string big(65536, '\0');
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats (byte 37 is 259
  // mod 256 = 3). The payload thus holds zeros and bytes above 0x7f, which handling it as text
  // could damage.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  c.send(2, big);
  Frame binary = c.next();
  EXPECT_EQ(binary.opcode, 2);
  EXPECT_EQ(binary.payload.size(), big.size());
  EXPECT_TRUE(binary.payload == big);

  // A fragmented text message and a ping between its parts.
  c.send_raw(std::string("\x01\x83", 2) + std::string("\0\0\0\0", 4) + "abc");
  c.send(9, "p");
  // 0x80 is FIN with opcode 0, the continuation that completes the text opened by 0x01 (text, FIN
  // clear). 0x83 is the mask bit plus length 3, and the four mask bytes follow it.
  c.send_raw(std::string("\x80\x83", 2) + std::string("\0\0\0\0", 4) + "def");
  // The ping is answered while the text is still open, so the pong comes before the echo of the
  // joined "abcdef".
  Frame pong = c.next();
  EXPECT_EQ(pong.opcode, 0xA);
  EXPECT_EQ(c.next().payload, "abcdef");

  c.send(1, "close 4503");
  Frame close = c.next();
  EXPECT_EQ(close.opcode, 8);
  EXPECT_EQ(Client::code_of(close), 4503);
  // The client returns the close with the same code; the connection then ends, which next()
  // reports as -1.
  c.send(8, close.payload);
  EXPECT_EQ(c.next().opcode, -1);
}

TEST(FakeWebSocket, ThePeersCloseCodeAndRefusedFrames) {
  {
    EchoServer echo;
    Client c(echo.server.port(), "/ws");
    c.send(8, std::string("\x0f\xa0", 2));
    Frame answer = c.next();
    EXPECT_EQ(Client::code_of(answer), 4000);
    EXPECT_EQ(c.next().opcode, -1);
    ASSERT_TRUE(echo.server.wait_for_requests(1, 5s));
    // The close frame can reach the client before the handler has stored peer_code, so this polls
    // for up to 200 * 10 ms = 2 seconds.
    for (int i = 0; i < 200 && !echo.peer_code; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(echo.peer_code, 4000);
  }
  {
    EchoServer echo;
    Client c(echo.server.port(), "/ws");
    c.send_raw(fakes::websocket_frame(1, "unmasked"));
    Frame refused = c.next();
    EXPECT_EQ(refused.opcode, 8);
    // The standard's code for a protocol error, which an unmasked client frame is.
    EXPECT_EQ(Client::code_of(refused), 1002);
  }
}

// ------------------------------------------------------------------ the console socket

std::string mint(dev_service::DevService& s) {
  httplib::Client client(s.coordinator().base_url());
  auto r = client.Post("/a/demo/console-ticket", {{"Authorization", "Bearer " + s.development_session()}},
                       "{}", "application/json");
  EXPECT_TRUE(r && r->status == 200);
  // EXPECT_TRUE does not stop the helper, so a request without an answer yields an empty ticket
  // and the caller goes on with it.
  return r ? json::parse(r->body).value("ticket", "") : "";
}

json open_message(const std::string& ticket) {
  return {{"type", "console_open"}, {"protocol", "vantor.console.v1"}, {"ticket", ticket}};
}

TEST(FakeConsoleSocket, ReadyAfterTheOpenMessageThenEchoesAndCloses) {
  auto service = dev_service::DevService::start({});
  ASSERT_TRUE(service) << service.error().message;
  auto& console = (*service)->access().console();
  console.set_early_frames({"early"});
  std::string ticket = mint(**service);

  Client c((*service)->coordinator().port(), "/v1/console/connect");
  c.send_text(open_message(ticket));
  EXPECT_EQ(c.next().payload, "early");
  EXPECT_EQ(json::parse(c.next().payload),
            json({{"type", "console_ready"}, {"protocol", "vantor.console.v1"}}));

  c.send_text({{"type", "resize"}, {"cols", 100}, {"rows", 30}});
  c.send_text({{"type", "input"}, {"data", "echo €"}});
  // The resize gets no frame of its own, so the next one is the echo, and it is binary although
  // the input came as text.
  Frame echoed = c.next();
  EXPECT_EQ(echoed.opcode, 2);
  EXPECT_EQ(echoed.payload, "echo €");
  ASSERT_TRUE(console.wait_for_inputs(1, 5s));
  auto record = console.record();
  // The record keeps byte counts: "echo " is 5 bytes and the euro sign 3 in UTF-8, together 8.
  EXPECT_EQ(record.inputs, std::vector<std::size_t>{8});
  EXPECT_EQ(record.resizes, (std::vector<std::pair<int, int>>{{100, 30}}));
  EXPECT_EQ(record.sessions, 1u);

  EXPECT_EQ(console.close_open(4503), 1u);
  Frame close = c.next();
  EXPECT_EQ(close.opcode, 8);
  EXPECT_EQ(Client::code_of(close), 4503);
}

TEST(FakeConsoleSocket, RefusesUnknownOrUsedTicketsAndPlainRequests) {
  auto service = dev_service::DevService::start({});
  ASSERT_TRUE(service) << service.error().message;
  int port = (*service)->coordinator().port();
  std::string ticket = mint(**service);
  {
    Client c(port, "/v1/console/connect");
    // The refused guess must not spend the real ticket, which still opens the next connection.
    c.send_text(open_message(ticket + "x"));
    EXPECT_EQ(Client::code_of(c.next()), 4401);
  }
  {
    Client first(port, "/v1/console/connect");
    first.send_text(open_message(ticket));
    EXPECT_EQ(json::parse(first.next().payload).value("type", ""), "console_ready");
    Client again(port, "/v1/console/connect");
    again.send_text(open_message(ticket));
    EXPECT_EQ(Client::code_of(again.next()), 4401);
  }
  httplib::Client plain((*service)->coordinator().base_url());
  auto r = plain.Get("/v1/console/connect");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

}  // namespace

namespace {

TEST(FakeConsoleSocket, TheDevServiceAnnouncesLocalhostAndControlsTheConsole) {
  auto service = dev_service::DevService::start({.state_dir = {}, .control = true, .localhost = true});
  ASSERT_TRUE(service) << service.error().message;
  auto& s = **service;
  int port = s.coordinator().port();
  std::string localhost = "http://localhost:" + std::to_string(port);
  json described = s.describe();
  EXPECT_EQ(described["coordinator"], localhost);

  httplib::Client client(s.coordinator().base_url());
  auto minted =
      client.Post("/a/demo/console-ticket", {{"Authorization", "Bearer " + s.development_session()}}, "{}",
                  "application/json");
  ASSERT_TRUE(minted && minted->status == 200);
  json ticket = json::parse(minted->body);
  EXPECT_EQ(ticket["websocket_url"], "ws://localhost:" + std::to_string(port) + "/v1/console/connect");

  std::string control = described["control"]["console"];
  ASSERT_TRUE(control.starts_with(s.coordinator().base_url()));
  // The client already holds the host, so the base URL is cut off to leave the path; the check
  // above makes sure that it really is the prefix.
  std::string path = control.substr(s.coordinator().base_url().size());
  auto early = client.Post(path, R"({"early": ["before"]})", "application/json");
  ASSERT_TRUE(early && early->status == 200);
  // A close code of 12, an early frame that is not text, an object without members and plain
  // non-JSON are each refused. The "before" read below shows that they left the earlier setting
  // alone.
  for (const char* bad : {R"({"close": 12})", R"({"early": [1]})", R"({})", "not json"}) {
    auto refused = client.Post(path, bad, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << bad;
  }

  Client c(port, "/v1/console/connect");
  c.send_text(open_message(ticket["ticket"]));
  EXPECT_EQ(c.next().payload, "before");
  EXPECT_EQ(json::parse(c.next().payload).value("type", ""), "console_ready");
  c.send_text({{"type", "input"}, {"data", std::string(65536, 'a')}});
  EXPECT_EQ(c.next().payload.size(), 65536u);

  auto closed = client.Post(path, R"({"close": 4503})", "application/json");
  ASSERT_TRUE(closed && closed->status == 200);
  EXPECT_EQ(json::parse(closed->body)["closed"], 1);
  EXPECT_EQ(Client::code_of(c.next()), 4503);

  auto record = client.Get(path);
  ASSERT_TRUE(record && record->status == 200);
  json got = json::parse(record->body);
  EXPECT_EQ(got["inputs"], json::array({65536}));
  EXPECT_EQ(got["sessions"], 1);
  EXPECT_EQ(record->body.find(ticket["ticket"].get<std::string>()), std::string::npos);
}

// ------------------------------------------------------------------ the voice-talk socket

json voice_ticket(fakes::FakeCell& cell, const std::string& token, const json& payload) {
  httplib::Client client(cell.base_url());
  auto r = client.Post("/me/voice-conversation/transcription-session", {{"Authorization", "Bearer " + token}},
                       payload.dump(), "application/json");
  EXPECT_TRUE(r && r->status == 200);
  return r ? json::parse(r->body) : json();
}

TEST(FakeVoiceTalk, DictationGetsReadyAPartialAFinalAndItsEnd) {
  fakes::FakeCell cell;
  const std::string token = cell.add_session(7);
  json ticket = voice_ticket(cell, token, {{"dictation", true}, {"languages", {"en"}}});
  EXPECT_TRUE(ticket["ticket"].get<std::string>().starts_with(fakes::voice_ticket_prefix()));
  // A number, not a boolean: nlohmann compares true and 1 as different values.
  EXPECT_EQ(ticket["dictation"], 1);
  EXPECT_EQ(ticket["max_seconds"], 1800);
  EXPECT_GT(ticket["expires_at"].get<std::int64_t>(), std::time(nullptr));

  Client c(cell.port(), std::string(fakes::VOICE_TALK_PATH));
  c.send_text({{"ticket", ticket["ticket"]}});
  EXPECT_EQ(json::parse(c.next().payload), json({{"type", "ready"}}));
  // The first audio brings the partial and the next 64000 bytes the final, both under utterance
  // u1; 3200 + 64000 gives the 67200 recorded at the end.
  c.send(2, std::string(3200, '\0'));
  EXPECT_EQ(json::parse(c.next().payload),
            json({{"type", "partial"}, {"text", fakes::FAKE_PARTIAL_TEXT}, {"utterance_id", "u1"}}));
  c.send(2, std::string(64000, '\0'));
  EXPECT_EQ(json::parse(c.next().payload),
            json({{"type", "final"}, {"text", fakes::FAKE_HEARD_TEXT}, {"utterance_id", "u1"}}));
  c.send_text({{"type", "end"}});
  EXPECT_EQ(json::parse(c.next().payload), json({{"type", "end"}, {"reason", "finished"}}));
  EXPECT_EQ(c.next().opcode, 8);

  auto record = fakes::voice_talk_record(cell);
  EXPECT_EQ(record.sessions, 1u);
  EXPECT_EQ(record.audio_bytes, 67200u);
}

TEST(FakeVoiceTalk, RefusesUsedAndUnknownTicketsAndPlaysScripts) {
  fakes::FakeCell cell;
  const std::string token = cell.add_session(7);
  json ticket = voice_ticket(cell, token, {{"dictation", true}});
  fakes::script_voice_talk(cell, {R"({"type":"error","code":"connection_interrupted"})"});
  {
    Client first(cell.port(), std::string(fakes::VOICE_TALK_PATH));
    first.send_text({{"ticket", ticket["ticket"]}});
    EXPECT_EQ(json::parse(first.next().payload).value("type", ""), "ready");
    EXPECT_EQ(json::parse(first.next().payload).value("code", ""), "connection_interrupted");
  }
  // The second pass sends the right prefix with an unknown rest, so the refusal cannot come from
  // the prefix alone.
  for (const std::string& used :
       {ticket["ticket"].get<std::string>(), std::string(fakes::voice_ticket_prefix()) + "unknown"}) {
    Client again(cell.port(), std::string(fakes::VOICE_TALK_PATH));
    again.send_text({{"ticket", used}});
    EXPECT_EQ(Client::code_of(again.next()), 4401);
  }
  EXPECT_EQ(fakes::voice_talk_record(cell).refused, (std::vector<int>{4401, 4401}));
  httplib::Client plain(cell.base_url());
  auto r = plain.Get(std::string(fakes::VOICE_TALK_PATH));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

// ------------------------------------------------------------------ the live voice peer

// The page's payload: the given members over the ones every session names.
json live_session(fakes::FakeCell& cell, const std::string& token, const json& payload) {
  json body = {{"protocol", "cell-v1"},
               {"zone", "Europe/Berlin"},
               {"language", "en"},
               {"capabilities", json::array()}};
  // update() overwrites members of the same name and adds the others: {"engine": "openai"} adds
  // the engine and keeps the four defaults.
  body.update(payload);
  httplib::Client client(cell.base_url());
  auto r = client.Post("/me/voice-live/session", {{"Authorization", "Bearer " + token}}, body.dump(),
                       "application/json");
  EXPECT_TRUE(r && r->status == 200);
  return r ? json::parse(r->body) : json();
}

int live_post(fakes::FakeCell& cell, const std::string& token, const std::string& path,
              json* answer = nullptr) {
  const auto segments = fakes::target_segments(path);  // me voice-live session {ref} ...
  // The body repeats the ref from the path, for instance "abc" from
  // /me/voice-live/session/abc/end; a path with fewer than four segments sends an empty one.
  const json body = {{"session_ref", segments.size() > 3 ? segments[3] : ""}};
  httplib::Client client(cell.base_url());
  auto r = client.Post(path, {{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
  // Parsing with exceptions off turns a body that is not JSON into a discarded value, so the
  // status still reaches the caller; 0 stands for no answer at all.
  if (r && answer) *answer = json::parse(r->body, nullptr, false);
  return r ? r->status : 0;
}

TEST(FakeLiveVoice, TakesTheTicketFirstThenRecordsAudioAndEventsAndDispatchesWords) {
  fakes::FakeCell cell;
  const std::string token = cell.add_session(7);
  json session =
      live_session(cell, token, {{"agent", "demo"}, {"engine", "google"}, {"protocol", "cell-v1"}});
  const std::string ticket = session.value("ticket", "");
  EXPECT_TRUE(ticket.starts_with(fakes::voice_ticket_prefix())) << ticket;
  EXPECT_EQ(session["protocol"], "cell-v1");
  EXPECT_EQ(session["websocket_path"], fakes::LIVE_VOICE_PATH);
  EXPECT_EQ(session["heartbeat_seconds"], 15);
  auto& peer = fakes::live_voice_of(cell);
  // No socket has joined yet, so the words reach 0 sessions; a ticket that was handed out does not
  // count as one.
  EXPECT_EQ(peer.dispatch("nobody hears this").sessions, 0u);

  Client c(cell.port(), std::string(fakes::LIVE_VOICE_PATH));
  c.send_text({{"ticket", ticket}});
  EXPECT_EQ(json::parse(c.next().payload), json({{"type", "session.started"}, {"engine", "google"}}));
  Frame greeting = c.next();
  EXPECT_EQ(greeting.opcode, 2);
  EXPECT_EQ(greeting.payload.size(), fakes::LIVE_VOICE_GREETING_BYTES);

  // Two frames in a row, 2 * 3200 bytes, appear in the record as one entry with audio 6400 and
  // frames 2; the text message behind them gets its own entry.
  c.send(2, std::string(3200, '\1'));
  c.send(2, std::string(3200, '\2'));
  const json reply = {{"type", "session.agent_reply"}, {"reply_id", "r1"}, {"final", true}, {"text", "Hi"}};
  c.send_text(reply);
  ASSERT_TRUE(peer.wait_for([](const json& m) { return m.value("type", "") == "session.agent_reply"; }, 5s));
  auto sent = peer.dispatch("Book a table");
  EXPECT_EQ(sent.sessions, 1u);
  json dispatch = json::parse(c.next().payload);
  EXPECT_EQ(dispatch, json({{"type", "session.dispatch"},
                            {"message_id", sent.message_id},
                            {"text", "Book a table"},
                            {"voice_context", json::object()}}));
  EXPECT_EQ(sent.message_id.size(), 36u);

  c.send_text({{"type", "session.close"}});
  Frame close = c.next();
  EXPECT_EQ(close.opcode, 8);
  EXPECT_EQ(Client::code_of(close), 1000);
  // The close frame can arrive before the peer has counted the session out, so the test polls for
  // up to 2 seconds before it reads the record.
  for (int i = 0; i < 200 && peer.record().open > 0; ++i) std::this_thread::sleep_for(10ms);
  auto record = peer.record();
  EXPECT_EQ(json(record.messages),
            json::array({json{{"ticket", true}, {"relay_assertion", false}},
                         json{{"audio", 6400}, {"frames", 2}}, reply, json{{"type", "session.close"}}}));
  EXPECT_EQ(record.audio_bytes, 6400u);
  EXPECT_EQ((std::pair{record.sessions, record.open}), (std::pair<std::size_t, std::size_t>{1, 0}));
}

TEST(FakeLiveVoice, RefusesUsedAndUnknownTicketsAndEndsItsSessionRefs) {
  fakes::FakeCell cell;
  const std::string token = cell.add_session(7);
  json session = live_session(cell, token, {{"engine", "openai"}});
  const std::string ticket = session["ticket"];
  {
    Client first(cell.port(), std::string(fakes::LIVE_VOICE_PATH));
    first.send_text({{"ticket", ticket}, {"relay_assertion", "ra"}});
    EXPECT_EQ(json::parse(first.next().payload)["engine"], "openai");
  }
  for (const std::string& bad : {ticket, std::string(fakes::voice_ticket_prefix()) + "unknown"}) {
    Client again(cell.port(), std::string(fakes::LIVE_VOICE_PATH));
    again.send_text({{"ticket", bad}});
    EXPECT_EQ(Client::code_of(again.next()), 4401);
  }
  auto record = fakes::live_voice_of(cell).record();
  EXPECT_EQ(record.refused, (std::vector<int>{4401, 4401}));
  // The first message is kept as two flags, so neither the ticket nor the "ra" lands in the
  // record.
  EXPECT_EQ(record.messages.front(), json({{"ticket", true}, {"relay_assertion", true}}));
  EXPECT_EQ(record.messages.front().dump().find(ticket), std::string::npos);

  const std::string base = "/me/voice-live/session/" + session["session_ref"].get<std::string>();
  json answer;
  EXPECT_EQ(live_post(cell, token, base + "/heartbeat", &answer), 200);
  EXPECT_EQ(answer, json({{"ok", true}}));
  EXPECT_EQ(live_post(cell, token, base + "/end", &answer), 200);
  // An ended ref still answers 200, with ok false, while a ref that was not handed out gets 404.
  EXPECT_EQ(live_post(cell, token, base + "/heartbeat", &answer), 200);
  EXPECT_EQ(answer, json({{"ok", false}, {"status", "ended"}}));
  std::string other = session["session_ref"];
  // Changing the last character keeps the length and makes sure that the ref differs: one ending
  // in f gets e, any other gets f.
  other.back() = other.back() == 'f' ? 'e' : 'f';
  EXPECT_EQ(live_post(cell, token, "/me/voice-live/session/" + other + "/heartbeat"), 404);

  httplib::Client plain(cell.base_url());
  auto r = plain.Get(std::string(fakes::LIVE_VOICE_PATH));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

TEST(FakeLiveVoice, TheDevServiceDispatchesAndReportsOverItsControlRoute) {
  auto service = dev_service::DevService::start({.state_dir = {}, .control = true});
  ASSERT_TRUE(service) << service.error().message;
  auto& s = **service;
  const std::string control = s.describe()["control"]["voice_live"];
  ASSERT_EQ(control, s.coordinator().url(dev_service::VOICE_LIVE_PATH));
  httplib::Client client(s.coordinator().base_url());
  // The text has to be a non-empty string and the one member of the object; each of these breaks
  // that and gets a 400.
  for (const char* bad :
       {R"({})", R"({"text": ""})", R"({"text": 3})", R"({"text": "a", "more": 1})", "not json"}) {
    auto refused = client.Post(dev_service::VOICE_LIVE_PATH, bad, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << bad;
  }

  const std::string ticket = fakes::live_voice_of(s.cell()).mint("openai");
  Client c(s.cell().port(), std::string(fakes::LIVE_VOICE_PATH));
  c.send_text({{"ticket", ticket}});
  EXPECT_EQ(json::parse(c.next().payload)["type"], "session.started");
  // This takes the binary greeting off the socket; otherwise the next read would hand it to
  // json::parse instead of the dispatch.
  EXPECT_EQ(c.next().opcode, 2);
  auto sent = client.Post(dev_service::VOICE_LIVE_PATH, R"({"text": "Hello there"})", "application/json");
  ASSERT_TRUE(sent && sent->status == 200);
  const json answer = json::parse(sent->body);
  EXPECT_EQ(answer["sessions"], 1);
  json dispatch = json::parse(c.next().payload);
  EXPECT_EQ(dispatch["text"], "Hello there");
  EXPECT_EQ(dispatch["message_id"], answer["message_id"]);

  auto record = client.Get(dev_service::VOICE_LIVE_PATH);
  ASSERT_TRUE(record && record->status == 200);
  const json got = json::parse(record->body);
  EXPECT_EQ(got["sessions"], 1);
  EXPECT_EQ(got["open"], 1);
  // messages holds what the client sent, so the dispatch, which went the other way, is not in it.
  EXPECT_EQ(got["messages"], json::array({json{{"ticket", true}, {"relay_assertion", false}}}));
  EXPECT_EQ(record->body.find(ticket), std::string::npos);
}

}  // namespace
