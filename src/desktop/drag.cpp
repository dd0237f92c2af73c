/*
 * Runs an agent drag from its start to its end. Starting a drag stores the agent and yields a
 * generation number; ending or cancelling advances that number, so work still in flight compares
 * its own copy and gives up once the two differ. The ghost window is looked up by label at each
 * use and is built only when a drag is shown. The outside steps are hooks kept in one
 * mutex-guarded slot and copied out before they run.
 */
#include "desktop/drag.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "base/record.h"
#include "desktop/highlight.h"
#include "desktop/host_client.h"
#include "rt/rt.h"

// The writer only: the commands read the agent with the command layer's reader and its texts.
template <>
struct base::record::Fields<desktop::GhostAgent> {
  using T = desktop::GhostAgent;
  static constexpr std::string_view NAME = "GhostAgent";
  static constexpr std::array LIST = {field<&T::cast_id>("castId"), field<&T::name>("name"),
                                      field<&T::mood>("mood"), field<&T::fleet_name>("fleetName"),
                                      field<&T::share>("share")};
};

namespace desktop {
namespace {

std::mutex hooks_mu;
DragHooks& hooks_slot() {
  // Never deleted, so a thread still running during static destruction can read the hooks.
  static auto* slot = new DragHooks();
  return *slot;
}

// Returns a copy made under the lock. The hook then runs with the lock released, so it may be slow
// or install hooks itself without a deadlock; a concurrent install affects later calls only.
DragHooks hooks() {
  std::lock_guard lock(hooks_mu);
  return hooks_slot();
}

void start_poller(shell::App& app, std::uint64_t generation, const GhostAgent& agent) {
  if (auto start = hooks().start_drag_window_poller) start(app, generation, agent.fleet_name, agent.share);
}

// Hides the ghost once the burst has played, unless a newer drag owns it by then.
void ghost_hide_timer(std::shared_ptr<shell::Window> ghost, AgentDrag& drag, std::uint64_t generation) {
  Sleeper sleep = hooks().sleep;
  if (sleep) {
    sleep(GHOST_HIDE_DELAY);
  } else {
    std::this_thread::sleep_for(GHOST_HIDE_DELAY);
  }
  // The caller passes the number it got from its own advance(), so any later start, end or cancel
  // makes this differ and leaves the ghost to that newer step.
  if (drag.generation() == generation) ghost->hide();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const GhostAgent& agent) { j = base::record::write(agent); }

void install_drag_hooks(DragHooks hooks) {
  std::lock_guard lock(hooks_mu);
  hooks_slot() = std::move(hooks);
}

std::uint64_t store_dragged_agent(AgentDrag& drag, GhostAgent agent) { return drag.start(std::move(agent)); }

std::optional<GhostAgent> current_ghost_agent(const AgentDrag& drag) { return drag.agent(); }

// "badge-7" and a bare "badge-" pass; "badge" and "Main" do not.
bool drag_may_start_in(std::string_view label) { return label == MAIN_WINDOW || label.starts_with("badge-"); }

base::Result<std::shared_ptr<shell::Window>> build_ghost_window(shell::App& app) {
  if (auto existing = app.window(GHOST_WINDOW)) return existing;
  return app.create_window(overlay_window_options(GHOST_WINDOW, GHOST_WINDOW, GHOST_WINDOW_SIZE));
}

base::Result<void> agent_ghost_show(shell::App& app, const ipc::CallingWindow& caller, AgentDrag& drag,
                                    GhostSupport& support, GhostAgent agent) {
  if (!drag_may_start_in(caller.label) || !support.get()) return base::fail(std::string(NO_GHOST_WINDOW));
  // Stored before the window is built, so an end or a cancel that arrives during the build moves
  // the generation past this one and the checks below notice.
  std::uint64_t generation = store_dragged_agent(drag, agent);
  auto ghost = TRY(rt::call_on_main([&app] { return build_ghost_window(app); }));
  // A newer start, an end or a cancellation came while the window was built: that drag owns it.
  if (drag.generation() != generation) return {};
  app.emit_to(GHOST_WINDOW, GHOST_WINDOW,
              nlohmann::json{{"phase", "carry"}, {"agent", nlohmann::ordered_json(agent)}});
  // Checked again at each step: an ending that lands between them must not leave the ghost shown
  // above every window with no drag to hide it.
  if (drag.generation() != generation) return {};
  start_poller(app, generation, agent);
  // The check sits inside the posted call because the drag can end while the call waits its turn
  // on the main thread.
  return rt::call_on_main([ghost, &drag, generation]() -> base::Result<void> {
    if (drag.generation() != generation) return {};
    return ghost->show();
  });
}

base::Result<void> agent_ghost_move(shell::App& app, double x, double y) {
  auto ghost = app.window(GHOST_WINDOW);
  if (!ghost) return {};
  // Puts the centre of the 180-pixel window on the pointer: a pointer at (500, 300) gives the
  // corner (410, 210). A failure here returns before the hover hook runs.
  TRY(ghost->set_position(x - GHOST_CENTER_OFFSET, y - GHOST_CENTER_OFFSET));
  if (auto hover = hooks().drag_hover_target) hover(app);
  return {};
}

void agent_ghost_end(shell::App& app, AgentDrag& drag, const std::optional<std::string>& outcome) {
  std::uint64_t generation = drag.advance();
  // Runs before the ghost is looked up, since a drag begun by agent_drag_track can have a window
  // list but no ghost.
  if (auto end = hooks().end_agent_drag) end(app);
  auto ghost = app.window(GHOST_WINDOW);
  if (!ghost) return;
  if (outcome == "burst") {
    app.emit_to(GHOST_WINDOW, GHOST_WINDOW, nlohmann::json{{"phase", "burst"}});
    // The thread shares ownership of the ghost but holds drag by reference, so drag must outlive
    // the wait.
    rt::spawn_thread("ghost-hide", [ghost, &drag, generation] { ghost_hide_timer(ghost, drag, generation); });
    return;
  }
  ghost->hide();
}

void agent_drag_cancel(shell::App& app, AgentDrag& drag) {
  drag.advance();
  if (auto ghost = app.window(GHOST_WINDOW)) ghost->hide();
}

base::Result<void> agent_drag_track(shell::App& app, const ipc::CallingWindow& caller, AgentDrag& drag,
                                    GhostAgent agent) {
  if (!drag_may_start_in(caller.label)) return base::fail(std::string(DRAG_START_REFUSED));
  std::uint64_t generation = store_dragged_agent(drag, agent);
  start_poller(app, generation, agent);
  return {};
}

// Has no success path: the caller's label decides only which of the two refusals it gets.
base::Result<ipc::Never> agent_drag_begin(const ipc::CallingWindow& caller) {
  if (!drag_may_start_in(caller.label)) return base::fail(std::string(AGENT_DRAG_REFUSED));
  return base::fail(std::string(NATIVE_DRAG_UNAVAILABLE));
}

std::optional<std::string> local_host_agent() {
  try {
    return host_agent_name();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace desktop
