// The headless sweep over the whole command surface. Every command of the golden table goes
// through the real registry and dispatcher, with the fake shell and the states start-up registers,
// in a private home, once signed out and once signed in on the dev service's fakes (each in a
// process of its own, as ctest runs them): no arguments, each one missing, of the wrong type,
// null, odd strings, edge integers, deep values, byte bodies and other calling windows. Every call must be
// answered exactly once within the bound, an error as a text (or the documented error object);
// afterwards every state file must still read with its own reader.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/account_file.h"
#include "account/account_store.h"
#include "account/session.h"
#include "account/session_store.h"
#include "agents/connect.h"
#include "agents/roster.h"
#include "app/application.h"
#include "app/build_info.h"
#include "app/command_surface.h"
#include "app/native_language.h"
#include "app/setup.h"
#include "attach/drops.h"
#include "attach/grants.h"
#include "attach/remembered.h"
#include "attach/states.h"
#include "base/json.h"
#include "checkout/checkout.h"
#include "context/description.h"
#include "coordinator/client.h"
#include "coordinator/urls.h"
#include "desktop/background.h"
#include "desktop/login_item.h"
#include "desktop/shortcuts.h"
#include "desktop/states.h"
#include "desktop/tray.h"
#include "dev_service.h"
#include "environment/environment.h"
#include "ipc/harness.h"
#include "platform/memory_credential_store.h"
#include "rt/rt.h"
#include "shell/fake/fake_app.h"
#include "shell/fake/fake_extensions.h"
#include "shell/fake/fake_main_loop.h"
#include "signals/constants.h"
#include "signals/records.h"
#include "signals/spool.h"
#include "state/app_state.h"
#include "sweep/cases.h"
#include "sweep/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sweep::Case;
using sweep::Command;
using sweep::Expect;
using sweep::Json;

// Generous: signed out nothing waits on a network, signed in only on loopback fakes, so only a hang
// comes near it.
constexpr auto CALL_BOUND = 30s;
// Commands whose calls are in flight together.
constexpr std::size_t BATCH_COMMANDS = 12;
// The table is swept in shards, each in a process and world of its own, so ctest runs them side
// by side: one process waited out every slow answer in turn.
constexpr int SIGNED_OUT_SHARDS = 4;
constexpr int SIGNED_IN_SHARDS = 8;

// What reaches the panic hook; the hook keeps its log alive, so a late fault has somewhere to go.
class PanicLog {
 public:
  PanicLog() {
    rt::set_panic_hook([previous = rt::take_panic_hook(), log = log_](const rt::PanicInfo& info) {
      {
        std::lock_guard lock(log->mu);
        log->messages.push_back(info.message + (info.location.empty() ? "" : " at " + info.location));
      }
      if (previous) previous(info);
    });
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(log_->mu);
    return log_->messages;
  }

 private:
  struct Log {
    std::mutex mu;
    std::vector<std::string> messages;
  };
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

class RecordingTray : public desktop::TrayHost {
 public:
  base::Result<> create(const desktop::TrayIconSpec&, desktop::TrayMenuListener) override {
    created_ = true;
    return {};
  }
  bool created() const { return created_; }

 private:
  std::atomic<bool> created_{false};
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The process as start-up leaves it just before the first command arrives.
struct World {
  World(sweep::Sandbox& sandbox, dev_service::DevService* service) : sandbox(sandbox), service(service) {}

  sweep::Sandbox& sandbox;
  // Signed in on it when there is one.
  dev_service::DevService* service = nullptr;
  std::size_t sessions_minted = 0;
  std::size_t agents_connected = 0;
  shell::FakeMainLoop loop{shell::FakeMainLoop::Mode::threaded};
  shell::FakeApp shell;
  app::Application app;
  std::shared_ptr<shell::FakeOpener> opener = std::make_shared<shell::FakeOpener>();
  std::shared_ptr<shell::FakeHotkeys> hotkeys = std::make_shared<shell::FakeHotkeys>();
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
  std::shared_ptr<const ipc::Registry> registry;
  shell::IpcHandler handler;
  std::string base;  // the coordinator base coordinator.json names

  const fs::path& config() const { return *app.dirs.config; }
  const fs::path& data() const { return *app.dirs.data; }

