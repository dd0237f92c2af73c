// A fake coordinator with the routes of the cell client:
//
//   GET  /v1/cells/discovery          the assignment signed at request time (issued now, valid
//                                     `validity` seconds) with the signer's key
//   GET  /me                          {"user_id", "customer_id", "email", "name", "role"}
//   POST /v1/cells/session-assertion  {"assertion", "user_id", "customer_id"}, which the fake cell accepts
//   POST /v1/cells/name-claim         {"claim": {...}}
//   *    /v1/cells/proxy/...          the relay: handed on to the relay cell with the relay headers,
//                                     answered with "x-vantor-relay-forwarded: 1"; 503 with "0"
//                                     when there is no relay cell
//
// Browser sign-in:
//
//   GET  /auth/providers              the providers answer (set_providers; none: 404)
//   GET  /auth/google/login, /auth/apple/login, /auth/email
//                                     302 to the "redirect" with "?code={issued code}"; 400 without
//                                     a redirect or an S256 challenge
//   POST /auth/app/token              {"session"} for an issued, unused code whose verifier hashes
//                                     to the challenge its login page saw and whose redirect_uri
//                                     matches; 400 otherwise. The session is accepted from then on.
//
// The web console and its sheet mint: fake_coordinator_console.h.
// Live media toward hosts of the fleet: fake_live_media.h.
//
// Every route refuses a bearer token it was not given with 401. Scripted answers (script) go
// first: 401, 503 cell_starting, 500/502, bodies that are no JSON or have trailing bytes, hangs,
// resets. Stale, rotated and unsigned discoveries come from edit_assignment, set_signer and
// set_discovery_filter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "account/cell_assignment.h"
#include "fakes/fake_cell.h"
#include "fakes/fake_coordinator_account.h"
#include "fakes/fake_service.h"
#include "support/cell_signer.h"

namespace fakes {

class FakeCoordinator : public FakeService {
 public:
  explicit FakeCoordinator(test_support::CellSigner signer = test_support::CellSigner::standard());
  ~FakeCoordinator();

  // --- who is signed in ---
  void accept_token(std::string token);
  void reject_token(std::string_view token);
  void set_user(std::uint64_t user_id, std::uint64_t customer_id);
  // The whole /me answer instead; none: the real one.
  void set_me_answer(std::optional<Json> answer);
  std::uint64_t user_id() const;
  // Whether the request's bearer is a session the coordinator accepts.
  bool accepts(const Recorded& request) const { return accepted(request); }

  // --- discovery ---
  // Unix seconds the discoveries are issued at; the system clock by default.
  void set_clock(std::function<std::uint64_t()> now);
  void set_validity(std::uint64_t seconds);
  // The assignment before its times and signature are filled in (sample_cell_assignment's shape).
  account::CellAssignment assignment() const;
  void set_assignment(account::CellAssignment assignment);
  void edit_assignment(const std::function<void(account::CellAssignment&)>& edit);
  void set_routes(std::vector<account::CellRoute> routes);
  void set_signer(test_support::CellSigner signer);
  // Applied to each signed discovery before it goes out (dropping the signature, say).
  void set_discovery_filter(std::function<void(Json&)> filter);
  // The discovery the next request would get, as JSON.
  Json signed_discovery() const;

  // --- cell sessions and the relay ---
  std::vector<Json> assertions() const;
  void set_claim(Json claim);
  // Where the relay hands requests on; none: nowhere.
  void set_relay_cell(const FakeCell* cell);
  std::string relay_url() const { return url("/v1/cells/proxy"); }

  // --- browser sign-in ---
  // What the login pages put in front of their codes and the exchange in front of its sessions.
  void set_sign_in_prefixes(std::string code_prefix, std::string session_prefix);
  // The /auth/providers body; none: 404.
  void set_providers(std::optional<Json> answer);
  struct Login {
    std::string path;
    std::string redirect;
    std::string challenge;
    bool fresh = false;
    std::string code;  // what the page handed out
  };
  std::vector<Login> logins() const;
  // The sessions the exchange minted, oldest first.
  std::vector<std::string> sessions_issued() const;

  // --- the release manifest and its packages ---
  // The manifest body; none: one that offers nothing newer than any release.
  void set_manifest(std::optional<Json> manifest);
  // Serves `bytes` at package_url(name): in chunks of `chunk` bytes without a length, or whole
  // with Content-Length when `chunk` is 0.
  void set_package(std::string name, std::string bytes, std::size_t chunk = 0);
  std::string package_url(std::string_view name) const;

  // The account reads and the cell wake (fake_coordinator_account.h).
  FakeCoordinatorAccount& account() { return *account_; }

 private:
  struct Package {
    std::string bytes;
    std::size_t chunk = 0;
  };
  Answer manifest() const;
  Answer package(const Recorded& request) const;

  bool accepted(const Recorded& request) const;
  Answer discovery(const Recorded& request);
  Answer me(const Recorded& request);
  Answer assertion(const Recorded& request);
  Answer claim(const Recorded& request);
  Answer relay(const Recorded& request);
  Answer login(const Recorded& request);
  Answer exchange(const Recorded& request);

  mutable std::mutex mu_;
  test_support::CellSigner signer_;
  std::set<std::string, std::less<>> tokens_;
  std::uint64_t user_id_ = 7;
  std::uint64_t customer_id_ = 42;
  std::optional<Json> me_answer_;
  std::function<std::uint64_t()> clock_;
  std::uint64_t validity_ = 3600;
  account::CellAssignment assignment_;
  std::function<void(Json&)> filter_;
  std::vector<Json> assertions_;
  Json claim_;
  const FakeCell* relay_cell_ = nullptr;
  std::string code_prefix_ = "code_";
  std::string session_prefix_ = "sess_";
  std::optional<Json> providers_ = Json{{"google", true}, {"apple", true}, {"email", false}};
  std::vector<Login> logins_;
  std::set<std::string, std::less<>> used_codes_;
  std::vector<std::string> sessions_;
  std::optional<Json> manifest_;
  std::map<std::string, Package, std::less<>> packages_;
  std::unique_ptr<FakeCoordinatorAccount> account_;
};

}  // namespace fakes
