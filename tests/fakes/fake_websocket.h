// The server side of a WebSocket (RFC 6455) for the fakes, on a connection taken over from a
// fake's own HTTP server: the library under it has no upgrade, so a handler that sees an upgrade
// request takes the accepted socket, answers the handshake itself and speaks frames on it for as
// long as the handler runs. Client frames must be masked; fragments are joined; pings are answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "fakes/fake_server.h"

namespace fakes {

struct WsMessage {
  enum class Kind { Text, Binary };
  Kind kind = Kind::Text;
  std::string data;
};

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key);

// The frame bytes of one unfragmented message: opcode 1 (text), 2 (binary), 8 (close) ...;
// masked with `mask` when given, as a client sends them.
std::string websocket_frame(int opcode, std::string_view payload, std::optional<std::uint32_t> mask = {});

class WebSocket {
 public:
  // Takes over the connection of `request` to `server` and answers 101; none when the request
  // is no WebSocket upgrade (version 13 with a key) or its connection cannot be found.
  static std::unique_ptr<WebSocket> accept(const FakeServer& server, const Recorded& request);
  // Over a socket already past the handshake (tests).
  explicit WebSocket(base::UniqueFd fd) : fd_(std::move(fd)) {}
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  bool send_text(std::string_view text);
  bool send_binary(std::string_view bytes);
  // Sends the close frame with `code` and waits a little for the peer's, then ends the connection.
  void close(int code, std::string_view reason = {});

  enum class Wait { Message, Timeout, Closed };
  // The next data message, waiting at most `timeout`. Closed once the peer closed (its code in
  // peer_close_code(), answered in kind), the connection broke or a frame broke the rules (closed
  // with 1002; 1009 for a message over the limit).
  Wait receive(WsMessage& out, std::chrono::milliseconds timeout);
  std::optional<int> peer_close_code() const { return peer_code_; }
  bool closed() const { return closed_; }

  // Messages larger than this close the connection.
  static constexpr std::size_t MAX_MESSAGE = 1 << 22;

 private:
  bool write_all(std::string_view bytes);
  void fail(int code);

  base::UniqueFd fd_;
  std::string buffer_;  // read but not yet taken
  bool closed_ = false;
  bool sent_close_ = false;
  std::optional<int> peer_code_;
  std::string partial_;
  std::optional<WsMessage::Kind> partial_kind_;
};

}  // namespace fakes
