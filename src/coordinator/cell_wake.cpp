/*
 * Drives a cell wake from the first request to a one-word result. One POST starts it; while the
 * answers are pending, the loop sleeps for the delay taken from the last answer and polls the
 * status path, and both kinds of answer go through the same parser. A timeout or failed wake also
 * records a signal, while transport errors, unexpected answers and a stop come back as error texts
 * without one. Only a cell that became ready after a pending answer triggers the route refresh.
 */
#include "coordinator/cell_wake.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "coordinator/client.h"
#include "coordinator/discovery.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "coordinator/urls.h"
#include "device/presence.h"
#include "rt/rt.h"
#include "signals/spool.h"

namespace coordinator {
namespace {

using Kind = CellWakeOutcome::Kind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view WAKE_PATH = "/v1/cells/wake";
constexpr std::string_view STATUS_PATH = "/v1/cells/wake/status";
constexpr std::string_view WAKE_LABEL = "Cell wake";
// A state that is neither listed here nor handled by name in the parser ends the wake with an
// error, so a new transitional state of the coordinator has to be added.
constexpr std::array<std::string_view, 7> PENDING_STATES = {
    "queued", "waking", "warming", "sleeping", "draining", "dispatching", "hibernating"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Sign, digits with an optional fraction, optional exponent, and nothing else: no hex, no words.
std::optional<double> decimal_number(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t mantissa = i;
  std::size_t int_digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" are numbers, "." and "+" are
  // not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == n || !is_digit(text[i])) return std::nullopt;
    while (i < n && is_digit(text[i])) {
      // The cap keeps a long run of exponent digits from overflowing: at most 1,000,000 * 10 + 9
      // is ever computed, which fits a 32-bit long.
      exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000L);
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  // from_chars takes a "-" but no "+".
  std::string_view number = text.front() == '+' ? text.substr(1) : text;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc() && end == number.data() + number.size()) return value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;

  // Out of range: the decimal exponent of the leading digit tells underflow (zero) from overflow.
  std::string digits;
  for (std::size_t k = mantissa; k < mantissa_end; ++k) {
    if (text[k] != '.') digits.push_back(text[k]);
  }
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0.0;
  // For "1e400" this is 1 - 1 - 0 + 400 = 400, an overflow; for "0.001e-400" it is 1 - 1 - 3 - 400
  // = -403, an underflow. The sign of the number is dropped, which makes no difference to
  // wake_poll_delay: it takes the default for either infinity.
  long magnitude = static_cast<long>(int_digits) - 1 - static_cast<long>(first) + exponent;
  if (magnitude < 0) return 0.0;
  return HUGE_VAL;
}

// One request of the wake, sent and read whole: the transport and read failures as their texts.
base::Result<CellWakeOutcome> exchange(http::RequestBuilder request, std::stop_token stop) {
  auto response = send_service_request(std::move(request), stop);
  if (!response) return base::failf("reach {}: {}", WAKE_LABEL, response.error().message);
  std::optional<std::string> retry_after;
  if (auto value = printable_header(response->headers(), "retry-after")) retry_after = std::string(*value);
  auto body = response->read_all(stop);
  if (!body) return base::failf("read {}: {}", WAKE_LABEL, body.error().message);
  return parse_cell_wake_response(response->status(), retry_after, *body);
}

http::RequestBuilder wake_request(http::Method method, std::string_view base, std::string_view path,
                                  std::string_view token, const WakeEnvironment& env) {
  auto request = service_request(shared_http_client(), method, join_url(base, path));
  request.bearer_auth(token).timeout(env.request_timeout);
  return request;
}

// The route is rediscovered, the stream reconnects and the UI hears of it, in that order.
base::Result<void> refresh_after_wake(const account::AppHandle& app, const account::Session& session,
                                      const WakeEnvironment& env) {
  const std::filesystem::path dir = TRY(app.account().config_dir);
  // Marked stale first, so that the call after it does not settle for the route known before the
  // wake. That call's result is discarded: even if it fails, the stream is nudged and the UI is
  // told.
  mark_cell_route_stale(dir);
  (void)ensure_cell_session(app, session.base, session.token, env.route);
  device::PRESENCE_NOTIFY.notify_one();
  // The shell can be absent, in which case no event is sent.
  if (app.shell) app.shell->emit(CELL_WOKE_EVENT, nlohmann::json::object());
  return {};
}

}  // namespace

base::Json wake_request_body(std::string_view key) {
  return base::Json{{"idempotency_key", key}, {"reason", "interactive"}};
}

base::Result<CellWakeOutcome> parse_cell_wake_response(std::uint16_t status,
                                                       std::optional<std::string_view> retry_after,
                                                       std::string_view body) {
  if (status == 401) return base::fail(std::string(account::NOT_SIGNED_IN));
  // Handled apart from the other bad statuses, so the caller reports "failed" and records the
  // signal instead of returning an error text.
  if (status == 503) return CellWakeOutcome{Kind::failed};
  if (status != 200 && status != 202) return base::fail(http_error_text(WAKE_LABEL, status, {}));

  auto answer = parse_body_json(body);
  if (!answer) return base::failf("{} returned an invalid response", WAKE_LABEL);
  if (answer->is_object()) {
    // Looked at before the state, so {"managed": false, "state": "ready"} is unmanaged. A value
    // that is not a boolean is ignored and the state decides.
    if (auto managed = answer->find("managed");
        managed != answer->end() && managed->is_boolean() && !managed->get<bool>()) {
      return CellWakeOutcome{Kind::unmanaged};
    }
    if (auto state = answer->find("state"); state != answer->end() && state->is_string()) {
      const std::string& text = state->get_ref<const std::string&>();
      if (text == "ready") return CellWakeOutcome{Kind::ready};
      if (text == "failed" || text == "lifecycle_error") return CellWakeOutcome{Kind::failed};
      if (std::find(PENDING_STATES.begin(), PENDING_STATES.end(), text) != PENDING_STATES.end()) {
        return CellWakeOutcome{Kind::pending, wake_poll_delay(retry_after)};
      }
    }
  }
  // Also reached by JSON that is not an object and by a state that is missing or not a string.
  return base::failf("{} returned an unknown state", WAKE_LABEL);
}

std::chrono::milliseconds wake_poll_delay(std::optional<std::string_view> value) {
  if (!value) return WAKE_POLL_DEFAULT;
  // "1.5" gives 1500 ms, "0" and "-3" give 250 ms and "120" gives 5000 ms. The date form of
  // Retry-After is no decimal number and gives the default.
  auto seconds = decimal_number(base::trim_unicode_white_space(*value));
  if (!seconds || !std::isfinite(*seconds)) return WAKE_POLL_DEFAULT;
  // Clamped while still a double: a finite but huge value may become infinite when multiplied, and
  // casting that to an integer would be undefined.
  const double ms = std::clamp(*seconds * 1000.0, static_cast<double>(WAKE_POLL_MIN.count()),
                               static_cast<double>(WAKE_POLL_MAX.count()));
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

base::Result<std::string> wake_cell(const account::AppHandle& app, const WakeEnvironment& env,
                                    std::stop_token stop) {
  account::Session session = TRY(account::current_session(app.account()));
  auto now = [&env] { return env.now ? env.now() : Clock::now(); };
  // Taken before the first request, so the time that request needs counts towards the limit.
  const Clock::time_point start = now();

  // A fresh key for each call, sent with the single POST; the polls do not carry it.
  const std::string key = fmt::format("{}{}", WAKE_KEY_PREFIX, TRY(base::uuid_v4()));
  auto post = wake_request(http::Method::Post, session.base, WAKE_PATH, session.token, env);
  post.json(wake_request_body(key));
  CellWakeOutcome outcome = TRY(exchange(std::move(post), stop));

  bool waited = false;
  bool timed_out = false;
  while (outcome.kind == Kind::pending) {
    waited = true;
    const auto elapsed = now() - start;
    if (elapsed >= WAKE_LIMIT) {
      timed_out = true;
      break;
    }
    // The last pause is cut to the time left: at 58 s a delay of 5 s becomes 2 s, and one more
    // poll goes out at the limit before the wake counts as timed out. A request under way at the
    // limit is not cut short; its own timeout bounds it.
    const auto pause = std::min<Clock::duration>(outcome.delay, WAKE_LIMIT - elapsed);
    const bool slept = env.sleep ? env.sleep(pause, stop) : rt::sleep_for(pause, stop);
    // A stop is an error, not a "timeout", so no failure signal is recorded for it.
    if (!slept) return base::failf("{} stopped", WAKE_LABEL);
    outcome =
        TRY(exchange(wake_request(http::Method::Get, session.base, STATUS_PATH, session.token, env), stop));
  }

  if (timed_out || outcome.kind == Kind::failed) {
    const std::string_view word = timed_out ? "timeout" : "failed";
    signals::record_signal(std::string(WAKE_FAILED_SIGNAL), signals::Severity::warning, std::nullopt, {},
                           base::Json{{"outcome", word}});
    return std::string(word);
  }
  // Returns ahead of the refresh, even if earlier answers were pending.
  if (outcome.kind == Kind::unmanaged) return std::string("unmanaged");
  if (waited) TRY(refresh_after_wake(app, session, env));
  return std::string("ready");
}

// Uses the default environment and an empty stop token, which can never be triggered, so the
// command runs until the wake has an outcome or reaches its limit.
base::Result<nlohmann::ordered_json> wake_cell_command(shell::App& app) {
  return nlohmann::ordered_json(TRY(wake_cell(app)));
}

}  // namespace coordinator
