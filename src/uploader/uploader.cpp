/*
 * Moves batches of signals from the spool to the account's cell over HTTP, in one long-running
 * loop. upload_signals wakes on a short tick, absorbs a panic record if there is one, flushes the
 * spool, and calls upload_batch once the due time has come. The outcome goes to next_upload_delay,
 * which gives the wait until the next upload and updates the failure count the loop holds. Counts
 * leave the spool only after an answer that settles the batch, so a failed or postponed batch can
 * be built again later.
 */
#include "uploader/uploader.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <utility>

#include "coordinator/client.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "http/status.h"
#include "rt/rt.h"
#include "signals/constants.h"
#include "signals/panic.h"
#include "signals/records.h"
#include "signals/spool.h"

namespace uploader {
namespace {

using namespace std::chrono_literals;
using Json = base::Json;
using Kind = UploadOutcome::Kind;

// SipHash-1-3 of the wall clock under a key drawn once from the OS; 0 if the library cannot.
std::uint64_t keyed_clock_hash() {
  // A function-local static is initialised once even when first calls race, so each hash in the
  // process uses the same key.
  static const std::array<unsigned char, 16> key = [] {
    std::array<unsigned char, 16> k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) k.fill(0);
    return k;
  }();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t clock = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  // The clock is laid out lowest byte first and the digest is read back the same way, so the
  // result does not depend on the machine's byte order.
  std::array<unsigned char, 8> message{};
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(clock >> (8 * i));

  std::uint64_t out = 0;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  if (ctx) {
    // Left to its defaults, OpenSSL runs SipHash-2-4 with a 16-byte tag; these select 1 and 3
    // rounds and the 8 bytes that fill a 64-bit result.
    unsigned int c_rounds = 1, d_rounds = 3, size = 8;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::array<unsigned char, 8> digest{};
    std::size_t len = 0;
    if (EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
        EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
        EVP_MAC_final(ctx, digest.data(), &len, digest.size()) == 1 && len == digest.size()) {
      for (std::size_t i = 0; i < digest.size(); ++i) out |= std::uint64_t{digest[i]} << (8 * i);
    }
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

// True when the batch is finished with, not only when it was taken: 400, 413 and 422 count too, so
// a refused batch is dropped instead of being sent again each round.
bool delivered(std::uint16_t status) {
  return http::is_2xx(status) || status == 400 || status == 413 || status == 422;
}

UploaderEnvironment::Clock::time_point now_of(const UploaderEnvironment& env) {
  return env.now ? env.now() : UploaderEnvironment::Clock::now();
}

std::chrono::nanoseconds jitter_of(const UploaderEnvironment& env, std::uint64_t base_secs) {
  return env.jitter ? env.jitter(base_secs) : jittered_delay(base_secs, 0);
}

void absorb_and_flush() {
  if (const auto* path = signals::panic_record_path()) signals::absorb_panic_record(*path);
  signals::flush_spool();
}

}  // namespace

std::chrono::nanoseconds jittered_delay(std::uint64_t base_secs, std::uint32_t nanos) {
  // The low four bits give 0 to 15: a hash ending in hex 3A leaves 10, so a base of 60 becomes 70
  // seconds.
  const std::uint64_t j = keyed_clock_hash() & 0xF;
  return std::chrono::seconds(base_secs + j) + std::chrono::nanoseconds(nanos);
}

// Only whole seconds are read: "120" and " +120 " give 120, "0" is raised to 1, "9000" is lowered
// to 3600, and "1.5" or an HTTP date gives 60.
std::uint64_t retry_after_seconds(const http::Headers& headers) {
  auto value = headers.get("retry-after");
  if (!value) return RETRY_AFTER_DEFAULT_SECS;
  std::string_view text = *value;
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return RETRY_AFTER_DEFAULT_SECS;
  }
  constexpr std::string_view blank = " \t";
  const auto first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return RETRY_AFTER_DEFAULT_SECS;
  text = text.substr(first, text.find_last_not_of(blank) - first + 1);
  // from_chars accepts no plus sign, so one is dropped here; a second one fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  // all_of is true for an empty range, so a lone "+" has to be caught by the empty test.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return RETRY_AFTER_DEFAULT_SECS;
  }
  std::uint64_t secs = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
  // Digits alone can still overflow 64 bits; that gives the default, not the maximum.
  if (ec != std::errc() || end != text.data() + text.size()) return RETRY_AFTER_DEFAULT_SECS;
  return std::clamp<std::uint64_t>(secs, 1, RETRY_AFTER_MAX_SECS);
}

std::string signals_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  url += SIGNALS_PATH;
  return url;
}

