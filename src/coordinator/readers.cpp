/*
 * Turns a service answer into the value or the single error text that a command returns. Each
 * reader checks the status first and reads the body only on the branches that need it; a 401 is
 * answered from its status alone. Failed bodies pass through a chain of ever more general
 * interpretations, with step-up first and a text built from label and status last. Most helpers
 * are pure, but step_up_error and mark_token_expired also change process-wide account state and
 * call the service hooks.
 */
#include "coordinator/readers.h"

#include <fmt/format.h>

#include <algorithm>

#include "account/session_store.h"
#include "base/error_body.h"
#include "base/text.h"
#include "base/url.h"
#include "coordinator/hooks.h"
#include "http/status.h"

namespace coordinator {
namespace {

constexpr std::uint16_t UNAUTHORIZED = 401;
constexpr std::uint16_t FORBIDDEN = 403;
constexpr std::uint16_t NOT_FOUND = 404;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trim_json_space(std::string_view text) {
  while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
  return text;
}

// The body of a failed answer; one that cannot be read counts as empty.
std::string failed_body(http::Response& response, std::stop_token stop) {
  // A failed read must not hide the status: with an empty body the callers still reach the text
  // built from status and label.
  auto bytes = response.read_all(stop);
  return bytes ? body_text(*bytes) : std::string();
}

// The returned function holds a reference to the headers, so they must outlive every call of it.
base::HeaderLookup lookup(const http::Headers& headers) {
  return [&headers](std::string_view name) { return headers.get(name); };
}

}  // namespace

std::string status_text(std::uint16_t status) { return base::http_status_text(status); }

std::string clean_label(std::string_view label) {
  std::string out(label);
  // Characters are replaced one for one, so the length stays the same: "list [a]:x" becomes "list
  // a  x".
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '[' || c == ']' || c == '{' || c == ':'; }, ' ');
  return out;
}

bool is_blank(std::string_view text) {
  // Decoding comes first because white space such as U+00A0 takes several bytes, which a test byte
  // by byte would miss.
  std::u32string decoded = base::decode_utf8(text);
  return std::all_of(decoded.begin(), decoded.end(), base::is_unicode_white_space);
}

std::string body_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Valid text comes out unchanged. One invalid byte can grow to the three bytes of U+FFFD, so the
  // reserved size is only a first estimate.
  for (char32_t c : base::decode_utf8(bytes)) base::append_utf8(out, c);
  return out;
}

std::optional<base::Json> parse_body_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto value = base::parse_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

base::Result<base::Json> read_service_json(http::Response response, std::string_view label,
                                           std::stop_token stop, DetailRule rule) {
  const std::uint16_t status = response.status();
  if (status == UNAUTHORIZED) return base::fail(std::string(SESSION_EXPIRED_TEXT));
  if (!http::is_2xx(status)) {
    // The headers are kept in an object of their own, since service_error_text needs them after
    // the body has been read.
    http::Headers headers = response.headers();
    std::string body = failed_body(response, stop);
    return base::fail(service_error_text(status, headers, body, label, rule));
  }
  auto bytes = response.read_all(stop);
  if (!bytes) return base::fail(bytes.error().message);
  auto value = parse_body_json(*bytes);
  if (!value) return base::fail(std::string(BODY_NOT_JSON));
  return std::move(*value);
}

base::Result<base::Json> read_json_or_null(http::Response response, std::string_view label,
                                           std::stop_token stop) {
  // Null stands only for a 2xx answer without usable JSON; failures keep their error text, under
  // the default String rule.
  if (!http::is_2xx(response.status())) return read_service_json(std::move(response), label, stop);
  auto bytes = response.read_all(stop);
  if (!bytes) return base::Json(nullptr);
  return parse_body_json(*bytes).value_or(base::Json(nullptr));
}

base::Result<std::string> read_fleet_json(http::Response response, std::string_view label,
                                          std::stop_token stop) {
  const std::uint16_t status = response.status();
  if (status == NOT_FOUND) return base::fail(std::string(NOT_MANAGEABLE));
  if (status == FORBIDDEN) {
    // The body is read only to tell a step-up from a plain refusal, which gives the same text as a
    // 404.
    std::string body = failed_body(response, stop);
    return base::fail(step_up_error(status, body).value_or(std::string(NOT_MANAGEABLE)));
  }
  if (status == UNAUTHORIZED) return base::fail(std::string(SESSION_EXPIRED_TEXT));
  if (http::is_2xx(status)) {
    auto bytes = response.read_all(stop);
    if (!bytes) return base::fail(bytes.error().message);
    // The text is not parsed here, so a 2xx body that is not JSON still counts as success and the
    // caller must check it.
    return body_text(*bytes);
  }
  return base::failf("{} returned {}", label, status_text(status));
}

