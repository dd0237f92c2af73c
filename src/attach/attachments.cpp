/*
 * Keeps the records of window sharing: builds the key that names an agent on a window, reads it
 * back out of panel labels, and updates the followers, attached panels and shared agents stored
 * under it. Each record has its own lock, held for one short step, and no function here holds two
 * at once, so a reader can see a change to two records half done. Ending a drag and taking a drop
 * rest on the generation instead, which tells a late caller that its drag is over.
 */
#include "attach/attachments.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/url.h"
#include "desktop/drag.h"
#include "desktop/highlight.h"

namespace attach {
namespace {

bool label_character(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The key part of an attached-panel label, when the label has the prefix.
std::optional<std::string> panel_key(std::string_view label) {
  if (!label.starts_with(ATTACHED_PANEL_PREFIX)) return std::nullopt;
  return std::string(label.substr(ATTACHED_PANEL_PREFIX.size()));
}

}  // namespace

// Agent "my agent" on window 42 gives "my_agent-42". Dashes in the agent id are kept, so whoever
// reads a key back must split it at the last dash.
std::string attachment_key(std::string_view agent_id, std::uint64_t window_id) {
  std::string key;
  // 21 is the dash plus the 20 digits of the largest 64-bit id; replacing characters never
  // lengthens the agent part.
  key.reserve(agent_id.size() + 21);
  // Invalid sequences decode to one U+FFFD each, so they too become one "_".
  for (char32_t c : base::decode_utf8(agent_id))
    key.push_back(label_character(c) ? static_cast<char>(c) : '_');
  fmt::format_to(std::back_inserter(key), "-{}", window_id);
  return key;
}

void end_agent_drag(shell::App& app, Attach& attach) {
  desktop::hide_agent_highlight(app);
  attach.drag->with([](DragState& drag) {
    // A poller started for generation 5 finds 1000005 the next time it takes the lock, and quits.
    drag.generation += DRAG_END_STEP;  // unsigned: wraps
    if (drag.hover_state != DragState::HOVER_UNSEEN) {
      drag.hover_target.reset();
      drag.hover_state = DragState::HOVER_UNSEEN;
    }
  });
}

std::vector<std::uint64_t> drag_overlay_handles(shell::App& app) {
  std::vector<std::uint64_t> handles;
  for (std::string_view label : {desktop::GHOST_WINDOW, desktop::HIGHLIGHT_WINDOW}) {
    auto window = app.window(label);
    if (!window) continue;
    if (auto handle = window->native_handle()) handles.push_back(*handle);
  }
  return handles;
}

void set_pending_drop(Attach& attach, std::optional<PendingDrop> drop) {
  attach.pending_drop.with([&](std::optional<PendingDrop>& slot) { slot = std::move(drop); });
}

std::optional<PendingDrop> take_pending_drop(Attach& attach, std::uint64_t generation) {
  // The exchange runs under the lock, so of two callers racing for one drop only one receives it.
  auto drop = attach.pending_drop.with(
      [](std::optional<PendingDrop>& slot) { return std::exchange(slot, std::nullopt); });
  if (!drop || drop->generation != generation) return std::nullopt;
  // A clock reading before the drop counts as zero elapsed; at exactly two seconds the drop is
  // already refused.
  auto elapsed = std::max(attach.now() - drop->dropped_at, std::chrono::steady_clock::duration::zero());
  if (elapsed >= PENDING_DROP_LIFETIME) return std::nullopt;
  return drop;
}

void stop_follower(Attach& attach, const std::string& key) {
  // The flag leaves the map together with its entry, so a second call for the key finds nothing;
  // it is raised only after the lock is released.
  StopFlag flag = attach.followers.with([&](auto& followers) -> StopFlag {
    auto it = followers.find(key);
    if (it == followers.end()) return nullptr;
    StopFlag taken = std::move(it->second);
    followers.erase(it);
    return taken;
  });
  if (flag) flag->exchange(true, std::memory_order_seq_cst);
}

void register_shared_panel(Attach& attach, const std::string& key, std::uint64_t window_id,
                           std::string agent_name) {
  attach.attached.with([&](auto& attached) { attached[key] = window_id; });
  attach.shared_agents.with([&](auto& shared) { shared[key] = std::move(agent_name); });
}

void mark_attached(Attach& attach, const std::string& key, std::uint64_t window_id) {
  // The share goes first, so by the time this call records the window, no agent name from an
  // earlier share is left under the key.
  attach.shared_agents.with([&](auto& shared) { shared.erase(key); });
  attach.attached.with([&](auto& attached) { attached[key] = window_id; });
}

std::optional<std::uint64_t> attached_panel_window_id(std::string_view label) {
  if (!label.starts_with(ATTACHED_PANEL_PREFIX)) return std::nullopt;
  std::string_view rest = label.substr(ATTACHED_PANEL_PREFIX.size());
  // The agent part may hold dashes itself: "panel-attached-a-b-12" names window 12.
  auto dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(dash + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Digits only after the one "+": "++1" fails.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The text is all digits by now, so an error here means a number above 18446744073709551615.
  if (ec != std::errc() || end != digits.data() + digits.size() || id == 0) return std::nullopt;
  return id;
}

bool is_attached_panel(Attach& attach, std::string_view label) {
  auto id = attached_panel_window_id(label);
  auto key = panel_key(label);
  if (!id || !key) return false;
  // The key is looked up as written: a label ending in "a-+12" reads as window 12 but does not
  // match an entry stored under "a-12".
  return attach.attached.with([&](const auto& attached) {
    auto it = attached.find(*key);
    return it != attached.end() && it->second == *id;
  });
}

std::optional<std::string> shared_panel_agent(Attach& attach, std::string_view label) {
  auto key = panel_key(label);
  if (!key) return std::nullopt;
  return attach.shared_agents.with([&](const auto& shared) -> std::optional<std::string> {
    auto it = shared.find(*key);
    if (it == shared.end()) return std::nullopt;
    return it->second;
  });
}

std::uint64_t follower_slot(Attach& attach, std::string_view key) {
  auto dash = key.rfind('-');
  if (dash == std::string_view::npos) return 0;
  // Keeping the dash makes the match exact: "-12" fits "a-12" and "b-12" but not "a-112".
  std::string_view suffix = key.substr(dash);  // "-" and the window id
  std::vector<std::string> same_window = attach.followers.with([&](const auto& followers) {
    std::vector<std::string> out;
    for (const auto& [k, flag] : followers) {
      if (std::string_view(k).ends_with(suffix)) out.push_back(k);
    }
    return out;
  });
  // Sorting makes the place independent of the map's own order. With "a-12" and "b-12" following,
  // "b-12" gets 1, and it drops to 0 once "a-12" is stopped.
  std::sort(same_window.begin(), same_window.end());
  auto it = std::find(same_window.begin(), same_window.end(), key);
  return it == same_window.end() ? 0 : static_cast<std::uint64_t>(it - same_window.begin());
}

}  // namespace attach
