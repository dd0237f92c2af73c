// A window of an outside page with its own filters over the real GTK shell (needs a display;
// skipped without one): no bridge in its page, every navigation and window request through its
// filters, navigate / URL / script from the core, destroyed listeners, and storage kept in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_server.h"
#include "shell/gtk/gtk_app.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Reports where it is and whether any bridge reached it, and keeps a cookie.
constexpr const char* PAGE = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
document.cookie = "outside_session=kept-in-memory; max-age=3600; path=/";
localStorage.setItem("outside", "kept-in-memory");
fetch("/report", {method: "POST", body: JSON.stringify({href: location.href,
  bridge: typeof window.__VANTOR__ !== "undefined",
  handlers: !!(window.webkit && window.webkit.messageHandlers && Object.keys(window.webkit.messageHandlers).length)})});
</script></body></html>)";

// Log of filter calls, each entry a kind and a URL joined by one space. The mutex allows notes
// from whichever thread runs the filters, and seen() returns a copy, so the checks can walk it
// without holding the lock.
class Filters {
 public:
  void note(std::string kind, const std::string& url) {
    std::lock_guard lock(mu_);
    seen_.push_back(kind + " " + url);
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

// Reads the whole file as raw bytes, so a text embedded in a binary database is found too. A file
// that cannot be opened reads as empty and counts as not holding the text.
bool file_holds(const fs::path& path, std::string_view text) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return bytes.find(text) != std::string::npos;
}

TEST(GtkFilteredWindow, OutsidePageUnderItsOwnFilters) {
  std::string why;
  if (!ext_test::display(&why)) GTEST_SKIP() << "no display: " << why;
  fakes::FakeServer server;
  // Each path except /report gets the same page, whose script posts one report. The number of
  // reports therefore tells how many page loads got as far as running their script.
  server.set_handler([](const fakes::Recorded& r) {
    if (r.path == "/report") return fakes::Answer::reply(204);
    fakes::Answer page = fakes::Answer::reply(200, PAGE);
    page.content_type = "text/html; charset=utf-8";
    return page;
  });
  auto reports = [&] {
    std::vector<json> out;
    for (const auto& r : server.requests()) {
      if (r.path == "/report") out.push_back(json::parse(r.body));
    }
    return out;
  };
  // Polls for up to 2000 × 10 ms, about 20 seconds, then looks once more, so a report that arrives
  // during the last sleep still counts.
  auto wait_report = [&](std::size_t n) {
    for (int i = 0; i < 2000 && reports().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return reports().size() >= n;
  };

  ext_test::TempDir folders;
  shell::gtk::GtkAppOptions options;
  options.assets = [](std::string_view) -> std::optional<shell::gtk::Asset> { return std::nullopt; };
  options.handler = [](shell::IpcCall&&) { return false; };
  // Both folders lie under the temporary one, so the scan at the end of the test covers what the
  // shell writes there.
  options.data_dir = (folders.path() / "data").string();
  options.cache_dir = (folders.path() / "cache").string();
  auto made = shell::gtk::GtkApp::create(std::move(options));
  if (!made) GTEST_SKIP() << made.error().message;
  auto& app = **made;

  Filters filters;
  const std::string origin = server.base_url();
  shell::WindowOptions o{.label = "outside", .url = server.url("/first"), .visible = false};
  o.private_storage = true;
  o.file_drops = false;
  o.navigation_filter = [&](const std::string& url) {
    filters.note("navigate", url);
    return url.starts_with(origin + "/");
  };
  o.new_window_filter = [&](const std::string& url) {
    filters.note("window", url);
    return true;  // asked to allow: the shell still opens no webview
  };
  // A window that exists only as a holder, so the loop does not end when "outside" goes.
  ASSERT_TRUE(app.create_window({.label = "main", .url = "index.html", .visible = false}));
  auto outside = app.create_window(o);
  ASSERT_TRUE(outside) << outside.error().message;
  std::shared_ptr<shell::Window> window = *outside;

  // Filled only by the driver thread and read only after join(), so it needs no lock. The failures
  // become test failures on the main thread.
  std::vector<std::string> failures;
  auto expect = [&](bool ok, std::string what) {
    if (!ok) failures.push_back(std::move(what));
  };
  std::atomic<int> destroyed{0};
  // app.run() keeps the main thread busy until exit, so the steps run on a thread of their own.
  // Each way out of this function must call done(), or run() would not return and the test would
  // hang.
  std::thread driver([&] {
    auto done = [&] { app.exit(0); };
    if (!wait_report(1)) return expect(false, "the first page never reported"), done();
    json first = reports()[0];
    expect(first["bridge"] == false && first["handlers"] == false, "no bridge in the page: " + first.dump());

    expect(window->evaluate_script("location.href = '/second';").has_value(), "script runs");
    if (!wait_report(2)) return expect(false, "a same-origin link did not load"), done();
    auto url = window->current_url();
    expect(url && *url == server.url("/second"), "current URL: " + (url ? *url : url.error().message));

    // Another host and port than the page's origin, so the navigation filter refuses it. Nothing
    // needs to listen there.
    expect(window->evaluate_script("location.href = 'http://localhost:65000/away';").has_value(),
           "script runs");
    expect(window->evaluate_script("window.open('/popup');").has_value(), "script runs");
    // Neither the refused navigation nor the popup leads to a report that could be waited for, so
    // a fixed pause gives both time to reach the filters.
    std::this_thread::sleep_for(500ms);
    url = window->current_url();
    expect(url && *url == server.url("/second"), "a refused navigation stays: " + (url ? *url : ""));
    // The two labels are "main" and "outside". The popup must add none, although its filter
    // answered true.
    expect(app.window_labels().size() == 2, "no window of the page's own");

    expect(window->navigate(server.url("/third")).has_value(), "navigate");
    if (!wait_report(3)) return expect(false, "navigate did not load"), done();

    expect(window->on_destroyed([&] { ++destroyed; }).has_value(), "listener added");
    expect(window->on_destroyed([&] { ++destroyed; }).has_value(), "second listener added");
    window->close();
    // Waits up to 5 seconds for both listeners. The two checks below need the window to be gone,
    // which the listeners' calls show.
    for (int i = 0; i < 500 && destroyed < 2; ++i) std::this_thread::sleep_for(10ms);
    expect(!window->on_destroyed([] {}).has_value(), "a gone window refuses listeners");
    expect(!window->current_url().has_value(), "a gone window has no URL");
    done();
  });
  app.run();
  driver.join();
  for (const auto& f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(destroyed, 2);

  auto seen = filters.seen();
  auto has = [&](const std::string& entry) {
    return std::find(seen.begin(), seen.end(), entry) != seen.end();
  };
  EXPECT_TRUE(has("navigate " + server.url("/first"))) << "its own first load is filtered too";
  EXPECT_TRUE(has("navigate " + server.url("/second")));
  EXPECT_TRUE(has("navigate http://localhost:65000/away")) << testing::PrintToString(seen);
  EXPECT_TRUE(has("window " + server.url("/popup")));
  EXPECT_TRUE(has("navigate " + server.url("/third")));
  // The page puts the same text in a cookie and in localStorage, so one search covers both. The
  // cookie's max-age makes it a persistent one, which a store on disk would normally keep.
  for (const auto& e : fs::recursive_directory_iterator(folders.path())) {
    if (e.is_regular_file()) {
      EXPECT_FALSE(file_holds(e.path(), "kept-in-memory")) << e.path();
    }
  }
}

}  // namespace
