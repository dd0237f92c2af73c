/*
 * Keeps one process-wide map, guarded by one mutex, from each given-up token to what became of it.
 * An entry starts either final or pending; ending the hand-over settles a pending one and wakes
 * the senders blocked in the successor lookup. Entries are never erased, so a token once given up
 * stays so for the life of the process.
 */
#include "coordinator/cell_tokens.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace coordinator {
namespace {

struct Retired {
  bool pending = false;
  std::string base_url;   // where the token served; empty when given up for good
  std::string successor;  // empty: nothing took over
};

struct Registry {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unordered_map<std::string, Retired> tokens;
};

Registry& registry() {
  // Never freed, so threads still running while statics are destroyed can use the lock and the
  // map.
  static auto* r = new Registry();
  return *r;
}

// `url` is `base` or a path, query or fragment below it.
bool under_base(std::string_view url, std::string_view base) {
  // The character after the base must be a separator: a base ending in /v1 covers /v1/me but not
  // /v10.
  if (base.empty() || !url.starts_with(base)) return false;
  if (url.size() == base.size()) return true;
  const char next = url[base.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace

void retire_cell_token(std::string_view token) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.tokens.try_emplace(std::string(token));
}

void begin_cell_token_hand_over(std::string_view token, std::string_view base_url) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto [it, added] = r.tokens.try_emplace(std::string(token));
  // Only a new entry becomes pending: a final one stays final, and a running hand-over keeps its
  // first base URL.
  if (added) it->second = Retired{true, std::string(base_url), {}};
}

void end_cell_token_hand_over(std::string_view token, std::string_view new_base_url,
                              std::optional<std::string_view> new_token) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    auto it = r.tokens.find(std::string(token));
    if (it == r.tokens.end() || !it->second.pending) return;
    it->second.pending = false;
    // A token recorded as its own successor would keep the lookup circling on one entry.
    if (new_token && *new_token != token && it->second.base_url == new_base_url) {
      it->second.successor = std::string(*new_token);
    }
  }
  r.cv.notify_all();
}

bool is_retired_cell_token(std::string_view token) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.tokens.contains(std::string(token));
}

std::optional<std::string> cell_token_successor(std::string_view token, std::string_view url,
                                                std::stop_token stop) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  std::string current(token);
  bool retired = false;
  // A successor may itself have been replaced since; the chain is short and never loops back,
  // but it is bounded all the same.
  for (int step = 0;; ++step) {
    auto it = r.tokens.find(current);
    if (it == r.tokens.end()) break;
    // Eight replacements can be followed; a ninth given-up token in the chain gives the empty
    // answer.
    if (step == 8) return std::string();
    retired = true;
    if (it->second.pending) {
      const bool ended = r.cv.wait_for(lock, stop, CELL_TOKEN_HAND_OVER_WAIT, [&] {
        auto now = r.tokens.find(current);
        return now == r.tokens.end() || !now->second.pending;
      });
      if (!ended) return std::string();
      // The wait released the mutex, and an insertion meanwhile can rehash the map and invalidate
      // iterators, so the entry is looked up again.
      it = r.tokens.find(current);
    }
    if (it->second.successor.empty() || !under_base(url, it->second.base_url)) return std::string();
    current = it->second.successor;
  }
  if (!retired) return std::nullopt;
  return current;
}

}  // namespace coordinator
