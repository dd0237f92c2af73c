// Window grants: asking the local Host to let an agent see (and perhaps act on) one native window
// for the signed-in person, waiting while the Host asks the user, and revoking a grant.
//
// Every call blocks its task's pool thread: a Host request for up to HOST_REQUEST_TIMEOUT, a grant
// request for the whole consent wait. No lock is held meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "attach/states.h"
#include "base/json.h"
#include "base/result.h"
#include "desktop/host_client.h"
#include "ipc/args.h"
#include "platform/host_socket.h"
#include "rt/rt.h"

namespace attach {

inline constexpr std::chrono::seconds HOST_REQUEST_TIMEOUT{8};
inline constexpr std::chrono::seconds ME_REQUEST_TIMEOUT{10};
inline constexpr std::chrono::milliseconds GRANT_POLL_INTERVAL{600};
inline constexpr std::chrono::seconds GRANT_WAIT_LIMIT{125};
inline constexpr std::size_t GRANT_AGENT_LABEL_MAX = 40;  // characters, not bytes

using desktop::HOST_UNAVAILABLE;
inline constexpr std::string_view WINDOW_CLOSED = "window_closed";
inline constexpr std::string_view CONNECT_FIRST = "Connect to Vantor first.";
inline constexpr std::string_view SIGN_IN_FIRST = "Sign in to Vantor first.";
inline constexpr std::string_view GRANT_CALLER_REFUSED =
    "window grants come only from this computer's Agent's chat";

// Where the grant calls find the Host and how they keep time; tests put their own in.
struct GrantEnvironment {
  using Clock = std::chrono::steady_clock;

  std::optional<platform::HostSocket> host;  // none: platform::host_socket() at each request
  std::function<Clock::time_point()> now = Clock::now;
  // False when stopped before the full pause.
  std::function<bool(std::chrono::nanoseconds, std::stop_token)> sleep = rt::sleep_for;
  std::chrono::nanoseconds host_timeout = HOST_REQUEST_TIMEOUT;
  std::chrono::nanoseconds me_timeout = ME_REQUEST_TIMEOUT;
  std::stop_token stop;
};
const GrantEnvironment& default_grant_environment();

// One Host request within the environment's limit (HOST_REQUEST_TIMEOUT): the body of a 2xx answer (null when
// it holds no JSON), else the answer's "error" text verbatim or HOST_UNAVAILABLE. Failures of the exchange
// keep their own texts.
base::Result<base::Json> host_request_async(std::string_view method, std::string_view path,
                                            const std::optional<base::Json>& body,
                                            const GrantEnvironment& env = default_grant_environment());

// Refuses anything but a well-formed grant token before it can reach a Host path.
base::Result<base::Json> revoke_window_grant(std::string_view token,
                                             const GrantEnvironment& env = default_grant_environment());

// Looks up the signed-in person, asks the Host for the grant and waits for the user's answer. With
// control, a Host that cannot give control is asked once more without it.
base::Result<base::Json> request_window_grant(std::uint64_t window_id,
                                              const std::optional<std::string>& agent_label,
                                              const std::optional<std::string>& agent_name, bool control,
                                              const GrantEnvironment& env = default_grant_environment());

// The Host's answer when it decided at once; otherwise polls its pending request until the user
// answers or GRANT_WAIT_LIMIT has passed. The limit is checked only before each pause, so an
// answer to a poll already sent still counts.
base::Result<base::Json> await_window_grant(const base::Json& answer,
                                            const GrantEnvironment& env = default_grant_environment());

// "wq_" and then ASCII letters, digits and "_", 3 to 40 bytes in all.
bool is_pending_grant_id(std::string_view id);

// The first GRANT_AGENT_LABEL_MAX characters of the trimmed label; none when nothing is left.
std::optional<std::string> grant_agent_label(std::string_view label);

// The command: only this computer's agent panel (for the window in front) and a panel attached to
// that very window may ask; the grant goes out without control, for the Host's own agent.
base::Result<ipc::Json> window_grant_create(const std::string& caller_label, Attach& attach,
                                            std::uint64_t window_id, const std::optional<std::string>& agent,
                                            const GrantEnvironment& env = default_grant_environment());

}  // namespace attach
