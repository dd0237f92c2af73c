// A small executable over the GTK shell for the end-to-end tests and the shell benchmark: a
// placeholder asset table with a test page and a handful of test commands.
//
//   vantor_shell_probe [--automation] [--outside URL] [--single-instance] [LINK...]
//                                                       the test page in a window "main"; with
//                                                       --single-instance a later launch hands
//                                                       its command line over and ends
//   vantor_shell_probe --bench N [--warmup W]           N no-op round trips, figures on stdout
//   vantor_shell_probe --idle S                         resident memory S seconds after first paint
//   vantor_shell_probe --bench-create N                 N windows made in turn: create call to its
//                                                       answer and to the new window's first paint
//   vantor_shell_probe --exit-check                     the loop ends when the last window is gone
//   vantor_shell_probe --exit-with CODE                 exit() from a worker ends with CODE
#include <dirent.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "platform/single_instance.h"
#include "rt/rt.h"
#include "shell/fake/fake_extensions.h"
#include "shell/gtk/acl.h"
#include "shell/gtk/core.h"
#include "shell/gtk/extensions.h"
#include "shell/gtk/gtk_app.h"

namespace {

using nlohmann::json;
using shell::IpcAnswer;
using shell::IpcCall;

// Unlike the client's policy, forms may go out: what keeps them in is then the shell's lock.
constexpr const char* CSP =
    "default-src 'self'; base-uri 'none'; object-src 'none'; form-action 'self' http://127.0.0.1:*; "
    "script-src 'self'; style-src 'self' 'unsafe-inline'; frame-src 'self' http://127.0.0.1:*; connect-src "
    "'self'";

// The outside links and the form start with harmless targets of the page's own. PROBE_JS points
// them at the --outside address after probe_config has answered and sets the heading to "ready"
// last, so a test that waits for "ready" finds them and the frames in place.
constexpr const char* INDEX_HTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>shell probe</title>
<script type="module" src="/probe.js"></script></head>
<body><h1 id="status">loading</h1>
<p><a id="outside-link" href="#">outside link</a> <a id="outside-blank" href="#" target="_blank">outside, new window</a>
<a id="own-link" href="/index.html#own">own link</a> <a id="mail-link" href="mailto:someone@example.invalid">mail</a></p>
<form id="outside-form" method="post" action="/form.html"><input type="hidden" name="code" value="single-use">
<button id="outside-submit" type="submit">post outside</button></form>
<div id="frames"></div></body></html>
)";

// The query string picks the page's job. "bench", "painted" and "create" return early; "report"
// and "ticks" leave their marks and go on; "idle" stops after its paint; with none of these the
// frames and outside targets are set up. afterPaint waits for two animation frames, because the
// first callback still runs before its frame is drawn. In benchCreate the listener is in place
// before the window is created, so a fast new page cannot report its paint unheard, and each
// window is asked to close before the next is made.
constexpr const char* PROBE_JS = R"(
const q = new URLSearchParams(location.search);
const bridge = window.__VANTOR__;
window.frameReports = [];
window.addEventListener('message', (e) => { if (e.data && e.data.probeFrame) window.frameReports.push(e.data); });
const status = document.getElementById('status');

function afterPaint() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

async function bench() {
  const n = Number(q.get('bench')), warm = Number(q.get('warmup') || 200);
  for (let i = 0; i < warm; i++) await bridge.invoke('probe_noop', {});
  await bridge.invoke('probe_bench_start', {});
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await bridge.invoke('probe_noop', {});
  const total = performance.now() - t0;
  await bridge.invoke('probe_bench_done', { n, totalMs: total });
}

// Each window made in turn: from the create call to its answer, and to the new page's first paint.
async function benchCreate() {
  const n = Number(q.get('create'));
  const answers = [], paints = [];
  for (let i = 0; i < n; i++) {
    let painted;
    const paint = new Promise((resolve) => { painted = resolve; });
    const off = await bridge.listen('probe://painted', (e) => { if (e.payload.i === i) painted(performance.now()); });
    const label = 'desktop-bench-' + i;
    const t0 = performance.now();
    await bridge.invoke('plugin:webview|create_webview_window', { label, url: 'index.html?painted=' + i, width: 400, height: 300 });
    answers.push(performance.now() - t0);
    paints.push((await paint) - t0);
    off();
    await bridge.invoke('plugin:window|close', { label });
  }
  await bridge.invoke('probe_bench_create_done', { answers, paints });
}

