// Raw byte answers over the real GTK shell (needs a display; skipped without one): the page gets
// each body byte for byte as an ArrayBuffer, after what was sent before it, and a body is there
// only for the call it answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "shell/gtk/gtk_app.h"
#include "support.h"

namespace {

using nlohmann::json;

constexpr const char* RAW_INDEX_HTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/raw.js"></script></head><body></body></html>
)";

// Each call's channel message is sent before its answer; `before` is how many had arrived when
// the answer did.
constexpr const char* RAW_PAGE_JS = R"(
const bridge = window.__VANTOR__;
const got = [];
const ch = new bridge.Channel((m) => got.push(m));
const answers = [];
for (const len of [0, 1, 256, 300000]) {
  const b = await bridge.invoke('raw', { len, channel: ch.id, onChunk: ch });
  const u = new Uint8Array(b);
  answers.push({ len, buffer: b instanceof ArrayBuffer, length: u.length,
                 same: u.every((x, i) => x === i % 256), before: got.length });
}
const guessed = await fetch('/__vantor/answer/00000000000000000000000000000000');
await bridge.invoke('report', { answers, guessed: guessed.status });
)";

TEST(GtkRawAnswer, ReachesThePageWholeAndInOrder) {
  std::string why;
  if (!ext_test::display(&why)) GTEST_SKIP() << "no display: " << why;
  std::optional<json> report;
  shell::App* app_ptr = nullptr;
  shell::gtk::GtkAppOptions options;
  options.assets = [](std::string_view path) -> std::optional<shell::gtk::Asset> {
    if (path == "/index.html") return shell::gtk::Asset{"text/html", RAW_INDEX_HTML, {}};
    if (path == "/raw.js") return shell::gtk::Asset{"text/javascript", RAW_PAGE_JS, {}};
    return std::nullopt;
  };
  options.handler = [&](shell::IpcCall&& call) {
    const json& args = std::get<json>(call.payload);
    if (call.command == "raw") {
      auto len = args.at("len").get<std::size_t>();
      auto channel = args.at("channel").get<std::uint32_t>();
      // Off the main thread, as a task answers.
      std::thread([app = app_ptr, page = call.page, channel, len, respond = std::move(call.respond)] {
        app->channel_send("main", page, channel, len);
        std::string body(len, '\0');
        for (std::size_t i = 0; i < len; ++i) body[i] = static_cast<char>(i % 256);
        respond({shell::IpcAnswer::Kind::bytes, std::move(body)});
      }).detach();
    } else if (call.command == "report") {
      report = args;
      call.respond({shell::IpcAnswer::Kind::json, "null"});
      app_ptr->exit(0);
    } else {
      return false;
    }
    return true;
  };
  auto made = shell::gtk::GtkApp::create(std::move(options));
  if (!made) GTEST_SKIP() << made.error().message;
  auto& app = **made;
  app_ptr = &app;
  ASSERT_TRUE(app.create_window({.label = "main", .url = "index.html", .visible = false}));
  struct Limit {
    shell::App* app;
    bool fired = false;
  } limit{&app};
  guint timer = g_timeout_add_seconds(
      30,
      [](gpointer p) -> gboolean {
        auto* l = static_cast<Limit*>(p);
        l->fired = true;
        l->app->exit(1);
        return G_SOURCE_REMOVE;
      },
      &limit);
  app.run();
  if (!limit.fired) g_source_remove(timer);

  ASSERT_TRUE(report) << "the page reported nothing";
  json expected = json::array();
  int sent = 0;
  for (int len : {0, 1, 256, 300000}) {
    expected.push_back({{"len", len}, {"buffer", true}, {"length", len}, {"same", true}, {"before", ++sent}});
  }
  EXPECT_EQ((*report)["answers"], expected);
  EXPECT_EQ((*report)["guessed"], 404) << "a name no answer gave";
}

}  // namespace
