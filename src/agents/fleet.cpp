/*
 * Sends one request about a named agent and returns the answer, either as parsed JSON or as plain
 * body text. Scheduled-task commands build their own service request and read it with
 * read_scheduled_task_json. The others describe the request as a relay command, a method plus path
 * segments plus a rule for reading the answer, and let run_relay_command carry it out. Both ways
 * check the agent name first, so a bad name fails before a request is sent.
 */
#include "agents/fleet.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "agents/agent_urls.h"
#include "base/text.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/relay_command.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "http/status.h"

namespace agents {

namespace {

// Each label names its command in error texts, as in "create scheduled task returned ..." or
// "create scheduled task: ...", so changing one changes what callers see.
constexpr std::string_view CREATE_TASK = "create scheduled task";
constexpr std::string_view UPDATE_TASK = "update scheduled task";
constexpr std::string_view CANCEL_TASK = "cancel scheduled task";
constexpr std::string_view GET_CAPABILITIES = "get Agent capabilities";
constexpr std::string_view GET_ALLOWANCE = "get Agent allowance";
constexpr std::string_view RESET_ALLOWANCE = "reset Agent allowance";
constexpr std::string_view GET_AI_CONNECTION = "get Agent AI connection";
constexpr std::string_view MANAGE_MEMORY = "manage Agent memory";
constexpr std::string_view WIPE_MEMORY = "wipe Agent memory";

// The name becomes one segment of a URL path. An empty one would leave a gap there, and "." or
// ".." is resolved away by URL parsing, so the request would reach a different path.
base::Result<void> check_agent_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return base::fail(std::string(INVALID_AGENT_NAME));
  return {};
}

// The failure text of a scheduled-task answer other than 2xx.
std::string task_error_text(std::uint16_t status, std::string_view body, std::string_view label) {
  // This is the fallback for an answer that holds no usable text of its own, such as an empty body
  // or {"error":""}.
  const std::string returned = fmt::format("{} returned {}", label, coordinator::status_text(status));
  if (auto value = base::parse_json(body); value && value->is_object()) {
    // A present "error" decides alone, whatever its type.
    auto member = value->find("error");
    // "detail" is consulted only when "error" is missing. {"error":5,"detail":"x"} therefore
    // yields neither member: the number is not a string, and the whole trimmed body is returned
    // below.
    if (member == value->end()) member = value->find("detail");
    if (member != value->end() && member->is_string()) {
      const auto& text = member->get_ref<const std::string&>();
      return text.empty() ? returned : text;
    }
  }
  const std::string_view trimmed = base::trim_unicode_white_space(body);
  return trimmed.empty() ? returned : std::string(trimmed);
}

// Shared path of the three scheduled-task commands. No task_id means that a task is created;
// update and cancel both pass an id and differ in the cancel flag, which goes into the URL. The
// label prefixes transport and reading errors alike.
base::Result<base::Json> send_scheduled_task(const account::AppHandle& app, std::string_view agent_name,
                                             std::optional<std::int64_t> task_id, bool cancel,
                                             const base::Json& body, std::string_view label,
                                             std::stop_token stop) {
  TRY(check_agent_name(agent_name));
  // The base URL and the bearer token are taken from one context, so the token goes to the service
  // it was issued with.
  const coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  std::string url = TRY(scheduled_task_url(context.base_url, agent_name, task_id, cancel));
  auto request =
      coordinator::service_request(coordinator::shared_http_client(), http::Method::Post, std::move(url));
  request.header("Authorization", fmt::format("Bearer {}", context.bearer_token));
  request.json(body);
  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("{}: {}", label, response.error().message);
  return read_scheduled_task_json(std::move(*response), label, stop);
}

// Builds what the relay commands have in common. The segments are taken by value and moved out one
// by one, and the label is copied into strings, so the command does not depend on the caller's
// views. Body, reader and answer rule are left for the caller to set.
coordinator::RelayCommand fleet_command(http::Method method, std::vector<std::string> segments,
                                        std::string_view label) {
  coordinator::RelayCommand command;
  command.method = method;
  command.url.builder = coordinator::RelayUrl::Builder::WithSegments;
  for (auto& segment : segments) command.url.path.push_back(coordinator::fixed_piece(std::move(segment)));
  command.label = std::string(label);
  command.transport_label = std::string(label);
  return command;
}

// The value must be a JSON string, because get<std::string>() throws on any other type. Both
// commands whose results come here set a reader that wraps the body text as such a string.
base::Result<std::string> body_text_of(base::Json value) { return value.get<std::string>(); }

// For commands whose answers follow the fleet rule and are wanted as text. The relay passes
// base::Json around, so the reader wraps the text in a JSON string and body_text_of unwraps it
// again; the text itself is not parsed on this path.
base::Result<std::string> read_by_fleet_rule(const account::AppHandle& app, std::string_view agent_name,
                                             http::Method method, std::vector<std::string> segments,
                                             std::string_view label, std::stop_token stop) {
  TRY(check_agent_name(agent_name));
  auto command = fleet_command(method, std::move(segments), label);
  // The label is captured as an owned string, so the stored reader does not rely on the caller's
  // view staying valid.
  command.reader = [label = std::string(label)](http::Response response,
                                                std::stop_token stop) -> base::Result<base::Json> {
    return base::Json(TRY(coordinator::read_fleet_json(std::move(response), label, stop)));
  };
  return body_text_of(TRY(coordinator::run_relay_command(app, command, {}, stop)));
}

// Judges the status before touching the body, so a failed answer is described by its status alone
// and its body is never read. The text of a 2xx answer is wrapped as a JSON string for
// body_text_of.
base::Result<base::Json> capabilities_answer(http::Response response, std::stop_token stop) {
  const std::uint16_t status = response.status();
  if (status == 401) return base::fail(std::string(coordinator::SESSION_EXPIRED_TEXT));
  if (!http::is_2xx(status))
    return base::failf("{} returned {}", GET_CAPABILITIES, coordinator::status_text(status));
  auto bytes = response.read_all(stop);
  if (!bytes) return base::fail(bytes.error().message);
  return base::Json(coordinator::body_text(*bytes));
}

// Both memory commands are POSTs with a JSON body. Unlike the text commands they set no reader but
// choose an answer rule, and they return the resulting JSON value as it is, without body_text_of.
base::Result<base::Json> send_memory_command(const account::AppHandle& app, std::string_view agent_name,
                                             std::vector<std::string> segments, base::Json body,
                                             std::string_view label, std::stop_token stop) {
  TRY(check_agent_name(agent_name));
  auto command = fleet_command(http::Method::Post, std::move(segments), label);
  command.body = std::move(body);
  command.answer = coordinator::RelayAnswer::JsonWithMessage;
  return coordinator::run_relay_command(app, command, {}, stop);
}

}  // namespace

