#include "signin/flow/flow.h"

#include <curl/curl.h>

#include "account/reset.h"
#include "account/session_store.h"
#include "agents/roster.h"
#include "environment/environment.h"
#include "signin/loopback.h"
#include "signin/pkce.h"
#include "signin/status.h"
#include "voice/recording_state.h"

namespace signin_flow {
namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning any other count
// would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

Fetched fetch(const std::string& url, bool follow, std::size_t pad) {
  Fetched out;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string pad_header = "X-Pad: " + std::string(pad, 'p');
  if (pad > 0) headers = curl_slist_append(headers, pad_header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // Bypasses any proxy set in the environment, so loopback URLs are reached directly.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) out.error = curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  // Set only when a redirect was not followed. The string belongs to the handle, so it is copied
  // before the clean-up.
  char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    out.location = location;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

// Page loads use this object, and destroying a joinable thread would end the process. The mutex is
// not taken here, since a load needs it to finish.
CurlBrowser::~CurlBrowser() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

base::Result<void> CurlBrowser::open_url(std::string_view url) {
  std::lock_guard lock(mu_);
  opened_.emplace_back(url);
  // The URL is copied because the view may not outlive the call. Success is returned at once,
  // whatever the load brings.
  threads_.emplace_back([this, url = std::string(url)] {
    // The login page by itself, then its redirect with the padding: a request larger than the
    // callback listener's one read.
    Fetched page = fetch(url, false);
    if (!page.location.empty()) page = fetch(page.location, true, pad_);
    std::lock_guard lock(mu_);
    shown_.push_back(std::move(page));
  });
  return {};
}

std::vector<std::string> CurlBrowser::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::vector<Fetched> CurlBrowser::shown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // The threads are moved out under the lock and joined without it, as each load takes the lock
    // to store its page. Pages come in the order they finished.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  std::lock_guard lock(mu_);
  return shown_;
}

void Flow::SetUp() {
  account::init_account_store(config(), vault_);
  // As start-up installs them: sign-in and sign-out clear the recorder and the roster.
  account::install_account_resets({voice::recorder_account_reset(), agents::roster_account_reset()});
  // The fake must issue codes and session tokens with the prefixes the app expects.
  coord_.set_sign_in_prefixes(std::string(signin::SIGN_IN_CODE_PREFIX),
                              std::string(environment::SESSION_TOKEN_PREFIX));
  account::FRESH_SIGN_IN_REQUIRED = false;
  signin::PROFILE_REFRESH_STARTED = false;
}

std::optional<std::string> Flow::stored_session(std::string_view base) const {
  return account::load_session(*vault_, base);
}

std::string Flow::issue_code(const std::string& verifier, const std::string& redirect) {
  auto url =
      signin::login_url(coord_.base_url(), "google", redirect, signin::pkce_challenge(verifier), false);
  EXPECT_TRUE(url);
  Fetched page = fetch(*url, false);
  EXPECT_EQ(page.status, 302) << page.body;
  auto at = page.location.find("code=");
  EXPECT_NE(at, std::string::npos) << page.location;
  // Skips the 5 characters of "code=" and takes the rest, so the code has to be the last
  // parameter.
  return page.location.substr(at + 5);
}

}  // namespace signin_flow
