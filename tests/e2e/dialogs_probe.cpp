// The chat file dialogs in the real GTK shell: a page that calls "pick_attachments", then
// "download_file" of a file that an in-process fake agent serves, and prints both answers as one
// JSON line ({"picked": ..., "downloaded": ...}) before it ends. tests/e2e/dialogs_e2e.py drives
// the dialogs with xdotool.
//
//   vantor_dialogs_probe
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "a2a/connection.h"
#include "attach/grants.h"
#include "chat/commands.h"
#include "fakes/fake_agent.h"
#include "ipc/registry.h"
#include "shell/gtk/extensions.h"
#include "shell/gtk/gtk_app.h"
#include "shell/states.h"
#include "state/app_state.h"

namespace {

// Runs a page through one file pick and one download against an agent in the same process, with
// the real chat commands behind the bridge. main builds the agent, the shared state and the frozen
// command registry first, then the shell, and opens one window on the page. The page's script
// calls the two commands in turn and hands both results to probe_done, which prints them and ends
// the loop. The handler in main answers the probe's own two commands and passes other calls on to
// the chat handler.
constexpr const char* CSP =
    "default-src 'self'; base-uri 'none'; object-src 'none'; script-src 'self'; connect-src 'self'";

constexpr const char* INDEX_HTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>dialogs probe</title>
<script type="module" src="/probe.js"></script></head><body><h1 id="status">picking</h1></body></html>
)";

// settle turns a rejected call into {error: ...}, so a failed pick or download is still reported
// instead of stopping the script. The heading's text moves from "picking" to "saving" to "done" as
// the steps pass.
constexpr const char* PROBE_JS = R"(
const bridge = window.__VANTOR__;
const status = document.getElementById('status');
const settle = (p) => p.then((ok) => ({ ok }), (error) => ({ error }));
const picked = await settle(bridge.invoke('pick_attachments', {}));
status.textContent = 'saving';
const uri = await bridge.invoke('probe_file_uri', {});
const downloaded = await settle(bridge.invoke('download_file', { agentId: 'demo', uri, name: 'reports/report.txt' }));
status.textContent = 'done';
await bridge.invoke('probe_done', { picked, downloaded });
)";

// An unknown path gives nullopt. Only the HTML answer carries the policy header, since the policy
// of a document also governs the scripts it loads.
std::optional<shell::gtk::Asset> find_asset(std::string_view path) {
  static const std::map<std::string, std::pair<const char*, const char*>, std::less<>> TABLE = {
      {"/index.html", {"text/html", INDEX_HTML}},
      {"/probe.js", {"text/javascript", PROBE_JS}},
  };
  auto it = TABLE.find(path);
  if (it == TABLE.end()) return std::nullopt;
  shell::gtk::Asset asset{it->second.first, it->second.second, {}};
  if (asset.content_type == "text/html") asset.headers.emplace_back("Content-Security-Policy", CSP);
  return asset;
}

void answer_json(shell::IpcCall& call, const nlohmann::json& value) {
  call.respond(shell::IpcAnswer{shell::IpcAnswer::Kind::json, value.dump()});
}

}  // namespace

int main() {
  fakes::FakeAgent agent("/a/demo/");
  const std::string file_uri = agent.server().url("/a/demo/downloads/report.txt");

  shell::States states;
  (void)states.manage<state::AppState>();
  (void)states.manage<attach::AttachmentGrants>();
  a2a::AgentCard card;
  card.name = "demo";
  card.url = agent.endpoint();
  // The connection error ends the probe here, before a window exists; on success the connection is
  // stored under "demo", the agentId the page sends with download_file.
  auto connection = a2a::new_agent_connection(std::move(card), {});
  if (!connection) {
    std::fprintf(stderr, "vantor_dialogs_probe: %s\n", connection.error().message.c_str());
    return 1;
  }
  states.get<state::AppState>().insert_agent_connection("demo", *connection);

  auto registry = std::make_shared<ipc::Registry>();
  registry->set_owner("chat");
  chat::register_commands(*registry);
  if (auto frozen = registry->freeze(); !frozen) {
    std::fprintf(stderr, "vantor_dialogs_probe: %s\n", frozen.error().message.c_str());
    return 1;
  }

  // Starts empty because of a circle: the app is created from options that hold the handler, while
  // make_ipc_handler needs the finished app. Both sides share this pointer, so filling it in after
  // create reaches the handler the app already has.
  auto chat_handler = std::make_shared<shell::IpcHandler>();
  shell::gtk::GtkApp* app_ptr = nullptr;
  shell::gtk::GtkAppOptions options;
  options.assets = find_asset;
  options.handler = [&, chat_handler](shell::IpcCall&& call) {
    if (call.command == "probe_file_uri") {
      answer_json(call, file_uri);
      return true;
    }
    if (call.command == "probe_done") {
      // A payload that is not JSON prints "null", so standard output still gets its one line.
      const auto* args = std::get_if<nlohmann::json>(&call.payload);
      std::printf("%s\n", args ? args->dump().c_str() : "null");
      std::fflush(stdout);
      answer_json(call, nullptr);
      app_ptr->exit(0);
      return true;
    }
    return *chat_handler && (*chat_handler)(std::move(call));
  };
  auto extensions = shell::gtk::Extensions::install({.app_name = "dialogs probe"}, options);
  auto app = shell::gtk::GtkApp::create(std::move(options));
  if (!app) {
    std::fprintf(stderr, "vantor_dialogs_probe: %s\n", app.error().message.c_str());
    return 1;
  }
  app_ptr = app->get();
  *chat_handler = ipc::make_ipc_handler(registry, **app, states);

  shell::gtk::WindowOptions main_window;
  main_window.label = "main";
  main_window.title = "dialogs probe";
  main_window.width = 800;
  main_window.height = 600;
  if (auto made = (*app)->create_window(main_window); !made) {
    std::fprintf(stderr, "vantor_dialogs_probe: %s\n", made.error().message.c_str());
    return 1;
  }
  return (*app)->run();
}