async function main() {
  if (!bridge) { status.textContent = 'no bridge'; return; }
  if (q.has('bench')) { await afterPaint(); await bench(); return; }
  if (q.has('painted')) { await afterPaint(); await bridge.emitTo('main', 'probe://painted', { i: Number(q.get('painted')) }); return; }
  if (q.has('create')) { await afterPaint(); await benchCreate(); return; }
  if (q.has('report')) await bridge.invoke('probe_mark', { tag: 'page=' + location.search + location.hash });
  if (q.has('ticks')) {
    // How often a 50 ms interval fires in 2 s, for the hidden-window pace.
    let n = 0;
    const timer = setInterval(() => n++, 50);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    clearInterval(timer);
    await bridge.invoke('probe_mark', { tag: 'ticks=' + n });
  }
  if (q.has('idle')) { await afterPaint(); await bridge.invoke('probe_painted', {}); status.textContent = 'idle'; return; }
  const config = await bridge.invoke('probe_config', {});
  const frames = document.getElementById('frames');
  const own = document.createElement('iframe');
  own.src = '/frame.html';
  frames.appendChild(own);
  if (config.outside) {
    const outside = document.createElement('iframe');
    outside.src = config.outside + '/frame.html';
    frames.appendChild(outside);
    document.getElementById('outside-link').href = config.outside + '/away.html';
    document.getElementById('outside-blank').href = config.outside + '/blank.html';
    document.getElementById('outside-form').action = config.outside + '/form.html';
  }
  status.textContent = 'ready';
}
main().catch((e) => { status.textContent = 'error: ' + e; });
)";

// The same page is loaded as a frame of the page's own origin; its script reports to the parent
// what it can reach from there.
constexpr const char* FRAME_HTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/frame.js"></script></head><body>frame</body></html>
)";

// Tells the parent whether a frame sees the bridge object and the raw message handler; PROBE_JS
// collects these reports in frameReports. Where the handler is visible, the frame also posts one
// call without a key and one with a made-up key. Both ask for probe_mark, so a call that got
// through would show up in probe_marks as "own-frame" or "own-frame-guess".
constexpr const char* FRAME_JS = R"(
(function () {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantorIpc;
  const report = { probeFrame: true, origin: location.origin, hasBridge: typeof window.__VANTOR__ !== 'undefined', hasHandler: !!h };
  if (h) {
    h.postMessage(JSON.stringify({ id: 1, cmd: 'probe_mark', args: { tag: 'own-frame' } }));
    h.postMessage(JSON.stringify({ key: 'guess', id: 2, cmd: 'probe_mark', args: { tag: 'own-frame-guess' } }));
  }
  window.parent.postMessage(report, '*');
})();
)";

// The name under which launches with --single-instance find each other; try_hand_over gets it in
// main.
constexpr std::string_view PROBE_IDENTIFIER = "app.vantor.shellprobe";
// Arguments with this prefix count as deep links, both on the probe's own command line and in one
// handed over by a later launch.
constexpr std::string_view LINK_PREFIX = "ombrelclient://";

// Records every URL the shell opens (those the opener's rules admit), then opens it for real.
class RecordingOpener final : public shell::Opener {
 public:
  RecordingOpener(std::shared_ptr<shell::Opener> real, std::function<void(const std::string&)> record)
      : real_(std::move(real)), record_(std::move(record)) {}
  base::Result<void> open_url(std::string_view url) override {
    // The record is made before the real opener runs, so an admitted URL is listed even when
    // opening it fails. A URL the rules refuse is not recorded but still goes to the real opener,
    // whose result the caller gets.
    if (shell::gtk::opener_url_allowed(url, true)) record_(std::string(url));
    return real_->open_url(url);
  }
  base::Result<void> open_path(const std::filesystem::path& path) override { return real_->open_path(path); }
  base::Result<void> reveal_item_in_dir(const std::filesystem::path& path) override {
    return real_->reveal_item_in_dir(path);
  }

 private:
  std::shared_ptr<shell::Opener> real_;
  std::function<void(const std::string&)> record_;
};

// The state that the command handler, the window events, the opener and the worker threads share
// through g_probe. It lives on main's stack, and main takes the listener, the extensions and the
// app down by hand, in that order, before it returns.
struct Probe {
  std::unique_ptr<shell::gtk::GtkApp> app;
  std::shared_ptr<shell::gtk::Extensions> extensions;
  // The same object is given to the extensions in main, so probe_notifications can list what they
  // sent through it.
  std::shared_ptr<shell::FakeNotifier> notifier = std::make_shared<shell::FakeNotifier>();
  std::unique_ptr<platform::InstanceListener> instance;
  std::string outside;
  // Held around the lists below, which several callbacks fill and the probe_ commands read: marks,
  // opened, launches, window_events and the bench's arrivals, and also around sticky_kept.
  std::mutex mu;
  std::vector<std::string> marks;
  std::vector<std::string> opened;
  // One object per later launch with its "args" and "cwd", whether or not it carried a link.
  json launches = json::array();
  std::vector<std::string> window_events;
  // Set at the first refused close of "desktop-sticky", so the second close goes through.
  bool sticky_kept = false;
  // --bench
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  // True between probe_bench_start and probe_bench_done. The warm-up calls come before the start
  // command, so they leave no arrival times.
  bool measuring = false;
  // --idle
  int idle_seconds = 0;
};

// GLib callbacks and plain function handlers carry no probe of their own and reach it here. main
// sets it before it creates anything that could call back.
Probe* g_probe = nullptr;