  // Files of an earlier run, so the sweep has something to damage.
  void seed_state_files() {
    base = service ? service->coordinator().base_url() : sandbox.trap().base_url();
    std::optional<std::string> email;
    if (service) email = dev_service::DEMO_EMAIL;
    ASSERT_TRUE(
        account::save_coordinator_settings(config(), account::CoordinatorSettings{base, email, {}, {}}));
    if (service) keep_signed_in();

    desktop::BackgroundSettings settings;
    settings.dock_when_closed = true;
    settings.login_asked = true;
    ASSERT_TRUE(desktop::save_background_settings(config() / desktop::BACKGROUND_FILE, settings));

    write_bytes(config() / app::NATIVE_LANGUAGE_FILE, "de\n");

    agents::MyAgent agent;
    agent.name = "sweep-agent";
    agent.url = base + "/a/sweep-agent/";
    ASSERT_TRUE(agents::save_roster(config(), agents::RosterSnapshot{base, unix_now(), {agent}}));

    Json remembered = Json::array({{{"agent_id", "sweep-agent"},
                                    {"name", "Sweep"},
                                    {"cast_id", "sweep-cast"},
                                    {"app", "sweep"},
                                    {"application_id", ""},
                                    {"title_hash", attach::title_hash("Sweep")},
                                    {"saved_at", unix_now()}}});
    write_bytes(data() / attach::ATTACHMENTS_FILE, remembered.dump());

    signals::Signal seed;
    seed.code = "client.ui.sweep_seed";
    seed.severity = signals::Severity::warning;
    seed.count = 1;
    seed.first_ts = seed.last_ts = static_cast<double>(unix_now());
    write_bytes(data() / signals::SPOOL_FILE_NAME, signals::write_spool(signals::Spool{{seed}, {}}));
  }

  void start() {
    app.dirs = app::resolve_app_dirs();
    ASSERT_TRUE(app.dirs.config && app.dirs.data && app.dirs.cache);
    ASSERT_TRUE(app.dirs.config->string().starts_with(sandbox.root().string())) << app.dirs.config->string();

    coordinator::set_client_version(std::string(context::APP_VERSION));
    coordinator::set_native_ui_locale_source(&app::native_ui_locale);
    // The in-memory store: nothing reaches a keyring, and signed out means it stays empty.
    app.vault = std::make_shared<const account::CredentialVault>(
        std::make_shared<platform::MemoryCredentialStore>(), std::string(context::IDENTIFIER), config());
    account::init_account_store(app::app_config_dir(context::IDENTIFIER), app.vault);

    seed_state_files();
    if (testing::Test::HasFatalFailure()) return;

    // The shared states, as the assembly registers them.
    ASSERT_TRUE(app.states.manage<state::AppState>());
    ASSERT_TRUE(app.states.manage<desktop::AgentDrag>());
    ASSERT_TRUE(app.states.manage<attach::Attach>());
    ASSERT_TRUE(app.states.manage<desktop::GhostSupport>());
    ASSERT_TRUE(app.states.manage<attach::DropGrants>());
    ASSERT_TRUE(app.states.manage<attach::RemoteDrops>());
    ASSERT_TRUE(app.states.manage<attach::AttachmentGrants>());

    // The shell's extensions: every one records instead of reaching the desktop.
    desktop::install_hotkeys(hotkeys);
    desktop::install_opener(opener);
    desktop::install_tray_host(tray, [](std::string_view) {});

    shell.add_window("main", false);
    app.shell = &shell;
    loop.post([this] { app::setup_app(app); });
    ASSERT_TRUE(loop.wait_idle(30s)) << "setup did not finish";

    auto surface = app::build_command_surface();
    ASSERT_TRUE(surface) << surface.error().message;
    registry = *surface;
    handler = ipc::make_ipc_handler(registry, shell, app.states);
  }

