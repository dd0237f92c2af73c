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
#include <thread>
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
  // Refused once the window is closed, and then not recorded.
  base::Result<void> show() override;
  void hide() override;
  void focus() override;
  void close() override;
  bool is_visible() const override;
  // Recorded as "position 10,-40", "size 312,162", "physical_position 94,194" and
  // "physical_size 312,162"; a closed window refuses them.
  base::Result<void> set_position(double x, double y) override;
  base::Result<void> set_size(double width, double height) override;
  base::Result<void> set_physical_position(std::int32_t x, std::int32_t y) override;
  base::Result<void> set_physical_size(std::uint32_t width, std::uint32_t height) override;
  double scale_factor() const override;
  std::optional<std::uint64_t> native_handle() const override;
  // Recorded as "navigate {url}" and "evaluate {script}"; the URL changes only when the window's
  // navigation filter, if any, lets it.
  base::Result<void> navigate(std::string_view url) override;
  base::Result<std::string> current_url() override;
  base::Result<void> evaluate_script(std::string_view script) override;
  // Run on the thread that closes the window, right after it is closed.
  base::Result<void> on_destroyed(std::function<void()> listener) override;
  // Recorded as "badge {n}" or "badge cleared" when accepted; refused (nothing recorded) once
  // refuse_badges(true) or the window is closed.
  bool set_badge_count(std::optional<std::uint32_t> count) override;
  void refuse_badges(bool refuse);

  // The page itself navigating, or asking for a new window: through the filters the window was
  // created with (none: allowed); true when it went ahead.
  bool page_navigates(const std::string& url);
  bool page_opens_window(const std::string& url);
  // The page moved on by itself (a redirect, say), past any filter.
  void set_current_url(std::string url);
  // Each later URL read fails.
  void fail_url_reads(bool fail);

  bool is_closed() const;
  // "show", "hide", "focus", "close" and the geometry calls, in the order they were made.
  std::vector<std::string> calls() const;
  void set_scale_factor(double scale);
  void set_native_handle(std::optional<std::uint64_t> handle);

 private:
  friend class FakeApp;
  using Note = std::function<void(const std::string&)>;
  FakeWindow(std::string label, bool visible, Note note)
      : label_(std::move(label)), visible_(visible), note_(std::move(note)) {}
  void record(const std::string& call, std::optional<bool> visible);
  base::Result<void> geometry(std::string call);

  const std::string label_;
  mutable std::mutex mu_;
  bool visible_;
  bool closed_ = false;
  std::string url_;
  bool url_reads_fail_ = false;
  bool badges_refused_ = false;
  std::function<bool(const std::string&)> navigation_filter_, new_window_filter_;
  std::vector<std::function<void()>> destroyed_;
  double scale_ = 1.0;
  std::optional<std::uint64_t> native_;
  std::vector<std::string> calls_;
  const Note note_;  // into the app's journal, called without mu_
};

// One window the core asked the fake to create, and the thread it asked from.
struct CreatedWindow {
  WindowOptions options;
  std::thread::id thread;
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
  std::shared_ptr<ScreenQueries> screen_queries() override;
  void set_screen_queries(std::shared_ptr<ScreenQueries> screen);
  // Records the options and adds a hidden window (visible when the options say so); a label in
  // use is refused as the real shell refuses it. Any thread.
  base::Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  // Runs before each later creation, outside the fake's lock (a slow build sleeps in it); its
  // failure fails the creation. None: creations go ahead at once.
  void set_window_builder(std::function<base::Result<void>(const WindowOptions&)> builder);
  std::vector<CreatedWindow> created_windows() const;
  // Events sent and window calls made, in one order: "emit_to {label} {event} {payload}",
  // "emit {event} {payload}" and "{label} {call}".
  std::vector<std::string> journal() const;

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

  // Called with each later event right after it is recorded, on the emitting thread and outside
  // the fake's lock (so it may call into the code under test). Until clear().
  void set_event_observer(std::function<void(const EmittedEvent&)> observer);

  // Waits until `count` events named `event` were emitted; for handlers that emit from tasks.
  bool wait_for_events(std::string_view event, std::size_t count, std::chrono::milliseconds timeout);

 private:
  void record(EmittedEvent e);
  void note(const std::string& entry);

  struct Journal {
    std::mutex mu;
    std::vector<std::string> entries;
  };
  // Shared with the windows, which may outlive the app in a thread that still holds one.
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  mutable std::mutex mu_;
  std::vector<CreatedWindow> created_;
  std::function<base::Result<void>(const WindowOptions&)> builder_;
  std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  std::vector<ChannelMessage> channel_;
  std::function<bool(const ChannelMessage&)> channel_gate_;
  std::function<void(const EmittedEvent&)> observer_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::optional<int> exit_code_;
  std::shared_ptr<Dialogs> dialogs_;
  std::shared_ptr<ScreenQueries> screen_;
};

}  // namespace shell