// The std::less<> comparator lets the map be searched with a string_view without building a
// std::string. An unknown path gives nullopt. The policy header goes on the two HTML pages only,
// as a document's policy also covers the scripts it loads.
std::optional<shell::gtk::Asset> find_asset(std::string_view path) {
  static const std::map<std::string, std::pair<const char*, const char*>, std::less<>> TABLE = {
      {"/index.html", {"text/html", INDEX_HTML}},
      {"/probe.js", {"text/javascript", PROBE_JS}},
      {"/frame.html", {"text/html", FRAME_HTML}},
      {"/frame.js", {"text/javascript", FRAME_JS}},
  };
  auto it = TABLE.find(path);
  if (it == TABLE.end()) return std::nullopt;
  shell::gtk::Asset asset{it->second.first, it->second.second, {}};
  if (asset.content_type == "text/html") asset.headers.emplace_back("Content-Security-Policy", CSP);
  return asset;
}

// The value travels as serialised text, so nullptr becomes the answer "null".
void answer_json(IpcCall& call, const json& value) {
  call.respond(IpcAnswer{IpcAnswer::Kind::json, value.dump()});
}

// The error text is sent as a JSON string, quoted and escaped, so that messages with quotes or
// line breaks arrive whole.
void answer_error(IpcCall& call, std::string_view text) {
  call.respond(IpcAnswer{IpcAnswer::Kind::error, json(std::string(text)).dump()});
}

// Gives an empty object for raw bytes or JSON that is not an object, so the readers below need no
// check of their own. Otherwise the reference points into the call's payload and must not be used
// after the call is moved or gone.
const json& args_of(const IpcCall& call) {
  static const json empty = json::object();
  const json* j = std::get_if<json>(&call.payload);
  return j && j->is_object() ? *j : empty;
}

// Two layers are checked: whether the argument could be read at all, and whether it was there.
// Either failing gives an empty string, so callers cannot tell a missing argument from an empty
// one.
std::string arg_text(const IpcCall& call, std::string_view key) {
  auto v = base::opt_text(args_of(call), key);
  return v && *v ? **v : std::string();
}

// As arg_text, but a missing or unreadable number gives the fallback.
std::uint32_t arg_u32(const IpcCall& call, std::string_view key, std::uint32_t fallback) {
  auto v = base::opt_u32(args_of(call), key);
  return v && *v ? **v : fallback;
}

// Nearest rank: the value at position ceil(p * size), counted from 1, with no interpolation. For
// four values p = 0.5 gives rank 2, so index 1, the lower of the middle two; p = 1.0 gives rank 4,
// so index 3, the largest. The list must not be empty, which the callers check first. It is taken
// by value because it is sorted here.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, i ? i - 1 : 0)];
}