  // A sign-out or a refused token among the calls ends the session; the next batch gets a fresh
  // one, so every batch runs signed in. The agent the calls name ("sweep") is the demo agent,
  // connected again when a call dropped it.
  void keep_signed_in() {
    if (!service) return;
    if (!fs::exists(config() / account::COORDINATOR_FILE)) {
      ASSERT_TRUE(account::save_coordinator_settings(
          config(), account::CoordinatorSettings{base, dev_service::DEMO_EMAIL, {}, {}}));
    }
    if (!account::load_session(*app.vault, base)) {
      std::string token = sessions_minted == 0
                              ? service->development_session()
                              : fmt::format("{}sweep_{}", environment::SESSION_TOKEN_PREFIX, sessions_minted);
      ++sessions_minted;
      service->coordinator().accept_token(token);
      auto saved = account::save_session(*app.vault, base, token);
      ASSERT_TRUE(saved) << saved.error().message;
    }
    auto* state = app.states.find<state::AppState>();
    if (!state || state->lookup_agent_connection("sweep")) return;
    const std::string demo = service->cell().url(std::string("/a/") + dev_service::DEMO_AGENT + "/");
    auto connected = agents::connect_my_agent(account::AppHandle{&shell, state, std::nullopt}, *state, demo,
                                              dev_service::DEMO_AGENT);
    ASSERT_TRUE(connected) << "connecting the demo agent: " << connected.error().message;
    auto connection = state->lookup_agent_connection(demo);
    ASSERT_TRUE(connection) << connection.error().message;
    state->insert_agent_connection("sweep", *connection);
    ++agents_connected;
  }

