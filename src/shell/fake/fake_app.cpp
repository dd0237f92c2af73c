/*
 * Stands in for an app and its windows by recording calls and keeping just enough state to answer
 * queries. A FakeWindow keeps its own call list and also passes each entry, prefixed with its
 * label, to a journal that FakeApp shares, so window calls and emitted events can be read as one
 * sequence. FakeApp also stores events and channel messages, and wakes waiting threads as they
 * arrive. Each window and the app have their own mutex, and the journal has a third that may be
 * taken while the app's is held.
 */
#include "shell/fake/fake_app.h"

#include <fmt/format.h>

#include <algorithm>

namespace shell {

// Calls on a closed window are still listed, but they can't make it visible again. An empty
// `visible` leaves the visibility as it is.
void FakeWindow::record(const std::string& call, std::optional<bool> visible) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    if (!closed_ && visible) visible_ = *visible;
  }
  // Called after the window's lock is released, so the journal's mutex is not taken under it.
  if (note_) note_(label_ + " " + call);
}

// The common path for calls that must fail once the window is closed; a failed call leaves no
// trace in the list or the journal. The lock ends before record(), which takes it again.
base::Result<void> FakeWindow::geometry(std::string call) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::fail(fmt::format("window `{}` is gone", label_));
  }
  record(call, std::nullopt);
  return {};
}

base::Result<void> FakeWindow::set_position(double x, double y) {
  return geometry(fmt::format("position {},{}", x, y));
}
base::Result<void> FakeWindow::set_size(double width, double height) {
  return geometry(fmt::format("size {},{}", width, height));
}
base::Result<void> FakeWindow::set_physical_position(std::int32_t x, std::int32_t y) {
  return geometry(fmt::format("physical_position {},{}", x, y));
}
base::Result<void> FakeWindow::set_physical_size(std::uint32_t width, std::uint32_t height) {
  return geometry(fmt::format("physical_size {},{}", width, height));
}

double FakeWindow::scale_factor() const {
  std::lock_guard lock(mu_);
  return scale_;
}

std::optional<std::uint64_t> FakeWindow::native_handle() const {
  std::lock_guard lock(mu_);
  return native_;
}

void FakeWindow::set_scale_factor(double scale) {
  std::lock_guard lock(mu_);
  scale_ = scale;
}

void FakeWindow::set_native_handle(std::optional<std::uint64_t> handle) {
  std::lock_guard lock(mu_);
  native_ = handle;
}

// Does its own closed check instead of using geometry(), which records without changing the
// visibility.
base::Result<void> FakeWindow::show() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::failf("window `{}` is gone", label_);
  }
  record("show", true);
  return {};
}
void FakeWindow::hide() { record("hide", false); }
void FakeWindow::focus() { record("focus", std::nullopt); }

// Each call is recorded, but the destroyed listeners run on the first one only.
void FakeWindow::close() {
  std::vector<std::function<void()>> destroyed;
  {
    std::lock_guard lock(mu_);
    calls_.emplace_back("close");
    // The listeners are moved out under the lock and run after it, when the window already reads
    // as closed and they are free to call its methods.
    if (!closed_) destroyed = std::move(destroyed_);
    destroyed_.clear();
    closed_ = true;
    visible_ = false;
  }
  if (note_) note_(label_ + " close");
  for (auto& listener : destroyed) listener();
}

base::Result<void> FakeWindow::navigate(std::string_view url) {
  // Recorded before the filter is asked, so a navigation the filter refuses still appears in the
  // calls and returns success; only the current URL shows that it did not happen.
  TRY(geometry(fmt::format("navigate {}", url)));
  page_navigates(std::string(url));
  return {};
}

base::Result<std::string> FakeWindow::current_url() {
  std::lock_guard lock(mu_);
  if (closed_) return base::failf("window `{}` is gone", label_);
  if (url_reads_fail_) return base::fail("the webview did not answer");
  return url_;
}

base::Result<void> FakeWindow::evaluate_script(std::string_view script) {
  return geometry(fmt::format("evaluate {}", script));
}

base::Result<void> FakeWindow::on_destroyed(std::function<void()> listener) {
  std::lock_guard lock(mu_);
  // The listeners have already been handed out by then, so one added now would never run.
  if (closed_) return base::failf("window `{}` is gone", label_);
  destroyed_.push_back(std::move(listener));
  return {};
}

// Acts as the page itself navigating: nothing is recorded, and the result says whether the URL
// changed hands. The filter is copied so that it runs unlocked and may call back into the window.
bool FakeWindow::page_navigates(const std::string& url) {
  std::function<bool(const std::string&)> filter;
  {
    std::lock_guard lock(mu_);
    filter = navigation_filter_;
  }
  if (filter && !filter(url)) return false;
  set_current_url(url);
  return true;
}

// Only gives the filter's verdict and creates no window; without a filter the answer is yes.
bool FakeWindow::page_opens_window(const std::string& url) {
  std::function<bool(const std::string&)> filter;
  {
    std::lock_guard lock(mu_);
    filter = new_window_filter_;
  }
  return !filter || filter(url);
}

void FakeWindow::set_current_url(std::string url) {
  std::lock_guard lock(mu_);
  url_ = std::move(url);
}

// False means badges are refused or the window is closed, and neither case is recorded. A count of
// 3 is recorded as "badge 3", an empty one as "badge cleared".
bool FakeWindow::set_badge_count(std::optional<std::uint32_t> count) {
  {
    std::lock_guard lock(mu_);
    if (badges_refused_) return false;
  }
  return geometry(count ? fmt::format("badge {}", *count) : std::string("badge cleared")).has_value();
}

