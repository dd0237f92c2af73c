/*
 * Builds a RelayCommand for each chat endpoint and passes it to the coordinator's relay runner,
 * which does the sending. The functions differ in method, path, labels and in whether arguments
 * travel as body, query or header. Ids that become part of a path are first tested by
 * is_ui_drive_id, and the verdict is attached to the command as its check. The live-turns and
 * stop-turn calls install readers of their own, because they word status failures themselves.
 */
#include "chat/relays.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/json_write.h"
#include "coordinator/readers.h"
#include "coordinator/relay_command.h"
#include "desktop/interaction.h"
#include "http/status.h"

namespace chat {
namespace {

using coordinator::fixed_piece;
using coordinator::RelayAnswer;
using coordinator::RelayCommand;
using http::Method;

constexpr std::size_t UI_DRIVE_ID_MAX = 64;

// Sets what the commands share; callers then add body, query, headers, timeout, reader or check.
// The path must be literal text or built from ids already checked, as nothing is validated here.
RelayCommand command(Method method, std::string path, std::string label, std::string transport_label) {
  RelayCommand c;
  c.method = method;
  c.url.path = {fixed_piece(std::move(path))};
  c.label = std::move(label);
  c.transport_label = std::move(transport_label);
  // Only writes are affected: the helper keeps a GET's empty answer a decoding failure.
  c.answer = RelayAnswer::WriteJson;
  return c;
}

base::Result<base::Json> run(const account::AppHandle& app, const RelayCommand& c) {
  return coordinator::run_relay_command(app, c);
}

// Adapts a plain bool to the Result that a command's check returns.
base::Result<void> check(bool ok, std::string_view text) {
  if (!ok) return base::fail(std::string(text));
  return {};
}

// The status test these two make themselves: 401 included, every failure reads "{path} returned {status}".
base::Result<void> require_2xx(const http::Response& response, std::string_view path) {
  if (!http::is_2xx(response.status()))
    return base::failf("{} returned {}", path, coordinator::status_text(response.status()));
  return {};
}

}  // namespace

bool is_ui_drive_id(std::string_view id) {
  // The size is in bytes, which equals characters here because only ASCII passes. Excluding "/",
  // "." and "%" keeps an id to a single path segment: "a-1_B" passes, "a/b" and "" fail, and so
  // does an id of 65 characters.
  if (id.empty() || id.size() > UI_DRIVE_ID_MAX) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

base::Result<base::Json> me_presence(const account::AppHandle& app, std::string device_id, bool focused,
                                     std::optional<std::string> agent, std::optional<std::string> context_id,
                                     std::optional<std::string> platform, std::optional<std::string> view,
                                     std::optional<base::Json> setup) {
  // A missing setup and an explicit null become the same JSON null, so the test below and the body
  // deal with one form. A non-null setup needs both an agent and a context id; without either one
  // the report is refused before any request.
  base::Json setup_value = setup ? std::move(*setup) : base::Json(nullptr);
  // Before the service context: a bad report fails the same signed in or out.
  if (!desktop::is_valid_interaction(setup_value) || (!setup_value.is_null() && (!agent || !context_id))) {
    return base::fail(std::string(INVALID_SETUP_PRESENCE));
  }
  RelayCommand c = command(Method::Post, "/me/presence", "me presence", "me presence");
  // Absent values are sent as null rather than left out, so the body has the same seven keys each
  // time.
  c.body = base::Json{{"agent", base::or_null<base::Json>(agent)},
                      {"context_id", base::or_null<base::Json>(context_id)},
                      {"device_id", std::move(device_id)},
                      {"focused", focused},
                      {"platform", base::or_null<base::Json>(platform)},
                      {"setup", std::move(setup_value)},
                      {"view", base::or_null<base::Json>(view)}};
  return run(app, c);
}

base::Result<base::Json> me_typing(const account::AppHandle& app, std::string device_id, std::string agent,
                                   bool typing, std::optional<std::string> context_id) {
  RelayCommand c = command(Method::Post, "/me/typing", "me typing", "me typing");
  c.body = base::Json{{"agent", std::move(agent)},
                      {"context_id", base::or_null<base::Json>(context_id)},
                      {"device_id", std::move(device_id)},
                      {"typing", typing}};
  return run(app, c);
}

base::Result<base::Json> fetch_inbox(const account::AppHandle& app, std::chrono::milliseconds timeout) {
  RelayCommand c = command(Method::Get, "/me/inbox", "/me/inbox", "fetch inbox");
  // The caller picks the time limit; the other commands in these functions leave the command's
  // default in place.
  c.timeout = timeout;
  return run(app, c);
}

base::Result<base::Json> mark_inbox_read(const account::AppHandle& app, std::optional<std::string> agent,
                                         std::optional<std::string> room_id) {
  RelayCommand c = command(Method::Post, "/me/inbox/read", "mark inbox read", "mark inbox read");
  // With neither argument given, the body still carries both keys, each set to null.
  c.body = base::Json{{"agent", base::or_null<base::Json>(agent)},
                      {"room_id", base::or_null<base::Json>(room_id)}};
  return run(app, c);
}

base::Result<base::Json> chat_live_turns(const account::AppHandle& app, std::optional<std::string> agent) {
  RelayCommand c = command(Method::Get, "/me/chat/live", "/me/chat/live", "chat live turns");
  // Without an agent the query is left off altogether, instead of being sent with an empty value.
  if (agent) c.url.query = {{"agent", std::move(*agent)}};
  // Status is tested before the body is read, so an error page is reported by its status and not
  // as a decoding failure. A read failure and a body that is not JSON share the "chat live turns
  // decode" prefix, and the text after it tells them apart.
  c.reader = [](http::Response response, std::stop_token stop) -> base::Result<base::Json> {
    TRY(require_2xx(response, "/me/chat/live"));
    auto bytes = response.read_all(stop);
    if (!bytes) return base::failf("chat live turns decode: {}", bytes.error().message);
    auto value = coordinator::parse_body_json(*bytes);
    if (!value) return base::failf("chat live turns decode: {}", coordinator::BODY_NOT_JSON);
    return std::move(*value);
  };
  return run(app, c);
}

base::Result<void> stop_chat_turn(const account::AppHandle& app, std::string agent, std::string context_id,
                                  std::string message_id) {
  RelayCommand c = command(Method::Post, "/me/chat/turns/stop", "/me/chat/turns/stop", "stop chat turn");
  c.body = base::Json{{"agent", std::move(agent)},
                      {"context_id", std::move(context_id)},
                      {"message_id", std::move(message_id)}};
  // The body of a success is never read.
  c.reader = [](http::Response response, std::stop_token) -> base::Result<base::Json> {
    TRY(require_2xx(response, "/me/chat/turns/stop"));
    // A reader has to return JSON, so null stands in for the unread body; stop_chat_turn then
    // drops it.
    return base::Json(nullptr);
  };
  // Only the error matters here: TRY passes on a failed run, and a success becomes an empty
  // result.
  TRY(run(app, c));
  return {};
}

base::Result<base::Json> chat_resumable(const account::AppHandle& app, std::string agent) {
  RelayCommand c = command(Method::Get, "/me/chat/resumable", "chat resumable", "chat resumable");
  // The agent travels as a query value and not as a path segment, so it is not held to the
  // is_ui_drive_id rule.
  c.url.query = {{"agent", std::move(agent)}};
  return run(app, c);
}

base::Result<base::Json> ui_drive_offers(const account::AppHandle& app) {
  return run(app, command(Method::Get, "/me/ui-drive/offers", "ui drive offers", "ui drive offers"));
}

base::Result<base::Json> ui_drive_offer_answer(const account::AppHandle& app, std::string offer_id,
                                               std::string how) {
  // Worked out before the path is formatted. Offer "ab12" with "shown" gives
  // "/me/ui-drive/offers/ab12/shown"; with "open" the path stays empty and the check fails with
  // INVALID_OFFER_ANSWER.
  const bool ok = (how == "shown" || how == "dismiss" || how == "mute") && is_ui_drive_id(offer_id);
  // The path is written only from checked ids.
  RelayCommand c = command(Method::Post, ok ? fmt::format("/me/ui-drive/offers/{}/{}", offer_id, how) : "",
                           "ui drive offer", "ui drive offer");
  c.check = [ok] { return check(ok, INVALID_OFFER_ANSWER); };
  return run(app, c);
}

base::Result<base::Json> ui_drive_stop(const account::AppHandle& app, std::string session,
                                       std::string device_id) {
  // Only the session is tested, since it alone enters the path; the device id goes into a header.
  const bool ok = is_ui_drive_id(session);
  RelayCommand c = command(Method::Post, ok ? fmt::format("/me/ui-drive/{}/stop", session) : "",
                           "ui drive stop", "ui drive stop");
  c.headers = {{"X-A2A-Device-Id", std::move(device_id)}};
  c.check = [ok] { return check(ok, INVALID_SESSION); };
  return run(app, c);
}

base::Result<base::Json> ui_drive_answer(const account::AppHandle& app, std::string session, std::string step,
                                         base::Json answer, std::string device_id) {
  // Must be computed before answer is moved into the body below, because a moved-from value may no
  // longer be an object. The check captures the bool by value, so it keeps this verdict. Session
  // "s1" and step "3" give "/me/ui-drive/s1/steps/3".
  const bool ok = is_ui_drive_id(session) && is_ui_drive_id(step) && answer.is_object();
  RelayCommand c = command(Method::Post, ok ? fmt::format("/me/ui-drive/{}/steps/{}", session, step) : "",
                           "ui drive answer", "ui drive answer");
  c.headers = {{"X-A2A-Device-Id", std::move(device_id)}};
  // A refused answer is not wrapped into a body; that command carries only its failing check.
  if (ok) c.body = base::Json{{"answer", std::move(answer)}};
  c.check = [ok] { return check(ok, INVALID_ANSWER); };
  return run(app, c);
}

base::Result<base::Json> list_archived_threads(const account::AppHandle& app,
                                               std::optional<std::string> agent) {
  RelayCommand c =
      command(Method::Get, "/me/archived-threads", "/me/archived-threads", "list archived threads");
  // As with live turns, no agent means no query.
  if (agent) c.url.query = {{"agent", std::move(*agent)}};
  return run(app, c);
}

base::Result<base::Json> archive_thread(const account::AppHandle& app, std::string agent,
                                        std::string session_id) {
  RelayCommand c = command(Method::Post, "/me/archived-threads", "archive thread", "archive thread");
  c.body = base::Json{{"agent", std::move(agent)}, {"session_id", std::move(session_id)}};
  return run(app, c);
}

base::Result<base::Json> unarchive_thread(const account::AppHandle& app, std::string agent,
                                          std::string session_id) {
  RelayCommand c = command(Method::Delete, "/me/archived-threads", "unarchive thread", "unarchive thread");
  // Uses the same path as archive_thread. The method tells the two apart, and the pair of ids
  // moves from the JSON body to the query for the DELETE.
  c.url.query = {{"agent", std::move(agent)}, {"session_id", std::move(session_id)}};
  return run(app, c);
}

}  // namespace chat
