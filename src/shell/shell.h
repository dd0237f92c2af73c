// What the core sees of the window shell. The GTK implementation lives in shell/gtk, the
// headless one that records calls in shell/fake; handlers only ever see these interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace shell {

class Dialogs;

// One answer to one IPC call. `body` is JSON text for `json` and `error` (an error is a JSON value:
// almost always a string, for a few commands an object), raw bytes for `bytes`.
struct IpcAnswer {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  std::string body;
};

// One IPC call as the shell delivers it. The payload is the arguments object, or a raw byte body
// (with `headers`). `respond` must be called exactly once.
struct IpcCall {
  std::string command;
  std::string window_label;
  std::variant<nlohmann::json, std::string> payload;
  std::vector<std::pair<std::string, std::string>> headers;
  std::function<void(IpcAnswer)> respond;
  // The page load of the calling webview: its channels belong to that page only.
  std::uint64_t page = 0;
  // JSON pointers into the arguments of members their text named twice; the parsed arguments keep
  // only the last of each.
  std::vector<std::string> repeated_keys;
};

// Returns false for a name it does not know, without answering; the shell then answers
// "Command {name} not found".
using IpcHandler = std::function<bool(IpcCall&&)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void close() = 0;
  virtual bool is_visible() const = 0;
};

class App {
 public:
  virtual ~App() = default;
  // Events go to every window, or to the one window with this label. Callable from any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // A message on an IPC channel that page load `page` of window `label` created; delivered in
  // order. False, and nothing delivered, once that webview is gone or shows another page.
  virtual bool channel_send(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                            const nlohmann::json& message) = 0;
  // The same for a message its caller has already written as valid JSON text, for messages too
  // large to build as JSON values; a shell that can passes the text on as it is.
  virtual bool channel_send_text(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                                 std::string message_json) {
    return channel_send(label, page, channel_id, nlohmann::json::parse(message_json));
  }
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // The native dialogs; none in a shell without them.
  virtual std::shared_ptr<Dialogs> dialogs() { return nullptr; }
};

}  // namespace shell
