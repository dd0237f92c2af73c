/*
 * Gives callers a narrow road to connection set-up routes on the account's cell, and asks an agent
 * to stop a set-up task. connection_request puts the method and path through
 * is_allowed_setup_request, then takes the base URL and bearer token from the service context,
 * sends, and turns the answer into JSON or a setup error. cancel_connection_task does not use the
 * allow-list: it checks its two arguments and builds the path itself. The path helpers keep no
 * state, so a verdict depends on the arguments alone.
 */
#include "signin/connection_setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/url.h"
#include "coordinator/client.h"
#include "coordinator/readers.h"
#include "coordinator/request.h"
#include "coordinator/sender.h"
#include "coordinator/service_context.h"
#include "http/status.h"

namespace signin {
namespace {

using http::Method;

constexpr std::string_view REQUEST_UNSUPPORTED =
    "setup.request_unsupported: Unsupported connection setup request";
constexpr std::string_view UNAVAILABLE =
    "setup.unavailable: Connection setup is unavailable. Reconnect and try again.";
constexpr std::string_view STATUS_UNREADABLE = "setup.status_unreadable: Connection status could not be read";
constexpr std::string_view PAUSE_UNCONFIRMED = "setup.pause_unconfirmed: The Agent has not confirmed a pause";
constexpr std::uint16_t FORBIDDEN = 403;

// Rows 1 to 8: whole paths, query included.
constexpr std::array<std::string_view, 8> FIXED_GET_PATHS = {"/me/shopify",
                                                             "/me/connectors",
                                                             "/me/provider-keys",
                                                             "/fleet/ad-accounts",
                                                             "/me/google-oauth-app",
                                                             "/me/collaboration/integrations",
                                                             "/me/service-connections?provider=vercel",
                                                             "/me/service-connections?provider=stripe"};

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Empty segments are kept, so "/me/shopify" gives "", "me", "shopify", and a doubled or trailing
// slash changes the count. The views point into the path and must not outlive it.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto at = path.find('/', start);
    if (at == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, at - start));
    start = at + 1;
  }
}

// The URL parser drops tab, CR and LF and trims other controls and blanks, so such a path would
// reach the cell as something other than what the allow-list passed.
bool has_control_or_blank(std::string_view path) {
  return std::any_of(path.begin(), path.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x21 || b == 0x7F;
  });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a blank, a "%" without two hex digits stays.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%5F" gives 5 * 16 + 15 = 95, the underscore, so "context%5Fid" decodes to the name
      // "context_id".
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

using FormPair = std::pair<std::string, std::string>;

std::vector<FormPair> form_pairs(std::string_view query) {
  std::vector<FormPair> out;
  std::size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop; an empty query makes one pass and
  // yields nothing.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    // Empty pieces are not pairs, so "context_id=a&" still counts as exactly one.
    if (!piece.empty()) {
      auto eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      out.emplace_back(form_decode(name), form_decode(value));
    }
    start = end + 1;
  }
  return out;
}

// Row 9: /me/agents/{agent}/setup-status with exactly one "context_id" pair.
bool is_allowed_setup_status(std::string_view path, std::string_view agent, std::string_view query) {
  // A "#" would start a fragment, and the parsed query below would then be shorter than the text
  // that was asked for.
  if (!is_setup_agent_name(agent) || has_hash_mark(path)) return false;
  // The host is a placeholder; the parse is there to count the pairs on the query as the URL
  // parser leaves it.
  auto url = base::Url::parse(fmt::format("https://setup.invalid/?{}", query));
  if (!url) return false;
  auto pairs = form_pairs(url->query().value_or(""));
  if (pairs.size() != 1 || pairs[0].first != "context_id") return false;
  // The limit applies to decoded bytes, so "%41" counts as one of the 512.
  return !pairs[0].second.empty() && pairs[0].second.size() <= SETUP_CONTEXT_ID_MAX;
}

// The request paths start with "/", so a slash left at the end of the base would be doubled when
// the two are joined.
std::string trimmed_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

}  // namespace

bool is_known_provider(std::string_view provider) { return is_one_of(provider, KNOWN_PROVIDERS); }

bool is_workplace_provider(std::string_view provider) { return is_one_of(provider, WORKPLACE_PROVIDERS); }