base::Result<std::string> read_labeled_json(http::Response response, std::string_view label,
                                            std::stop_token stop) {
  const std::uint16_t status = response.status();
  if (status == UNAUTHORIZED) return base::fail(std::string(SESSION_EXPIRED_TEXT));
  if (http::is_2xx(status)) {
    auto bytes = response.read_all(stop);
    if (!bytes) return base::fail(bytes.error().message);
    return body_text(*bytes);
  }
  std::string body = failed_body(response, stop);
  // Step-up goes before the detail text: its "detail" object may carry a "message" too, and
  // returning that would skip the flag and the hook.
  if (auto step_up = step_up_error(status, body)) return base::fail(std::move(*step_up));
  if (auto value = parse_body_json(body)) {
    if (auto detail = error_detail_text(*value)) return base::fail(std::move(*detail));
  }
  return base::failf("{} returned {}", label, status);
}

std::string service_error_text(std::uint16_t status, const http::Headers& headers, std::string_view body,
                               std::string_view label, DetailRule rule) {
  if (auto step_up = step_up_error(status, body)) return std::move(*step_up);
  if (auto waking = base::agent_error_body(status, lookup(headers), body)) return std::move(*waking);
  if (auto value = parse_body_json(body)) {
    // Under the common rule only a string "detail" counts; an object's "message" is left to the
    // readers that ask for it.
    if (value->is_object()) {
      auto detail = value->find("detail");
      // For a 409 with {"detail":{"message":"Busy"}} that is no waking answer, StringOrMessage
      // gives "Busy", while String falls through to http_error_text, which shows the whole object.
      if (detail != value->end() && (detail->is_string() || rule == DetailRule::StringOrMessage)) {
        if (auto text = error_detail_text(*value)) return std::move(*text);
      }
    }
  }
  return http_error_text(label, status, body);
}

std::optional<std::string> error_detail_text(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto detail = value.find("detail");
  if (detail == value.end()) return std::nullopt;
  std::optional<std::string> candidate;
  if (detail->is_string()) {
    candidate = detail->get<std::string>();
  } else if (detail->is_object()) {
    auto message = detail->find("message");
    if (message != detail->end() && message->is_string()) candidate = message->get<std::string>();
  }
  // A localized text only replaces a detail that was found; alone it gives no result.
  if (!candidate) return std::nullopt;
  auto localized = value.find("detail_localized");
  if (localized != value.end() && localized->is_string()) {
    const auto& text = localized->get_ref<const std::string&>();
    if (!is_blank(text)) return text;
  }
  return candidate;
}

std::string http_error_text(std::string_view label, std::uint16_t status, std::string_view body) {
  std::string cleaned = clean_label(label);
  std::string_view trimmed = trim_json_space(body);
  // Only an object is shown: it is the service's error body, anything else may be a page.
  if (trimmed.starts_with('{') && parse_body_json(body)) {
    return fmt::format("HTTP {} ({}): {}", status_text(status), cleaned, trimmed);
  }
  return fmt::format("HTTP {} ({})", status_text(status), cleaned);
}

std::optional<std::string> step_up_error(std::uint16_t status, std::string_view body) {
  if (status != FORBIDDEN) return std::nullopt;
  auto value = parse_body_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto detail = value->find("detail");
  if (detail == value->end() || !detail->is_object()) return std::nullopt;
  auto code = detail->find("code");
  // The type test must stay ahead of get_ref, which needs the value to be a string.
  if (code == detail->end() || !code->is_string() || code->get_ref<const std::string&>() != STEP_UP_CODE) {
    return std::nullopt;
  }
  // The flag is set before the hook runs, so the hook already sees it. With no hook installed the
  // call does nothing and the text is still returned.
  account::FRESH_SIGN_IN_REQUIRED.exchange(true);
  service_hooks().step_up.call();
  return std::string(STEP_UP_TEXT);
}

std::string mark_token_expired(std::string_view token) {
  // The result of the call is ignored, so the token is revoked even when no hook is installed.
  service_hooks().session_expired.call(std::string(token));
  account::revoked_tokens().insert(token);
  return std::string(SIGN_IN_EXPIRED_TEXT);
}

}  // namespace coordinator