  // Every state the table's context column names is there: a missing one ends the process.
  std::vector<std::string> missing_states(const std::vector<Command>& table) const {
    const std::map<std::string, bool> found = {
        {"AppState", app.states.find<state::AppState>() != nullptr},
        {"AgentDrag", app.states.find<desktop::AgentDrag>() != nullptr},
        {"Attach", app.states.find<attach::Attach>() != nullptr},
        {"AttachmentGrants", app.states.find<attach::AttachmentGrants>() != nullptr},
        {"Background", app.states.find<desktop::Background>() != nullptr},
        {"DropGrants", app.states.find<attach::DropGrants>() != nullptr},
        {"GhostSupport", app.states.find<desktop::GhostSupport>() != nullptr},
        {"RemoteDrops", app.states.find<attach::RemoteDrops>() != nullptr},
    };
    std::set<std::string> out;
    for (const Command& c : table) {
      for (const std::string& name : c.context) {
        if (name == "window" || name == "raw") continue;
        auto it = found.find(name);
        if (it == found.end() || !it->second) out.insert(name + " (" + c.name + ")");
      }
    }
    return {out.begin(), out.end()};
  }
};

// ---- one call ---------------------------------------------------------------------------------

struct Sent {
  const Command* command = nullptr;
  std::string family, what, label;
  Expect expect;
  std::shared_ptr<ipc_test::AnswerBox> box;
  // Set on the event-loop thread when dispatch returns.
  struct Dispatch {
    std::atomic<bool> declined{false};
    std::atomic<bool> answered_before_return{false};
  };
  std::shared_ptr<Dispatch> dispatch = std::make_shared<Dispatch>();
};

struct Tally {
  std::size_t calls = 0, values = 0, error_texts = 0, error_objects = 0, bytes = 0, unanswered = 0;
};

bool has_members(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (!object.contains(k)) return false;
  }
  return true;
}

// What is wrong with the one answer a call received; empty when nothing is.
std::string judge(const Sent& s, const shell::IpcAnswer& answer) {
  const Command& c = *s.command;
  using Kind = shell::IpcAnswer::Kind;
  if (answer.kind == Kind::bytes) return c.answer == "bytes" ? "" : "answered raw bytes";

  // The page parses every body; one it cannot parse leaves its call failing for another reason.
  Json body = Json::parse(answer.body, nullptr, false);
  if (body.is_discarded()) return "the answer body is not JSON: " + answer.body.substr(0, 200);
  // No value the sweep sends holds U+FFFD; one in the answer means a text was cut inside a
  // character (or made invalid some other way) and then repaired on its way out.
  if (s.family != "bytes" && (answer.body.find("\xEF\xBF\xBD") != std::string::npos ||
                              answer.body.find("\\ufffd") != std::string::npos)) {
    return "the answer carries U+FFFD: " + answer.body.substr(0, 200);
  }

  if (answer.kind == Kind::json) {
    if (c.answer == "error")
      return "answered a value, but this command only fails: " + answer.body.substr(0, 200);
    if (c.answer == "null" && !body.is_null())
      return "answered " + answer.body.substr(0, 200) + " instead of null";
    if (s.expect.kind == Expect::Kind::missing || s.expect.kind == Expect::Kind::bytes ||
        s.expect.kind == Expect::Kind::refused) {
      return "ran, but argument `" + s.expect.key + "` should have been refused";
    }
    return "";
  }

  if (body.is_object()) {
    const std::string object = c.error_object();
    if (object == "DesktopError" && has_members(body, {"code", "reason", "retryable"})) return "";
    // "status" and "code" are left out when the failure has none.
    if (object == "RecordingError" && body.contains("message") && body["message"].is_string()) {
      bool known = true;
      for (const auto& member : body.items()) {
        known = known && (member.key() == "message" || member.key() == "status" || member.key() == "code");
      }
      if (known) return "";
    }
    return "rejected with an object that is not its error object: " + answer.body.substr(0, 200);
  }
  if (!body.is_string()) return "rejected with something that is not a text: " + answer.body.substr(0, 200);

  const std::string text = body.get<std::string>();
  if (text.starts_with("internal error in ")) return "fault: " + text.substr(0, 300);
  if (text.find("json.exception") != std::string::npos)
    return "a value failed to serialise: " + text.substr(0, 300);
  const bool argument_error = text.starts_with("invalid args `");
  if (argument_error && text.find(sweep::SECRET) != std::string::npos) {
    bool channel = false;
    for (const auto& a : c.args) channel |= a.key == s.expect.key && a.type == "channel";
    if (!channel) return "the argument error repeats the value sent: " + text.substr(0, 300);
  }
  switch (s.expect.kind) {
    case Expect::Kind::runs:
      if (argument_error) return "refused an argument it should have read: " + text.substr(0, 300);
      return "";
    case Expect::Kind::missing: {
      const std::string want = sweep::missing_text(c.name, s.expect.key);
      return text == want ? "" : "answered `" + text.substr(0, 300) + "`, expected `" + want + "`";
    }
    case Expect::Kind::bytes: {
      const std::string want = sweep::bytes_text(c.name, s.expect.key);
      return text == want ? "" : "answered `" + text.substr(0, 300) + "`, expected `" + want + "`";
    }
    case Expect::Kind::refused: {
      const std::string want = sweep::invalid_prefix(c.name, s.expect.key);
      return text.starts_with(want) ? "" : "answered `" + text.substr(0, 300) + "`, expected `" + want + "…`";
    }
  }
  return "";
}

// ---- state files ------------------------------------------------------------------------------

struct FileCheck {
  std::string name;
  std::string verdict;  // "" when it read
};

// `reports_signals`: the shard sent "report_ui_signal", so the spool must hold what it reported.
std::vector<FileCheck> read_back_state_files(World& w, bool reports_signals) {
  std::vector<FileCheck> out;
  auto check = [&](std::string name, const fs::path& path, auto&& reads) {
    if (!fs::exists(path)) {
      out.push_back({name, ""});
      out.back().name += " (absent)";
      return;
    }
    out.push_back({std::move(name), reads(read_bytes(path))});
  };
  const fs::path& config = w.config();
  const fs::path& data = w.data();

  check(account::COORDINATOR_FILE, config / account::COORDINATOR_FILE, [](const std::string& bytes) {
    return account::read_coordinator_settings(bytes) ? "" : "does not read as coordinator settings";
  });
  check(desktop::BACKGROUND_FILE, config / desktop::BACKGROUND_FILE,
        [&](const std::string& bytes) -> std::string {
          if (!base::parse_json(bytes)) return "is not JSON";
          // The reader falls back to defaults, so compare with what the running state holds.
          auto on_disk = desktop::read_background_settings(bytes);
          auto held = w.app.states.get<desktop::Background>().settings_snapshot();
          return on_disk == held ? "" : "differs from the settings the running state holds";
        });
  check(agents::ROSTER_FILE, config / agents::ROSTER_FILE, [&](const std::string&) -> std::string {
    if (agents::load_roster(config, w.base)) return "";
    auto current = account::coordinator_base();
    if (current && agents::load_roster(config, *current)) return "";
    return "does not read as the roster of the coordinator base";
  });
  check(app::NATIVE_LANGUAGE_FILE, config / app::NATIVE_LANGUAGE_FILE,
        [](const std::string& bytes) -> std::string {
          auto on_disk = app::native_language_from_file(bytes);
          if (!on_disk) return "holds no language tag";
          auto held = app::native_language_store().tag();
          return on_disk == held
                     ? ""
                     : fmt::format("holds `{}`, the running client `{}`", *on_disk, held.value_or("none"));
        });
  check(attach::ATTACHMENTS_FILE, data / attach::ATTACHMENTS_FILE,
        [](const std::string& bytes) -> std::string {
          auto doc = base::parse_json(bytes);
          if (!doc || !doc->is_array()) return "is not a JSON array";
          return attach::read_remembered(bytes).size() == doc->size() ? "" : "has entries its reader refuses";
        });
  // The spool only fills until an uploader exists; write it out as a shutdown would.
  signals::flush_spool();
  check(std::string(signals::SPOOL_FILE_NAME), data / signals::SPOOL_FILE_NAME,
        [&](const std::string& bytes) {
          auto spool = signals::read_spool(bytes);
          if (!spool) return "does not read as a spool";
          bool reported = !reports_signals;
          for (const auto& g : spool->groups) reported |= g.code == "client.ui.sweep";
          // Signed in, the uploader may already have handed them to the cell.
          if (w.service) {
            for (const Json& batch : w.service->cell().signal_batches())
              reported |= batch.dump().find("client.ui.sweep") != std::string::npos;
          }
          return reported ? "" : "lost the signals the sweep reported";
        });
  check(std::string(signals::PANIC_FILE_NAME), data / signals::PANIC_FILE_NAME, [](const std::string& bytes) {
    return signals::read_panic_record(bytes) ? "" : "does not read as a panic record";
  });
  if (auto entry = desktop::login_item_path()) {
    check("autostart entry", *entry,
          [&](const std::string&) { return desktop::login_item_value(*entry) ? "" : "has no Exec line"; });
  }
  // Whatever else the client keeps there is JSON that must parse.
  std::set<fs::path> named;
  for (const auto& dir : {config, data}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_directory() && it->path().filename() == "webview") {
        it.disable_recursion_pending();
        continue;
      }
      const fs::path& p = it->path();
      if (!it->is_regular_file() || p.extension() != ".json") continue;
      const std::string name = fs::relative(p, dir).string();
      if (name == account::COORDINATOR_FILE || name == desktop::BACKGROUND_FILE ||
          name == agents::ROSTER_FILE || name == attach::ATTACHMENTS_FILE ||
          name == signals::SPOOL_FILE_NAME || name == signals::PANIC_FILE_NAME) {
        continue;
      }
      out.push_back({name, base::parse_json(read_bytes(p)) ? "" : "is not JSON"});
    }
  }
  return out;
}