// VmRSS or Pss of a process in KiB, -1 when unreadable.
long proc_kb(int pid, const char* file, const char* key) {
  std::string path = fmt::format("/proc/{}/{}", pid, file);
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  std::size_t len = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    // The key includes its colon and must start the line, so "Pss:" matches neither "SwapPss:" nor
    // "Pss_Anon:". strtol then skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives
    // 5120.
    if (std::strncmp(line, key, len) == 0) {
      value = std::strtol(line + len, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

// The WebKit helper processes below this one (comm names are cut at 15 bytes).
std::vector<int> webkit_descendants(int root) {
  // First a snapshot of all processes with their parents, then a walk down from the root. /proc
  // lists processes without regard to the tree, so a child may come before its parent.
  std::vector<std::pair<int, int>> all;  // pid, ppid
  std::map<int, std::string> comm;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      int pid = std::atoi(e->d_name);
      // Entries of /proc that are not processes, such as "meminfo", turn into 0 here.
      if (pid <= 0) continue;
      std::string path = fmt::format("/proc/{}/stat", pid);
      FILE* f = std::fopen(path.c_str(), "r");
      // A process may end between the listing and this open; it is then left out.
      if (!f) continue;
      char buf[1024];
      std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      buf[n] = 0;
      // The name stands in parentheses and may itself hold blanks or parentheses, so it runs from
      // the first "(" to the last ")". In "1234 (WebKitWebProces) S 1200" the fields after it
      // start two characters past the ")": state S, parent 1200.
      char* l = std::strchr(buf, '(');
      char* r = std::strrchr(buf, ')');
      if (!l || !r) continue;
      char state;
      int ppid;
      if (std::sscanf(r + 2, "%c %d", &state, &ppid) != 2) continue;
      all.emplace_back(pid, ppid);
      comm[pid] = std::string(l + 1, r);
    }
    closedir(d);
  }
  std::vector<int> out, frontier{root};
  while (!frontier.empty()) {
    int parent = frontier.back();
    frontier.pop_back();
    for (auto [pid, ppid] : all) {
      if (ppid != parent) continue;
      // A child joins the walk whatever its name, so WebKit processes started through some other
      // helper are found too. Only those whose name begins with "WebKit" are returned, and the
      // root itself is not among them.
      frontier.push_back(pid);
      if (comm[pid].rfind("WebKit", 0) == 0) out.push_back(pid);
    }
  }
  return out;
}

void print_idle_figures() {
  int self = getpid();
  // Both measures are printed because RSS counts a shared page in full for each process, which
  // makes the sum over several processes too high, while PSS splits such a page among those that
  // share it.
  long self_rss = proc_kb(self, "status", "VmRSS:");
  long self_pss = proc_kb(self, "smaps_rollup", "Pss:");
  long child_rss = 0, child_pss = 0;
  auto children = webkit_descendants(self);
  for (int pid : children) {
    // A helper that has ended since the walk reads as -1; the floor of 0 keeps it from lowering
    // the sum.
    child_rss += std::max(0L, proc_kb(pid, "status", "VmRSS:"));
    child_pss += std::max(0L, proc_kb(pid, "smaps_rollup", "Pss:"));
  }
  std::printf(
      "bench_shell idle idle_s=%d self_rss_kb=%ld webkit_children_rss_kb=%ld total_rss_kb=%ld "
      "self_pss_kb=%ld "
      "total_pss_kb=%ld webkit_children=%zu\n",
      g_probe->idle_seconds, self_rss, child_rss, self_rss + child_rss, self_pss, self_pss + child_pss,
      children.size());
  std::fflush(stdout);
}

// Works from the times at which the no-op calls reached the handler. The gap between two arrivals
// is one whole round trip, as the page sends the next call only after the answer to the last. N
// calls give N - 1 gaps, so --bench 1000 prints n=999.
void print_bench_figures(const IpcCall& call) {
  std::vector<double> gaps;
  {
    std::lock_guard lock(g_probe->mu);
    for (std::size_t i = 1; i < g_probe->arrivals.size(); ++i) {
      gaps.push_back(
          std::chrono::duration<double, std::micro>(g_probe->arrivals[i] - g_probe->arrivals[i - 1]).count());
    }
  }
  if (gaps.empty()) {
    std::printf("bench_shell ipc n=0\n");
    return;
  }
  double mean = 0;
  for (double g : gaps) mean += g / static_cast<double>(gaps.size());
  double n = static_cast<double>(arg_u32(call, "n", 0));
  auto total = base::opt_double(args_of(call), "totalMs");
  // The page's own figure for the same loop, from milliseconds in total to microseconds per call:
  // 150 ms over 1000 calls is 150 us. It is -1 when the page sent no total or a count of 0.
  double page_mean = total && *total && n > 0 ? **total * 1000.0 / n : -1;
  std::printf(
      "bench_shell ipc n=%zu median_us=%.1f p90_us=%.1f p99_us=%.1f max_us=%.1f mean_us=%.1f "
      "page_mean_us=%.1f\n",
      gaps.size(), percentile(gaps, 0.5), percentile(gaps, 0.9), percentile(gaps, 0.99),
      percentile(gaps, 1.0), mean, page_mean);
  std::fflush(stdout);
}

// The native message dialogs that are open, as the person sees them.
constexpr GtkResponseType DIALOG_RESPONSES[] = {GTK_RESPONSE_CANCEL, GTK_RESPONSE_NO, GTK_RESPONSE_OK,
                                                GTK_RESPONSE_YES};

// Hidden dialogs are left out. The list from GTK must be freed, but it holds no references to its
// windows, so the pointers returned are good only until control goes back to the main loop.
std::vector<GtkMessageDialog*> message_dialogs() {
  std::vector<GtkMessageDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      out.push_back(GTK_MESSAGE_DIALOG(l->data));
  }
  g_list_free(all);
  return out;
}

json open_dialogs() {
  json out = json::array();
  for (GtkMessageDialog* d : message_dialogs()) {
    gchar* text = nullptr;
    gboolean markup = FALSE;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    // g_object_get hands out a copy of the text, which is freed at the end of the turn.
    g_object_get(d, "text", &text, "use-markup", &markup, "message-type", &type, nullptr);
    json buttons = json::array();
    for (GtkResponseType r : DIALOG_RESPONSES) {
      // Null when the dialog has no button for that response. The labels therefore follow the
      // order of DIALOG_RESPONSES, not their order on the screen.
      if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), r)) {
        buttons.push_back(gtk_button_get_label(GTK_BUTTON(b)));
      }
    }
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(d));
    // The shell window's label is read from the data attached to the GTK window. A dialog with no
    // parent, or whose parent has no label attached, reports null.
    auto* parent_label =
        parent ? static_cast<const char*>(g_object_get_data(G_OBJECT(parent), shell::gtk::WINDOW_LABEL_KEY))
               : nullptr;
    const char* title = gtk_window_get_title(GTK_WINDOW(d));
    out.push_back({{"title", title ? title : ""},
                   {"text", text ? text : ""},
                   {"markup", bool(markup)},
                   {"kind", type == GTK_MESSAGE_ERROR     ? "error"
                            : type == GTK_MESSAGE_WARNING ? "warning"
                                                          : "info"},
                   {"modal", bool(gtk_window_get_modal(GTK_WINDOW(d)))},
                   {"parent", parent_label ? json(parent_label) : json()},
                   {"buttons", buttons}});
    g_free(text);
  }
  return out;
}

