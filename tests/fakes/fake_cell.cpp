#include "fakes/fake_cell.h"

#include <fmt/format.h>

#include "coordinator/cell_session.h"

namespace fakes {
namespace {

Answer unauthorized_answer() { return Answer::json(401, {{"detail", "Unauthorized"}}); }

std::optional<std::uint64_t> default_assertion_check(const Json& assertion) {
  if (!assertion.is_object()) return std::nullopt;
  auto text = assertion.find("assertion");
  auto user = assertion.find("user_id");
  if (text == assertion.end() || !text->is_string() || user == assertion.end() ||
      !user->is_number_unsigned()) {
    return std::nullopt;
  }
  return user->get<std::uint64_t>();
}

}  // namespace

FakeCell::FakeCell(std::string cell_id, std::uint64_t customer_id, std::uint64_t generation)
    : cell_id_(std::move(cell_id)),
      customer_id_(customer_id),
      generation_(generation),
      assertion_check_(default_assertion_check),
      relay_secret_(fmt::format("relay-secret-{}", port())) {
  route("GET", "/v1/cell/me", [this](const Recorded& r) { return me(r); });
  route("POST", "/v1/cell/sessions/exchange", [this](const Recorded& r) { return exchange(r); });
  route("DELETE", "/v1/cell/sessions/current", [this](const Recorded& r) { return revoke(r); });
  route("PUT", "/v1/cell/sessions/current/name", [this](const Recorded& r) { return name(r); });
}

FakeCell::~FakeCell() { stop_serving(); }

void FakeCell::set_identity(std::string cell_id, std::uint64_t customer_id, std::uint64_t generation) {
  std::lock_guard lock(mu_);
  cell_id_ = std::move(cell_id);
  customer_id_ = customer_id;
  generation_ = generation;
}

void FakeCell::set_identity_answer(std::optional<Json> answer) {
  std::lock_guard lock(mu_);
  identity_answer_ = std::move(answer);
}

void FakeCell::set_assertion_check(AssertionCheck check) {
  std::lock_guard lock(mu_);
  assertion_check_ = std::move(check);
}

std::string FakeCell::new_token_locked() {
  return fmt::format("{}{}_{}_{}", coordinator::CELL_SESSION_TOKEN_PREFIX, cell_id_, port(), ++next_token_);
}

std::string FakeCell::add_session(std::uint64_t user_id) {
  std::lock_guard lock(mu_);
  std::string token = new_token_locked();
  live_[token] = user_id;
  return token;
}

void FakeCell::add_session(std::string token, std::uint64_t user_id) {
  std::lock_guard lock(mu_);
  live_[std::move(token)] = user_id;
}

void FakeCell::end_session(std::string_view token) {
  std::lock_guard lock(mu_);
  if (auto it = live_.find(token); it != live_.end()) live_.erase(it);
}

std::vector<std::string> FakeCell::issued() const {
  std::lock_guard lock(mu_);
  return issued_;
}

std::vector<std::string> FakeCell::revoked() const {
  std::lock_guard lock(mu_);
  return revoked_;
}

bool FakeCell::is_live(std::string_view token) const {
  std::lock_guard lock(mu_);
  return live_.find(token) != live_.end();
}

std::optional<Json> FakeCell::claim_of(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = claims_.find(token);
  if (it == claims_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> FakeCell::authorize(const Recorded& request) const {
  std::lock_guard lock(mu_);
  if (auto it = live_.find(bearer_of(request)); it != live_.end()) return it->second;
  auto secret = request.header(RELAY_SECRET_HEADER);
  auto user = request.header(RELAY_USER_HEADER);
  if (secret == relay_secret_ && user) {
    try {
      return std::stoull(*user);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

coordinator::CellRoute FakeCell::cell_route(coordinator::RouteKind kind, std::uint16_t priority) const {
  return {kind, base_url(), priority};
}

Answer FakeCell::me(const Recorded& request) {
  auto user = authorize(request);
  if (!user) return unauthorized_answer();
  std::lock_guard lock(mu_);
  if (identity_answer_) return Answer::json(200, *identity_answer_);
  return Answer::json(200, {{"user_id", *user},
                            {"customer_id", customer_id_},
                            {"cell_id", cell_id_},
                            {"generation", generation_}});
}

Answer FakeCell::exchange(const Recorded& request) {
  Json assertion = body_json(request);
  std::lock_guard lock(mu_);
  auto user = assertion.is_discarded() ? std::nullopt : assertion_check_(assertion);
  if (!user) return Answer::json(401, {{"detail", "assertion not accepted"}});
  std::string token = new_token_locked();
  live_[token] = *user;
  issued_.push_back(token);
  return Answer::json(200, {{"session_token", token}, {"expires_in", 3600}});
}

Answer FakeCell::revoke(const Recorded& request) {
  std::string token = bearer_of(request);
  std::lock_guard lock(mu_);
  revoked_.push_back(token);
  if (auto it = live_.find(token); it != live_.end()) live_.erase(it);
  return Answer::reply(204);
}

Answer FakeCell::name(const Recorded& request) {
  std::string token = bearer_of(request);
  Json body = body_json(request);
  std::lock_guard lock(mu_);
  if (live_.find(token) == live_.end()) return unauthorized_answer();
  if (body.is_discarded() || !body.is_object() || !body.contains("claim")) {
    return Answer::json(400, {{"detail", "claim required"}});
  }
  claims_[token] = body["claim"];
  return Answer::reply(204);
}

}  // namespace fakes
