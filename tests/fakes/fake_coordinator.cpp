/*
 * Stands in for the coordinator service on a local port, with answers that tests script through
 * the setters. Sign-in runs from login(), which hands out a code, through exchange(), which trades
 * it for a session token, to accepted(), which the guarded handlers ask before they answer.
 * Discovery is signed afresh for each request from the current assignment, clock and validity, and
 * relay() passes requests on to a fake cell. Handlers and tests run on different threads and share
 * the state under mu_. As accepted() takes that lock itself, handlers call it before locking.
 */
#include "fakes/fake_coordinator.h"

#include <fmt/format.h>
#include <httplib.h>

#include "base/arch.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "coordinator/cell_verify.h"
#include "coordinator/sender.h"
#include "fakes/fake_cell_apps.h"
#include "fakes/fake_coordinator_console.h"
#include "fakes/fake_coordinator_logout.h"
#include "fakes/fake_live_media.h"
#include "http/headers.h"

namespace fakes {
namespace {

Answer unauthorized_answer() { return Answer::json(401, {{"detail", "Not authenticated"}}); }

// Answers -1 for anything else, which form_decode uses to tell a real escape from a stray percent
// sign.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view text) {
  // An escape needs two hex digits after the percent sign: "%41" becomes 4 * 16 + 1 = 65, "A". A
  // broken one such as "%2" or "100%" is kept as it stands rather than refused.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Keeps order and repeated names, which a map would lose; login() relies on it to take the first
// redirect. A name without "=" gets an empty value.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    std::size_t eq = part.find('=');
    out.emplace_back(form_decode(part.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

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
  route("GET", "/app-updates/ombrel-client/manifest", [this](const Recorded&) { return manifest(); });
  route("GET", "/app-updates/packages", [this](const Recorded& r) { return package(r); });
  route("GET", "/auth/providers", [this](const Recorded&) {
    std::lock_guard lock(mu_);
    if (!providers_) return Answer::json(404, {{"detail", "Not Found"}});
    return Answer::json(200, *providers_);
  });
  for (const char* page : {"/auth/google/login", "/auth/apple/login", "/auth/email"}) {
    route("GET", page, [this](const Recorded& r) { return login(r); });
  }
  route("POST", "/auth/app/token", [this](const Recorded& r) { return exchange(r); });
  // The second, empty shape describes the query: as it is not open, any query parameter is a
  // fault. The five body members are all required, and others are refused.
  expect("POST", "/auth/app/token",
         {Shape()
              .need("code", STRING)
              .need("code_verifier", STRING)
              .need("device_label", STRING)
              .need("redirect_uri", STRING)
              .need("surface", STRING),
          Shape()});
  serve_logout(*this);
  serve_console(*this);
  serve_live_media(*this);
  route_app_pages(*this);
  // Receives accepted() as a callback, so that the account part judges requests by the same token
  // set as the handlers here.
  account_ =
      std::make_unique<FakeCoordinatorAccount>(*this, [this](const Recorded& r) { return accepted(r); });
}

// The handlers capture this, so serving has to stop before the members they use are destroyed.
FakeCoordinator::~FakeCoordinator() { stop_serving(); }

void FakeCoordinator::set_manifest(std::optional<Json> manifest) {
  std::lock_guard lock(mu_);
  manifest_ = std::move(manifest);
}

// A chunk of 0 sends the package whole; any other value is the size in bytes of the pieces it is
// streamed in.
void FakeCoordinator::set_package(std::string name, std::string bytes, std::size_t chunk) {
  std::lock_guard lock(mu_);
  packages_[std::move(name)] = {std::move(bytes), chunk};
}

std::string FakeCoordinator::package_url(std::string_view name) const {
  return url(fmt::format("/app-updates/packages/{}", name));
}

Answer FakeCoordinator::manifest() const {
  std::lock_guard lock(mu_);
  if (manifest_) return Answer::json(200, *manifest_);
  // Version 0.0.0 is older than every release, so an unscripted service offers no update.
  const std::string platform = fmt::format("linux-{}", base::build_arch());
  return Answer::json(
      200,
      {{"version", "0.0.0"},
       {"platforms", {{platform, {{"url", url("/app-updates/packages/none")}, {"signature", "none"}}}}}});
}

Answer FakeCoordinator::package(const Recorded& request) const {
  std::string_view name = request.path;
  // The minimum keeps remove_prefix within bounds when the path is shorter than the prefix, as
  // "/app-updates/packages" is by one character. The name is then empty.
  name.remove_prefix(std::min(name.size(), std::string_view("/app-updates/packages/").size()));
  std::lock_guard lock(mu_);
  auto it = packages_.find(name);
  if (it == packages_.end()) return Answer::reply(404, "no such package");
  const Package& p = it->second;
  if (p.chunk == 0) {
    Answer whole = Answer::reply(200, p.bytes);
    whole.content_type = "application/octet-stream";
    return whole;
  }
  auto stream = std::make_shared<ChunkStream>();
  // The last piece takes what is left: 10 bytes in chunks of 4 go out as 4, 4 and 2. All pieces
  // are queued before the answer is returned, and finish() marks the end of the body.
  for (std::size_t at = 0; at < p.bytes.size(); at += p.chunk) stream->send(p.bytes.substr(at, p.chunk));
  stream->finish();
  return Answer::chunked(stream);
}

void FakeCoordinator::accept_token(std::string token) {
  std::lock_guard lock(mu_);
  tokens_.insert(std::move(token));
}

// An unknown token is ignored. From the next request on, the guarded handlers answer 401 to a
// removed one.
void FakeCoordinator::reject_token(std::string_view token) {
  std::lock_guard lock(mu_);
  if (auto it = tokens_.find(token); it != tokens_.end()) tokens_.erase(it);
}

void FakeCoordinator::set_user(std::uint64_t user_id, std::uint64_t customer_id) {
  std::lock_guard lock(mu_);
  user_id_ = user_id;
  customer_id_ = customer_id;
}

// An empty optional brings back the default answer built from the user and customer ids.
void FakeCoordinator::set_me_answer(std::optional<Json> answer) {
  std::lock_guard lock(mu_);
  me_answer_ = std::move(answer);
}

std::uint64_t FakeCoordinator::user_id() const {
  std::lock_guard lock(mu_);
  return user_id_;
}

// The clock is called while mu_ is held, so it should be quick and must not call back into this
// fake.
void FakeCoordinator::set_clock(std::function<std::uint64_t()> now) {
  std::lock_guard lock(mu_);
  clock_ = std::move(now);
}

void FakeCoordinator::set_validity(std::uint64_t seconds) {
  std::lock_guard lock(mu_);
  validity_ = seconds;
}

account::CellAssignment FakeCoordinator::assignment() const {
  std::lock_guard lock(mu_);
  return assignment_;
}

void FakeCoordinator::set_assignment(account::CellAssignment assignment) {
  std::lock_guard lock(mu_);
  assignment_ = std::move(assignment);
}

// The edit runs under the lock, so a discovery request sees the assignment either before or after
// the whole change. It must not call other methods of this fake.
void FakeCoordinator::edit_assignment(const std::function<void(account::CellAssignment&)>& edit) {
  std::lock_guard lock(mu_);
  edit(assignment_);
}

void FakeCoordinator::set_routes(std::vector<account::CellRoute> routes) {
  std::lock_guard lock(mu_);
  assignment_.routes = std::move(routes);
}

void FakeCoordinator::set_signer(test_support::CellSigner signer) {
  std::lock_guard lock(mu_);
  signer_ = std::move(signer);
}

// The filter changes the JSON after signing, and nothing is signed again, so a test can serve a
// document that differs from the one the signer made. It too runs with the lock held.
void FakeCoordinator::set_discovery_filter(std::function<void(Json&)> filter) {
  std::lock_guard lock(mu_);
  filter_ = std::move(filter);
}

Json FakeCoordinator::signed_discovery() const {
  std::lock_guard lock(mu_);
  // Works on a copy, so the stored assignment keeps its own times. With the clock at 1000 and a
  // validity of 60, the copy is issued at 1000 and expires at 1060.
  account::CellAssignment a = assignment_;
  a.issued_at = clock_();
  a.expires_at = a.issued_at + validity_;
  auto discovery = signer_.discovery(std::move(a));
  // A null value stands for failed signing; discovery() turns it into a 500.
  if (!discovery) return Json();
  // Through text, so that the filter sees plain JSON.
  Json out = Json::parse(account::serialize_cell_discovery(*discovery).dump());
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

// The cell is not owned: it must stay alive until it is replaced or the last relayed request is
// done. With null, relay() answers 503.
void FakeCoordinator::set_relay_cell(const FakeCell* cell) {
  std::lock_guard lock(mu_);
  relay_cell_ = cell;
}

// Applies to codes and sessions issued from now on. Earlier ones stay valid, as they are stored
// and compared as whole strings.
void FakeCoordinator::set_sign_in_prefixes(std::string code_prefix, std::string session_prefix) {
  std::lock_guard lock(mu_);
  code_prefix_ = std::move(code_prefix);
  session_prefix_ = std::move(session_prefix);
}

void FakeCoordinator::set_providers(std::optional<Json> answer) {
  std::lock_guard lock(mu_);
  providers_ = std::move(answer);
}

std::vector<FakeCoordinator::Login> FakeCoordinator::logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}

std::vector<std::string> FakeCoordinator::sessions_issued() const {
  std::lock_guard lock(mu_);
  return sessions_;
}

// Answers at once with the redirect a browser would get after a completed sign-in; no page is
// shown. The login is kept so that exchange() can check the code against it.
Answer FakeCoordinator::login(const Recorded& request) {
  Login seen;
  seen.path = request.path;
  std::string method;
  bool has_redirect = false;
  for (auto& [name, value] : query_pairs(request.target)) {
    // The first redirect counts and later ones are ignored, whereas for the other parameters the
    // last value stands.
    if (name == "redirect" && !has_redirect) {
      seen.redirect = value;
      has_redirect = true;
    } else if (name == "code_challenge") {
      seen.challenge = value;
    } else if (name == "code_challenge_method") {
      method = value;
    } else if (name == "fresh") {
      seen.fresh = value == "1";
    }
  }
  // An S256 challenge is the base64url text of a 32-byte hash: 256 bits at 6 per character make 43
  // characters without padding.
  if (!has_redirect || method != "S256" || seen.challenge.size() != 43) {
    return Answer::json(400, {{"detail", "bad login request"}});
  }
  std::lock_guard lock(mu_);
  // Numbered from the logins so far, so the first code ends in 00000001 and the sixteenth in
  // 00000010. Counting and storing share one lock, or two logins at once could get the same code.
  seen.code = fmt::format("{}{:08x}", code_prefix_, logins_.size() + 1);
  std::string location =
      seen.redirect + (seen.redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + seen.code;
  logins_.push_back(seen);
  return Answer::reply(302, "", {{"Location", location}});
}

Answer FakeCoordinator::exchange(const Recorded& request) {
  Json body = body_json(request);
  // A missing member, one that is not a string, or a body that is not an object reads as empty
  // text. Bad input thus ends in the 400 below instead of an exception.
  auto text = [&](const char* key) -> std::string {
    if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
    return body[key].get<std::string>();
  };
  std::string code = text("code");
  // Repeats what the client did to make its challenge: only the holder of the verifier can produce
  // the value stored at login.
  std::string challenge = base::base64url_encode(base::sha256(text("code_verifier")));
  std::lock_guard lock(mu_);
  const Login* issued = nullptr;
  for (const auto& l : logins_) {
    if (l.code == code) issued = &l;
  }
  // The code must be known, unused, and sent with the verifier and redirect of its own login. One
  // answer covers every failure, and a failed try does not use the code up.
  if (issued == nullptr || used_codes_.contains(code) || issued->challenge != challenge ||
      issued->redirect != text("redirect_uri")) {
    return Answer::json(400, {{"detail", "invalid sign-in code"}});
  }
  used_codes_.insert(code);
  // The port keeps tokens apart across fakes: a revoked token stays revoked for the whole process.
  std::string session = fmt::format("{}s{}x{:04x}", session_prefix_, port(), sessions_.size() + 1);
  sessions_.push_back(session);
  // From here on accepted() takes the session as a bearer token, until reject_token() removes it;
  // the expires_in sent below is not enforced here.
  tokens_.insert(session);
  return Answer::json(200, {{"session", session}, {"expires_in", 3600}});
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
                            {"name", "Test User"},
                            {"role", "owner"}});
}

Answer FakeCoordinator::assertion(const Recorded& request) {
  if (!accepted(request)) return unauthorized_answer();
  std::lock_guard lock(mu_);
  // Numbered in order of minting, "asr-1" first. Each one is kept, so a test can compare what a
  // cell received with assertions().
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
  // Marks answers the coordinator gives itself because the cell was not reached; answers that came
  // from the cell carry "1" instead. This lets the client tell a 503 of the relay from a 503 of
  // the cell.
  const Fields not_forwarded = {{std::string(coordinator::RELAY_FORWARDED_HEADER), "0"}};
  int cell_port = 0;
  std::string secret;
  std::uint64_t user = 0;
  {
    // Copies what is needed and releases the lock before the call to the cell, which may take
    // seconds and would otherwise hold up the other handlers and the test.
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
  // Cuts the prefix and keeps the query: "/v1/cells/proxy/me?x=1" becomes "/me?x=1". With nothing
  // or only a query left, a slash is put in front, so "?x=1" becomes "/?x=1".
  forward.path = request.target.substr(std::string_view("/v1/cells/proxy").size());
  if (forward.path.empty() || forward.path.front() != '/') forward.path.insert(0, "/");
  for (const auto& [name, value] : request.headers) {
    // The bearer token is meant for the coordinator and stays here. The other three describe the
    // connection to this server, and the HTTP client sets its own for the new one.
    if (http::iequals(name, "authorization") || http::iequals(name, "host") ||
        http::iequals(name, "content-length") || http::iequals(name, "connection")) {
      continue;
    }
    forward.headers.emplace(name, value);
  }
  // In place of the token, the cell is told which user the request is for, with the relay secret
  // it shares with this fake.
  forward.headers.emplace(RELAY_USER_HEADER, std::to_string(user));
  forward.headers.emplace(RELAY_SECRET_HEADER, secret);
  forward.body = request.body;

  httplib::Client client("127.0.0.1", cell_port);
  client.set_read_timeout(std::chrono::seconds(10));
  // Collects the cell's whole answer before anything goes back, so a body the cell streams reaches
  // the client in one piece. No answer, for example after ten seconds without data, counts as an
  // unreachable cell.
  auto answer = client.send(forward);
  if (!answer) return Answer::json(503, {{"detail", "Cell unreachable"}}, not_forwarded);
  Fields headers = {{std::string(coordinator::RELAY_FORWARDED_HEADER), "1"}};
  for (const auto& [name, value] : answer->headers) {
    // Status and body go back unchanged, but of the cell's headers just the content type. Its
    // length and connection headers belong to the other connection.
    if (http::iequals(name, "content-type")) headers.emplace_back(name, value);
  }
  return Answer::reply(answer->status, answer->body, std::move(headers));
}

}  // namespace fakes
