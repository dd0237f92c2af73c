// The desktop sign-in: the provider's login page in the default browser, and a one-shot HTTP
// listener on 127.0.0.1 that the browser is sent back to with the sign-in code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/extensions.h"
#include "signin/establish.h"
#include "signin/status.h"

namespace signin {

// Four characters every sign-in code of the service begins with; set at build time (CMake cache
// value VANTOR_SIGN_IN_CODE_PREFIX).
extern const std::string_view SIGN_IN_CODE_PREFIX;

inline constexpr std::size_t SIGN_IN_CODE_MIN = 4;
inline constexpr std::size_t SIGN_IN_CODE_MAX = 512;
inline constexpr std::size_t CALLBACK_READ_BYTES = 8192;
inline constexpr std::string_view SIGN_IN_TIMED_OUT = "sign-in timed out (no callback within 10 min)";

// The raw value of the first "&"-separated part that begins with "code=".
std::optional<std::string> find_code_param(std::string_view query);
// "%" and two hex digits become that byte; everything else, "+" included, stays. UTF-8 after.
std::string percent_decode_param(std::string_view value);
// 4 to 512 bytes beginning with the code prefix.
std::optional<std::string> valid_sign_in_code(const std::optional<std::string>& text);

// The code of a request's first bytes when they are "GET /cb?…code=…"; none for anything else.
std::optional<std::string> callback_code(std::string_view request_bytes);

// The whole HTTP response: the success page, or the 404 page.
std::string callback_answer(bool accepted);

// A listening socket on 127.0.0.1; closed when the last owner lets go.
class LoopbackListener {
 public:
  static base::Result<LoopbackListener> bind();
  int fd() const;
  base::Result<std::uint16_t> port() const;

 private:
  struct Socket;
  std::shared_ptr<Socket> socket_;
};

struct LoopbackTiming {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(600);
  std::chrono::milliseconds idle_pause{150};
  std::chrono::milliseconds read_timeout{5000};
  // After the page: how long, and how many bytes, the rest of a request is read and dropped
  // before closing, so the browser gets the page and not a reset.
  std::chrono::milliseconds drain_time{1000};
  std::size_t drain_bytes = 64 * 1024;
};

// Serves connections one after another until one carries a valid code; closes the listener.
base::Result<std::string> await_loopback_callback(LoopbackListener listener,
                                                  const LoopbackTiming& timing = {});

struct SignInEnvironment {
  // None: the opener the shell installed.
  std::shared_ptr<shell::Opener> opener;
  LoopbackTiming timing;
  coordinator::RouteEnvironment route;
  // None: the main window is shown and focused on the event-loop thread.
  std::function<void(const account::AppHandle&)> reveal;
};

// The shell hands over its opener once at start-up.
void install_sign_in_opener(std::shared_ptr<shell::Opener> opener);
// Start-up hands over the application state, so a sign-in can stop the previous account's
// stream and drop its connected agents.
void install_sign_in_state(state::AppState* state);
state::AppState* sign_in_state();

// The "coordinator_sign_in" command.
base::Result<CoordinatorStatus> coordinator_sign_in(const account::AppHandle& app, std::string_view provider,
                                                    const std::optional<std::string>& base_url,
                                                    const SignInEnvironment& env = {});

}  // namespace signin
