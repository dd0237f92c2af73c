#include "fakes/fake_coordinator.h"

#include <fmt/format.h>
#include <httplib.h>

#include "coordinator/cell_verify.h"
#include "coordinator/sender.h"
#include "http/headers.h"

namespace fakes {
namespace {

Answer unauthorized_answer() { return Answer::json(401, {{"detail", "Not authenticated"}}); }

}  // namespace

FakeCoordinator::FakeCoordinator(test_support::CellSigner signer)
    : signer_(std::move(signer)),
      clock_(coordinator::unix_now_seconds),
      assignment_(test_support::sample_cell_assignment(0)),
      claim_({{"session_name", "Vantor desktop"}, {"nonce", "claim-1"}}) {
  route("GET", "/v1/cells/discovery", [this](const Recorded& r) { return discovery(r); });
  route("GET", "/me", [this](const Recorded& r) { return me(r); });
  route("POST", "/v1/cells/session-assertion", [this](const Recorded& r) { return assertion(r); });
  route("POST", "/v1/cells/name-claim", [this](const Recorded& r) { return claim(r); });
  route("", "/v1/cells/proxy", [this](const Recorded& r) { return relay(r); });
}

FakeCoordinator::~FakeCoordinator() { stop_serving(); }

void FakeCoordinator::accept_token(std::string token) {
  std::lock_guard lock(mu_);
  tokens_.insert(std::move(token));
}

void FakeCoordinator::reject_token(std::string_view token) {
  std::lock_guard lock(mu_);
  if (auto it = tokens_.find(token); it != tokens_.end()) tokens_.erase(it);
}

void FakeCoordinator::set_user(std::uint64_t user_id, std::uint64_t customer_id) {
  std::lock_guard lock(mu_);
  user_id_ = user_id;
  customer_id_ = customer_id;
}

void FakeCoordinator::set_me_answer(std::optional<Json> answer) {
  std::lock_guard lock(mu_);
  me_answer_ = std::move(answer);
}

std::uint64_t FakeCoordinator::user_id() const {
  std::lock_guard lock(mu_);
  return user_id_;
}

void FakeCoordinator::set_clock(std::function<std::uint64_t()> now) {
  std::lock_guard lock(mu_);
  clock_ = std::move(now);
}

void FakeCoordinator::set_validity(std::uint64_t seconds) {
  std::lock_guard lock(mu_);
  validity_ = seconds;
}

coordinator::CellAssignment FakeCoordinator::assignment() const {
  std::lock_guard lock(mu_);
  return assignment_;
}

void FakeCoordinator::set_assignment(coordinator::CellAssignment assignment) {
  std::lock_guard lock(mu_);
  assignment_ = std::move(assignment);
}

void FakeCoordinator::edit_assignment(const std::function<void(coordinator::CellAssignment&)>& edit) {
  std::lock_guard lock(mu_);
  edit(assignment_);
}

void FakeCoordinator::set_routes(std::vector<coordinator::CellRoute> routes) {
  std::lock_guard lock(mu_);
  assignment_.routes = std::move(routes);
}

void FakeCoordinator::set_signer(test_support::CellSigner signer) {
  std::lock_guard lock(mu_);
  signer_ = std::move(signer);
}

void FakeCoordinator::set_discovery_filter(std::function<void(Json&)> filter) {
  std::lock_guard lock(mu_);
  filter_ = std::move(filter);
}

Json FakeCoordinator::signed_discovery() const {
  std::lock_guard lock(mu_);
  coordinator::CellAssignment a = assignment_;
  a.issued_at = clock_();
  a.expires_at = a.issued_at + validity_;
  auto discovery = signer_.discovery(std::move(a));
  if (!discovery) return Json();
  // Through text, so that the filter sees plain JSON.
  Json out = Json::parse(coordinator::serialize_cell_discovery(*discovery).dump());
  if (filter_) filter_(out);
  return out;
}

std::vector<Json> FakeCoordinator::assertions() const {
  std::lock_guard lock(mu_);
  return assertions_;
}

void FakeCoordinator::set_claim(Json claim) {
  std::lock_guard lock(mu_);
  claim_ = std::move(claim);
}

void FakeCoordinator::set_relay_cell(const FakeCell* cell) {
  std::lock_guard lock(mu_);
  relay_cell_ = cell;
}

bool FakeCoordinator::accepted(const Recorded& request) const {
  std::lock_guard lock(mu_);
  return tokens_.contains(bearer_of(request));
}

Answer FakeCoordinator::discovery(const Recorded& request) {
  if (!accepted(request)) return unauthorized_answer();
  Json body = signed_discovery();
  if (body.is_null()) return Answer::json(500, {{"detail", "signing failed"}});
  return Answer::json(200, body);
}

Answer FakeCoordinator::me(const Recorded& request) {
  if (!accepted(request)) return unauthorized_answer();
  std::lock_guard lock(mu_);
  if (me_answer_) return Answer::json(200, *me_answer_);
  return Answer::json(200, {{"user_id", user_id_},
                            {"customer_id", customer_id_},
                            {"email", "user@example.test"},
                            {"name", "Test User"}});
}

Answer FakeCoordinator::assertion(const Recorded& request) {
  if (!accepted(request)) return unauthorized_answer();
  std::lock_guard lock(mu_);
  Json minted = {{"assertion", fmt::format("asr-{}", assertions_.size() + 1)},
                 {"user_id", user_id_},
                 {"customer_id", customer_id_}};
  assertions_.push_back(minted);
  return Answer::json(200, minted);
}

Answer FakeCoordinator::claim(const Recorded& request) {
  if (!accepted(request)) return unauthorized_answer();
  std::lock_guard lock(mu_);
  return Answer::json(200, {{"claim", claim_}});
}

Answer FakeCoordinator::relay(const Recorded& request) {
  if (!accepted(request)) return unauthorized_answer();
  const Fields not_forwarded = {{std::string(coordinator::RELAY_FORWARDED_HEADER), "0"}};
  int cell_port = 0;
  std::string secret;
  std::uint64_t user = 0;
  {
    std::lock_guard lock(mu_);
    if (relay_cell_) {
      cell_port = relay_cell_->port();
      secret = relay_cell_->relay_secret();
    }
    user = user_id_;
  }
  if (cell_port == 0) return Answer::json(503, {{"detail", "Cell unreachable"}}, not_forwarded);

  httplib::Request forward;
  forward.method = request.method;
  forward.path = request.target.substr(std::string_view("/v1/cells/proxy").size());
  if (forward.path.empty() || forward.path.front() != '/') forward.path.insert(0, "/");
  for (const auto& [name, value] : request.headers) {
    if (http::iequals(name, "authorization") || http::iequals(name, "host") ||
        http::iequals(name, "content-length") || http::iequals(name, "connection")) {
      continue;
    }
    forward.headers.emplace(name, value);
  }
  forward.headers.emplace(RELAY_USER_HEADER, std::to_string(user));
  forward.headers.emplace(RELAY_SECRET_HEADER, secret);
  forward.body = request.body;

  httplib::Client client("127.0.0.1", cell_port);
  client.set_read_timeout(std::chrono::seconds(10));
  auto answer = client.send(forward);
  if (!answer) return Answer::json(503, {{"detail", "Cell unreachable"}}, not_forwarded);
  Fields headers = {{std::string(coordinator::RELAY_FORWARDED_HEADER), "1"}};
  for (const auto& [name, value] : answer->headers) {
    if (http::iequals(name, "content-type")) headers.emplace_back(name, value);
  }
  return Answer::reply(answer->status, answer->body, std::move(headers));
}

}  // namespace fakes
