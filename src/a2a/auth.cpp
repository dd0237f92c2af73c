/*
 * Obtains client-credentials tokens and guards the cached one of an agent.
 * fetch_client_credentials_token encodes the credentials as a form, posts it through
 * send_token_request, reads the answer strictly and turns its lifetime into an instant on the
 * monotonic clock. Each post is limited to what is left of a single deadline, so repeats and
 * redirects do not extend it. TokenCache works separately: it grants a Guard to one waiter at a
 * time, the holder reads or replaces the token through it, and the Guard's destruction lets the
 * next waiter in.
 */
#include "a2a/auth.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "a2a/connection.h"
#include "a2a/records.h"
#include "coordinator/readers.h"
#include "coordinator/sender.h"
#include "http/status.h"

namespace {

// "expires_in" is a u64 that only an integer written without a minus sign fills ("-0" too is
// refused, as the integer 0).
struct ExpiresIn {
  template <class S>
  static base::record::Read<> read(S& s, std::optional<std::uint64_t>& out) {
    const base::record::Kind kind = TRY(s.peek());
    if (kind == base::record::Kind::Null) {
      TRY(s.null());
      out.reset();
      return {};
    }
    if (kind != base::record::Kind::Integer) return std::unexpected(s.invalid_type("u64"));
    const base::Json n = TRY(s.any());
    // The JSON library stores integers without a minus sign as unsigned, so 3600 passes and -5 is
    // refused with its value in the message.
    if (!n.is_number_unsigned())
      return std::unexpected(s.fault(fmt::format("invalid value: integer `{}`, expected u64", n.dump())));
    out = n.get<std::uint64_t>();
    return {};
  }
  static void write(nlohmann::ordered_json& j, const std::optional<std::uint64_t>& v) {
    base::record::Codec<std::optional<std::uint64_t>>::write(j, v);
  }
};

}  // namespace

// Has to stand ahead of read_token_response: an explicit specialisation must be declared before
// the use that would instantiate the template.
template <>
struct base::record::Fields<a2a::TokenResponse> {
  using T = a2a::TokenResponse;
  static constexpr std::string_view NAME = "TokenResponse";
  static constexpr std::array LIST = {field<&T::access_token>("access_token", FAILS, FAILS),
                                      field<&T::expires_in, ExpiresIn>("expires_in")};
};

