// Channels over the real GTK shell (needs a display; skipped without one): a channel belongs to
// the page load that made it, and its messages come before the call's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_app.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* INDEX_HTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/page.js"></script></head><body></body></html>
)";

// Each load holds one call with a channel, then reports what the channel brought before and
// after the answer; the first load reloads once it has reported.
constexpr const char* PAGE_JS = R"(
const bridge = window.__VANTOR__;
const got = [];
const ch = new bridge.Channel((m) => got.push(m));
const answer = await bridge.invoke('hold', {onChunk: ch, channel: ch.id});
const atAnswer = got.slice();
await new Promise((r) => setTimeout(r, 300));
await bridge.invoke('report', {answer, atAnswer, got});
if (!sessionStorage.getItem('reloaded')) {
  sessionStorage.setItem('reloaded', '1');
  location.reload();
}
)";

struct Held {
  std::uint64_t page = 0;
  std::uint32_t channel = 0;
  shell::IpcCall call;
};

class Recorder {
 public:
  void hold(shell::IpcCall call) {
    const json& args = std::get<json>(call.payload);
    Held h{call.page, args.at("channel").get<std::uint32_t>(), std::move(call)};
    std::lock_guard lock(mu_);
    held_.push_back(std::move(h));
    cv_.notify_all();
  }
  void report(json args) {
    std::lock_guard lock(mu_);
    reports_.push_back(std::move(args));
    cv_.notify_all();
  }
  // The n-th held call (from 1), waiting for it.
  std::optional<Held> held(std::size_t n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return held_.size() >= n; })) return std::nullopt;
    Held h = std::move(held_[n - 1]);
    return h;
  }
  std::optional<json> report_(std::size_t n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return reports_.size() >= n; })) return std::nullopt;
    return reports_[n - 1];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Held> held_;
  std::vector<json> reports_;
};

void answer(shell::IpcCall& call, const json& value) {
  call.respond({shell::IpcAnswer::Kind::json, value.dump()});
}

TEST(GtkChannel, BelongsToItsPageLoadAndComesBeforeTheAnswer) {
  std::string why;
  if (!ext_test::display(&why)) GTEST_SKIP() << "no display: " << why;
  Recorder recorder;
  shell::gtk::GtkAppOptions options;
  options.assets = [](std::string_view path) -> std::optional<shell::gtk::Asset> {
    if (path == "/index.html") return shell::gtk::Asset{"text/html", INDEX_HTML, {}};
    if (path == "/page.js") return shell::gtk::Asset{"text/javascript", PAGE_JS, {}};
    return std::nullopt;
  };
  options.handler = [&](shell::IpcCall&& call) {
    if (call.command == "hold") {
      recorder.hold(std::move(call));
    } else if (call.command == "report") {
      recorder.report(std::get<json>(call.payload));
      answer(call, nullptr);
    } else {
      return false;
    }
    return true;
  };
  auto made = shell::gtk::GtkApp::create(std::move(options));
  if (!made) GTEST_SKIP() << made.error().message;
  auto& app = **made;
  ASSERT_TRUE(app.create_window({.label = "main", .url = "index.html", .visible = false}));

  std::vector<std::string> failures;
  auto expect = [&](bool ok, std::string what) {
    if (!ok) failures.push_back(std::move(what));
  };
  std::thread driver([&] {
    auto first = recorder.held(1);
    if (!first) return expect(false, "no call from the first page"), app.exit(1);
    // The middle one as JSON text, which goes to the page as it is, in its place.
    for (int i = 0; i < 3; ++i) {
      expect(i == 1 ? app.channel_send_text("main", first->page, first->channel, " 1 ")
                    : app.channel_send("main", first->page, first->channel, i),
             "send on page 1");
    }
    answer(first->call, "done");
    auto report = recorder.report_(1);
    expect(report && (*report)["answer"] == "done" && (*report)["atAnswer"] == json({0, 1, 2}) &&
               (*report)["got"] == json({0, 1, 2}),
           "page 1 got its messages in order before the answer: " + (report ? report->dump() : "none"));

    // After the reload: the old page's sends are refused and never reach the new page, even
    // under the new page's channel id.
    auto second = recorder.held(2);
    if (!second) return expect(false, "no call from the reloaded page"), app.exit(1);
    expect(second->page != first->page, "a reload is a new page load");
    expect(!app.channel_send("main", first->page, first->channel, "stale"), "old channel refused");
    expect(!app.channel_send("main", first->page, second->channel, "stale"), "old page refused");
    expect(!app.channel_send_text("main", first->page, second->channel, "\"stale\""),
           "old page refused as text");
    expect(app.channel_send("main", second->page, second->channel, "fresh"), "send on page 2");
    answer(second->call, "done");
    report = recorder.report_(2);
    expect(report && (*report)["got"] == json({"fresh"}),
           "page 2 got only its own message: " + (report ? report->dump() : "none"));

    // After the webview is gone nothing is taken.
    auto window = app.window("main");
    if (window) window->close();
    for (int i = 0; i < 300 && app.window("main"); ++i) std::this_thread::sleep_for(10ms);
    expect(!app.channel_send("main", second->page, second->channel, "late"), "closed window refused");
    app.exit(0);
  });
  app.run();
  driver.join();
  for (const auto& f : failures) ADD_FAILURE() << f;
}

}  // namespace
