/*
 * Speaks the server end of a WebSocket on a raw socket. accept checks the upgrade headers, takes
 * the connection from the HTTP server and writes the 101 answer; after that both directions carry
 * frames. Incoming bytes gather in buffer_, parse_frame cuts whole frames off its head, and
 * receive joins their payloads in partial_ until a final fragment completes a message. Two flags
 * steer the ending: sent_close_ keeps further frames from following our close frame, and closed_
 * stops the receive loop.
 */
#include "fakes/fake_websocket.h"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>

#include "base/encoding.h"

namespace fakes {
namespace {

constexpr std::string_view GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Only the header value is lowered, so `token` must be given in lower case. The value is read as a
// comma list: "keep-alive, Upgrade" matches "upgrade" on its second part.
bool has_token(std::optional<std::string> value, std::string_view token) {
  if (!value) return false;
  std::string lower;
  for (char c : *value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::size_t start = 0; start <= lower.size();) {
    std::size_t end = std::min(lower.find(',', start), lower.size());
    std::string_view part = std::string_view(lower).substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part == token) return true;
    start = end + 1;
  }
  return false;
}

struct Frame {
  bool fin = false;
  int opcode = 0;
  std::string payload;
};

enum class Parse { Done, More, Bad, TooBig };

// One whole frame from the head of `buffer`, consumed; client frames must be masked.
Parse parse_frame(std::string& buffer, Frame& out) {
  if (buffer.size() < 2) return Parse::More;
  // Read as unsigned char, because a plain char may be negative and would spread its sign bits
  // into the length.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buffer[i]); };
  if ((byte(0) & 0x70) != 0) return Parse::Bad;  // no extension was agreed
  bool masked = (byte(1) & 0x80) != 0;
  if (!masked) return Parse::Bad;
  std::uint64_t length = byte(1) & 0x7F;
  std::size_t at = 2;
  if (length == 126) {
    if (buffer.size() < 4) return Parse::More;
    length = (std::uint64_t{byte(2)} << 8) | byte(3);
    at = 4;
  } else if (length == 127) {
    if (buffer.size() < 10) return Parse::More;
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
    at = 10;
  }
  // Judged from the header alone, so an oversized frame is refused before its payload is gathered.
  // It also keeps the sum in the next check from wrapping on a huge 64-bit length.
  if (length > WebSocket::MAX_MESSAGE) return Parse::TooBig;
  // More leaves the buffer untouched, so the next call starts again at the same header. The
  // shortest whole frame is 6 bytes: 2 of header, 4 of key, no payload.
  if (buffer.size() < at + 4 + length) return Parse::More;
  const unsigned char* key = reinterpret_cast<const unsigned char*>(buffer.data() + at);
  out.fin = (byte(0) & 0x80) != 0;
  out.opcode = byte(0) & 0x0F;
  out.payload.assign(buffer, at + 4, length);
  for (std::size_t i = 0; i < out.payload.size(); ++i)
    out.payload[i] = static_cast<char>(out.payload[i] ^ key[i % 4]);
  // `key` points into the buffer, so the erase must come after unmasking. Bytes of a following
  // frame move to the front.
  buffer.erase(0, at + 4 + length);
  return Parse::Done;
}

}  // namespace