void FakeWindow::refuse_badges(bool refuse) {
  std::lock_guard lock(mu_);
  badges_refused_ = refuse;
}

void FakeWindow::fail_url_reads(bool fail) {
  std::lock_guard lock(mu_);
  url_reads_fail_ = fail;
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
  std::function<void(const EmittedEvent&)> observer;
  EmittedEvent seen;
  {
    std::lock_guard lock(mu_);
    observer = observer_;
    // Copied before `e` is moved into the list below, and only when there is an observer to
    // receive it.
    if (observer) seen = e;
    // Noted while mu_ is held, so events stand in the journal in the same order as in events_. An
    // event "tick" with payload 5 reads "emit tick 5", or "emit_to main tick 5" when sent to
    // "main".
    note(e.target ? fmt::format("emit_to {} {} {}", *e.target, e.event, e.payload.dump())
                  : fmt::format("emit {} {}", e.event, e.payload.dump()));
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
  // Runs with the lock released, so an observer may call events() or emit again.
  if (observer) observer(seen);
}

void FakeApp::set_event_observer(std::function<void(const EmittedEvent&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

// Takes only the journal's mutex, since record() calls it with mu_ held. The order is mu_ first,
// then the journal; code holding the journal's mutex must not take mu_.
void FakeApp::note(const std::string& entry) {
  std::lock_guard lock(journal_->mu);
  journal_->entries.push_back(entry);
}

std::vector<std::string> FakeApp::journal() const {
  std::lock_guard lock(journal_->mu);
  return journal_->entries;
}

base::Result<std::shared_ptr<Window>> FakeApp::create_window(const WindowOptions& options) {
  std::function<base::Result<void>(const WindowOptions&)> builder;
  {
    std::lock_guard lock(mu_);
    // Every attempt is kept with its calling thread, including those that the builder or a label
    // clash then fails.
    created_.push_back({options, std::this_thread::get_id()});
    builder = builder_;
  }
  // The builder runs unlocked and can fail the creation before the label is checked.
  if (builder) TRY(builder(options));
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(options.label);
    // The label of a closed window is free to use again.
    if (it != windows_.end() && !it->second->is_closed()) {
      return base::failf("a window with the label `{}` already exists", options.label);
    }
  }
  auto window = add_window(options.label, options.visible);
  {
    // The filters go in before the first navigation, so they also judge options.url. If it is
    // refused, the window is still returned, without that URL.
    std::lock_guard lock(window->mu_);
    window->navigation_filter_ = options.navigation_filter;
    window->new_window_filter_ = options.new_window_filter;
  }
  window->page_navigates(options.url);
  return std::static_pointer_cast<Window>(window);
}

void FakeApp::set_window_builder(std::function<base::Result<void>(const WindowOptions&)> builder) {
  std::lock_guard lock(mu_);
  builder_ = std::move(builder);
}

std::vector<CreatedWindow> FakeApp::created_windows() const {
  std::lock_guard lock(mu_);
  return created_;
}

void FakeApp::emit(std::string_view event, const nlohmann::json& payload) {
  record({std::nullopt, std::string(event), payload});
}

void FakeApp::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  record({std::string(label), std::string(event), payload});
}

// Treats a closed window as absent, whereas fake_window() still returns it so that its calls can
// be read.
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
    // Unlike the observer and the builder, the gate runs with mu_ held, so it must keep away from
    // methods that lock it. A refused message is not stored and wakes nobody.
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

// Counts all messages stored since the last clear(), whatever their label or channel: with 2 there
// already, waiting for 3 needs one more. False means the time ran out first.
bool FakeApp::wait_for_channel_messages(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return channel_.size() >= count; });
}

// Only notes the code and ends nothing; a later call replaces it.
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

std::shared_ptr<ScreenQueries> FakeApp::screen_queries() {
  std::lock_guard lock(mu_);
  return screen_;
}

void FakeApp::set_screen_queries(std::shared_ptr<ScreenQueries> screen) {
  std::lock_guard lock(mu_);
  screen_ = std::move(screen);
}

// An open window with this label is returned as it is, and `visible` is then ignored. A closed one
// is replaced in the map, while those who hold the old window keep it.
std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label, bool visible) {
  std::lock_guard lock(mu_);
  auto& slot = windows_[label];
  if (!slot || slot->is_closed()) {
    // Captures the journal rather than the app, so a window's note never needs the app's mu_.
    slot.reset(new FakeWindow(label, visible, [journal = journal_](const std::string& e) {
      std::lock_guard lock(journal->mu);
      journal->entries.push_back(e);
    }));
  }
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

// Empties the records and drops the gate, the observer and the exit code. Windows with their own
// call lists, created_, the builder, the dialogs and the screen queries stay.
void FakeApp::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
  channel_.clear();
  {
    std::lock_guard journal(journal_->mu);
    journal_->entries.clear();
  }
  channel_gate_ = nullptr;
  observer_ = nullptr;
  exit_code_.reset();
}

// Counts events of that name since the last clear(), broadcast and targeted alike. A count of 0
// succeeds at once.
bool FakeApp::wait_for_events(std::string_view event, std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const EmittedEvent& e) {
             return e.event == event;
           })) >= count;
  });
}

}  // namespace shell