bool is_setup_agent_name(std::string_view segment) {
  if (segment.empty() || segment.size() > SETUP_AGENT_NAME_MAX) return false;
  return std::all_of(segment.begin(), segment.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool has_hash_mark(std::string_view text) { return text.find('#') != std::string_view::npos; }

// Tries the fixed paths, then the setup-status form with its query, then the shapes told apart by
// segment count. Methods are compared exactly, so "get" is refused.
bool is_allowed_setup_request(std::string_view path, std::string_view method) {
  if (has_control_or_blank(path)) return false;
  const bool get = method == "GET";
  const bool post = method == "POST";
  if (!get && !post) return false;
  if (get) {
    if (is_one_of(path, FIXED_GET_PATHS)) return true;
    if (auto q = path.find('?'); q != std::string_view::npos) {
      // The query may hold slashes of its own, so only the part before "?" is split.
      // "/me/agents/bot/setup-status" gives five pieces with the agent at index 3.
      auto before = split_path(path.substr(0, q));
      if (before.size() == 5 && before[0].empty() && before[1] == "me" && before[2] == "agents" &&
          before[4] == "setup-status") {
        return is_allowed_setup_status(path, before[3], path.substr(q + 1));
      }
    }
  }
  // Here a query is still part of the segment it follows, so "google?x=1" does not equal "google"
  // and is refused.
  auto s = split_path(path);
  if (s.empty() || !s[0].empty()) return false;
  const bool fleet_agent = s.size() >= 4 && s[1] == "fleet" && s[2] == "agents" && is_setup_agent_name(s[3]);
  // The count includes the empty piece before the first slash: "/fleet/agents/bot/google" has
  // five. It also bounds the indexes a case may use.
  switch (s.size()) {
    case 5:
      if (fleet_agent && get && (s[4] == "connectors" || s[4] == "google")) return true;
      return post && s[1] == "me" && s[2] == "connections" && s[4] == "guide" && is_known_provider(s[3]);
    case 6:
      // Both endings are for reading, so a POST to them ends here with false.
      if ((s[4] == "workplace" && s[5] == "accounts") || (s[4] == "introspect" && s[5] == "activity")) {
        return get && fleet_agent;
      }
      return post && fleet_agent && s[4] == "google" && (s[5] == "connect" || s[5] == "cancel");
    case 7:
      return post && fleet_agent && s[4] == "connections" && is_workplace_provider(s[5]) &&
             s[6] == "continue";
    case 8:
      return post && fleet_agent && s[4] == "workplace" && s[5] == "accounts" &&
             is_workplace_provider(s[6]) && (s[7] == "connect" || s[7] == "cancel");
    default:
      return false;
  }
}

base::Result<base::Json> connection_request(shell::App& app, std::string path, std::string method,
                                            std::optional<base::Json> body) {
  // Refusing before service_context means that a path off the list never gets as far as the bearer
  // token.
  if (!is_allowed_setup_request(path, method)) return base::fail(std::string(REQUEST_UNSUPPORTED));
  // A JSON null counts as no body, so a POST sends {} in its place.
  if (body && body->is_null()) body.reset();
  // Measured on the serialized text: 16000 bytes pass, 16001 do not. A GET is checked too,
  // although its body is not sent.
  if (body && body->dump().size() > SETUP_BODY_MAX) return base::fail(std::string(REQUEST_UNSUPPORTED));

  coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  const bool post = method == "POST";
  auto request =
      coordinator::service_request(coordinator::shared_http_client(), post ? Method::Post : Method::Get,
                                   trimmed_base(context.base_url) + path);
  request.header("Authorization", fmt::format("Bearer {}", context.bearer_token));
  request.timeout(SETUP_REQUEST_TIMEOUT);
  if (post) request.json(body ? *body : base::Json::object());

  auto response = coordinator::send_service_request(std::move(request));
  if (!response) return base::fail(std::string(UNAVAILABLE));
  const std::uint16_t status = response->status();
  // Read before the status is judged, because the 403 branch needs the text. A failed read changes
  // the error for a 2xx answer; otherwise the rejection stands.
  auto bytes = response->read_all();
  if (http::is_2xx(status)) {
    if (!bytes) return base::fail(std::string(UNAVAILABLE));
    auto value = coordinator::parse_body_json(*bytes);
    if (!value) return base::fail(std::string(STATUS_UNREADABLE));
    return std::move(*value);
  }
  if (status == FORBIDDEN) {
    std::string text = bytes ? coordinator::body_text(*bytes) : std::string();
    // A step-up demand found in a 403 is handed on as its own error, so the caller can tell it
    // from a plain rejection.
    if (auto step_up = coordinator::step_up_error(status, text)) return base::fail(std::move(*step_up));
  }
  return base::failf(
      "setup.rejected: Connection setup request was not accepted ({}). Check your access and try again.",
      status);
}

base::Result<void> cancel_connection_task(shell::App& app, std::string agent_name, std::string task_id) {
  // The agent name goes into the URL path unescaped, so its alphabet has to keep "/", "?" and "#"
  // out. The task id travels inside the JSON body and is checked for length alone.
  if (!is_setup_agent_name(agent_name) || task_id.empty() || task_id.size() > SETUP_TASK_ID_MAX) {
    return base::fail("Invalid setup task");
  }
  coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  std::string id = TRY(base::uuid_v4());
  // The outer id names this JSON-RPC call; the id under params names the task to stop.
  const base::Json pause = {
      {"id", std::move(id)}, {"jsonrpc", "2.0"}, {"method", "tasks/cancel"}, {"params", {{"id", task_id}}}};

  auto request =
      coordinator::service_request(coordinator::shared_http_client(), Method::Post,
                                   fmt::format("{}/a/{}/", trimmed_base(context.base_url), agent_name));
  request.header("Authorization", fmt::format("Bearer {}", context.bearer_token));
  request.timeout(PAUSE_REQUEST_TIMEOUT);
  request.json(pause);

  auto response = coordinator::send_service_request(std::move(request));
  if (!response || !http::is_2xx(response->status())) return base::fail(std::string(PAUSE_UNCONFIRMED));
  auto bytes = response->read_all();
  if (!bytes) return base::fail(std::string(PAUSE_UNCONFIRMED));
  auto value = coordinator::parse_body_json(*bytes);
  if (!value) return base::fail("Invalid pause response");
  // JSON-RPC can report a failure inside a successful HTTP answer, so a 2xx status alone does not
  // confirm the pause.
  if (value->is_object() && value->contains("error")) return base::fail(std::string(PAUSE_UNCONFIRMED));
  return {};
}

}  // namespace signin
