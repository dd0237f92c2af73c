// What the core sees of the window shell. The GTK implementation lives in shell/gtk, the
// headless one that records calls in shell/fake; handlers only ever see these interfaces.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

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
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace shell