// ---- the sweep --------------------------------------------------------------------------------

// Shard `shard` of `shards` sweeps every shards-th command of the table.
void sweep_once(bool signed_in, int shard, int shards) {
  // Start-up's process-wide hooks and states allow one world a process.
  static bool ran = false;
  if (ran) GTEST_SKIP() << "one sweep a process: run each test in a process of its own (ctest does)";
  ran = true;
  sweep::Sandbox sandbox;
  PanicLog panics;
  dev_service::DevService* service = nullptr;
  if (signed_in) {
    auto started = dev_service::DevService::start({});
    ASSERT_TRUE(started) << started.error().message;
    // Like the world, it outlives the test: late tasks may still be talking to it.
    service = started->release();
    // The sweep hands every payload on, as the core does with the page's meeting plans.
    service->cell().expect("POST", "/me/meetings", {});
    service->cell().expect("POST", "/me/meetings/preview", {});
  }
  // Like the application itself, the world lives to the end of the process: start-up's threads
  // hold on to its states.
  static World* world = nullptr;
  world = new World(sandbox, service);
  World& w = *world;
  w.start();
  if (testing::Test::HasFatalFailure()) return;

  std::vector<Command> table = sweep::read_command_table(checkout::source("src/ipc/command_table.tsv"));
  ASSERT_FALSE(table.empty());
  for (const Command& c : table) {
    ASSERT_NE(w.registry->find(c.name), nullptr) << c.name << " is in the table but not registered";
  }
  std::vector<Command> mine;
  for (std::size_t i = static_cast<std::size_t>(shard); i < table.size();
       i += static_cast<std::size_t>(shards)) {
    mine.push_back(std::move(table[i]));
  }
  table = std::move(mine);
  // Signed in, the calls that end the session go last, so the others run with one.
  if (signed_in) {
    std::stable_partition(table.begin(), table.end(), [](const Command& c) {
      return c.name != "coordinator_sign_out" && c.name != "coordinator_forget_session";
    });
  }
  ASSERT_FALSE(table.empty());
  const auto missing = w.missing_states(table);
  ASSERT_TRUE(missing.empty()) << "states not registered at start-up: "
                               << fmt::format("{}", fmt::join(missing, ", "));

  std::vector<std::string> findings;
  std::map<std::string, Tally> by_kind, by_family;
  std::size_t built = 0, not_dispatched = 0;
  std::vector<Sent> all;

  auto tally = [&](const Sent& s, auto&& field) {
    field(by_kind[s.command->kind]);
    field(by_family[s.family]);
  };

  for (std::size_t first = 0; first < table.size(); first += BATCH_COMMANDS) {
    w.keep_signed_in();
    if (testing::Test::HasFatalFailure()) return;
    std::vector<Sent> batch;
    for (std::size_t i = first; i < std::min(first + BATCH_COMMANDS, table.size()); ++i) {
      const Command& c = table[i];
      for (Case& k : sweep::cases_for(c)) {
        ++built;
        std::variant<Json, std::string> payload;
        if (k.bytes) {
          payload = std::move(k.payload);
        } else if (auto args = sweep::through_bridge(c.name, k.payload)) {
          if (k.unsendable)
            findings.push_back(c.name + " [" + k.family + ": " + k.what + "]: the bridge let it through");
          payload = std::move(*args);
        } else {
          // The shell refuses the message before any dispatch.
          if (!k.unsendable)
            findings.push_back(c.name + " [" + k.family + ": " + k.what + "]: the bridge refused it");
          ++not_dispatched;
          continue;
        }
        Sent s{&c, k.family, k.what, k.label, k.expect, std::make_shared<ipc_test::AnswerBox>()};
        auto call = std::make_shared<shell::IpcCall>(s.box->call(c.name, std::move(payload), k.label));
        call->headers = std::move(k.headers);
        // The shell delivers every call on the event-loop thread.
        w.loop.post([&w, call, box = s.box, dispatch = s.dispatch] {
          dispatch->declined = !w.handler(std::move(*call));
          dispatch->answered_before_return = box->count() > 0;
        });
        batch.push_back(std::move(s));
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + CALL_BOUND;
    for (Sent& s : batch) {
      auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
      s.box->wait(std::max(left, std::chrono::seconds(0)));
    }
    for (Sent& s : batch) all.push_back(std::move(s));
  }
  w.loop.wait_idle(CALL_BOUND);
  // A second answer would come late, from a task still running.
  std::this_thread::sleep_for(300ms);

  for (const Sent& s : all) {
    const std::string where = fmt::format("{} [{}: {}{}]", s.command->name, s.family, s.what,
                                          s.label == "main" ? "" : ", window `" + s.label + "`");
    tally(s, [](Tally& t) { ++t.calls; });
    if (s.dispatch->declined) {
      findings.push_back(where + ": declined as an unknown command");
      continue;
    }
    const std::size_t count = s.box->count();
    if (count == 0) {
      tally(s, [](Tally& t) { ++t.unanswered; });
      findings.push_back(where + ": no answer within " + std::to_string(CALL_BOUND.count()) + " s");
      continue;
    }
    if (count > 1) findings.push_back(where + ": answered " + std::to_string(count) + " times");
    if (s.command->kind == "quick" &&
        (!s.dispatch->answered_before_return || s.box->answer_thread() != w.loop.main_thread())) {
      findings.push_back(
          where + ": a quick command was not answered on the event-loop thread before dispatch returned");
    }
    const shell::IpcAnswer answer = *s.box->wait(0s);
    switch (answer.kind) {
      case shell::IpcAnswer::Kind::json:
        tally(s, [](Tally& t) { ++t.values; });
        break;
      case shell::IpcAnswer::Kind::bytes:
        tally(s, [](Tally& t) { ++t.bytes; });
        break;
      case shell::IpcAnswer::Kind::error:
        if (!answer.body.empty() && answer.body.front() == '{') {
          tally(s, [](Tally& t) { ++t.error_objects; });
        } else {
          tally(s, [](Tally& t) { ++t.error_texts; });
        }
        break;
    }
    if (std::string wrong = judge(s, answer); !wrong.empty()) findings.push_back(where + ": " + wrong);
  }

  for (const std::string& p : panics.messages()) findings.push_back("panic hook: " + p);
  // The shell writes events and channel messages as JSON text for the page.
  auto writes = [](const Json& j) {
    try {
      (void)j.dump();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  const auto events = w.shell.events();
  for (const auto& e : events) {
    if (!writes(e.payload)) findings.push_back("event " + e.event + " carries text that is not UTF-8");
  }
  const auto messages = w.shell.channel_messages();
  for (const auto& m : messages) {
    if (!writes(m.message)) findings.push_back("a channel message carries text that is not UTF-8");
  }
  std::map<std::string, std::size_t> direct;
  for (const std::string& line : sandbox.trap().request_lines()) {
    if (sweep::is_proxied_request(line)) {
      findings.push_back("a request tried to leave loopback: " + line);
    } else {
      ++direct[line];
    }
  }
  const bool reports_signals =
      std::ranges::any_of(table, [](const Command& c) { return c.name == "report_ui_signal"; });
  const std::vector<FileCheck> files = read_back_state_files(w, reports_signals);
  for (const FileCheck& f : files) {
    if (!f.verdict.empty()) findings.push_back("state file " + f.name + " " + f.verdict);
  }

  // The report.
  std::string report = fmt::format(
      "command sweep, signed {}, shard {} of {}: {} commands, {} payloads, {} refused by the bridge's parser "
      "before "
      "dispatch, "
      "{} calls made\n",
      signed_in ? "in" : "out", shard + 1, shards, table.size(), built, not_dispatched, all.size());
  auto line = [&](const std::string& name, const Tally& t) {
    report += fmt::format(
        "  {:<22} {:>6} calls {:>6} values {:>6} error texts {:>4} error objects {:>3} bytes {:>4} "
        "unanswered\n",
        name, t.calls, t.values, t.error_texts, t.error_objects, t.bytes, t.unanswered);
  };
  report += " by command kind\n";
  for (const auto& [kind, t] : by_kind) line(kind, t);
  report += " by case\n";
  for (const auto& [family, t] : by_family) line(family, t);
  report += fmt::format(" deepest value the bridge passes: {} levels\n", sweep::deepest_bridge_value());
  report += fmt::format(" skipped commands: none (the opener, hotkeys and tray are the fake shell's{})\n",
                        signed_in ? "" : "; nothing is signed in");
  if (signed_in) {
    report += fmt::format(
        " sessions used: {}, demo agent connections: {} (calls that sign out or disconnect end them)\n",
        w.sessions_minted, w.agents_connected);
    report +=
        fmt::format(" requests the dev service saw: {} by the coordinator, {} by the cell, {} by the agent\n",
                    service->coordinator().requests().size(), service->cell().requests().size(),
                    service->agent().server().requests().size());
  }
  std::map<std::string, std::size_t> event_counts;
  for (const auto& e : events) ++event_counts[e.event];
  report += fmt::format(" events emitted: {}; channel messages: {}\n", events.size(), messages.size());
  for (const auto& [name, n] : event_counts) report += fmt::format("   {} x{}\n", name, n);
  report += fmt::format(" opener calls: {}\n", w.opener->calls().empty()
                                                   ? std::string("none")
                                                   : fmt::format("{}", fmt::join(w.opener->calls(), ", ")));
  std::size_t direct_count = 0;
  for (const auto& [line, n] : direct) direct_count += n;
  report += fmt::format(" requests: {} to the loopback trap, {} tried to go further\n", direct_count,
                        sandbox.trap().request_lines().size() - direct_count);
  for (const auto& [line, n] : direct) report += fmt::format("   {} x{}\n", line, n);
  report += " state files:";
  for (const FileCheck& f : files) report += " " + f.name + (f.verdict.empty() ? " ok;" : " UNREADABLE;");
  report += fmt::format("\n findings: {}\n", findings.size());
  std::fputs(report.c_str(), stdout);

  for (const std::string& f : findings) ADD_FAILURE() << f;
}

class SignedOutSweep : public testing::TestWithParam<int> {};
class SignedInSweep : public testing::TestWithParam<int> {};

TEST_P(SignedOutSweep, EveryCommandAnswersEveryPayloadOnceAndLeavesStateReadable) {
  sweep_once(false, GetParam(), SIGNED_OUT_SHARDS);
}

TEST_P(SignedInSweep, EveryCommandAnswersEveryPayloadOnceAndLeavesStateReadable) {
  sweep_once(true, GetParam(), SIGNED_IN_SHARDS);
}

INSTANTIATE_TEST_SUITE_P(Shard, SignedOutSweep, testing::Range(0, SIGNED_OUT_SHARDS));
INSTANTIATE_TEST_SUITE_P(Shard, SignedInSweep, testing::Range(0, SIGNED_IN_SHARDS));

}  // namespace
