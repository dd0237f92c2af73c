/*
 * Finds the route on which a signed-in user's requests reach their cell, and the bearer token for
 * it. discover_cell lets one caller run a Discovery while others with the same key wait for its
 * outcome. A run answers from a fresh cached route if it can; otherwise it asks the coordinator,
 * verifies the answer and the user's identity, tries the cell's own routes in order and falls back
 * to the coordinator's relay. Tokens it replaces are put into hand-over before they are revoked,
 * and the hand-overs end when the outcome is known.
 */
#include "coordinator/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "account/account_file.h"
#include "account/session.h"
#include "account/session_store.h"
#include "base/url.h"
#include "coordinator/cell_session.h"
#include "coordinator/cell_tokens.h"
#include "coordinator/cell_verify.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/urls.h"
#include "http/status.h"

namespace coordinator {
namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view RETRY_AFTER_MARK = " retry-after=";

std::uint64_t clamp_retry(std::uint64_t secs) {
  return std::clamp(secs, CELL_STARTING_MIN_RETRY_SECS, CELL_STARTING_MAX_RETRY_SECS);
}

// White space trimmed from both ends, then an optional "+" and decimal digits that fit 64 bits.
std::optional<std::uint64_t> read_trimmed_u64(std::string_view text) {
  // Decoding to code points first lets white space outside ASCII be trimmed as well.
  std::u32string chars = base::decode_utf8(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  if (begin < end && chars[begin] == U'+') ++begin;
  // Empty text, white space alone and a lone "+" end here.
  if (begin == end) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (chars[i] < U'0' || chars[i] > U'9') return std::nullopt;
    std::uint64_t digit = chars[i] - U'0';
    // Tested before multiplying, because the product itself could wrap. U64_MAX ends in 5, so
    // after 1844674407370955161 the digit 5 still fits and 6 is refused.
    if (value > (U64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// A value with a byte other than tab or 0x20 to 0x7E reads as if the header were absent. The
// result is a view, so the headers have to outlive its use.
std::optional<std::string_view> printable_header(const http::Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return std::nullopt;
  bool printable = std::all_of(value->begin(), value->end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
  return printable ? value : std::nullopt;
}

namespace {

// The sum stops at U64_MAX instead of wrapping round to a small number, which would make the route
// look stale. At exactly refreshed_at + CACHED_ROUTE_FRESH_SECS the route is no longer fresh.
bool is_fresh(std::uint64_t refreshed_at, std::uint64_t now) {
  std::uint64_t until =
      refreshed_at > U64_MAX - CACHED_ROUTE_FRESH_SECS ? U64_MAX : refreshed_at + CACHED_ROUTE_FRESH_SECS;
  return now < until;
}

// The generation counts as much as the ID: stored sessions are filed under both, so another
// generation has its own entry.
bool same_cell(const account::CellAssignment& a, const account::CellAssignment& b) {
  return a.cell_id == b.cell_id && a.generation == b.generation;
}

// The route a direct or private trial settled on.
struct Chosen {
  std::string url;
  std::string token;
  account::RouteKind kind = account::RouteKind::Direct;
  bool exchanged = false;  // a new session of this discovery, not the stored one
};

// One run of cell discovery. It only refers to the caller's base, token, directory and
// environment, which have to outlive it. previous_ points into settings_, so settings_ must not be
// assigned again once run has set both; a copied object would point into the original, and both
// destructors would end the same hand-overs.
class Discovery {
 public:
  Discovery(std::string_view base, std::string_view token, const std::filesystem::path& config_dir,
            const RouteEnvironment& env)
      : base_(base), token_(token), config_dir_(config_dir), env_(env) {}
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;
  // Senders never wait on a discovery that is gone.
  ~Discovery() { end_hand_overs(base::fail("cell discovery ended early")); }

  base::Result<CellRouteSession> run();
  // The sessions this discovery replaced hand over to the route it ended with, if any.
  void end_hand_overs(const base::Result<CellRouteSession>& outcome);

 private:
  std::optional<CellRouteSession> cached(bool allow_expired_relay) const {
    if (!settings_) return std::nullopt;
    return route_from_cached_discovery(base_, token_, *settings_, allow_expired_relay, env_);
  }
  std::optional<std::string> stored_session(const account::CellAssignment& assignment) const {
    return vault_ ? load_cell_session(*vault_, base_, assignment) : std::nullopt;
  }
  base::Result<std::uint64_t> check_global_identity(const account::CellAssignment& assignment) const;
  std::optional<Chosen> try_routes(const account::CellAssignment& assignment, std::uint64_t user_id) const;
  void drop_previous_session() const;
  // Revokes a session that requests may still carry; they wait for what replaces it.
  void replace_session(std::string_view revoke_at, std::string_view used_at, std::string_view token) const;
  base::Result<CellRouteSession> keep(const account::CellDiscovery& discovery, Chosen chosen) const;
  base::Result<CellRouteSession> relay(const account::CellDiscovery& discovery) const;

  std::string_view base_;
  std::string_view token_;
  const std::filesystem::path& config_dir_;
  const RouteEnvironment& env_;
  std::optional<account::CoordinatorSettings> settings_;
  const account::CachedCellRoute* previous_ = nullptr;
  std::shared_ptr<const account::CredentialVault> vault_;
  // Why the vault could not be opened. The route trials go on without it, and the error is
  // returned only when keep has a token to store; the relay does not need the vault.
  base::Error vault_error_;
  // Mutable because the const trial methods add to it. It holds the tokens whose hand-over is
  // still open.
  mutable std::vector<std::string> handed_over_;
};

void Discovery::replace_session(std::string_view revoke_at, std::string_view used_at,
                                std::string_view token) const {
  // The hand-over has to begin before the revocation: once the cell rejects the token, requests
  // that carried it must already find a replacement to wait for.
  begin_cell_token_hand_over(token, used_at);
  handed_over_.emplace_back(token);
  revoke_cell_session(revoke_at, token);
}

void Discovery::end_hand_overs(const base::Result<CellRouteSession>& outcome) {
  for (const std::string& token : handed_over_) {
    // A direct outcome gives the waiting senders a new URL and token to go on with. After a
    // failure or another route the hand-over ends with neither.
    if (outcome && outcome->route.direct) {
      end_cell_token_hand_over(token, outcome->base_url, outcome->bearer_token);
    } else {
      end_cell_token_hand_over(token, {}, std::nullopt);
    }
  }
  // Emptied so that the destructor, which ends whatever is left as failed, does not end these a
  // second time.
  handed_over_.clear();
}

base::Result<CellRouteSession> Discovery::run() {
  account::register_service_host(base_);
  settings_ = account::load_coordinator_settings(config_dir_);
  if (settings_ && settings_->cellRoute) previous_ = &*settings_->cellRoute;

  if (previous_ && is_fresh(previous_->refreshedAt, env_.now())) {
    // The cached route may be fresh and still be refused, in which case the full discovery
    // follows.
    if (auto route = cached(false)) return std::move(*route);
  }

  auto request =
      service_request(shared_http_client(), http::Method::Get, join_url(base_, "/v1/cells/discovery"));
  request.bearer_auth(token_).timeout(env_.coordinator_timeout);
  auto response = send_service_request(std::move(request));
  if (!response) {
    // With the coordinator out of reach, a cached route past its fresh period is tried as well,
    // though not an expired relay.
    if (auto route = cached(false)) return std::move(*route);
    return base::failf("reach Cell directory: {}", response.error().message);
  }
  const std::uint16_t status = response->status();
  if (!http::is_2xx(status)) {
    // Handled before the cache is consulted, so a rejected token is reported and not hidden behind
    // a cached route.
    if (status == 401) return base::fail(mark_token_expired(token_));
    auto retry_after = printable_header(response->headers(), "retry-after");
    auto body = response->read_all();
    // A body that cannot be read counts as empty, so the request still ends by its status.
    std::string_view bytes = body ? std::string_view(*body) : std::string_view();
    // A starting cell comes before the cached route, so the caller gets the delay to wait.
    if (auto delay = service_error_retry_after(status, retry_after, bytes)) {
      return base::fail(cell_starting_error_text(*delay));
    }
    // Only here will an expired relay from the cache do: the coordinator, through which the relay
    // runs, did answer.
    if (auto route = cached(true)) return std::move(*route);
    return base::fail(http_error_text("Cell discovery", status, {}));
  }

  auto body = response->read_all();
  if (!body) return base::failf("parse Cell discovery: {}", body.error().message);
  auto offered = account::read_cell_discovery(*body);
  if (!offered) return base::failf("parse Cell discovery: {}", offered.error().message);
  auto verified =
      verify_cell_discovery(std::move(*offered), previous_ ? &previous_->discovery : nullptr, env_.now());
  if (!verified) return base::failf("verify Cell discovery: {}", verified.error().text());
  const account::CellDiscovery& discovery = *verified;

  // Checked before a session is tried, exchanged or revoked, so an identity that does not match
  // leaves the sessions as they were.
  const std::uint64_t user_id = TRY(check_global_identity(discovery.assignment));

  if (auto vault = env_.account_vault()) {
    vault_ = std::move(*vault);
  } else {
    vault_error_ = std::move(vault).error();
  }
  if (auto chosen = try_routes(discovery.assignment, user_id)) {
    // The old cell's session goes only once a route to the new cell is won, and before keep
    // records the new route in place of the old. For the same cell and generation, keep saves over
    // the same entry.
    if (previous_ && !same_cell(previous_->discovery.assignment, discovery.assignment))
      drop_previous_session();
    return keep(discovery, std::move(*chosen));
  }
  return relay(discovery);
}

// Asks the coordinator whom the token belongs to and compares the customer with the one in the
// assignment. The user ID it returns is what the session checks and exchanges on the routes are
// made with.
base::Result<std::uint64_t> Discovery::check_global_identity(
    const account::CellAssignment& assignment) const {
  const base::Json identity = TRY(fetch_global_identity(base_, token_, env_.coordinator_timeout));
  auto member = [&](std::string_view key) -> const base::Json* {
    if (!identity.is_object()) return nullptr;
    auto it = identity.find(key);
    // An ID has to be an unsigned JSON number; a string, a negative number or a fraction counts as
    // missing.
    return it != identity.end() && it->is_number_unsigned() ? &*it : nullptr;
  };
  const base::Json* user = member("user_id");
  if (!user) return base::fail("Global identity returned no user ID");
  const base::Json* customer = member("customer_id");
  if (!customer || customer->get<std::uint64_t>() != assignment.customer_id) {
    return base::fail("Global identity does not match the signed Cell assignment");
  }
  return user->get<std::uint64_t>();
}

// Returns the first route, in priority order, on which a session works. On each route a reusable
// stored session is tried before a new one is exchanged. No value sends run to the relay.
std::optional<Chosen> Discovery::try_routes(const account::CellAssignment& assignment,
                                            std::uint64_t user_id) const {
  // A stored session is only worth a check when the cached route was a direct one to this very
  // customer, cell and generation.
  const bool may_reuse = previous_ && previous_->direct &&
                         previous_->discovery.assignment.customer_id == assignment.customer_id &&
                         same_cell(previous_->discovery.assignment, assignment);
  for (const account::CellRoute* route : routes_by_priority(assignment)) {
    // The relay is reached through the coordinator only; an assignment's relay URL is never used.
    if (route->kind == account::RouteKind::Relay) continue;
    auto url = normalize_cell_route_url(route->url);
    // A route that cannot be used over HTTP is passed over and does not fail the discovery.
    if (!url) continue;
    account::register_service_host(*url);
    if (may_reuse) {
      if (auto stored = stored_session(previous_->discovery.assignment)) {
        if (verify_cell_identity(*url, *stored, user_id, assignment)) {
          return Chosen{std::move(*url), std::move(*stored), route->kind, false};
        }
        // The stored session failed its check. It is revoked at the URL just tried, while the
        // hand-over names the URL under which requests used it. Its entry is deleted as well, so
        // that the next route does not try it again.
        replace_session(*url, previous_->selectedBaseUrl, *stored);
        if (vault_) {
          (void)vault_->delete_credentials(
              account::cell_session_entry(base_, assignment.cell_id, assignment.generation));
        }
      }
    }
    if (auto token =
            exchange_cell_session(base_, token_, *url, user_id, assignment, env_.coordinator_timeout)) {
      // The last member marks a session made in this run, which keep has to revoke if it cannot be
      // kept.
      return Chosen{std::move(*url), std::move(*token), route->kind, true};
    }
  }
  return std::nullopt;
}

// The session of the cached route ends at the URL it was used under, and its entry goes.
void Discovery::drop_previous_session() const {
  // Both callers check previous_ first. A relay route carries the coordinator's token, so only a
  // direct one has a cell session to revoke.
  if (previous_->direct) {
    if (auto stored = stored_session(previous_->discovery.assignment)) {
      replace_session(previous_->selectedBaseUrl, previous_->selectedBaseUrl, *stored);
    }
  }
  if (vault_) account::delete_cell_session(*vault_, base_, *settings_);
}

// Stores the token first and the route record second, so that a recorded route does not point to a
// session that was never saved. When either step fails, a session exchanged in this run is to be
// revoked.
base::Result<CellRouteSession> Discovery::keep(const account::CellDiscovery& discovery, Chosen chosen) const {
  const account::CellAssignment& assignment = discovery.assignment;
  // Without a vault the save counts as failed, with the error that run put aside.
  auto saved = vault_ ? save_cell_session(*vault_, base_, assignment, chosen.token)
                      : base::Result<>(std::unexpected(vault_error_));
  if (!saved) {
    // Nobody could use or end this session later.
    if (chosen.exchanged) revoke_cell_session(chosen.url, chosen.token);
    return std::unexpected(std::move(saved).error());
  }

  // Kind and transit tell direct from private, but the record's direct flag is true for both: it
  // sets a route to the cell itself apart from the relay.
  const bool direct = chosen.kind == account::RouteKind::Direct;
  const account::CachedCellRoute record{.discovery = discovery,
                                        .selectedKind = direct ? "direct" : "private",
                                        .selectedBaseUrl = chosen.url,
                                        .dataCustody = "customer-cell",
                                        .dataTransit = direct ? "direct-tls" : "customer-private-network",
                                        .direct = true,
                                        .refreshedAt = env_.now()};
  const bool written = TRY(persist_cell_discovery(config_dir_, settings_, record));
  if (!written) {
    // The account changed while this discovery ran (a sign-out, say): its session must not outlive
    // that, and nothing may be sent with a session that is being ended. The entry may by now hold
    // another discovery's token, which stays.
    const bool ours = vault_ && stored_session(assignment) == chosen.token;
    // A reused session is not revoked here, since this run did not create it.
    if (chosen.exchanged) revoke_cell_session(chosen.url, chosen.token);
    if (ours) {
      (void)vault_->delete_credentials(
          account::cell_session_entry(base_, assignment.cell_id, assignment.generation));
    }
    if (chosen.exchanged) return base::fail(std::string(account::NOT_SIGNED_IN));
  }
  return CellRouteSession{std::move(chosen.url), std::move(chosen.token),
                          cached_cell_route_record(record, false)};
}

base::Result<CellRouteSession> Discovery::relay(const account::CellDiscovery& discovery) const {
  // The relay needs no cell session, so one left over from a direct route is ended before the
  // record is replaced.
  if (previous_ && previous_->direct) drop_previous_session();
  std::string url = join_url(base_, RELAY_PROXY_PATH);
  const account::CachedCellRoute record{.discovery = discovery,
                                        .selectedKind = std::string(RELAY_KIND),
                                        .selectedBaseUrl = url,
                                        .dataCustody = "customer-cell",
                                        .dataTransit = "vantor-compatibility-relay",
                                        .direct = false,
                                        .refreshedAt = env_.now()};
  // An error ends the discovery, but whether the record was written is not looked at: no session
  // was exchanged for the relay, so there is none to take back.
  TRY(persist_cell_discovery(config_dir_, settings_, record));
  return CellRouteSession{std::move(url), std::string(token_), cached_cell_route_record(record, false)};
}

}  // namespace

// parse_cell_starting_error reads this text back, so the code, the mark and the colon after the
// number have to match it. For 7 seconds, " retry-after=7: " stands between the code and the
// message.
std::string cell_starting_error_text(std::uint64_t retry_after_secs) {
  return fmt::format("{} retry-after={}: {}", CELL_STARTING_CODE, retry_after_secs, CELL_STARTING_MESSAGE);
}

namespace {

// One discovery at a time for an account: a caller that comes while one runs takes its outcome,
// so that start-up's many first commands share one cell session instead of trading several and
// ending all but one while requests still carry them.
struct Flight {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Result<CellRouteSession>> outcome;
};

// Guards the map alone; each flight's outcome has the flight's own mutex. The two are never held
// together, so their order cannot deadlock.
std::mutex FLIGHTS_MU;
std::map<std::string, std::shared_ptr<Flight>>& flights() {
  // Left allocated on purpose of lifetime: a discovery still running while the process exits can
  // go on using the map.
  static auto* map = new std::map<std::string, std::shared_ptr<Flight>>();
  return *map;
}

}  // namespace

base::Result<CellRouteSession> discover_cell(std::string_view base, std::string_view coordinator_token,
                                             const std::filesystem::path& config_dir,
                                             const RouteEnvironment& env) {
  // The token is part of the key, so a new sign-in does not share a run made with the old token.
  // The line feeds keep the parts apart, so that "ab" with "c" differs from "a" with "bc".
  std::string key = fmt::format("{}\n{}\n{}", base, config_dir.string(), coordinator_token);
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(FLIGHTS_MU);
    // Lookup and insertion are one step under the lock, so each flight gets exactly one leader.
    auto [it, added] = flights().try_emplace(key);
    if (added) it->second = std::make_shared<Flight>();
    flight = it->second;
    leader = added;
  }
  if (!leader) {
    std::unique_lock lock(flight->mu);
    flight->cv.wait(lock, [&] { return flight->outcome.has_value(); });
    // Returned as a copy, because other waiters may still read the same outcome.
    return *flight->outcome;
  }

  // This value stands if run throws, so the waiters get an error instead of waiting forever.
  base::Result<CellRouteSession> outcome = base::fail("cell discovery ended early");
  {
    // Whatever happens, the waiters are answered and the next caller flies anew.
    struct Land {
      const std::string& key;
      Flight& flight;
      base::Result<CellRouteSession>& outcome;
      ~Land() {
        {
          // The flight leaves the map before its outcome is set. Callers from here on start a new
          // run, while those already holding the flight receive this outcome.
          std::lock_guard lock(FLIGHTS_MU);
          flights().erase(key);
        }
        {
          std::lock_guard lock(flight.mu);
          flight.outcome = outcome;
        }
        flight.cv.notify_all();
      }
    } land{key, *flight, outcome};
    // Declared after land and therefore destroyed before it, so even when run throws the
    // hand-overs end before the waiters are answered.
    Discovery discovery(base, coordinator_token, config_dir, env);
    outcome = discovery.run();
    discovery.end_hand_overs(outcome);
  }
  return outcome;
}

// Kind outweighs priority: a route of an earlier kind with priority 9 comes before one of a later
// kind with priority 1. The URL settles ties, which makes the order independent of how the routes
// were listed. The pointers lead into the assignment, which has to outlive them.
std::vector<const account::CellRoute*> routes_by_priority(const account::CellAssignment& assignment) {
  std::vector<const account::CellRoute*> routes;
  routes.reserve(assignment.routes.size());
  for (const account::CellRoute& route : assignment.routes) routes.push_back(&route);
  std::stable_sort(routes.begin(), routes.end(),
                   [](const account::CellRoute* a, const account::CellRoute* b) {
                     if (a->kind != b->kind) return a->kind < b->kind;
                     if (a->priority != b->priority) return a->priority < b->priority;
                     return a->url < b->url;
                   });
  return routes;
}

// Brings a route to the form used as a base for requests. A wss route with the path "/api/" and a
// query becomes an https one that ends in "/api".
base::Result<std::string> normalize_cell_route_url(std::string_view text) {
  auto url = base::Url::parse(text);
  if (!url) return base::failf("invalid Cell route: {}", url.error().message);
  const std::string scheme = url->scheme();
  if (scheme == "ws") {
    if (!url->set_protocol("http")) return base::fail("invalid Cell route");
  } else if (scheme == "wss") {
    if (!url->set_protocol("https")) return base::fail("invalid secure Cell route");
  } else if (scheme != "http" && scheme != "https") {
    return base::fail("Cell route is not HTTP-capable");
  }
  url->set_search("");
  url->set_hash("");
  // Slashes at the end are cut off because callers append paths that begin with one, as the event
  // stream does.
  std::string out = url->href();
  while (out.ends_with('/')) out.pop_back();
  return out;
}

// No value means that this is not a "cell starting" answer. Otherwise the delay comes from the
// body if it has a usable one, then from the header, then from the default.
std::optional<std::uint64_t> service_error_retry_after(std::uint16_t status,
                                                       std::optional<std::string_view> retry_after,
                                                       std::string_view body) {
  if (status != 503) return std::nullopt;
  auto parsed = parse_body_json(body);
  if (!parsed) return std::nullopt;
  const base::Json* examined = &*parsed;
  if (parsed->is_object()) {
    // Once "detail" exists, only it is examined; if it is not an object, the answer does not count
    // as "cell starting".
    if (auto detail = parsed->find("detail"); detail != parsed->end()) examined = &*detail;
  }
  if (!examined->is_object()) return std::nullopt;
  auto code = examined->find("code");
  // "error" is looked at only when "code" is absent, not when "code" holds something else.
  if (code == examined->end()) code = examined->find("error");
  if (code == examined->end() || !code->is_string() ||
      code->get_ref<const std::string&>() != CELL_STARTING_CODE) {
    return std::nullopt;
  }

  // A fraction is rounded up, 2.1 to 3, so that a retry does not come too early. A negative
  // number, a string or another type falls through to the header.
  if (auto seconds = examined->find("retry_after_seconds"); seconds != examined->end()) {
    if (seconds->is_number_unsigned()) return clamp_retry(seconds->get<std::uint64_t>());
    if (seconds->is_number_float()) {
      double value = seconds->get<double>();
      if (std::isfinite(value) && value >= 0) {
        double up = std::ceil(value);
        // 2^64 is the first double beyond the range.
        std::uint64_t whole = up >= 18446744073709551616.0 ? U64_MAX : static_cast<std::uint64_t>(up);
        return clamp_retry(whole);
      }
    }
  }
  if (retry_after) {
    auto value = read_trimmed_u64(*retry_after);
    // A header that is not a plain number, such as an HTTP date, gives the default delay.
    return value ? clamp_retry(*value) : CELL_STARTING_DEFAULT_RETRY_SECS;
  }
  return CELL_STARTING_DEFAULT_RETRY_SECS;
}

// The counterpart of cell_starting_error_text. No value means a different error; once the text
// starts with the code, a missing or unreadable delay becomes the default.
std::optional<std::uint64_t> parse_cell_starting_error(std::string_view text) {
  if (!text.starts_with(CELL_STARTING_CODE)) return std::nullopt;
  const std::size_t mark_end = CELL_STARTING_CODE.size() + RETRY_AFTER_MARK.size();
  if (text.size() < mark_end ||
      text.substr(CELL_STARTING_CODE.size(), RETRY_AFTER_MARK.size()) != RETRY_AFTER_MARK) {
    return CELL_STARTING_DEFAULT_RETRY_SECS;
  }
  std::string_view rest = text.substr(mark_end);
  // From "7: message" this leaves "7". Without a colon find returns npos, and the whole rest is
  // read as the number.
  rest = rest.substr(0, rest.find(':'));
  return read_trimmed_u64(rest).value_or(CELL_STARTING_DEFAULT_RETRY_SECS);
}

}  // namespace coordinator