// Compares with the same label text that open_dialogs lists, so a test can send back what
// probe_dialogs gave it. With several dialogs open, the first match in GTK's list wins; null means
// there is none.
GtkWidget* dialog_button(const std::string& label) {
  for (GtkMessageDialog* d : message_dialogs()) {
    for (GtkResponseType r : DIALOG_RESPONSES) {
      GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), r);
      if (b && label == gtk_button_get_label(GTK_BUTTON(b))) return b;
    }
  }
  return nullptr;
}

// The popup menus that are open, with each item's centre in screen coordinates, so a real pointer
// can choose one.
json open_menus() {
  json out = json::array();
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* top = GTK_WIDGET(l->data);
    GtkWidget* child = GTK_IS_BIN(top) ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
    GdkWindow* gdk = gtk_widget_get_window(top);
    // GTK puts a popup menu in a toplevel window of its own with the GtkMenu as its child. Other
    // windows, and menus not on the screen, are skipped.
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(top) || !gdk) continue;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    json items = json::array();
    GList* children = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* c = children; c; c = c->next) {
      GtkWidget* item = GTK_WIDGET(c->data);
      GtkAllocation a;
      gtk_widget_get_allocation(item, &a);
      int x = 0, y = 0;
      // The item's centre is first put in the coordinates of the popup, to which the popup's
      // origin on the screen is added below. With the origin at (100, 200), an item at (0, 30)
      // that is 80 wide and 20 high has its centre at (40, 40), so the pointer goes to (140, 240).
      gtk_widget_translate_coordinates(item, top, a.width / 2, a.height / 2, &x, &y);
      GtkWidget* label = GTK_IS_BIN(item) ? gtk_bin_get_child(GTK_BIN(item)) : nullptr;
      json entry = {{"kind", GTK_IS_SEPARATOR_MENU_ITEM(item)                 ? "separator"
                             : GTK_IS_CHECK_MENU_ITEM(item)                   ? "check"
                             : gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) ? "submenu"
                                                                              : "normal"},
                    {"sensitive", bool(gtk_widget_get_sensitive(item))},
                    {"x", ox + x},
                    {"y", oy + y}};
      // Only an item whose child is a plain label gets "text", "markup" and "underline"; for
      // others the keys are missing.
      if (label && GTK_IS_LABEL(label)) {
        entry["text"] = gtk_label_get_text(GTK_LABEL(label));
        entry["markup"] = bool(gtk_label_get_use_markup(GTK_LABEL(label)));
        entry["underline"] = bool(gtk_label_get_use_underline(GTK_LABEL(label)));
      }
      if (GTK_IS_CHECK_MENU_ITEM(item))
        entry["checked"] = bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
      items.push_back(entry);
    }
    g_list_free(children);
    out.push_back({{"x", ox}, {"y", oy}, {"items", items}});
  }
  g_list_free(all);
  return out;
}

// What the client does with a second launch: show the deep links to every window.
void on_second_launch(platform::SecondLaunch launch) {
  // Only arguments with the link prefix go to the windows, and without one no event is sent. The
  // launch itself is recorded whole either way.
  json links = json::array();
  for (const auto& a : launch.args) {
    if (a.starts_with(LINK_PREFIX)) links.push_back(a);
  }
  {
    std::lock_guard lock(g_probe->mu);
    g_probe->launches.push_back({{"args", launch.args}, {"cwd", launch.cwd}});
  }
  if (!links.empty()) g_probe->app->emit("single-instance://urls", links);
}

