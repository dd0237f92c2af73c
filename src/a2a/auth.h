// The credential of an agent connection, the client-credentials token request and the lock
// around one agent's token cache.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.h"
#include "http/client.h"
#include "rt/rt.h"

namespace a2a {

using base::Result;

inline constexpr std::chrono::seconds TOKEN_REQUEST_TIMEOUT{30};
inline constexpr std::chrono::seconds TOKEN_EXPIRY_MARGIN{60};

using MonotonicClock = std::chrono::steady_clock;
// Tests put in their own clock; the real one is MonotonicClock::now.
using ClockFn = std::function<MonotonicClock::time_point()>;

// How requests to an agent are authorised. It holds secrets: it has no JSON form, no text form,
// and no error text or log line ever carries a token or a client secret.
struct AgentAuth {
  struct None {};
  struct Bearer {
    std::string token;
  };
  struct OAuth2ClientCredentials {
    std::string token_url;
    std::string client_id;
    std::string client_secret;
    std::optional<std::string> scopes;  // sent as "scope" unchanged
  };

  std::variant<None, Bearer, OAuth2ClientCredentials> value;

  // Only this kind renews its token after a 401.
  const OAuth2ClientCredentials* client_credentials() const {
    return std::get_if<OAuth2ClientCredentials>(&value);
  }
};

struct CachedToken {
  std::string token;
  std::optional<MonotonicClock::time_point> expires_at;  // none: never expires by time
};

// The token a request carried when the agent answered 401 (none when it carried none).
struct RejectedToken {
  std::optional<std::string> token;
};

// The last client-credentials token of one agent, behind a lock whose waiters are served in
// arrival order. The lock is held across the token request, the one wait in the agent client
// that happens under a lock, so one agent never has two token requests under way.
class TokenCache {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : cache_(std::exchange(other.cache_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

    std::optional<CachedToken>& token() { return cache_->token_; }

   private:
    friend class TokenCache;
    explicit Guard(TokenCache* cache) : cache_(cache) {}
    TokenCache* cache_;
  };

  TokenCache() = default;
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;

  // None when `stop` was requested before the lock came free; the place in line is given up.
  std::optional<Guard> lock(std::stop_token stop);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::uint64_t> waiting_;  // tickets in arrival order
  std::uint64_t next_ticket_ = 0;
  bool held_ = false;
  std::optional<CachedToken> token_;  // only with the lock held
};

// application/x-www-form-urlencoded: a blank becomes "+", every byte other than letters, digits
// and "*", "-", ".", "_" becomes "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view text);

// The body of a token request: grant_type, client_id, client_secret, then scope when given.
std::string client_credentials_form(std::string_view client_id, std::string_view client_secret,
                                    const std::optional<std::string>& scopes);

// The answer of a token endpoint, read strictly: "access_token" (a string, required) and
// "expires_in" (seconds, an unsigned integer; null or absent means no expiry), or an array of
// one or two elements in that order.
struct TokenResponse {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
};
Result<TokenResponse> read_token_response(std::string_view text);

// When a token read at `now` stops being handed out: expires_in less the margin, not below now;
// none without expires_in, and none when the instant lies beyond what the clock can hold.
std::optional<MonotonicClock::time_point> token_expiry(MonotonicClock::time_point now,
                                                       std::optional<std::uint64_t> expires_in);

class AgentHttpClient;

// POST of the form to token_url on the connection's client, bounded by `until` as a whole.
// The credentials travel only in the body, and a redirect that would carry that body to another
// origin is not followed. Errors: "token request to {}: {}", "token request to {}: timed out",
// "token endpoint {} returned {}: {}", "parse token response: {}".
Result<CachedToken> fetch_client_credentials_token(const AgentHttpClient& client, std::string_view token_url,
                                                   std::string_view client_id, std::string_view client_secret,
                                                   const std::optional<std::string>& scopes,
                                                   rt::Deadline until, const ClockFn& now,
                                                   std::stop_token stop = {});

}  // namespace a2a
