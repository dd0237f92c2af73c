// A headless shell::App that records every event, channel message, window call and exit code, so
// handlers can be tested without a display. Thread-safe: events may come from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell {

struct EmittedEvent {
  std::optional<std::string> target;  // none: every window
  std::string event;
  nlohmann::json payload;
};

struct ChannelMessage {
  std::string label;
  std::uint64_t page = 0;
  std::uint32_t channel_id = 0;
  nlohmann::json message;
};

class FakeApp;

class FakeWindow : public Window {
 public:
  std::string label() const override { return label_; }
  void show() override;
  void hide() override;
  void focus() override;
  void close() override;
  bool is_visible() const override;

  bool is_closed() const;
  // "show", "hide", "focus", "close" in the order they were made.
  std::vector<std::string> calls() const;

 private:
  friend class FakeApp;
  FakeWindow(std::string label, bool visible) : label_(std::move(label)), visible_(visible) {}
  void record(const char* call, std::optional<bool> visible);

  const std::string label_;
  mutable std::mutex mu_;
  bool visible_;
  bool closed_ = false;
  std::vector<std::string> calls_;
};

class FakeApp : public App {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  // A closed window is gone, as in the real shell.
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  bool channel_send(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                    const nlohmann::json& message) override;
  void exit(int code) override;
  std::shared_ptr<Dialogs> dialogs() override;
  void set_dialogs(std::shared_ptr<Dialogs> dialogs);

  // Creates (or returns the existing) window with this label.
  std::shared_ptr<FakeWindow> add_window(std::string label, bool visible = false);
  // The window with this label, closed or not.
  std::shared_ptr<FakeWindow> fake_window(std::string_view label) const;

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view event) const;
  // The messages taken, in order; refused ones are not kept.
  std::vector<ChannelMessage> channel_messages() const;
  // Decides each later channel message: false refuses it, as a page that is gone would. Until
  // clear(), or when none is set, every message is taken.
  void set_channel_gate(std::function<bool(const ChannelMessage&)> gate);
  // Waits until `count` channel messages were taken.
  bool wait_for_channel_messages(std::size_t count, std::chrono::milliseconds timeout);
  std::optional<int> exit_code() const;
  void clear();

  // Waits until `count` events named `event` were emitted; for handlers that emit from tasks.
  bool wait_for_events(std::string_view event, std::size_t count, std::chrono::milliseconds timeout);

 private:
  void record(EmittedEvent e);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  std::vector<ChannelMessage> channel_;
  std::function<bool(const ChannelMessage&)> channel_gate_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::optional<int> exit_code_;
  std::shared_ptr<Dialogs> dialogs_;
};

}  // namespace shell