// Returns true once a command is the probe's, whether answered here or later from a thread or with
// an error, and false for a command it does not know, which it leaves untouched. cmd refers into
// the call, so it must not be read after the call has been moved; the two branches that move it
// into a thread return at once.
bool handle(IpcCall&& call) {
  const std::string& cmd = call.command;
  if (cmd == "probe_noop") {
    if (g_probe->measuring) {
      std::lock_guard lock(g_probe->mu);
      g_probe->arrivals.push_back(std::chrono::steady_clock::now());
    }
    // A ready-made text, so the measured round trip includes no JSON serialising here.
    call.respond(IpcAnswer{IpcAnswer::Kind::json, "null"});
    return true;
  }
  if (cmd == "probe_text") {
    answer_json(call, "hello " + arg_text(call, "name"));
    return true;
  }
  if (cmd == "probe_echo_bytes") {
    // The payload holds either JSON or raw bytes, the latter as a std::string; a JSON payload is
    // refused.
    auto* bytes = std::get_if<std::string>(&call.payload);
    if (!bytes) {
      answer_error(call, "probe_echo_bytes takes raw bytes");
    } else {
      call.respond(IpcAnswer{IpcAnswer::Kind::bytes, *bytes});
    }
    return true;
  }
  if (cmd == "probe_headers") {
    auto* bytes = std::get_if<std::string>(&call.payload);
    json headers = json::array();
    for (const auto& [k, v] : call.headers) headers.push_back({k, v});
    // "size" is null, not 0, when the payload was not raw bytes, so an empty body can be told
    // apart from JSON.
    answer_json(call, {{"headers", headers}, {"size", bytes ? json(bytes->size()) : json()}});
    return true;
  }
  if (cmd == "probe_burst") {
    // Events and the answer come from a worker thread, as they do from tasks.
    std::thread([call = std::move(call)]() mutable {
      std::string event = arg_text(call, "event");
      std::string to = arg_text(call, "to");
      std::uint32_t count = arg_u32(call, "count", 10);
      for (std::uint32_t i = 0; i < count; ++i) {
        // No "to" sends the event to all windows, otherwise only to the one named. "seq" counts
        // from 0, so the page can check order and loss.
        if (to.empty()) {
          g_probe->app->emit(event, {{"seq", i}});
        } else {
          g_probe->app->emit_to(to, event, {{"seq", i}});
        }
      }
      // Sent after the last event, from the same thread.
      answer_json(call, count);
    }).detach();
    return true;
  }
  if (cmd == "probe_stream") {
    std::string ref = arg_text(call, "onChunk");
    constexpr std::string_view PREFIX = "__CHANNEL__:";
    // The page names its channel by a text: "__CHANNEL__:7" stands for channel 7. The id is read
    // before the call moves into the thread.
    if (!ref.starts_with(PREFIX)) {
      answer_error(call, "onChunk is not a channel");
      return true;
    }
    auto id = static_cast<std::uint32_t>(std::strtoul(ref.c_str() + PREFIX.size(), nullptr, 10));
    std::thread([call = std::move(call), id]() mutable {
      // The chunks are addressed by window label, page and channel id, all taken from the call
      // itself, so they go to the page that asked. The answer follows the last chunk.
      std::uint32_t count = arg_u32(call, "count", 10);
      for (std::uint32_t i = 0; i < count; ++i)
        g_probe->app->channel_send(call.window_label, call.page, id, {{"chunk", i}});
      answer_json(call, "done");
    }).detach();
    return true;
  }
  if (cmd == "probe_mark" || cmd == "probe_marks" || cmd == "probe_opened" || cmd == "probe_window_events") {
    std::lock_guard lock(g_probe->mu);
    if (cmd == "probe_mark") {
      // The window's label comes first: a tag "ticks=40" sent from "main" is kept as
      // "main:ticks=40".
      g_probe->marks.push_back(call.window_label + ":" + arg_text(call, "tag"));
      answer_json(call, nullptr);
    } else {
      answer_json(call, cmd == "probe_marks"    ? g_probe->marks
                        : cmd == "probe_opened" ? g_probe->opened
                                                : g_probe->window_events);
    }
    return true;
  }
  if (cmd == "probe_config") {
    answer_json(call, {{"outside", g_probe->outside}, {"label", call.window_label}});
    return true;
  }
  if (cmd == "probe_open_window") {
    shell::gtk::WindowOptions o;
    o.label = arg_text(call, "label");
    o.url = arg_text(call, "url");
    o.title = o.label;
    o.width = 400;
    o.height = 300;
    auto visible = base::opt_bool(args_of(call), "visible");
    // Only an argument read as false hides the window; a missing or unreadable one leaves it
    // shown.
    o.visible = !(visible && *visible) || **visible;
    auto made = g_probe->app->create_window(o);
    if (made) {
      answer_json(call, nullptr);
    } else {
      answer_error(call, made.error().message);
    }
    return true;
  }
  if (cmd == "probe_notifications") {
    json all = json::array();
    for (const auto& n : g_probe->notifier->notifications())
      all.push_back({{"title", n.title}, {"body", n.body}});
    answer_json(call, all);
    return true;
  }
  if (cmd == "probe_launches") {
    std::lock_guard lock(g_probe->mu);
    answer_json(call, g_probe->launches);
    return true;
  }
  if (cmd == "probe_dialogs") {
    answer_json(call, open_dialogs());
    return true;
  }
  if (cmd == "probe_native") {
    auto window = g_probe->app->window(arg_text(call, "label"));
    // An unknown label and a window without a native handle both end as null.
    auto id = window ? window->native_handle() : std::nullopt;
    answer_json(call, id ? json(*id) : json());
    return true;
  }
  if (cmd == "probe_menus") {
    answer_json(call, open_menus());
    return true;
  }
  if (cmd == "probe_dialog_click") {
    // The person presses a button of the open dialog, as a click would.
    std::string label = arg_text(call, "label");
    GtkWidget* button = dialog_button(label);
    if (!button) {
      answer_error(call, "no open dialog has a button " + label);
      return true;
    }
    // GTK runs the click's handlers before this returns, so the dialog has taken its response by
    // the time the page gets its answer.
    gtk_button_clicked(GTK_BUTTON(button));
    answer_json(call, nullptr);
    return true;
  }
  if (cmd == "probe_bench_start") {
    g_probe->measuring = true;
    answer_json(call, nullptr);
    return true;
  }
  if (cmd == "probe_bench_done") {
    // Stops the recording before the figures are worked out; the exit comes last, after the
    // answer.
    g_probe->measuring = false;
    print_bench_figures(call);
    answer_json(call, nullptr);
    g_probe->app->exit(0);
    return true;
  }
  if (cmd == "probe_bench_create_done") {
    // A missing key, or one that is no array, gives an empty list, and entries that are not
    // numbers are dropped. Either list being empty prints n=0, which also keeps percentile from
    // getting an empty list.
    auto list = [&](const char* key) {
      std::vector<double> v;
      if (auto* a = base::opt_array(args_of(call), key).value_or(nullptr)) {
        for (const auto& x : *a)
          if (x.is_number()) v.push_back(x.get<double>());
      }
      return v;
    };
    auto answers = list("answers"), paints = list("paints");
    if (answers.empty() || paints.empty()) {
      std::printf("bench_shell create n=0\n");
    } else {
      std::printf(
          "bench_shell create n=%zu answer_median_ms=%.1f answer_p90_ms=%.1f answer_max_ms=%.1f "
          "paint_median_ms=%.1f paint_p90_ms=%.1f paint_max_ms=%.1f\n",
          answers.size(), percentile(answers, 0.5), percentile(answers, 0.9), percentile(answers, 1.0),
          percentile(paints, 0.5), percentile(paints, 0.9), percentile(paints, 1.0));
    }
    std::fflush(stdout);
    answer_json(call, nullptr);
    g_probe->app->exit(0);
    return true;
  }
  if (cmd == "probe_painted") {
    // Answered at once, so no call is left pending in the page while it idles. The timer then lets
    // idle_seconds pass on the main loop before the memory is read and the app ends.
    answer_json(call, nullptr);
    g_timeout_add_seconds(
        static_cast<guint>(g_probe->idle_seconds),
        [](gpointer) -> gboolean {
          print_idle_figures();
          g_probe->app->exit(0);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return true;
  }
  return false;
}

void on_window_event(shell::Window& window, shell::gtk::WindowEvent& event) {
  using Kind = shell::gtk::WindowEvent::Kind;
  // Held to the end of the handler, including the emit below. The mutex is not recursive, so
  // nothing called from here may lock it again on the same thread.
  std::lock_guard lock(g_probe->mu);
  std::string kind = event.kind == Kind::close_requested ? "close_requested"
                     : event.kind == Kind::destroyed     ? "destroyed"
                                                         : "files_dropped";
  g_probe->window_events.push_back(kind + ":" + window.label());
  // The page hears of the grant first, as the core's own handling would show it.
  if (event.kind == Kind::files_dropped)
    g_probe->app->emit_to(window.label(), "probe://granted", event.paths);
  // "desktop-sticky" refuses its first close, as a window that only hides would.
  if (event.kind == Kind::close_requested && window.label() == "desktop-sticky" && !g_probe->sticky_kept) {
    // Remembered first, then refused: the window stays open this once, and a later close request
    // is let through.
    g_probe->sticky_kept = true;
    event.prevent_close = true;
  }
}

// Returns the exit code, so main can print and leave in one statement. 64 is the customary code
// for wrong usage.
int usage() {
  std::fprintf(
      stderr,
      "usage: vantor_shell_probe [--automation] [--outside URL] [--single-instance] [LINK...] | --bench N "
      "[--warmup W] | --idle S | --bench-create N | --exit-check | --exit-with CODE\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false, exit_check = false, single_instance = false;
  // 0 means that a mode is off. exit_with starts at -1 instead, because 0 is an exit code one may
  // ask for.
  int bench = 0, warmup = 200, idle = 0, exit_with = -1, bench_create = 0;
  std::string outside;
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i on past the value it returns, so the loop does not read that value as a flag; null
    // when the command line ends first.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--automation") {
      automation = true;
    } else if (a == "--single-instance") {
      single_instance = true;
    } else if (a.starts_with(LINK_PREFIX)) {
      links.push_back(a);
    } else if (a.starts_with("ombrelclient:") || a == "--background") {
      // launch arguments the client reads; nothing for the probe
    } else if (a == "--exit-check") {
      exit_check = true;
    } else if (a == "--outside" || a == "--bench" || a == "--warmup" || a == "--idle" || a == "--exit-with" ||
               a == "--bench-create") {
      const char* v = next();
      if (!v) return usage();
      if (a == "--outside") outside = v;
      if (a == "--bench") bench = std::atoi(v);
      if (a == "--warmup") warmup = std::atoi(v);
      if (a == "--idle") idle = std::atoi(v);
      if (a == "--exit-with") exit_with = std::atoi(v);
      if (a == "--bench-create") bench_create = std::atoi(v);
    } else {
      return usage();
    }
  }

  Probe probe;
  probe.outside = outside;
  probe.idle_seconds = idle;
  g_probe = &probe;

  // Before anything that needs a display: a second launch ends here.
  if (single_instance) {
    std::vector<std::string> args(argv, argv + argc);
    std::error_code ec;
    // The whole command line goes over, program name included. The directory is an empty string if
    // it cannot be read, as the error_code form does not throw.
    auto handed = platform::try_hand_over(PROBE_IDENTIFIER, args, std::filesystem::current_path(ec).string());
    // Three outcomes: an error is reported and the probe starts anyway, without a listener; a
    // launch that was handed over ends with 0, even if it has a failure to report; the first
    // instance keeps the listener for later launches.
    if (!handed) {
      std::fprintf(stderr, "vantor_shell_probe: %s\n", handed.error().message.c_str());
    } else if (auto* over = std::get_if<platform::HandedOver>(&*handed)) {
      if (over->failure) std::fprintf(stderr, "vantor_shell_probe: hand-over: %s\n", over->failure->c_str());
      return 0;
    } else {
      probe.instance = std::move(std::get<platform::Primary>(*handed).listener);
    }
  }

  shell::gtk::GtkAppOptions options;
  options.assets = find_asset;
  options.handler = handle;
  options.on_window_event = on_window_event;
  // One recorder serves both ways out, the shell's open_external and the opener extension, so
  // probe_opened lists the URLs of both.
  auto opener = std::make_shared<RecordingOpener>(shell::gtk::make_opener(), [](const std::string& url) {
    std::lock_guard lock(g_probe->mu);
    g_probe->opened.push_back(url);
  });
  options.open_external = [opener](const std::string& url) { (void)opener->open_url(url); };
  probe.extensions = shell::gtk::Extensions::install(
      {.startup_links = links, .app_name = "shell probe", .opener = opener, .notifier = probe.notifier},
      options);
  options.automation = automation;
  options.console_log = std::getenv("VANTOR_PROBE_CONSOLE") != nullptr;
  // Puts the web data and cache below a folder of the test's choice: "/tmp/p" gives "/tmp/p/data"
  // and "/tmp/p/cache". Without the variable the options keep their defaults.
  if (const char* dir = std::getenv("VANTOR_PROBE_DATA")) {
    options.data_dir = fmt::format("{}/data", dir);
    options.cache_dir = fmt::format("{}/cache", dir);
  }
  // The options are moved away here, so whatever the app is to know has to be set above.
  auto app = shell::gtk::GtkApp::create(std::move(options));
  if (!app) {
    std::fprintf(stderr, "vantor_shell_probe: %s\n", app.error().message.c_str());
    return 1;
  }
  probe.app = std::move(*app);
  // The handler is set only now because on_second_launch uses the app. It passes each launch on to
  // the main thread and does no work of its own.
  if (probe.instance) {
    probe.instance->set_handler([](platform::SecondLaunch launch) {
      rt::run_on_main([launch = std::move(launch)]() mutable { on_second_launch(std::move(launch)); });
    });
  }

  shell::gtk::WindowOptions main_window;
  main_window.label = "main";
  main_window.title = "shell probe";
  main_window.width = 900;
  main_window.height = 700;
  main_window.min_width = 400;
  main_window.min_height = 300;
  // The mode reaches the page through its address: --bench 1000 loads
  // "index.html?bench=1000&warmup=200". If several modes are given, the last of these lines that
  // applies wins.
  if (bench > 0) main_window.url = fmt::format("index.html?bench={}&warmup={}", bench, warmup);
  if (idle > 0) main_window.url = "index.html?idle=1";
  if (bench_create > 0) main_window.url = fmt::format("index.html?create={}", bench_create);
  // With the second window left visible, the check covers the closing of both a hidden and a shown
  // window.
  if (exit_check) main_window.visible = false;
  if (auto made = probe.app->create_window(main_window); !made) {
    std::fprintf(stderr, "vantor_shell_probe: %s\n", made.error().message.c_str());
    return 1;
  }

  if (exit_check) {
    shell::gtk::WindowOptions second;
    second.label = "second";
    second.url = "index.html#second";
    if (auto made = probe.app->create_window(second); !made) return 1;
    // Close them from a worker thread after a moment: one hidden, one shown; the loop must end.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (const auto& label : g_probe->app->window_labels()) g_probe->app->window(label)->close();
    }).detach();
  }
  // Runs for any code from 0 up. The pause gives the loop below time to start, so that exit is
  // called from another thread while it runs.
  if (exit_with >= 0) {
    std::thread([exit_with] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      g_probe->app->exit(exit_with);
    }).detach();
  }

  // Blocks until the loop ends and gives the process its exit code.
  int code = probe.app->run();
  if (exit_check)
    std::printf("exit-check: the loop ended with %d, %zu windows left\n", code,
                probe.app->window_labels().size());
  // The listener goes first because its handler leads to the app; the extensions follow, and the
  // app goes last. g_probe still points to a whole Probe meanwhile.
  probe.instance.reset();
  probe.extensions.reset();
  probe.app.reset();
  return code;
}