namespace a2a {

namespace {

// The ranges are spelled out so that the result does not depend on the locale. No byte above 127
// matches, so UTF-8 text is escaped byte by byte.
bool is_form_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

bool is_timeout(const http::Error& error) {
  return error.is(http::ErrorKind::Timeout) || error.is(http::ErrorKind::Deadline);
}

std::chrono::milliseconds time_left(const rt::Deadline& until) {
  if (until.is_never()) return std::chrono::milliseconds::max();
  // Rounded up, so that 0.4 ms left gives a limit of 1 ms and not zero.
  return std::chrono::ceil<std::chrono::milliseconds>(until.remaining());
}

// The form as a body the HTTP client never sends twice: it follows no 307 or 308 with such a
// body, so where the form goes next is decided in send_token_request.
http::RequestBuilder token_post(const AgentHttpClient& client, const base::Url& url,
                                std::shared_ptr<const std::string> form, std::chrono::milliseconds limit) {
  auto request = client.request(http::Method::Post, url);
  request.header("Content-Type", "application/x-www-form-urlencoded");
  // Read before the call below, whose arguments may be evaluated in any order: the lambda's
  // capture moves form away.
  const std::uint64_t length = form->size();
  request.stream(
      [form = std::move(form),
       at = std::size_t{0}](std::span<char> buffer) mutable -> http::Result<std::size_t> {
        // Once everything is sent n is 0, which marks the end: a 10-byte form read through an
        // 8-byte buffer yields 8, 2, 0.
        const std::size_t n = std::min(buffer.size(), form->size() - at);
        std::memcpy(buffer.data(), form->data() + at, n);
        at += n;
        return n;
      },
      length);
  request.timeout(limit);
  return request;
}

bool is_body_keeping_redirect(std::uint16_t status) { return status == 307 || status == 308; }

// Sends the form, with the sender's relay repeat, and follows 307 and 308 only within the
// origin of the URL that was asked.
http::Result<http::Response> send_token_request(const AgentHttpClient& client, const base::Url& token_url,
                                                const std::shared_ptr<const std::string>& form,
                                                const rt::Deadline& until, std::stop_token stop) {
  base::Url target = token_url;
  for (std::size_t hop = 0;; ++hop) {
    if (until.expired()) return http::fail(http::ErrorKind::Timeout, "operation timed out");
    const std::string href = target.href();
    auto response =
        TRY(coordinator::send_service_request(token_post(client, target, form, time_left(until)), stop));
    // Such an answer means the relay did not pass the request on, so posting again cannot make the
    // token endpoint handle it twice. The repeat's own answer is not tested again, which leaves
    // one repeat for each hop.
    if (coordinator::relay_not_forwarded(href, response)) {
      { auto dropped = std::move(response); }
      const auto& env = coordinator::default_send_environment();
      // A false return means the pause was cut short by the stop request.
      if (!env.sleep(coordinator::relay_pause(env.random_bits()), stop)) {
        return http::fail(http::ErrorKind::Cancelled, "request cancelled");
      }
      if (until.expired()) return http::fail(http::ErrorKind::Timeout, "operation timed out");
      // Built anew because the first request's body stream has its own read position and may be
      // used up.
      response =
          TRY(coordinator::send_service_request(token_post(client, target, form, time_left(until)), stop));
    }
    // At the limit the redirect itself is returned, and the caller reports it as a status other
    // than 2xx. With a limit of 2, hops 0, 1 and 2 are posted.
    if (!is_body_keeping_redirect(response.status()) || hop == http::MAX_REDIRECTS) return response;
    auto location = response.headers().get("location");
    if (!location) return response;
    // A relative Location is resolved against the current target, not the first URL.
    auto next = base::Url::parse(*location, target);
    // Compared with the URL first asked, so a chain of hops cannot drift away from it. The last
    // test is needed because two absent origins would compare equal.
    if (!next || next->origin() != token_url.origin() || !next->origin()) return response;
    target = std::move(*next);
  }
}

}  // namespace

TokenCache::Guard::~Guard() {
  // A moved-from Guard holds null and must not release the lock its successor now owns.
  if (cache_ == nullptr) return;
  {
    std::lock_guard lock(cache_->mu_);
    cache_->held_ = false;
  }
  // Wakes all waiters, since each waits for its own ticket and a single wake-up could reach one
  // whose turn has not come.
  cache_->cv_.notify_all();
}

std::optional<TokenCache::Guard> TokenCache::lock(std::stop_token stop) {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  // The wait returns the condition's last value, so a waiter whose turn has come gets the lock
  // even if a stop was requested.
  const bool granted = cv_.wait(lock, stop, [&] { return !held_ && waiting_.front() == ticket; });
  if (!granted) {
    // The ticket may be anywhere in the line. Left behind, it would reach the front and block
    // everyone after it.
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    lock.unlock();
    cv_.notify_all();  // the next in line may be free to go now
    return std::nullopt;
  }
  waiting_.pop_front();
  held_ = true;
  return Guard(this);
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_form_safe(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      // The unsigned value keeps the escape at two digits: "a b&é" in UTF-8 becomes
      // "a+b%26%C3%A9".
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string client_credentials_form(std::string_view client_id, std::string_view client_secret,
                                    const std::optional<std::string>& scopes) {
  std::string form = fmt::format("grant_type=client_credentials&client_id={}&client_secret={}",
                                 form_urlencode(client_id), form_urlencode(client_secret));
  // Scopes that are present but empty still add "&scope=".
  if (scopes) form += fmt::format("&scope={}", form_urlencode(*scopes));
  return form;
}

Result<TokenResponse> read_token_response(std::string_view text) {
  return base::record::read_text_or_error<TokenResponse>(text, ANSWER_STYLE);
}

std::optional<MonotonicClock::time_point> token_expiry(MonotonicClock::time_point now,
                                                       std::optional<std::uint64_t> expires_in) {
  using std::chrono::seconds;
  if (!expires_in) return std::nullopt;
  const std::uint64_t margin = TOKEN_EXPIRY_MARGIN.count();
  // The comparison keeps the unsigned subtraction from wrapping: 3600 gives 3540, while 45 gives 0
  // and so a token that expires at once.
  const std::uint64_t lasting = *expires_in > margin ? *expires_in - margin : 0;
  const auto room = std::chrono::duration_cast<seconds>(MonotonicClock::time_point::max() - now).count();
  // Beyond the clock's range it can never be reached, which is the same as no expiry.
  if (lasting >= static_cast<std::uint64_t>(room)) return std::nullopt;
  return now + seconds(static_cast<seconds::rep>(lasting));
}

Result<CachedToken> fetch_client_credentials_token(const AgentHttpClient& client, std::string_view token_url,
                                                   std::string_view client_id, std::string_view client_secret,
                                                   const std::optional<std::string>& scopes,
                                                   rt::Deadline until, const ClockFn& now,
                                                   std::stop_token stop) {
  auto timed_out = [&] { return base::failf("token request to {}: timed out", token_url); };
  auto url = base::Url::parse(token_url);
  if (!url) return base::failf("token request to {}: builder error: {}", token_url, url.error().message);
  // Shared so that every repeat and redirect sends the same text without copying the credentials.
  auto form = std::make_shared<const std::string>(client_credentials_form(client_id, client_secret, scopes));

  auto response = send_token_request(client, *url, form, until, stop);
  if (!response) {
    if (is_timeout(response.error())) return timed_out();
    return base::failf("token request to {}: {}", token_url, response.error().message);
  }
  const std::uint16_t status = response->status();
  auto body = response->read_all(stop);
  // Tested ahead of the status, so a 500 whose body times out is reported as a timeout.
  if (!body && is_timeout(body.error())) return timed_out();
  if (!http::is_2xx(status)) {
    return base::failf("token endpoint {} returned {}: {}", token_url, coordinator::status_text(status),
                       body ? coordinator::body_text(*body) : std::string());
  }
  if (!body) return base::failf("parse token response: {}", body.error().message);
  auto token = read_token_response(*body);
  if (!token) return base::failf("parse token response: {}", token.error().message);
  // The clock is read only after the answer has arrived, so the lifetime counts from that moment.
  // An empty now selects the real clock.
  return CachedToken{std::move(token->access_token),
                     token_expiry(now ? now() : MonotonicClock::now(), token->expires_in)};
}

}  // namespace a2a