std::string websocket_accept(std::string_view key) {
  std::string input = std::string(key) + std::string(GUID);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return base::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string websocket_frame(int opcode, std::string_view payload, std::optional<std::uint32_t> mask) {
  std::string out;
  out += static_cast<char>(0x80 | (opcode & 0x0F));
  unsigned char mask_bit = mask ? 0x80 : 0;
  std::size_t n = payload.size();
  // The shortest length form that fits is used: 5 goes straight into the second byte, 300 becomes
  // 126 then 0x01 0x2C, and 70000 becomes 127 then eight bytes.
  if (n < 126) {
    out += static_cast<char>(mask_bit | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((std::uint64_t{n} >> shift) & 0xFF);
  }
  if (!mask) return out += payload;
  unsigned char key[4] = {static_cast<unsigned char>(*mask >> 24), static_cast<unsigned char>(*mask >> 16),
                          static_cast<unsigned char>(*mask >> 8), static_cast<unsigned char>(*mask)};
  out.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
  return out;
}

std::unique_ptr<WebSocket> WebSocket::accept(const FakeServer& server, const Recorded& request) {
  auto key = request.header("sec-websocket-key");
  if (request.method != "GET" || !has_token(request.header("upgrade"), "websocket") ||
      !has_token(request.header("connection"), "upgrade") ||
      request.header("sec-websocket-version") != "13" || !key || key->empty()) {
    return nullptr;
  }
  // Taken only once the headers have passed, so a refused request does not lose its connection
  // here.
  base::UniqueFd fd = server.take_connection(request.remote_port);
  if (!fd) return nullptr;
  auto socket = std::make_unique<WebSocket>(std::move(fd));
  std::string answer = fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: {}\r\n\r\n",
      websocket_accept(*key));
  if (!socket->write_all(answer)) return nullptr;
  return socket;
}

WebSocket::~WebSocket() {
  // The HTTP server still holds the connection; shutting it down makes its own write fail.
  if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

bool WebSocket::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a departed peer into an error; otherwise SIGPIPE would by
    // default end the process. send may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool WebSocket::send_text(std::string_view text) {
  return !sent_close_ && write_all(websocket_frame(1, text));
}

bool WebSocket::send_binary(std::string_view bytes) {
  return !sent_close_ && write_all(websocket_frame(2, bytes));
}

void WebSocket::close(int code, std::string_view reason) {
  if (!sent_close_ && !closed_) {
    std::string payload;
    payload += static_cast<char>((code >> 8) & 0xFF);
    payload += static_cast<char>(code & 0xFF);
    // A control frame holds at most 125 bytes: 2 for the code and 123 for the reason.
    payload += reason.substr(0, 123);
    sent_close_ = true;
    write_all(websocket_frame(8, payload));
  }
  // The peer's close frame, briefly; whatever else it sends is dropped.
  WsMessage ignored;
  // One deadline covers the whole wait, so a peer that keeps sending messages cannot stretch it.
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!closed_ && Clock::now() < deadline) {
    receive(ignored, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  closed_ = true;
  ::shutdown(fd_.get(), SHUT_RDWR);
}

void WebSocket::fail(int code) {
  if (!sent_close_) {
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    sent_close_ = true;
    write_all(websocket_frame(8, payload));
  }
  closed_ = true;
  ::shutdown(fd_.get(), SHUT_RDWR);
}

// Buffered frames are handled before the clock is looked at, so even a zero timeout can return a
// message. After Timeout, buffer_ and partial_ keep what has arrived and the next call carries on
// from there.
WebSocket::Wait WebSocket::receive(WsMessage& out, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!closed_) {
    Frame frame;
    switch (parse_frame(buffer_, frame)) {
      case Parse::Bad:
        fail(1002);
        return Wait::Closed;
      case Parse::TooBig:
        fail(1009);
        return Wait::Closed;
      case Parse::More: {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) return Wait::Timeout;
        pollfd p{fd_.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Wait::Timeout;
        char chunk[65536];
        ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          closed_ = true;
          return Wait::Closed;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      case Parse::Done:
        break;
    }
    switch (frame.opcode) {
      case 0x8: {  // close: answered with the same code
        // 1005 is the standard's value for a close frame without a code; it is only reported here,
        // not sent.
        peer_code_ = frame.payload.size() >= 2 ? (static_cast<unsigned char>(frame.payload[0]) << 8) |
                                                     static_cast<unsigned char>(frame.payload[1])
                                               : 1005;
        if (!sent_close_) {
          sent_close_ = true;
          write_all(websocket_frame(8, frame.payload.substr(0, 2)));
        }
        closed_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
        return Wait::Closed;
      }
      case 0x9:  // ping
        // Control frames may come between fragments, so this path leaves partial_ alone.
        if (!sent_close_) write_all(websocket_frame(0xA, frame.payload));
        continue;
      case 0xA:  // pong
        continue;
      case 0x0:  // continuation
        if (!partial_kind_) {
          fail(1002);
          return Wait::Closed;
        }
        break;
      case 0x1:
      case 0x2:
        // A new message may not begin until the fragmented one before it has ended.
        if (partial_kind_) {
          fail(1002);
          return Wait::Closed;
        }
        partial_kind_ = frame.opcode == 1 ? WsMessage::Kind::Text : WsMessage::Kind::Binary;
        break;
      default:
        fail(1002);
        return Wait::Closed;
    }
    // parse_frame limits a single frame; this limits the joined message. Two fragments of 3 MiB
    // each pass there, but together they exceed the 4 MiB allowed here.
    if (partial_.size() + frame.payload.size() > MAX_MESSAGE) {
      fail(1009);
      return Wait::Closed;
    }
    partial_ += frame.payload;
    if (!frame.fin) continue;
    out.kind = *partial_kind_;
    out.data = std::move(partial_);
    // A moved-from string has no promised content, so it is emptied before the next message.
    partial_.clear();
    partial_kind_.reset();
    return Wait::Message;
  }
  return Wait::Closed;
}

}  // namespace fakes