// Only Accepted clears `failures` and only Failed raises it. After three failures and a 429, the
// next failure is therefore the fourth and starts from 480 seconds.
std::chrono::nanoseconds next_upload_delay(
    const UploadOutcome& outcome, std::uint32_t& failures,
    const std::function<std::chrono::nanoseconds(std::uint64_t)>& jitter) {
  switch (outcome.kind) {
    case Kind::Empty:
    case Kind::NoRoute:
      return jitter(UPLOAD_IDLE_SECS);
    case Kind::Accepted:
      failures = 0;
      return outcome.more_left ? std::chrono::nanoseconds(UPLOAD_MORE_LEFT_DELAY) : jitter(UPLOAD_IDLE_SECS);
    case Kind::RetryAfter:
      // Used as given, without jitter and outside the back-off cap.
      return std::chrono::seconds(outcome.retry_after);
    case Kind::Failed:
      break;
  }
  // The count stops at its maximum; wrapping to 0 would bring the wait back down to its shortest
  // step.
  if (failures < UINT32_MAX) ++failures;
  // The base runs 60, 120, 240, 480, 960, 1920, 3840 and then stays. The cap comes after the
  // jitter, so with jittered_delay the sixth failure and later ones wait exactly 1800 seconds.
  const std::uint32_t doublings = std::min<std::uint32_t>(failures - 1, 6);
  const auto delay = jitter(UPLOAD_IDLE_SECS << doublings);
  return std::min<std::chrono::nanoseconds>(delay, std::chrono::seconds(UPLOAD_BACKOFF_CAP_SECS));
}

UploadOutcome upload_batch(const account::AppHandle& app, const UploaderEnvironment& env,
                           std::stop_token stop) {
  signals::SignalBatch batch;
  {
    // The guard ends with this block, so the spool is not held while the request is on its way.
    const signals::SignalsConfig* config = signals::signals_config();
    signals::SpoolGuard spool;
    batch =
        signals::build_signal_batch(*spool, config ? std::string_view(config->version) : signals::DEV_VERSION,
                                    config ? std::string_view(config->platform) : signals::SIGNAL_PLATFORM);
  }
  if (batch.signals.empty()) return {Kind::Empty};

  auto context = coordinator::service_context(app, env.route);
  if (!context) return {Kind::NoRoute};

  auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Post,
                                              signals_url(context->base_url));
  request.bearer_auth(context->bearer_token);
  request.timeout(env.request_timeout);
  request.json(Json{{"signals", signals::signals_to_json(batch.signals)}});
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return {Kind::Failed};

  const std::uint16_t status = response->status();
  if (status == 429) return {Kind::RetryAfter, false, retry_after_seconds(response->headers())};
  if (!delivered(status)) return {Kind::Failed};
  signals::SpoolGuard spool;
  signals::remove_sent_counts(*spool, batch.sent);
  // Looked at after the removal, so what was added during the request also counts as more to send.
  // Overflow entries at 0 do not.
  const bool overflow_left =
      std::any_of(spool->overflow.begin(), spool->overflow.end(), [](const auto& o) { return o.second > 0; });
  return {Kind::Accepted, !spool->groups.empty() || overflow_left};
}

void upload_signals(const account::AppHandle& app, const UploaderEnvironment& env, std::stop_token stop) {
  auto jitter = [&env](std::uint64_t base) { return jitter_of(env, base); };
  auto due = now_of(env) + jitter(UPLOAD_IDLE_SECS);
  std::uint32_t failures = 0;
  while (!stop.stop_requested()) {
    const bool slept = env.sleep ? env.sleep(env.tick, stop) : rt::sleep_for(env.tick, stop);
    if (!slept || stop.stop_requested()) return;
    absorb_and_flush();
    // Uploads start on the first tick at or after `due`: with 5-second ticks, a time 62 seconds
    // away is met at about 65.
    if (now_of(env) < due) continue;
    const UploadOutcome outcome = upload_batch(app, env, stop);
    if (stop.stop_requested()) return;
    // The wait is counted from the end of the upload, so a slow request does not use it up.
    due = now_of(env) + next_upload_delay(outcome, failures, jitter);
    signals::flush_spool();
  }
}

// The lambda owns `app`, and the temporary environment lives until upload_signals returns, so the
// loop's references stay valid throughout.
void start_signals_uploader(account::AppHandle app) {
  // The handle is dropped: the task lives as long as the process.
  rt::TaskPool::global().spawn(
      [app = std::move(app)](std::stop_token stop) { upload_signals(app, UploaderEnvironment{}, stop); });
}

}  // namespace uploader
