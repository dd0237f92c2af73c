// A page's call messages through the real dispatcher: every command of the golden table, with the
// fake shell and the states start-up registers, signed out in a private home whose proxies all
// lead to a loopback trap (nothing leaves the machine).
//
// Input: two bytes pick the command (modulo the table), one byte the form, one the calling window,
// and the rest is what the form makes of it:
//   0: the rest is the page's argument text, read by the bridge's own parser;
//   1: every argument the command declares gets a value built from the rest (oversized texts,
//      nesting up to the bridge's limit, edge numbers, wrong types);
//   2: the rest as a raw byte body.
// Every call must be answered exactly once within the bound, with JSON (or bytes), and no handler
// may fault: an "internal error in" answer, a panic or a sanitizer report ends the run.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_store.h"
#include "app/application.h"
#include "app/build_info.h"
#include "app/command_surface.h"
#include "app/native_language.h"
#include "app/setup.h"
#include "attach/drops.h"
#include "attach/grants.h"
#include "attach/states.h"
#include "base/json.h"
#include "context/description.h"
#include "coordinator/client.h"
#include "coordinator/urls.h"
#include "desktop/shortcuts.h"
#include "desktop/states.h"
#include "desktop/tray.h"
#include "ipc/registry.h"
#include "platform/memory_credential_store.h"
#include "rt/rt.h"
#include "shell/fake/fake_app.h"
#include "shell/fake/fake_extensions.h"
#include "shell/fake/fake_main_loop.h"
#include "state/app_state.h"
#include "sweep/sandbox.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Signed out no call waits on a network; only a hang comes near it.
constexpr auto CALL_BOUND = 20s;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

struct Command {
  std::string name;
  bool quick = false;
  std::vector<std::string> keys;  // the argument keys, in reading order
};

std::vector<Command> read_table(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("ipc_fuzz: cannot read " + path);
  std::vector<Command> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream row(line);
    for (std::string col; std::getline(row, col, '\t');) cols.push_back(col);
    if (cols.size() < 3) die("ipc_fuzz: a malformed row in the command table: " + line);
    Command c{cols[0], cols[1] == "quick", {}};
    if (cols[2] != "-") {
      std::stringstream args(cols[2]);
      for (std::string a; std::getline(args, a, ',');) c.keys.push_back(a.substr(0, a.find(':')));
    }
    out.push_back(std::move(c));
  }
  if (out.empty()) die("ipc_fuzz: the command table is empty");
  return out;
}

class NoTray : public desktop::TrayHost {
 public:
  base::Result<> create(const desktop::TrayIconSpec&, desktop::TrayMenuListener) override { return {}; }
};

// The process as start-up leaves it before the first call, once for the whole run: start-up's
// threads hold on to its states.
struct World {
  sweep::Sandbox sandbox;
  shell::FakeMainLoop loop{shell::FakeMainLoop::Mode::threaded};
  shell::FakeApp shell;
  app::Application app;
  std::shared_ptr<const ipc::Registry> registry;
  std::vector<Command> table;
  std::atomic<bool> panicked{false};

