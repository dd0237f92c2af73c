#include "shell/fake/fake_app.h"

#include <algorithm>

namespace shell {

void FakeWindow::record(const char* call, std::optional<bool> visible) {
  std::lock_guard lock(mu_);
  calls_.emplace_back(call);
  if (closed_) return;
  if (visible) visible_ = *visible;
}

void FakeWindow::show() { record("show", true); }
void FakeWindow::hide() { record("hide", false); }
void FakeWindow::focus() { record("focus", std::nullopt); }

void FakeWindow::close() {
  std::lock_guard lock(mu_);
  calls_.emplace_back("close");
  closed_ = true;
  visible_ = false;
}

bool FakeWindow::is_visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

bool FakeWindow::is_closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeApp::record(EmittedEvent e) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void FakeApp::emit(std::string_view event, const nlohmann::json& payload) {
  record({std::nullopt, std::string(event), payload});
}

void FakeApp::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  record({std::string(label), std::string(event), payload});
}

std::shared_ptr<Window> FakeApp::window(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->is_closed()) return nullptr;
  return it->second;
}

std::vector<std::string> FakeApp::window_labels() {
  std::lock_guard lock(mu_);
  std::vector<std::string> labels;
  for (auto& [label, w] : windows_) {
    if (!w->is_closed()) labels.push_back(label);
  }
  return labels;
}

bool FakeApp::channel_send(std::string_view label, std::uint64_t page, std::uint32_t channel_id,
                           const nlohmann::json& message) {
  {
    std::lock_guard lock(mu_);
    ChannelMessage m{std::string(label), page, channel_id, message};
    if (channel_gate_ && !channel_gate_(m)) return false;
    channel_.push_back(std::move(m));
  }
  cv_.notify_all();
  return true;
}

void FakeApp::set_channel_gate(std::function<bool(const ChannelMessage&)> gate) {
  std::lock_guard lock(mu_);
  channel_gate_ = std::move(gate);
}

bool FakeApp::wait_for_channel_messages(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return channel_.size() >= count; });
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mu_);
  exit_code_ = code;
}

std::shared_ptr<Dialogs> FakeApp::dialogs() {
  std::lock_guard lock(mu_);
  return dialogs_;
}

void FakeApp::set_dialogs(std::shared_ptr<Dialogs> dialogs) {
  std::lock_guard lock(mu_);
  dialogs_ = std::move(dialogs);
}

std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label, bool visible) {
  std::lock_guard lock(mu_);
  auto& slot = windows_[label];
  if (!slot || slot->is_closed()) slot.reset(new FakeWindow(label, visible));
  return slot;
}

std::shared_ptr<FakeWindow> FakeApp::fake_window(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<EmittedEvent> FakeApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<EmittedEvent> FakeApp::events_named(std::string_view event) const {
  std::lock_guard lock(mu_);
  std::vector<EmittedEvent> out;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
               [&](const EmittedEvent& e) { return e.event == event; });
  return out;
}

std::vector<ChannelMessage> FakeApp::channel_messages() const {
  std::lock_guard lock(mu_);
  return channel_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

void FakeApp::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
  channel_.clear();
  channel_gate_ = nullptr;
  exit_code_.reset();
}

bool FakeApp::wait_for_events(std::string_view event, std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const EmittedEvent& e) {
             return e.event == event;
           })) >= count;
  });
}

}  // namespace shell
