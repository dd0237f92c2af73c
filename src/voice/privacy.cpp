/*
 * Decides whether audio may travel over a route, by asking the cell for its policy and remembering
 * the verdict per URL. A check tries the cache, fetches only when no usable verdict is there, and
 * records only a readable 2xx answer. One mutex guards the entries. A demand for a direct route is
 * pinned and outlives both age and removal, while the absence of a demand soon has to be asked
 * again.
 */
#include "voice/privacy.h"

#include <utility>

#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "http/status.h"

namespace voice {
std::optional<bool> PrivacyPolicyCache::usable_verdict(std::string_view key) const {
  // The clock is read before the lock is taken, so a supplied clock function does not run under
  // the mutex.
  const auto now = now_();
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (it->second.pinned) return true;
  // The limit is exclusive: an unpinned entry checked at 10 s still answers at 12.9 s, but at 13 s
  // the cell is asked again.
  if (now - it->second.checked_at < PRIVACY_FRESH_FOR) return false;
  return std::nullopt;
}

bool PrivacyPolicyCache::record(const std::string& key, bool demand) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  // Read under the lock of the write, so that a demand another check recorded meanwhile stays.
  auto it = entries_.find(key);
  // The verdict must be worked out before the clean-up below, which can erase this key's stale
  // entry and leave the iterator invalid. With an existing pin, a new answer of false still gives
  // true.
  const bool verdict = demand || (it != entries_.end() && it->second.pinned);
  // The bound is soft. At 257 entries the stale unpinned ones go, but pinned and fresh ones stay,
  // so the map can grow further.
  if (entries_.size() > PRIVACY_CACHE_BOUND) {
    std::erase_if(entries_, [&](const auto& item) {
      return !item.second.pinned && now - item.second.checked_at >= PRIVACY_FRESH_FOR;
    });
  }
  entries_.insert_or_assign(key, Entry{verdict, now});
  return verdict;
}

void PrivacyPolicyCache::forget(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end() && !it->second.pinned) entries_.erase(it);
}

std::optional<PrivacyPolicyCache::Entry> PrivacyPolicyCache::entry(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t PrivacyPolicyCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

PrivacyPolicyCache& privacy_policy_cache() {
  static auto* cache = new PrivacyPolicyCache();  // never destroyed: workers read it during exit
  return *cache;
}

http::Result<http::Response> PrivacyEnvironment::send_request(http::RequestBuilder request,
                                                              std::stop_token stop) const {
  if (send) return send(std::move(request), std::move(stop));
  return coordinator::send_service_request(std::move(request), std::move(stop));
}

bool demand_member(const nlohmann::json& answer, const char* name) {
  if (!answer.is_object()) return false;
  auto it = answer.find(name);
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

std::string privacy_policy_url(std::string_view base_url, std::string_view query) {
  std::string url(base_url);
  url.append(PRIVACY_POLICY_PATH).append(query);
  return url;
}

http::Result<PolicyAnswer> fetch_privacy_policy(const http::Client& client, std::string_view policy_url,
                                                std::string_view token, std::stop_token stop,
                                                const PrivacyEnvironment& env) {
  auto request = coordinator::service_get(client, policy_url);
  request.bearer_auth(token);
  request.timeout(PRIVACY_POLICY_TIMEOUT);
  auto response = env.send_request(std::move(request), stop);
  if (!response) return std::unexpected(std::move(response.error()));
  PolicyAnswer answer{response->status(), std::nullopt};
  // A failed read does not fail the fetch: the status is still returned with an empty body, and
  // the caller judges both.
  if (auto body = response->read_all(stop)) answer.body = coordinator::parse_body_json(*body);
  return answer;
}

bool policy_demands_direct(const nlohmann::json& answer) {
  // Either member is enough. An answer that is not an object, such as an empty array, counts as no
  // demand.
  return demand_member(answer, "require_customer") || demand_member(answer, "requires_direct");
}

base::Result<bool> check_privacy_policy(const http::Client& client, std::string_view policy_url,
                                        std::string_view token, std::stop_token stop,
                                        const PrivacyEnvironment& env) {
  PrivacyPolicyCache& cache = env.policy_cache();
  if (auto verdict = cache.usable_verdict(policy_url)) return *verdict;

  auto answer = fetch_privacy_policy(client, policy_url, token, stop, env);
  if (!answer) return base::failf("voice policy: {}", answer.error().message);
  if (!http::is_2xx(answer->status)) return base::failf("voice policy: status {}", answer->status);
  if (!answer->body) return base::fail("voice policy: the answer is unreadable or not JSON");
  // Returns the recorded verdict, not this answer's own, so a pin set by another thread during the
  // fetch still wins.
  return cache.record(std::string(policy_url), policy_demands_direct(*answer->body));
}

bool direct_route_allowed(const coordinator::CellRouteSession& route) {
  const std::string& profile = route.route.deploymentProfile;
  // Both conditions are needed: a direct route to any other profile is treated as not direct.
  return route.route.direct && (profile == "host" || profile == "enterprise");
}

// Acts on the process-wide cache only; a cache supplied through an environment is not touched.
void forget_privacy_check(std::string_view key) { privacy_policy_cache().forget(key); }

}  // namespace voice
