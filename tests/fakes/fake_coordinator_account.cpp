/*
 * Answers the account reads and the cell wake from one State, which the route handlers and the
 * setters share under one mutex. The constructor registers the routes, wrapped so that the bearer
 * check runs before a handler touches the state. A setter changes what later requests see. The
 * wake works as a small state machine: put_cell_to_sleep sets the sleep flag and a budget of
 * polls, a wake request reports the flag without changing it, and status polls use up the budget
 * before one clears the flag.
 */
#include "fakes/fake_coordinator_account.h"

#include <mutex>

namespace fakes {

// The handlers hold their own shared pointer to this, so it stays alive for them even if the
// FakeCoordinatorAccount goes first.
struct FakeCoordinatorAccount::State {
  mutable std::mutex mu;
  std::optional<std::string> language = "en";
  Json hosts = Json::array({{{"host_id", "host-studio"},
                             {"label", "Studio"},
                             {"platform", "macos"},
                             {"online", true},
                             {"computer_agents", {"agent-demo"}},
                             {"view_only_reason", nullptr}}});
  Json resources = Json::array({{{"id", "host-app-studio"},
                                 {"component", "host_app"},
                                 {"mine", true},
                                 {"resource_name", "Studio"},
                                 {"running", "1.4.0"},
                                 {"latest", "1.5.0"},
                                 {"offline", false},
                                 {"verified", true},
                                 {"minimum_macos", "13.0"},
                                 {"auto_update", false},
                                 {"admin_needed", false}}});
  bool asleep = false;
  // Status polls that still get "waking"; it counts only while asleep is set.
  std::size_t polls_left = 0;
  // Repeated keys are kept, so a retry with the same key shows up twice.
  std::vector<std::string> wake_keys;
};

namespace {

Answer unauthorized() { return Answer::json(401, {{"detail", "Not authenticated"}}); }

Answer wake_answer(bool ready) {
  if (ready) return Answer::json(200, {{"managed", true}, {"state", "ready"}});
  return Answer::json(202, {{"managed", true}, {"state", "waking"}}, {{"retry-after", "1"}});
}

// The order of the tests matters: the key must exist and be a string before it is read as one. The
// size test refuses extra members, so a right key and reason plus a third member still fail.
bool valid_wake_body(const Json& body) {
  return body.is_object() && body.size() == 2 && body.contains("idempotency_key") &&
         body["idempotency_key"].is_string() &&
         body["idempotency_key"].get<std::string>().starts_with("chat-wake:") &&
         body.value("reason", "") == "interactive";
}

}  // namespace

FakeCoordinatorAccount::FakeCoordinatorAccount(FakeService& service, Accepts accepts)
    : state_(std::make_shared<State>()) {
  auto state = state_;
  // Each handler gets its own copy of the check and answers 401 before its inner handler runs, so
  // a refused wake records no key and a refused poll uses up none.
  auto authorized = [accepts](FakeService::Handler h) {
    return [accepts, h = std::move(h)](const Recorded& r) { return accepts(r) ? h(r) : unauthorized(); };
  };
  service.route("GET", "/me/language", authorized([state](const Recorded&) {
                  std::lock_guard lock(state->mu);
                  if (!state->language) {
                    return Answer::json(404, {{"detail", {{"code", "language_unavailable"}}}});
                  }
                  return Answer::json(200, {{"language", *state->language}});
                }));
  service.route("GET", "/me/hosts", authorized([state](const Recorded& r) {
                  // The target is compared whole, so a further query parameter or another spelling
                  // of the value is a 400 too.
                  if (r.target != "/me/hosts?remote_access=true") {
                    return Answer::json(400, {{"detail", "remote_access required"}});
                  }
                  std::lock_guard lock(state->mu);
                  return Answer::json(200, {{"hosts", state->hosts}});
                }));
  service.route("GET", "/fleet/software/updates", authorized([state](const Recorded&) {
                  std::lock_guard lock(state->mu);
                  return Answer::json(200, {{"resources", state->resources}});
                }));
  service.expect("POST", "/v1/cells/wake",
                 {Shape().need("idempotency_key", STRING).need("reason", STRING), Shape()});
  service.route("POST", "/v1/cells/wake", authorized([state](const Recorded& r) {
                  Json body = body_json(r);
                  // Checked before anything is recorded: a malformed wake leaves no key behind.
                  if (!valid_wake_body(body))
                    return Answer::json(422, {{"detail", "malformed wake request"}});
                  std::lock_guard lock(state->mu);
                  state->wake_keys.push_back(body["idempotency_key"]);
                  // A wake request does not end the sleep; that is left to the status polls.
                  return wake_answer(!state->asleep);
                }));
  service.route("GET", "/v1/cells/wake/status", authorized([state](const Recorded&) {
                  std::lock_guard lock(state->mu);
                  // With put_cell_to_sleep(2) the first two polls answer "waking" and bring the
                  // budget to 1 and 0, and the third clears the flag and answers "ready". With 0
                  // the first poll is already "ready".
                  if (state->asleep && state->polls_left > 0) {
                    --state->polls_left;
                    return wake_answer(false);
                  }
                  state->asleep = false;
                  return wake_answer(true);
                }));
}

void FakeCoordinatorAccount::set_ui_language(std::optional<std::string> language) {
  std::lock_guard lock(state_->mu);
  state_->language = std::move(language);
}

void FakeCoordinatorAccount::set_hosts(Json hosts) {
  std::lock_guard lock(state_->mu);
  state_->hosts = std::move(hosts);
}

void FakeCoordinatorAccount::set_software_resources(Json resources) {
  std::lock_guard lock(state_->mu);
  state_->resources = std::move(resources);
}

// A second call replaces what is left of the budget instead of adding to it; recorded wake keys
// stay.
void FakeCoordinatorAccount::put_cell_to_sleep(std::size_t polls) {
  std::lock_guard lock(state_->mu);
  state_->asleep = true;
  state_->polls_left = polls;
}

std::vector<std::string> FakeCoordinatorAccount::wake_keys() const {
  std::lock_guard lock(state_->mu);
  return state_->wake_keys;
}

}  // namespace fakes