  World() {
    rt::set_panic_hook([this](const rt::PanicInfo& info) {
      std::fprintf(stderr, "panic: %s at %s\n", info.message.c_str(), info.location.c_str());
      panicked = true;
    });
    app.dirs = app::resolve_app_dirs();
    if (!app.dirs.config || !app.dirs.data || !app.dirs.cache) die("ipc_fuzz: no app folders");
    coordinator::set_client_version(std::string(context::APP_VERSION));
    coordinator::set_native_ui_locale_source(&app::native_ui_locale);
    app.vault =
        std::make_shared<const account::CredentialVault>(std::make_shared<platform::MemoryCredentialStore>(),
                                                         std::string(context::IDENTIFIER), *app.dirs.config);
    account::init_account_store(app::app_config_dir(context::IDENTIFIER), app.vault);

    bool states = app.states.manage<state::AppState>() && app.states.manage<desktop::AgentDrag>() &&
                  app.states.manage<attach::Attach>() && app.states.manage<desktop::GhostSupport>() &&
                  app.states.manage<attach::DropGrants>() && app.states.manage<attach::RemoteDrops>() &&
                  app.states.manage<attach::AttachmentGrants>();
    if (!states) die("ipc_fuzz: a state would not register");
    desktop::install_hotkeys(std::make_shared<shell::FakeHotkeys>());
    desktop::install_opener(std::make_shared<shell::FakeOpener>());
    desktop::install_tray_host(std::make_shared<NoTray>(), [](std::string_view) {});

    shell.add_window("main", false);
    app.shell = &shell;
    loop.post([this] { app::setup_app(app); });
    if (!loop.wait_idle(30s)) die("ipc_fuzz: start-up did not finish");
    auto surface = app::build_command_surface();
    if (!surface) die("ipc_fuzz: " + surface.error().message);
    registry = *surface;
    table = read_table(VANTOR_COMMAND_TABLE);
    for (const Command& c : table) {
      if (!registry->find(c.name)) die("ipc_fuzz: " + c.name + " is in the table but not registered");
    }
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

// Reads the fuzzer's bytes front to back; past the end everything is zero.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string text(size_t most) {
    size_t n = std::min<size_t>(byte() % (most + 1), size_ - std::min(pos_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  bool done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// One value as a page could send it: the bridge passes any JSON value up to its nesting limit.
Json value_from(Bytes& in, int depth = 0) {
  switch (in.byte() % 12) {
    case 0:
      return nullptr;
    case 1:
      return in.byte() & 1;
    case 2: {
      static const std::int64_t edges[] = {
          0, -1, 1, 255, 65535, 65536, 4294967295LL, 4294967296LL, INT64_MIN, INT64_MAX};
      return edges[in.byte() % std::size(edges)];
    }
    case 3:
      return UINT64_MAX;
    case 4: {
      static const double odd[] = {0.5, -0.0, 1e308, -1e308, 4294967295.5, 1e-320};
      return odd[in.byte() % std::size(odd)];
    }
    case 5:
      return in.text(64);  // may be any bytes: the bridge would refuse invalid UTF-8, so repaired below
    case 6:
      // Oversized: up to 1 MiB of one letter.
      return std::string(static_cast<size_t>(in.byte()) << 12, 'x');
    case 7: {
      // Nested arrays, as deep as the bridge passes.
      size_t levels = 1 + in.byte() * base::JSON_MAX_DEPTH / 256;
      Json v = Json::array();
      for (size_t i = 1; i < levels; ++i) v = Json::array({std::move(v)});
      return v;
    }
    case 8: {
      Json a = Json::array();
      for (int n = in.byte() % 6; n > 0 && depth < 8; --n) a.push_back(value_from(in, depth + 1));
      return a;
    }
    case 9: {
      Json o = Json::object();
      for (int n = in.byte() % 6; n > 0 && depth < 8; --n) o[in.text(12)] = value_from(in, depth + 1);
      return o;
    }
    case 10:
      // Many members.
      return Json::array_t(static_cast<size_t>(in.byte()) * 256, Json(1));
    default:
      return "";
  }
}

// What the bridge hands on: text it has read as JSON, so every string is valid UTF-8.
std::optional<Json> as_the_bridge_reads(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto parsed = base::parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

class Box {
 public:
  void answer(shell::IpcAnswer a) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(a));
    cv_.notify_all();
  }
  bool wait(std::chrono::seconds bound) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return !answers_.empty(); });
  }
  std::vector<shell::IpcAnswer> answers() {
    std::lock_guard lock(mu_);
    return answers_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<shell::IpcAnswer> answers_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  World& w = world();
  const Command& c = w.table[(data[0] | data[1] << 8) % w.table.size()];
  const unsigned form = data[2] % 3;
  static const char* labels[] = {"main", "badge-a-1", "desktop-agent", "panel-attached-x", "agent-ghost", ""};
  const std::string label = labels[data[3] % std::size(labels)];
  Bytes in(data + 4, size - 4);

  std::variant<Json, std::string> payload;
  if (form == 0) {
    std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    auto parsed = base::parse_json(text);
    if (!parsed) return 0;  // the bridge refuses the message
    payload = std::move(*parsed);
  } else if (form == 1) {
    Json args = Json::object();
    for (const std::string& key : c.keys) {
      if (in.byte() % 8 == 0) continue;  // left out
      args[key] = value_from(in);
    }
    if (!in.done()) args[in.text(16)] = value_from(in);  // one more the command does not read
    auto read = as_the_bridge_reads(args);
    if (!read) return 0;
    payload = std::move(*read);
  } else {
    payload = std::string(reinterpret_cast<const char*>(data + 4), size - 4);
  }

  auto box = std::make_shared<Box>();
  auto call = std::make_shared<shell::IpcCall>();
  call->command = c.name;
  call->window_label = label;
  call->payload = std::move(payload);
  call->respond = [box](shell::IpcAnswer a) { box->answer(std::move(a)); };
  auto declined = std::make_shared<std::atomic<bool>>(false);
  // The shell delivers every call on the event-loop thread.
  w.loop.post(
      [&w, call, declined] { *declined = !w.registry->dispatch(std::move(*call), w.shell, w.app.states); });
  if (!box->wait(CALL_BOUND) && !*declined)
    die(fmt::format("{}: no answer within {} s", c.name, CALL_BOUND.count()));
  if (*declined) die(c.name + ": declined as an unknown command");
  auto answers = box->answers();
  if (answers.size() > 1) die(c.name + ": answered more than once");
  const shell::IpcAnswer& answer = answers.front();
  if (answer.kind != shell::IpcAnswer::Kind::bytes) {
    Json body = Json::parse(answer.body, nullptr, false);
    if (body.is_discarded()) die(c.name + ": the answer is not JSON: " + answer.body.substr(0, 200));
    if (answer.kind == shell::IpcAnswer::Kind::error && body.is_string() &&
        body.get<std::string>().starts_with("internal error in ")) {
      die(c.name + ": " + body.get<std::string>().substr(0, 300));
    }
  }
  if (w.panicked) die(c.name + ": the panic hook was called");
  // What the fake shell recorded is of no use here, and would only grow.
  w.shell.clear();
  return 0;
}
