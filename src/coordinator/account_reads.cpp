/*
 * Sends authenticated GETs to the coordinator, reads the JSON answers into plain values and hands
 * these to the UI commands as ordered JSON. A read first takes the current session, and when that
 * fails nothing is sent. The hosts and updates reads share fleet_read; the language read has
 * status rules and a time limit of its own; the role read goes through fetch_global_identity. The
 * field readers between them do no I/O and accept any JSON shape, so a missing or mistyped member
 * becomes a default or drops its element instead of failing the command.
 */
#include "coordinator/account_reads.h"

#include <fmt/format.h>

#include <utility>

#include "base/record.h"
#include "base/text.h"
#include "coordinator/cell_session.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/urls.h"
#include "http/status.h"

// Stands ahead of the namespace because to_json below uses it through base::record::write, and a
// specialization must be declared before its first use.
template <>
struct base::record::Fields<coordinator::AccountUiLanguage> {
  using T = coordinator::AccountUiLanguage;
  static constexpr std::string_view NAME = "AccountUiLanguage";
  static constexpr std::array LIST = {field<&T::available>("available"), field<&T::language>("language")};
};

namespace coordinator {
namespace {

using Ordered = nlohmann::ordered_json;

constexpr std::string_view LANGUAGE_PATH = "/me/language";
// The query is part of the path, so it also shows up in the "returned" error text of fleet_read.
constexpr std::string_view HOSTS_PATH = "/me/hosts?remote_access=true";
constexpr std::string_view UPDATES_PATH = "/fleet/software/updates";
constexpr std::uint16_t UNAUTHORIZED = 401;
constexpr std::uint16_t NOT_FOUND = 404;

// The pointer leads into `object` and is good only while that lives unchanged. A member holding
// JSON null is still found; the kind checks of the callers turn it away.
const base::Json* member(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The kind is tested first because get throws on a value that is not a string.
std::optional<std::string> string_member(const base::Json& object, std::string_view key) {
  const base::Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// An empty string counts as absent, so optional row fields filled from here never hold "".
std::optional<std::string> non_empty(const base::Json& object, std::string_view key) {
  auto text = string_member(object, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Strict about the kind: 1 or "true" reads as none, and the caller picks the default.
std::optional<bool> bool_member(const base::Json& object, std::string_view key) {
  const base::Json* value = member(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// What the JSON pointer "/detail/code" finds, when it is a string.
std::optional<std::string> detail_code(const base::Json& body) {
  // "detail" may also be plain text, as in {"detail":"Not Found"}; member then gives null and
  // there is no code.
  const base::Json* detail = member(body, "detail");
  return detail ? string_member(*detail, "code") : std::nullopt;
}

// Sets no time limit; the language read adds its own to the returned builder.
http::RequestBuilder coordinator_get(const account::Session& session, std::string_view path) {
  auto request = service_request(shared_http_client(), http::Method::Get, join_url(session.base, path));
  request.bearer_auth(session.token);
  return request;
}

// The JSON of a 2xx answer to the hosts and updates reads; the client's text when it is none.
base::Result<base::Json> answer_json(http::Response& response) {
  auto bytes = response.read_all();
  if (!bytes) return base::fail(bytes.error().message);
  auto value = parse_body_json(*bytes);
  if (!value) return base::fail(std::string(BODY_NOT_JSON));
  return std::move(*value);
}

// The hosts and updates reads share their status rules; only the label and the path differ.
base::Result<base::Json> fleet_read(const account::AppHandle& app, std::string_view path,
                                    std::string_view transport_label) {
  account::Session session = TRY(account::current_session(app.account()));
  auto response = send_service_request(coordinator_get(session, path));
  if (!response) return base::failf("{}: {}", transport_label, response.error().message);
  const std::uint16_t status = response->status();
  // Tested before the 2xx check, which would otherwise report an expired session as an ordinary
  // bad status.
  if (status == UNAUTHORIZED) return base::fail(std::string(SESSION_EXPIRED_TEXT));
  if (!http::is_2xx(status)) return base::failf("{} returned {}", path, status_text(status));
  return answer_json(*response);
}

template <class T>
Ordered as_ordered(const std::vector<T>& rows) {
  // Starts as an array because a default-constructed value is null: no rows must reach the UI as
  // [], not null.
  Ordered out = Ordered::array();
  for (const T& row : rows) out.push_back(Ordered(row));
  return out;
}

}  // namespace

// nlohmann finds this by argument-dependent lookup; the conversion in
// coordinator_ui_language_command depends on it.
void to_json(Ordered& j, const AccountUiLanguage& answer) { j = base::record::write(answer); }

// The limit applies after trimming and counts bytes: " de-CH " passes as the 5 bytes "de-CH". The
// trimmed view points into the local text, so the result has to be a copy.
std::optional<std::string> ui_language_field(const base::Json& answer) {
  auto text = string_member(answer, "language");
  if (!text) return std::nullopt;
  std::string_view trimmed = base::trim_unicode_white_space(*text);
  if (trimmed.empty() || trimmed.size() > LOCALE_TAG_MAX) return std::nullopt;
  return std::string(trimmed);
}

// Yields a row for whatever it is given. An element that is no object becomes a row with an empty
// hostId that is offline, so the list keeps one row per element.
HostRow read_host_row(const base::Json& element) {
  HostRow row;
  row.hostId = string_member(element, "host_id").value_or(std::string());
  row.label = non_empty(element, "label");
  row.platform = non_empty(element, "platform");
  row.online = bool_member(element, "online").value_or(false);
  if (const base::Json* agents = member(element, "computer_agents"); agents && agents->is_array()) {
    for (const auto& agent : *agents) {
      // A bad entry is skipped alone: ["a", 3, "b"] leaves "a" and "b" in that order.
      if (agent.is_string()) row.computerAgents.push_back(agent.get<std::string>());
    }
  }
  row.viewOnlyReason = non_empty(element, "view_only_reason");
  return row;
}

std::optional<HostUpdateRow> find_host_app_resource(const base::Json& resources, std::size_t& position) {
  if (!resources.is_array()) return std::nullopt;
  while (position < resources.size()) {
    // The position moves on before any test, so skipped elements are passed too and the loop ends.
    // With matches at 1 and 3 of four elements, calls starting from 0 leave it at 2, then 4, and
    // the third call finds nothing.
    const base::Json& element = resources[position++];
    if (string_member(element, "component") != HOST_APP_COMPONENT) continue;
    // Compared with true on purpose: a bare test of the optional would let an explicit false
    // through. A missing "mine" differs from true and is skipped as well.
    if (bool_member(element, "mine") != true) continue;
    auto id = non_empty(element, "id");
    if (!id) continue;
    HostUpdateRow row;
    row.id = std::move(*id);
    row.name = string_member(element, "resource_name").value_or(std::string());
    row.running = non_empty(element, "running");
    row.latest = non_empty(element, "latest");
    // Nothing said about an installation counts as offline and unverified.
    row.offline = bool_member(element, "offline").value_or(true);
    row.verified = bool_member(element, "verified").value_or(false);
    row.minimumMacos = non_empty(element, "minimum_macos");
    // These two stay optional, so that "not said" remains distinct from false.
    row.autoUpdate = bool_member(element, "auto_update");
    row.adminNeeded = bool_member(element, "admin_needed");
    return row;
  }
  return std::nullopt;
}

// An answer without a "resources" array gives the same empty list as an empty array.
std::vector<HostUpdateRow> parse_software_resources(const base::Json& answer) {
  std::vector<HostUpdateRow> out;
  const base::Json* resources = member(answer, "resources");
  if (!resources || !resources->is_array()) return out;
  std::size_t position = 0;
  while (auto row = find_host_app_resource(*resources, position)) out.push_back(std::move(*row));
  return out;
}

// An unknown role, or "Owner" with a capital, is none rather than an error.
std::optional<std::string> workspace_role_field(const base::Json& answer) {
  auto role = string_member(answer, "role");
  if (role == "member" || role == "owner" || role == "admin") return role;
  return std::nullopt;
}

base::Result<AccountUiLanguage> coordinator_ui_language(const account::AppHandle& app,
                                                        std::chrono::milliseconds timeout) {
  account::Session session = TRY(account::current_session(app.account()));
  auto request = coordinator_get(session, LANGUAGE_PATH);
  request.timeout(timeout);
  auto response = send_service_request(std::move(request));
  if (!response) return base::failf("reach coordinator: {}", response.error().message);

  const std::uint16_t status = response->status();
  auto bytes = response->read_all();
  // A body that could not be read counts as empty. A refusal is then still reported by its status,
  // while a 2xx answer fails in the parse below.
  const std::string body = bytes ? body_text(*bytes) : std::string();

  // Only this code turns a 404 into a normal answer with `available` false; any other 404 falls
  // through to the error rules below.
  if (status == NOT_FOUND) {
    auto parsed = base::parse_json(body);
    if (parsed && detail_code(*parsed) == LANGUAGE_UNAVAILABLE_CODE)
      return AccountUiLanguage{false, std::nullopt};
  }
  // Asked before the general code rule, so its error wins when the body also carries a
  // "/detail/code".
  if (auto step_up = step_up_error(status, body)) return base::fail(std::move(*step_up));
  if (!http::is_2xx(status)) {
    auto parsed = base::parse_json(body);
    if (parsed) {
      // The code becomes the whole error text, without a label, so a caller can compare it
      // directly.
      if (auto code = detail_code(*parsed)) return base::fail(std::move(*code));
    }
    return base::failf("{} returned {}", LANGUAGE_PATH, status_text(status));
  }
  base::Json answer = TRY(base::parse_json(body));
  // A 2xx answer without a usable language still counts as available, with no language set.
  return AccountUiLanguage{true, ui_language_field(answer)};
}

base::Result<std::vector<HostRow>> list_my_hosts(const account::AppHandle& app) {
  base::Json answer = TRY(fleet_read(app, HOSTS_PATH, "list hosts"));
  std::vector<HostRow> rows;
  // A missing or mistyped "hosts" gives an empty list, not an error.
  if (const base::Json* hosts = member(answer, "hosts"); hosts && hosts->is_array()) {
    for (const auto& element : *hosts) rows.push_back(read_host_row(element));
  }
  return rows;
}

base::Result<std::vector<HostUpdateRow>> host_software_updates(const account::AppHandle& app) {
  base::Json answer = TRY(fleet_read(app, UPDATES_PATH, "software updates"));
  return parse_software_resources(answer);
}

base::Result<std::optional<std::string>> workspace_role(const account::AppHandle& app) {
  account::Session session = TRY(account::current_session(app.account()));
  // Failures keep the wording of fetch_global_identity: a 401 does not give SESSION_EXPIRED_TEXT
  // here, unlike in fleet_read.
  base::Json answer = TRY(fetch_global_identity(session.base, session.token));
  return workspace_role_field(answer);
}

base::Result<Ordered> coordinator_ui_language_command(shell::App& app) {
  return Ordered(TRY(coordinator_ui_language(app)));
}

base::Result<Ordered> list_my_hosts_command(shell::App& app) { return as_ordered(TRY(list_my_hosts(app))); }

base::Result<Ordered> host_software_updates_command(shell::App& app) {
  return as_ordered(TRY(host_software_updates(app)));
}

base::Result<Ordered> workspace_role_command(shell::App& app) {
  auto role = TRY(workspace_role(app));
  // No recognised role reaches the UI as JSON null.
  return role ? Ordered(*role) : Ordered(nullptr);
}

}  // namespace coordinator
