/*
 * Asks the local Host for window grants on behalf of the signed-in person and carries each request
 * through to its final answer. A grant starts in window_grant_create, which decides whether the
 * calling panel may ask about that window, and continues in request_window_grant, which looks up
 * the person, builds the body and posts it. If the Host's answer names a pending request,
 * await_window_grant polls it until it is decided, stopped or timed out. Host traffic goes through
 * host_request_async, and GrantEnvironment supplies the timeouts, the clock and the stop token.
 */
#include "attach/window_grants.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "account/session.h"
#include "attach/attachments.h"
#include "attach/host_grants.h"
#include "attach/window_rules.h"
#include "base/text.h"
#include "coordinator/client.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "desktop/host_client.h"
#include "desktop/window_grant.h"
#include "http/status.h"

namespace attach {
namespace {

constexpr std::string_view LOCAL_PANEL_PREFIX = "panel-local-";
constexpr std::string_view GRANTS_PATH = "/desktop/window-grants";
constexpr std::string_view PENDING_PATH = "/desktop/window-grants/pending/";
constexpr std::string_view PENDING_ID_PREFIX = "wq_";
constexpr std::size_t PENDING_ID_MAX = 40;

// The pointer aims into `object`, so it is good only while that JSON value lives unchanged. Null
// covers a value that is no object, a missing key and a member of another type.
const std::string* string_member(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The person the grant is for, from the coordinator's /me.
base::Result<std::string> grant_person(const GrantEnvironment& env) {
  auto session = TRY(account::current_session());
  auto request = coordinator::service_request(coordinator::shared_http_client(), http::Method::Get,
                                              session.base + "/me");
  request.bearer_auth(session.token)
      .timeout(std::chrono::duration_cast<std::chrono::milliseconds>(env.me_timeout));
  auto response = coordinator::send_service_request(std::move(request), env.stop);
  // No response at all reads as not connected; from here on, a response that can't be used reads
  // as not signed in.
  if (!response) return base::fail(std::string(CONNECT_FIRST));
  if (!http::is_2xx(response->status())) return base::fail(std::string(SIGN_IN_FIRST));
  auto bytes = response->read_all(env.stop);
  if (!bytes) return base::fail(std::string(SIGN_IN_FIRST));
  // With exceptions turned off, malformed text parses to a discarded value, which is no object and
  // so fails the next check.
  auto me = base::Json::parse(*bytes, nullptr, false);
  if (!me.is_object()) return base::fail(std::string(SIGN_IN_FIRST));
  auto user = me.find("user_id");
  // Only a plain unsigned integer: nlohmann reads -1 as signed and 42.0 as floating point.
  if (user == me.end() || !user->is_number_unsigned()) return base::fail(std::string(SIGN_IN_FIRST));
  return fmt::format("user:{}", user->get<std::uint64_t>());
}

}  // namespace

const GrantEnvironment& default_grant_environment() {
  // Built on the first call and then shared; its stop token has no source, so waits under it can't
  // be stopped through the token.
  static const GrantEnvironment env;
  return env;
}

base::Result<base::Json> host_request_async(std::string_view method, std::string_view path,
                                            const std::optional<base::Json>& body,
                                            const GrantEnvironment& env) {
  // Turns an exception from the exchange into an ordinary error, so callers have just the Result
  // to handle.
  auto answer = [&]() -> base::Result<desktop::HostResponse> {
    try {
      return desktop::host_request(method, path, body, env.host_timeout,
                                   env.host ? *env.host : platform::host_socket());
    } catch (const std::exception& e) {
      return base::failf("the Host request failed: {}", e.what());
    }
  }();
  if (!answer) return std::unexpected(std::move(answer).error());
  return desktop::host_answer_body(std::move(*answer));
}

base::Result<base::Json> revoke_window_grant(std::string_view token, const GrantEnvironment& env) {
  auto checked = TRY(desktop::parse_window_grant_token(token));
  return host_request_async("DELETE", fmt::format("{}/{}", GRANTS_PATH, checked), std::nullopt, env);
}

// The id becomes the last segment of a Host path, so the allowed characters leave out "/", ".",
// "%" and "?". The bare prefix "wq_" passes.
bool is_pending_grant_id(std::string_view id) {
  if (id.size() < PENDING_ID_PREFIX.size() || id.size() > PENDING_ID_MAX ||
      !id.starts_with(PENDING_ID_PREFIX))
    return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> grant_agent_label(std::string_view label) {
  std::string_view trimmed = base::trim_unicode_white_space(label);
  if (trimmed.empty()) return std::nullopt;
  std::size_t chars = 0;
  std::size_t end = 0;
  for (; end < trimmed.size(); ++end) {
    // UTF-8 continuation bytes have the form 10xxxxxx; other bytes begin a character. The loop
    // breaks on the first byte of character 41, so no character is split: with 41 two-byte letters
    // it stops at end = 80 and keeps 40 letters.
    bool starts_char = (static_cast<unsigned char>(trimmed[end]) & 0xC0) != 0x80;
    if (starts_char && chars++ == GRANT_AGENT_LABEL_MAX) break;
  }
  return std::string(trimmed.substr(0, end));
}

base::Result<base::Json> request_window_grant(std::uint64_t window_id,
                                              const std::optional<std::string>& agent_label,
                                              const std::optional<std::string>& agent_name, bool control,
                                              const GrantEnvironment& env) {
  // The person comes first: without a signed-in user the Host is never asked.
  std::string person = TRY(grant_person(env));
  base::Json body = {{"window_id", window_id}, {"person", std::move(person)}};
  if (agent_label) {
    if (auto label = grant_agent_label(*agent_label)) body["agent"] = std::move(*label);
  }
  // A blank name is just left out, but a name that breaks the rules of validate_agent_name fails
  // the whole request before anything is posted.
  if (agent_name) {
    std::string_view trimmed = base::trim_unicode_white_space(*agent_name);
    if (!trimmed.empty()) body["agent_id"] = TRY(validate_agent_name(trimmed));
  }
  auto post = [&](const base::Json& grant) { return host_request_async("POST", GRANTS_PATH, grant, env); };
  auto answer = [&] {
    if (!control) return post(body);
    // Control goes into a copy, so `body` stays as it was for the second try without it.
    base::Json with_control = body;
    with_control["control"] = true;
    auto first = post(with_control);
    // Only this exact text means the Host would grant without control.
    if (!first && first.error().message == "control_unavailable") return post(body);
    return first;
  }();
  if (!answer) return answer;
  return await_window_grant(*answer, env);
}

base::Result<base::Json> await_window_grant(const base::Json& answer, const GrantEnvironment& env) {
  const std::string* pending = string_member(answer, "pending");
  // An answer with no "pending" string is taken as final and handed back unchanged, whatever its
  // shape.
  if (!pending) return answer;
  if (!is_pending_grant_id(*pending)) return base::fail("invalid_grant");
  const std::string path = fmt::format("{}{}", PENDING_PATH, *pending);
  const auto deadline = env.now() + GRANT_WAIT_LIMIT;
  for (;;) {
    // The pause comes before each poll, so the first one goes out about 600 ms after the Host's
    // answer. A check passed at 124.9 s still leads to a pause and one more poll at about 125.5 s.
    if (env.now() >= deadline) return base::fail("timeout");
    if (!env.sleep(GRANT_POLL_INTERVAL, env.stop)) return base::fail("the grant wait was stopped");
    auto state = TRY(host_request_async("GET", path, std::nullopt, env));
    const std::string* status = string_member(state, "status");
    if (!status) return base::fail("denied");
    if (*status == "asking") continue;
    if (*status == "allowed") return state;
    // A status other than "asking" and "allowed" ends the wait, with the Host's own word as the
    // error text.
    return base::fail(*status);
  }
}

base::Result<ipc::Json> window_grant_create(const std::string& caller_label, Attach& attach,
                                            std::uint64_t window_id, const std::optional<std::string>& agent,
                                            const GrantEnvironment& env) {
  // A caller label that yields a window id must pass three tests: it asks for that same window,
  // `attach` knows it as an attached panel, and it has no shared agent.
  if (auto attached = attached_panel_window_id(caller_label)) {
    // A shared window's panel gets its grant through the share's confirmation instead.
    if (*attached != window_id || !is_attached_panel(attach, caller_label) ||
        shared_panel_agent(attach, caller_label)) {
      return base::fail(std::string(WINDOW_CLOSED));
    }
  } else if (caller_label.starts_with(LOCAL_PANEL_PREFIX)) {
    // The user may have switched windows before confirming.
    auto front = TRY(host_request_async("GET", "/desktop/front-window", std::nullopt, env));
    // Stays null unless the answer has the shape {"window": {"id": ...}}; it points into `front`,
    // which outlives its use below.
    const base::Json* id = nullptr;
    if (front.is_object()) {
      auto window = front.find("window");
      if (window != front.end() && window->is_object()) {
        auto it = window->find("id");
        if (it != window->end()) id = &*it;
      }
    }
    // The type is checked before the value is read, so a negative, fractional or textual id is
    // refused, as is another window's.
    if (!id || !id->is_number_unsigned() || id->get<std::uint64_t>() != window_id) {
      return base::fail(std::string(WINDOW_CLOSED));
    }
  } else {
    return base::fail(std::string(GRANT_CALLER_REFUSED));
  }
  // A failed lookup only leaves the agent out.
  return request_window_grant(window_id, agent, lookup_host_agent(env), false, env);
}

}  // namespace attach
