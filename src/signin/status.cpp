/*
 * Answers the status command with one record built from the stored settings, the stored session
 * and the service's replies. coordinator_status loads the session, uses its token to bring up the
 * cell route, then looks again whether a session is stored. When no display name is on file, a
 * background task asks /me for one while the calling thread fetches the provider list. The two
 * meet through a small locked object, and PROFILE_REFRESH_STARTED keeps later calls from starting
 * another refresh. Network failures leave members empty or at the fallback instead of failing the
 * command.
 */
#include "signin/status.h"

#include <memory>
#include <mutex>
#include <utility>

#include "account/account_file.h"
#include "account/session_store.h"
#include "base/record.h"
#include "base/text.h"
#include "base/url.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "http/status.h"

namespace {

// Members written by their own module's writers.
struct ProvidersWriter {
  static void write(nlohmann::ordered_json& j, const coordinator::AuthProviders& providers) {
    coordinator::to_json(j, providers);
  }
};
struct CellWriter {
  static void write(nlohmann::ordered_json& j, const std::optional<coordinator::CellRouteState>& cell) {
    j = cell ? coordinator::cell_route_state_json(*cell) : nlohmann::ordered_json(nullptr);
  }
};

}  // namespace

template <>
struct base::record::Fields<signin::CoordinatorStatus> {
  using T = signin::CoordinatorStatus;
  static constexpr std::string_view NAME = "CoordinatorStatus";
  static constexpr std::array LIST = {
      field<&T::baseUrl>("baseUrl"),
      field<&T::email>("email"),
      field<&T::name>("name"),
      field<&T::signedIn>("signedIn"),
      field<&T::providers, ProvidersWriter>("providers"),
      field<&T::cell, CellWriter>("cell"),
      field<&T::isMobile>("isMobile"),
  };
};

