/*
 * Keeps an event stream to the cell open, passes its events to the UI, and ends the session when
 * the service rejects it. StreamTask repeats one attempt until stopped: load the stored token,
 * take a route from the cache or from discovery, connect, read the body to its end, then wait as
 * long as the supervisor says. The supervisor carries the retry state from one attempt to the
 * next, while the decoder and the figures about a connection start anew with each body. Stop is
 * checked again after a connection ends, so a requested stop is not reported as a failure.
 */
#include "coordinator/coord_stream.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "account/account_file.h"
#include "account/session.h"
#include "account/session_store.h"
#include "coordinator/client.h"
#include "coordinator/coord_sse.h"
#include "coordinator/discovery.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "http/status.h"
#include "signals/spool.h"

namespace coordinator {
namespace {

namespace fs = std::filesystem;
using Wake = device::PresenceNotifier::Wake;

// Emitting is best effort: without a shell, or when the shell throws, the payload is dropped and
// the stream task goes on.
void emit(const account::AppHandle& app, const base::Json& payload) {
  if (app.shell == nullptr) return;
  try {
    app.shell->emit(COORD_STREAM_EVENT, payload);
  } catch (...) {
  }
}

std::optional<std::string> stored_token(const account::AccountStore& store, std::string_view base) {
  if (!store.vault) return std::nullopt;
  return account::load_session(*store.vault, base);
}

const base::Json& disconnected() {
  static const base::Json value = {{"type", "coord.disconnected"}};
  return value;
}
const base::Json& reconnected() {
  static const base::Json value = {{"type", "coord.reconnected"}};
  return value;
}

// Discovery has no stop of its own: it runs beside the task, which stops waiting for it on a stop
// request. The task still ends only after it, bounded by discovery's own request time-outs, so a
// joined stream leaves nothing running that reads the process's state.
std::optional<base::Result<CellRouteSession>> discover_until_stopped(std::string base, std::string token,
                                                                     fs::path dir, RouteEnvironment env,
                                                                     std::stop_token stop) {
  struct Shared {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<base::Result<CellRouteSession>> result;
  };
  // Shared ownership keeps the mutex and condition variable alive for the pool job, which may
  // still be unlocking when the waiter has already returned.
  auto shared = std::make_shared<Shared>();
  rt::TaskPool::global().spawn([shared, base = std::move(base), token = std::move(token),
                                dir = std::move(dir), env = std::move(env)](std::stop_token) {
    // Discovery runs outside the lock, which is taken only to put the result down.
    auto found = discover_cell(base, token, dir, env);
    std::lock_guard lock(shared->mu);
    shared->result = std::move(found);
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, stop, [&] { return shared->result.has_value(); });
  // A stop wins even when the result is there as well; the result is then dropped.
  if (stop.stop_requested()) {
    shared->cv.wait(lock, [&] { return shared->result.has_value(); });
    return std::nullopt;
  }
  return std::move(shared->result);
}

class StreamTask {
 public:
  StreamTask(const account::AppHandle& app, std::string base, fs::path dir, std::stop_token stop,
             const CoordStreamEnvironment& env)
      : app_(app),
        base_(std::move(base)),
        dir_(std::move(dir)),
        stop_(std::move(stop)),
        env_(env),
        supervisor_(env.clock),
        client_(env.client ? *env.client : shared_http_client()) {}

  void run() {
    while (!stop_.stop_requested()) attempt();
  }

 private:
  static bool online() { return device::DEVICE_ONLINE.load(); }

  bool plain_wait(std::chrono::seconds delay) {
    if (env_.sleep) return env_.sleep(delay, stop_);
    return rt::sleep_for(delay, stop_);
  }

  // False when stopped.
  bool presence_wait(std::chrono::seconds delay) {
    Wake wake = env_.wait ? env_.wait(delay, stop_) : device::PRESENCE_NOTIFY.wait_for(delay, stop_);
    if (wake == Wake::stopped || stop_.stop_requested()) return false;
    // Only a wait that was not stopped reaches the supervisor, which learns whether a presence
    // wake cut it short.
    supervisor_.after_wait(wake == Wake::notified);
    return true;
  }

  void report(const std::optional<StreamReport>& report) {
    if (!report) return;
    if (env_.record) {
      env_.record(*report);
    } else {
      signals::record_signal(report->code, signals::Severity::warning, std::nullopt, {}, report->attrs);
    }
  }

  std::optional<std::string> session_token() const {
    // The vault is asked for at each attempt, so a session stored during a wait is found by the
    // next one. A vault error and a missing vault both count as no session.
    auto vault = env_.route.account_vault();
    if (!vault || !*vault) return std::nullopt;
    return account::load_session(**vault, base_);
  }

  void attempt() {
    auto token = session_token();
    if (!token) {
      // The supervisor hears only of a wait that ran its full length; after a stop, the loop in
      // run ends.
      if (plain_wait(supervisor_.no_session_delay())) supervisor_.after_plain_wait();
      return;
    }
    auto route = cached_cell_route(base_, *token, dir_, env_.route);
    if (!route) {
      auto found = discover_until_stopped(base_, *token, dir_, env_.route, stop_);
      // There are two layers here: no value means stopped, while an error inside the value means
      // that discovery failed and a retry wait is due.
      if (!found) return;
      if (!*found) {
        // The text of a "cell starting" error carries the delay the service asked for; for other
        // errors the parse gives no value and the supervisor chooses without one.
        auto delay =
            supervisor_.route_wait_delay(parse_cell_starting_error(found->error().message), online());
        presence_wait(delay);
        return;
      }
      route = std::move(**found);
    }
    // The connection can last long and needs only the route, so the coordinator token is let go
    // before it. The route, with its bearer token, goes likewise before the retry wait.
    token.reset();
    connect(*route);
    route.reset();
    if (stop_.stop_requested()) return;
    presence_wait(supervisor_.begin_retry_wait(online()));
  }

  // One connection from request to end. Unless a stop comes first, the supervisor is told how it
  // went: a transport failure, a status other than 2xx, or a connection and later its end.
  void connect(const CellRouteSession& route) {
    auto request =
        service_request_str(client_, http::Method::Get, route.base_url + std::string(COORD_STREAM_PATH))
            .bearer_auth(route.bearer_token);
    auto sent =
        send_service_request(std::move(request), stop_, env_.send ? *env_.send : default_send_environment());
    if (stop_.stop_requested()) return;
    if (!sent) {
      report(supervisor_.on_transport_failure(is_offline_error(sent.error()), online()));
      return;
    }
    if (!http::is_2xx(sent->status())) {
      // Copied out because the next line destroys the response it comes from.
      const std::uint16_t status = sent->status();
      sent = std::unexpected(http::Error{});  // dropped unread
      report(supervisor_.on_status(status));
      return;
    }
    if (supervisor_.on_connected()) emit(app_, reconnected());
    // A 2xx answer shows that the network is there, so the shared flag is set without waiting for
    // a presence change.
    device::DEVICE_ONLINE.store(true);
    ConnectionEnd end = read_body(*sent);
    if (stop_.stop_requested()) return;
    sent = std::unexpected(http::Error{});
    emit(app_, disconnected());
    report(supervisor_.on_connection_end(end, online()));
  }

  // Reads chunks until the body ends, a read fails, the silence limit passes or the decoder gives
  // up, and notes which it was. After a stop the result is incomplete, and connect does not use
  // it.
  ConnectionEnd read_body(http::Response& response) {
    ConnectionEnd end;
    CoordSseDecoder decoder;
    std::vector<base::Json> events;
    std::string chunk;
    auto last_mono = env_.clock.mono();
    auto last_wall = env_.clock.wall();
    // Each call overwrites the gap, so after the loop it holds the wait before the last read
    // returned, not the length of the connection.
    auto take_gap = [&] {
      auto mono = env_.clock.mono();
      auto wall = env_.clock.wall();
      end.gap = mono - last_mono;
      end.gap_wall = wall - last_wall;
      last_mono = mono;
      last_wall = wall;
    };
    for (;;) {
      // Asked again before each read, so an announcement counts from the next read on. Before the
      // first announcement a read waits without a deadline.
      auto limit = decoder.keepalive_limit();
      rt::Deadline until = rt::Deadline::never();
      // A limit of a hundred years or more, the saturated maximum included, is treated as no
      // deadline, which keeps the sum with the present time from overflowing.
      if (limit && *limit < std::chrono::hours(24 * 365 * 100)) until = rt::Deadline::after(*limit);
      auto read = response.read_chunk_into(chunk, stop_, until);
      if (stop_.stop_requested()) return end;
      // Taken before the result is looked at, so that a wait which ended in an error or a time-out
      // is measured too.
      take_gap();
      if (!read) {
        if (read.error().is(http::ErrorKind::Deadline)) {
          end.silent = true;
        } else {
          end.chunk_error = true;
        }
        break;
      }
      // The body ended by itself, which sets neither flag; mid_event tells below whether that cut
      // something short.
      if (!*read) break;
      events.clear();
      const bool fits = decoder.feed(chunk, events);
      // Events finished before a bound was passed still reach the UI.
      for (const auto& event : events) emit(app_, event);
      if (!fits) {
        // Past the line or data bound: ended like any other failed read.
        end.chunk_error = true;
        break;
      }
    }
    end.mid_event = decoder.mid_event();
    end.keepalive_limit = decoder.keepalive_limit();
    return end;
  }

  account::AppHandle app_;
  std::string base_;
  fs::path dir_;
  std::stop_token stop_;
  // Held by reference, so the environment has to outlive the task. A defaulted one lives until the
  // call of run_coordinator_stream is over.
  const CoordStreamEnvironment& env_;
  StreamSupervisor supervisor_;
  http::Client client_;
};

}  // namespace

bool is_offline_error(const http::Error& error) {
  // The errno is consulted only for connect and transport errors; a refused connection, for one,
  // does not count as offline.
  if (!error.is(http::ErrorKind::Connect) && !error.is(http::ErrorKind::Transport)) return false;
  return error.system_errno == ENETUNREACH || error.system_errno == ENETDOWN;
}

void run_coordinator_stream(const account::AppHandle& app, std::string base, fs::path config_dir,
                            std::stop_token stop, const CoordStreamEnvironment& env) {
  StreamTask task(app, std::move(base), std::move(config_dir), std::move(stop), env);
  task.run();
}

// The cell session is deleted only when base, configuration directory and vault are all at hand,
// but the state's end_session runs in any case. Unlike emit, this needs a shell to be set.
void end_session(const account::AppHandle& app, std::string_view reason, std::string_view message) {
  account::AccountStore store = app.account();
  auto base = account::coordinator_base(store);
  if (base && store.config_dir && store.vault) {
    account::CoordinatorSettings settings =
        account::load_coordinator_settings(*store.config_dir).value_or(account::CoordinatorSettings{});
    account::delete_cell_session(*store.vault, *base, settings);
  }
  app.state->end_session(*app.shell, {{"reason", reason}, {"message", message}});
}

void end_expired_session(const account::AppHandle& app, std::string_view rejected_token) {
  account::AccountStore store = app.account();
  auto base = account::coordinator_base(store);
  if (!base) return;
  auto stored = stored_token(store, *base);
  // A request sent before a new sign-in can be rejected after it; the comparison keeps that late
  // answer from ending the new session.
  if (!stored || *stored != rejected_token) return;
  if (store.vault) (void)account::delete_session(*store.vault, *base);
  end_session(app, EXPIRED_REASON, SIGN_IN_EXPIRED_TEXT);
}

void require_step_up(const account::AppHandle& app) {
  account::AccountStore store = app.account();
  if (auto base = account::coordinator_base(store)) {
    if (store.vault) {
      (void)account::forget_session_for_step_up(*store.vault, *base);
    } else {
      // With no vault to work on, the demand for a fresh sign-in is kept in this flag alone.
      account::FRESH_SIGN_IN_REQUIRED.exchange(true);
    }
  }
  end_session(app, STEP_UP_REASON, STEP_UP_MESSAGE);
}

rt::TaskHandle spawn_coordinator_stream(const account::AppHandle& app, std::string base,
                                        fs::path config_dir) {
  return rt::TaskPool::global().spawn(
      [app, base = std::move(base), config_dir = std::move(config_dir)](std::stop_token stop) {
        run_coordinator_stream(app, base, config_dir, std::move(stop));
      });
}

base::Result<void> start_coord_stream(const account::AppHandle& app, const StreamSpawner& spawn) {
  struct Target {
    std::string base;
    fs::path dir;
  };
  account::AccountStore store = app.account();
  // Passed on as a function, so the checks run when the state calls for them. The first to fail,
  // in the order base, session, directory, gives the error.
  auto resolve = [&]() -> base::Result<Target> {
    std::string base = TRY(account::coordinator_base(store));
    if (!stored_token(store, base)) return base::fail(std::string(account::NOT_SIGNED_IN));
    fs::path dir = TRY(store.config_dir);
    return Target{std::move(base), std::move(dir)};
  };
  // Both callables refer to locals of this call and must not be kept beyond it.
  return app.state->start_coord_stream(
      resolve, [&](Target target) { return spawn(app, std::move(target.base), std::move(target.dir)); });
}

}  // namespace coordinator
