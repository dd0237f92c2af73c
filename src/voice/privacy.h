// The cell's voice privacy policy as this process last heard it, by policy URL, and the rule that
// keeps audio off routes the policy forbids. Voice and the recordings client share the cache: the
// key is the URL text the policy was asked at, context query included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "coordinator/route_state.h"
#include "http/client.h"

namespace voice {

inline constexpr std::chrono::seconds PRIVACY_FRESH_FOR{3};
inline constexpr std::chrono::seconds PRIVACY_POLICY_TIMEOUT{8};
// Just before a write, a map of more entries than this loses its stale unpinned ones.
inline constexpr std::size_t PRIVACY_CACHE_BOUND = 256;
inline constexpr std::string_view PRIVACY_POLICY_PATH = "/me/voice-conversation/policy";

inline constexpr std::string_view PRIVACY_UNCHECKED_TEXT =
    "voice.privacy_unchecked: Voice privacy settings could not be checked";
inline constexpr std::string_view DIRECT_REQUIRED_TEXT =
    "voice.direct_required: Voice on your hardware needs a direct connection to the computer that keeps "
    "your workspace. Vantor relay is turned off for this audio.";

class PrivacyPolicyCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PrivacyPolicyCache(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

  struct Entry {
    bool pinned = false;  // a demand for a direct route was seen; never undone
    std::chrono::steady_clock::time_point checked_at;
  };

  // The verdict of a pinned or fresh entry; none when the cell must be asked.
  std::optional<bool> usable_verdict(std::string_view key) const;
  // Writes the key's answer and gives the verdict: the demand, or the pin the key already has.
  bool record(const std::string& key, bool demand);
  // Removes the key's entry unless it is pinned.
  void forget(std::string_view key);

  std::optional<Entry> entry(std::string_view key) const;
  std::size_t size() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Clock now_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
};

// The process's one cache, created empty on first use.
PrivacyPolicyCache& privacy_policy_cache();

// How a request reaches the network; tests wrap the service sender to see what was sent.
using VoiceSender = std::function<http::Result<http::Response>(http::RequestBuilder, std::stop_token)>;

struct PrivacyEnvironment {
  PrivacyPolicyCache* cache = nullptr;  // none: the process-wide one
  VoiceSender send;                     // none: the service sender

  PrivacyPolicyCache& policy_cache() const { return cache ? *cache : privacy_policy_cache(); }
  http::Result<http::Response> send_request(http::RequestBuilder request, std::stop_token stop) const;
};

// A member of a policy or capabilities answer counts only when it is the JSON value true.
bool demand_member(const nlohmann::json& answer, const char* name);

// "{base}/me/voice-conversation/policy{query}", the base text as the route session holds it.
std::string privacy_policy_url(std::string_view base_url, std::string_view query);

// The policy's answer as the cell gave it; `body` is none when it could not be read or is no JSON.
struct PolicyAnswer {
  std::uint16_t status = 0;
  std::optional<nlohmann::json> body;
};

// One GET of the policy with the route's token and its 8 s; the cache is neither read nor written.
http::Result<PolicyAnswer> fetch_privacy_policy(const http::Client& client, std::string_view policy_url,
                                                std::string_view token, std::stop_token stop,
                                                const PrivacyEnvironment& env);

// Whether an answer of 2xx with a JSON body demands a direct route.
bool policy_demands_direct(const nlohmann::json& answer);

// Whether the policy at `policy_url` demands a direct route; the cache answers when it can. Fails
// (the cache unchanged) on a transport failure, a status outside 2xx or a body that is no JSON.
base::Result<bool> check_privacy_policy(const http::Client& client, std::string_view policy_url,
                                        std::string_view token, std::stop_token stop = {},
                                        const PrivacyEnvironment& env = {});

// The route reaches the cell itself and the cell is a "host" or "enterprise" deployment.
bool direct_route_allowed(const coordinator::CellRouteSession& route);

void forget_privacy_check(std::string_view key);

}  // namespace voice