namespace signin {
namespace {

constexpr std::size_t ANSWER_LIMIT = 1 << 20;

// The ranges are the C0 controls, DEL with the C1 controls, the bidirectional embeddings and
// overrides, and the isolates. U+202E, for one, would make the text after it display reversed.
bool refused_in_name(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::u32string trimmed(std::u32string text, bool front) {
  std::size_t end = text.size();
  while (end > 0 && coordinator::is_white_space(text[end - 1])) --end;
  // `end` is settled first and bounds `begin`, so text of nothing but white space comes out empty.
  std::size_t begin = 0;
  if (front) {
    while (begin < end && coordinator::is_white_space(text[begin])) ++begin;
  }
  return text.substr(begin, end - begin);
}

std::string encode(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) base::append_utf8(out, c);
  return out;
}

// Trimmed of white space; ASCII letters without regard to case, every other character exactly.
bool same_email(std::string_view a, std::string_view b) {
  std::string_view x = base::trim_unicode_white_space(a);
  std::string_view y = base::trim_unicode_white_space(b);
  if (x.size() != y.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (lower(x[i]) != lower(y[i])) return false;
  }
  return true;
}

// A vault set by the caller wins over the store's; `env` is a copy, so the caller's options stay
// as they were.
coordinator::RouteEnvironment route_env(const account::AccountStore& store,
                                        coordinator::RouteEnvironment env) {
  if (!env.vault) env.vault = store.vault;
  return env;
}

}  // namespace

std::atomic<bool> PROFILE_REFRESH_STARTED{false};

nlohmann::ordered_json coordinator_status_json(const CoordinatorStatus& status) {
  return base::record::write(status);
}

AccountProfile account_profile_fields(const base::Json& answer) {
  AccountProfile profile;
  if (!answer.is_object()) return profile;
  if (auto it = answer.find("email"); it != answer.end() && it->is_string()) {
    profile.email = it->get<std::string>();
  }
  auto it = answer.find("name");
  if (it == answer.end() || !it->is_string()) return profile;
  std::u32string name = base::decode_utf8(it->get_ref<const std::string&>());
  // Runs before the trimming, so a name that ends in a newline is refused outright, not trimmed.
  // The email read above is still returned.
  for (char32_t c : name) {
    if (refused_in_name(c)) return profile;
  }
  name = trimmed(std::move(name), true);
  // Counts code points, not bytes. The cut can leave white space at the new end: 119 letters, a
  // space and more text become 120 with a trailing space, and the second trim leaves 119.
  if (name.size() > DISPLAY_NAME_MAX) name.resize(DISPLAY_NAME_MAX);
  name = trimmed(std::move(name), false);
  if (!name.empty()) profile.name = encode(name);
  return profile;
}

coordinator::AuthProviders fetch_auth_providers(std::string_view base) {
  auto response = coordinator::send_service_request(coordinator::service_request(
      coordinator::shared_http_client(), http::Method::Get, std::string(base) + "/auth/providers"));
  if (!response || !http::is_2xx(response->status())) return FALLBACK_PROVIDERS;
  auto body = response->read_all({}, ANSWER_LIMIT);
  if (!body) return FALLBACK_PROVIDERS;
  auto providers = coordinator::read_auth_providers(*body);
  return providers ? *providers : FALLBACK_PROVIDERS;
}

std::optional<std::string> refresh_account_profile(const account::AccountStore& store, std::string base,
                                                   std::string token,
                                                   std::optional<std::string> expected_email) {
  if (!store.config_dir || !store.vault) return std::nullopt;
  auto request =
      coordinator::service_request(coordinator::shared_http_client(), http::Method::Get, base + "/me");
  request.bearer_auth(token).timeout(PROFILE_REQUEST_TIMEOUT);
  auto response = coordinator::send_service_request(std::move(request));
  if (!response || !http::is_2xx(response->status())) return std::nullopt;
  auto body = response->read_all({}, ANSWER_LIMIT);
  if (!body) return std::nullopt;
  auto answer = coordinator::parse_body_json(*body);
  if (!answer) return std::nullopt;
  AccountProfile profile = account_profile_fields(*answer);
  if (!profile.name) return std::nullopt;
  // Compared only when both emails are known. Otherwise the decision rests with the update below,
  // which gets the expected email, the base and the token the answer was fetched with.
  if (profile.email && expected_email && !same_email(*profile.email, *expected_email)) return std::nullopt;
  auto updated = account::update_account_profile(*store.vault, *store.config_dir, expected_email, base, token,
                                                 *profile.name);
  // Two layers: the call itself may fail, or succeed with a value that tests false. Either gives
  // none, so a name is returned only once the update reports that it took place.
  if (!updated || !*updated) return std::nullopt;
  return profile.name;
}

base::Result<CoordinatorStatus> coordinator_status(const account::AppHandle& app,
                                                   const StatusOptions& options) {
  account::AccountStore store = app.account();
  std::string base = TRY(account::coordinator_base(store));
  // A copy: the store goes on to the refresh whole.
  std::filesystem::path dir = TRY(base::Result<std::filesystem::path>(store.config_dir));
  account::CoordinatorSettings settings =
      account::load_coordinator_settings(dir).value_or(account::CoordinatorSettings{});
  auto load = [&]() -> std::optional<std::string> {
    if (!store.vault) return std::nullopt;
    return account::load_session(*store.vault, base);
  };
  std::optional<std::string> token = load();

  CoordinatorStatus status;
  status.baseUrl = base;
  status.email = settings.email;
  if (token) {
    if (auto route = coordinator::ensure_cell_session(app, base, *token, route_env(store, options.route))) {
      status.cell = route->route;
    }
  }
  // Loaded a second time because the session may have gone while the cell route was brought up;
  // `token` can then be set while signedIn is false.
  status.signedIn = load().has_value();

  // The refresh hands its name over through shared state: it may outlive this call.
  struct Outcome {
    std::mutex mu;
    std::optional<std::string> name;
  };
  std::shared_ptr<Outcome> outcome;
  rt::TaskHandle refresh;
  // The exchange comes last on purpose: a call without a session or with a name on file stops
  // before it and leaves the flag for a later call that needs the refresh.
  if (token && !settings.name && !PROFILE_REFRESH_STARTED.exchange(true)) {
    outcome = std::make_shared<Outcome>();
    // Everything is captured by value, since the task may still run when this function's locals
    // are gone.
    refresh = rt::TaskPool::global().spawn(
        [outcome, store, base, token = *token, email = settings.email](std::stop_token) {
          auto name = refresh_account_profile(store, base, token, email);
          std::lock_guard lock(outcome->mu);
          outcome->name = std::move(name);
        });
  }

  // Runs alongside the refresh, so the wait below starts only afterwards: if this takes 200 ms,
  // the refresh has had about 500 ms when the default 300 ms wait ends.
  status.providers = fetch_auth_providers(base);

  std::optional<std::string> refreshed;
  // On a timeout the name is left out of this answer, but the task goes on and can still store it
  // for a later call to read from the settings.
  if (refresh && refresh.wait_for(options.refresh_wait)) {
    std::lock_guard lock(outcome->mu);
    refreshed = outcome->name;
  }
  status.name = settings.name ? settings.name : refreshed;
  return status;
}

}  // namespace signin