// The body is read before the status is judged, because the error text of a refusal is taken from
// it. A read that breaks off is therefore reported as "{label}: read response: ..." even when the
// status was already a failure. A 2xx answer must hold valid JSON; an empty body is an error.
base::Result<base::Json> read_scheduled_task_json(http::Response response, std::string_view label,
                                                  std::stop_token stop) {
  const std::uint16_t status = response.status();
  auto bytes = response.read_all(stop);
  if (!bytes) return base::failf("{}: read response: {}", label, bytes.error().message);
  const std::string text = coordinator::body_text(*bytes);
  if (!http::is_2xx(status)) return base::fail(task_error_text(status, text, label));
  auto value = base::parse_json(text);
  if (!value) return base::failf("{}: invalid JSON: {}", label, value.error().message);
  return std::move(*value);
}

// Passes no task id, which is what marks the request as a creation.
base::Result<base::Json> create_scheduled_task(const account::AppHandle& app, std::string_view agent_name,
                                               const base::Json& body) {
  return send_scheduled_task(app, agent_name, std::nullopt, false, body, CREATE_TASK, {});
}

base::Result<base::Json> update_scheduled_task(const account::AppHandle& app, std::string_view agent_name,
                                               std::int64_t task_id, const base::Json& body) {
  return send_scheduled_task(app, agent_name, task_id, false, body, UPDATE_TASK, {});
}

// Cancelling has nothing to say beyond the URL, yet an empty JSON object is sent as the body,
// since the shared path always attaches one.
base::Result<base::Json> cancel_scheduled_task(const account::AppHandle& app, std::string_view agent_name,
                                               std::int64_t task_id) {
  return send_scheduled_task(app, agent_name, task_id, true, base::Json::object(), CANCEL_TASK, {});
}

// Does not use read_by_fleet_rule because its reader treats failures differently, so it has to
// make the name check itself before the name enters the path.
base::Result<std::string> agent_capabilities(const account::AppHandle& app, std::string_view agent_name) {
  TRY(check_agent_name(agent_name));
  auto command = fleet_command(
      http::Method::Get, {"fleet", "agents", std::string(agent_name), "capabilities"}, GET_CAPABILITIES);
  command.reader = capabilities_answer;
  return body_text_of(TRY(coordinator::run_relay_command(app, command, {}, {})));
}

base::Result<std::string> agent_inference_budget(const account::AppHandle& app, std::string_view agent_name) {
  return read_by_fleet_rule(app, agent_name, http::Method::Get,
                            {"fleet", "agents", std::string(agent_name), "inference-budget"}, GET_ALLOWANCE,
                            {});
}

base::Result<std::string> reset_agent_inference_budget(const account::AppHandle& app,
                                                       std::string_view agent_name) {
  // Without a body the relay request states "Content-Length: 0" and no content type.
  return read_by_fleet_rule(app, agent_name, http::Method::Post,
                            {"fleet", "agents", std::string(agent_name), "inference-budget", "reset"},
                            RESET_ALLOWANCE, {});
}

// The path starts at "me" rather than "fleet", but the answer is still read by the fleet rule.
base::Result<std::string> agent_ai_connection(const account::AppHandle& app, std::string_view agent_name) {
  return read_by_fleet_rule(app, agent_name, http::Method::Get,
                            {"me", "agents", std::string(agent_name), "ai-connection"}, GET_AI_CONNECTION,
                            {});
}

// The caller's request is copied into the command and sent without being inspected here.
base::Result<base::Json> manage_agent_memory(const account::AppHandle& app, std::string_view agent_name,
                                             const base::Json& request) {
  return send_memory_command(app, agent_name,
                             {"fleet", "agents", std::string(agent_name), "introspect", "memory", "manage"},
                             request, MANAGE_MEMORY, {});
}

// Sends an empty object: the agent is named by the path alone, and there are no options to choose.
base::Result<base::Json> wipe_agent_memory(const account::AppHandle& app, std::string_view agent_name) {
  return send_memory_command(app, agent_name, {"fleet", "agents", std::string(agent_name), "brain", "wipe"},
                             base::Json::object(), WIPE_MEMORY, {});
}

}  // namespace agents
